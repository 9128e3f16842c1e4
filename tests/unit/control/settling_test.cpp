// A car that stops after a corner and stands for minutes: every filter decays towards zero. The
// roll has to come to rest at exactly 0 and stay there, no number in the state or the matrix may
// sink into the subnormals (where a decay would otherwise end and every later update would be
// many times slower), and the caller's float environment must not change a single bit of it.
// Built natively and in the win32 build (tests/win/control), so no platform stand-ins here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "control/camera_update.h"
#include "control/motion_state.h"
#include "control/tick_flag.h"
#include "math/apply_roll.h"
#include "platform/float_env.h"
#include "settings/settings.h"
#include "startup/host_identification.h"
#include "../../common/fake_host.h"

namespace {

constexpr float kFrame = 1.0f / 60.0f;
constexpr int kCornerFrames = 4 * 60;   // 4.4 g round a left corner: a roll of about -0.115
constexpr int kStopFrames = 300 * 60;   // then five minutes standing still
constexpr int kSettleWithin = 20 * 60;  // by when the roll must be exactly 0

using fake_host::kHostMatrix;
using fake_host::LoadEnv;
using fake_host::ReadEnv;

bool ZeroOrNormal(float x) {
    const int c = std::fpclassify(x);
    return c == FP_ZERO || c == FP_NORMAL;
}
// Every float of the record, bool fields aside.
bool StateZeroOrNormal(const MotionState& s) {
    const float all[] = {s.LastTime,  s.PrevEye.x,  s.PrevEye.y, s.PrevEye.z,
                         s.Heading.x, s.Heading.y,  s.Heading.z, s.Speed,
                         s.YawRate,   s.RollTarget, s.RollAngle, s.HorizonBlend};
    for (float x : all)
        if (!ZeroOrNormal(x)) return false;
    return true;
}

enum class Host { A, B };

struct Drive {
    std::vector<float> matrices;  // 16 per update
    MotionState settledAt;        // the state when the roll first read exactly 0
    MotionState minuteLater;      // a minute after that
    MotionState end;
    float cornerRoll = 0.0f;  // at the end of the corner
    int settledFrame = -1;
    int abnormalFrame = -1;  // first update that left a subnormal (or non-finite) number
    int envChangedFrame = -1;
};

// The corner, then the stop, every update ticked, each called in the caller's environment
// `caller`; the environment is read back after every call.
Drive RunDrive(Host host, const FloatEnv& caller) {
    Motion = MotionState{};
    Settings = kDefaultSettings;
    KrvTickFlagA = KrvTickFlagB = 0;
    CurrentProfile.ClockRoutine = reinterpret_cast<HostAddress>(&fake_host::Clock);
    hosta::CameraTrampoline = &fake_host::CameraA;
    hostb::CameraTrampoline = &fake_host::CameraB;

    Drive d;
    d.matrices.resize(16u * (kCornerFrames + kStopFrames));
    const Vec3 up{0.0f, 0.0f, 1.0f}, target{0.0f, 0.0f, 0.0f};
    const FloatEnv mine = ReadEnv();
    double t = 100.0;
    Vec3 eye{};
    for (int i = 0; i < kCornerFrames + kStopFrames; ++i) {
        if (i < kCornerFrames) {  // radius 45 at 35 units/s, counter-clockwise
            const double a = 35.0 / 45.0 * i * kFrame;
            eye = {static_cast<float>(45.0 * std::cos(a)), static_cast<float>(45.0 * std::sin(a)),
                   1.5f};
        }
        t += kFrame;
        fake_host::Time = static_cast<float>(t);
        float* m = &d.matrices[16u * i];
        LoadEnv(caller);
        if (host == Host::A) {
            RaiseTick(hosta::TickFlag);
            hosta::CameraUpdateDetour(m, &eye, &target, &up);
        } else {
            RaiseTick(hostb::TickFlag);
            hostb::CameraUpdateDetour(m, &eye, 0u, &up);
        }
        const FloatEnv back = ReadEnv();
        LoadEnv(mine);
        if (d.envChangedFrame < 0 &&
            (back.X87Control != caller.X87Control || back.Mxcsr != caller.Mxcsr))
            d.envChangedFrame = i;
        bool normal = StateZeroOrNormal(Motion);
        for (int k = 0; k < 16; ++k) normal = normal && ZeroOrNormal(m[k]);
        if (d.abnormalFrame < 0 && !normal) d.abnormalFrame = i;
        if (i == kCornerFrames - 1) d.cornerRoll = Motion.RollAngle;
        if (d.settledFrame < 0 && i >= kCornerFrames && Motion.RollAngle == 0.0f) {
            d.settledFrame = i;
            d.settledAt = Motion;
        }
        if (d.settledFrame >= 0 && i == d.settledFrame + 60 * 60) d.minuteLater = Motion;
    }
    d.end = Motion;
    CurrentProfile.ClockRoutine = 0;
    return d;
}

bool SameBits(const MotionState& a, const MotionState& b) {
    return a.Initialized == b.Initialized && a.ClockPrimed == b.ClockPrimed &&
           std::memcmp(&a.LastTime, &b.LastTime,
                       sizeof(MotionState) - offsetof(MotionState, LastTime)) == 0;
}

class SettlingTest : public ::testing::TestWithParam<Host> {};

TEST_P(SettlingTest, StoppedCarSettlesToExactlyZeroWithoutSubnormals) {
    const Host host = GetParam();
    const Drive d = RunDrive(host, FloatEnv{0x027F, 0x1F80});
    EXPECT_EQ(d.abnormalFrame, -1) << "first subnormal after update " << d.abnormalFrame;
    EXPECT_EQ(d.envChangedFrame, -1);

    // The corner did bank, and the stop brought the roll to exactly 0 in good time.
    EXPECT_LT(d.cornerRoll, -0.1f);
    ASSERT_GE(d.settledFrame, kCornerFrames);
    EXPECT_LT(d.settledFrame, kCornerFrames + kSettleWithin);
    EXPECT_LT(d.settledAt.RollTarget, 1e-6f);

    // At rest: every decayed filter exactly 0, and nothing moves for the remaining minutes.
    EXPECT_EQ(d.end.RollAngle, 0.0f);
    EXPECT_EQ(d.end.RollTarget, 0.0f);
    EXPECT_EQ(d.end.Speed, 0.0f);
    EXPECT_EQ(d.end.YawRate, 0.0f);
    MotionState end = d.end;
    end.LastTime = d.minuteLater.LastTime;
    EXPECT_TRUE(SameBits(end, d.minuteLater));
    // The heading stays where the corner left it (no motion, no update), and host B's horizon
    // factor is its base value with neither turn nor speed.
    EXPECT_TRUE(IsFinite(d.end.Heading));
    EXPECT_NEAR(Length(d.end.Heading), 1.0f, 1e-6f);
    if (host == Host::B) {
        EXPECT_EQ(d.end.HorizonBlend, Settings.Horizon.Base);
    }

    // The last matrix is the host's levelled with a roll of 0, bit for bit, as is every one
    // from a minute after settling on.
    float level[16];
    std::memcpy(level, kHostMatrix, sizeof level);
    ApplyRoll(level, 0.0f, d.end.HorizonBlend);
    const int from = d.settledFrame + 60 * 60;
    int differing = 0;
    for (int i = from; i < kCornerFrames + kStopFrames; ++i)
        differing += std::memcmp(&d.matrices[16u * i], level, sizeof level) != 0;
    EXPECT_EQ(differing, 0);
}

// The same drive in the environments a game may call in: x87 at single precision (Direct3D 9),
// flush-to-zero and denormals-are-zero, other rounding modes, sticky flags already raised. The
// results are the same bits as in the standard environment, and the caller's environment,
// flags included, is exactly what it was after every call.
TEST_P(SettlingTest, CallersFloatEnvironmentChangesNoBitAndIsGivenBack) {
    const Host host = GetParam();
    const Drive standard = RunDrive(host, FloatEnv{0x027F, 0x1F80});
    struct Case {
        const char* name;
        FloatEnv env;
    };
    const Case cases[] = {
        {"Direct3D 9 x87 single precision", {0x007F, 0x1F80}},
        {"flush-to-zero, denormals-are-zero", {0x027F, 0x9FC0}},
        {"rounding up, flush-to-zero, x87 single", {0x007F, 0xDF80}},
        {"rounding towards zero in both", {0x0E7F, 0x7F80}},
        {"every sticky flag already raised", {0x037F, 0x1FBF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Drive d = RunDrive(host, c.env);
        EXPECT_EQ(d.envChangedFrame, -1) << "at update " << d.envChangedFrame;
        EXPECT_EQ(d.abnormalFrame, -1);
        EXPECT_EQ(d.settledFrame, standard.settledFrame);
        EXPECT_TRUE(SameBits(d.end, standard.end));
        EXPECT_EQ(std::memcmp(d.matrices.data(), standard.matrices.data(),
                              d.matrices.size() * sizeof(float)),
                  0);
    }
}

// FNV-1a over the bits of every matrix the drive handed back.
uint64_t Checksum(const std::vector<float>& floats) {
    uint64_t h = 0xcbf29ce484222325u;
    for (float f : floats) {
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        for (int k = 0; k < 4; ++k) h = (h ^ ((bits >> (8 * k)) & 0xFFu)) * 0x100000001b3u;
    }
    return h;
}

// The same bits in both builds: the checksum is the native build's, and the win32 build (SSE2,
// run under Wine) has to give it too. A change to the controllers or ApplyRoll that moves any
// float of the drive changes it; take the native build's new value then.
TEST_P(SettlingTest, BothBuildsGiveTheSameBits) {
    const Host host = GetParam();
    const uint64_t expected = host == Host::A ? 0xcd4126729dd3c5dcu : 0x7f7a4685518644bcu;
    const uint64_t sum = Checksum(RunDrive(host, FloatEnv{0x027F, 0x1F80}).matrices);
    EXPECT_EQ(sum, expected) << "0x" << std::hex << sum;
}

INSTANTIATE_TEST_SUITE_P(BothHosts, SettlingTest, ::testing::Values(Host::A, Host::B),
                         [](const auto& info) {
                             return info.param == Host::A ? "HostA" : "HostB";
                         });

}  // namespace
