#include <cmath>
#include <limits>

#include "../../common/fake_host.h"
#include "control_fixture.h"

namespace {

using FrameClockTest = ControlTest;

struct HostValueCase {
    float value;
    bool accepted;
};

TEST_F(FrameClockTest, HostValueTrustedOnlyStrictlyInsideRange) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const HostValueCase cases[] = {
        {0.1f, false},
        {std::nextafter(0.1f, 1.0f), true},
        {10000000.0f, false},
        {9999999.0f, true},
        {std::nextafter(10000000.0f, 0.0f), true},
        {1.0f, true},
        {0.0f, false},
        {-0.0f, false},
        {-5.0f, false},
        {nan, false},
        {std::numeric_limits<float>::infinity(), false},
    };
    for (const HostValueCase& c : cases) {
        SCOPED_TRACE(c.value);
        for (auto* clock : {&hosta::FrameClock, &hostb::FrameClock}) {
            hosta::ClockFallback = hostb::ClockFallback = CounterFallback{};
            ScriptCounter(1000, 777000);
            HostClock.Value = c.value;
            const int64_t queries = CounterQueryCount();
            const float t = clock(kStandardEnv);
            if (c.accepted) {
                EXPECT_EQ(t, c.value);
                EXPECT_EQ(CounterQueryCount(), queries);  // the counter is not touched at all
            } else {
                EXPECT_EQ(t, 0.0f);  // first use of the fallback
                EXPECT_TRUE(hosta::ClockFallback.CounterStarted ||
                            hostb::ClockFallback.CounterStarted);
            }
        }
    }
}

TEST_F(FrameClockTest, FallbackCountsSecondsFromItsFirstUse) {
    CurrentProfile.ClockRoutine = 0;
    ScriptCounter(3, 1000);
    EXPECT_EQ(hosta::FrameClock(kStandardEnv), 0.0f);
    EXPECT_EQ(hosta::ClockFallback.CounterFrequency, 3);
    EXPECT_EQ(hosta::ClockFallback.CounterStart, 1000);
    SetCounterValue(1001);
    EXPECT_EQ(hosta::FrameClock(kStandardEnv), static_cast<float>(1.0 / 3.0));
    SetCounterValue(1000 + 3 * 3600);
    EXPECT_EQ(hosta::FrameClock(kStandardEnv), 3600.0f);
    SetCounterValue(997);  // a counter behind its start reads negative seconds
    EXPECT_EQ(hosta::FrameClock(kStandardEnv), -1.0f);
    // The other host's fallback has its own state, untouched so far.
    EXPECT_FALSE(hostb::ClockFallback.CounterStarted);
}

TEST_F(FrameClockTest, FaultingRoutineReadsLikeTheFallbackAlone) {
    float faulting[3], none[3];
    for (float* readings : {faulting, none}) {
        hostb::ClockFallback = CounterFallback{};
        HostClock.Faults = readings == faulting;
        CurrentProfile.ClockRoutine =
            readings == faulting ? reinterpret_cast<HostAddress>(&FakeClockRoutine) : 0;
        ScriptCounter(1000, 5000);
        for (int i = 0; i < 3; ++i) {
            readings[i] = hostb::FrameClock(kStandardEnv);
            SetCounterValue(5000 + 250 * (i + 1));
        }
    }
    EXPECT_EQ(HostClock.Calls, 3);  // tried again at every call
    for (int i = 0; i < 3; ++i) EXPECT_EQ(faulting[i], none[i]);
    EXPECT_EQ(none[2], 0.5f);
}

TEST_F(FrameClockTest, SourceIsChosenAfreshAtEveryCall) {
    ScriptCounter(1000, 2000);
    HostClock.Value = 50.0f;
    EXPECT_EQ(hosta::FrameClock(kStandardEnv), 50.0f);
    HostClock.Faults = true;
    EXPECT_EQ(hosta::FrameClock(kStandardEnv), 0.0f);  // the fallback starts here
    HostClock.Faults = false;
    HostClock.Value = 0.05f;
    SetCounterValue(3000);
    EXPECT_EQ(hosta::FrameClock(kStandardEnv), 1.0f);  // rejected value: the fallback's time base
    HostClock.Value = 51.0f;
    SetCounterValue(9000);
    EXPECT_EQ(hosta::FrameClock(kStandardEnv), 51.0f);  // accepted again at once
    EXPECT_EQ(hosta::ClockFallback.CounterStart, 2000);
}

using fake_host::LoadEnv;  // the float environment a routine runs in, from inside it
using fake_host::ReadEnv;
// Control bits only: the MXCSR's low six bits are sticky flags that any arithmetic sets.
constexpr uint32_t kFlags = 0x3F;
bool SameEnv(const FloatEnv& a, const FloatEnv& b) {
    return a.X87Control == b.X87Control && (a.Mxcsr & ~kFlags) == (b.Mxcsr & ~kFlags);
}
// What the plug-in computes in: the standard MXCSR, an x87 rounding to nearest with everything
// masked (its precision is the host's: the plug-in does no x87 arithmetic).
bool PluginEnv(const FloatEnv& env) {
    return X87ServesUs(env.X87Control) && (env.Mxcsr & ~kFlags) == kMxcsrStandard;
}

FloatEnv SeenByClock;
volatile float Dividend = 10.0f, Divisor = 3.0f;
// A host clock whose reading depends on the SSE rounding mode it runs in.
float RoundingClock() {
    SeenByClock = ReadEnv();
    return 10.0f + Dividend / Divisor;
}
float RecordingClock() {
    SeenByClock = ReadEnv();
    return FakeClockRoutine();
}

// Direct3D-style host settings: x87 at 24 bits, MXCSR rounding up, flush-to-zero.
constexpr FloatEnv kGameEnv{0x007F, 0xDF80};

// The host's clock is host code: it runs in the environment the host called in, and the
// frame clock hands the plug-in's back to the plug-in after it, fault or not: the standard one,
// or the host's x87 where that rounds to nearest with everything masked.
TEST_F(FrameClockTest, HostClockRunsInTheHostsFloatEnvironment) {
    struct Case {
        const char* what;
        FloatEnv env;
        uint16_t pluginX87;  // the x87 control word the plug-in computes with
    };
    const Case cases[] = {
        {"Direct3D 9", kGameEnv, 0x007F},
        {"x87 rounding towards zero, invalid unmasked", {0x0E7E, 0xDF80}, 0x027F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostClock.Faults = false;
        const FloatEnv mine = EnterStandardFloatEnv();
        LoadEnv(c.env);
        const float expected = RoundingClock();
        LoadEnv(kStandardEnv);
        ASSERT_NE(expected, RoundingClock());  // the reading does depend on the rounding mode

        CurrentProfile.ClockRoutine = reinterpret_cast<HostAddress>(&RoundingClock);
        SeenByClock = {};
        LoadEnv(c.env);
        EnterStandardFloatEnv();
        const float t = hosta::FrameClock(c.env);
        const FloatEnv after = ReadEnv();
        LoadEnv(mine);
        EXPECT_EQ(t, expected);
        EXPECT_TRUE(SameEnv(SeenByClock, c.env));
        EXPECT_TRUE(PluginEnv(after));
        EXPECT_EQ(after.X87Control, c.pluginX87);

        // A fault inside the host's routine leaves the plug-in in its environment too.
        CurrentProfile.ClockRoutine = reinterpret_cast<HostAddress>(&RecordingClock);
        HostClock.Faults = true;
        SeenByClock = {};
        LoadEnv(c.env);
        EnterStandardFloatEnv();
        const float fallback = hostb::FrameClock(c.env);
        const FloatEnv afterFault = ReadEnv();
        LoadEnv(mine);
        EXPECT_EQ(fallback, 0.0f);
        EXPECT_TRUE(SameEnv(SeenByClock, c.env));
        EXPECT_TRUE(PluginEnv(afterFault));
        EXPECT_EQ(afterFault.X87Control, c.pluginX87);
        hostb::ClockFallback = CounterFallback{};
    }
}

// Through both detours: the clock sees the host's environment at every call, the host gets it
// back, and the plug-in's results are those of a host that runs in the standard one.
TEST_F(FrameClockTest, DetoursCallTheClockInTheHostsEnvironment) {
    CurrentProfile.ClockRoutine = reinterpret_cast<HostAddress>(&RecordingClock);
    for (Host host : {A, B}) {
        SCOPED_TRACE(host == A ? "host A" : "host B");
        float matrices[2][90][16];
        MotionState motion[2];
        int clockCalls = 0;
        for (int run = 0; run < 2; ++run) {
            const FloatEnv hostEnv = run == 0 ? kStandardEnv : kGameEnv;
            Motion = MotionState{};
            KrvTickFlagA = KrvTickFlagB = 0;
            float t = 100.0f;
            for (int i = 0; i < 90; ++i) {
                t += 1.0f / 60.0f;
                const Vec3 eye = OnCircle(40.0f, 30.0f, t - 100.0f);
                const FloatEnv mine = EnterStandardFloatEnv();
                SeenByClock = {};
                const int calls = HostClock.Calls;
                LoadEnv(hostEnv);
                Call(host, eye, t);
                const FloatEnv back = ReadEnv();
                LoadEnv(mine);
                EXPECT_TRUE(SameEnv(back, hostEnv)) << i;
                if (HostClock.Calls != calls) {
                    EXPECT_TRUE(SameEnv(SeenByClock, hostEnv)) << i;
                    ++clockCalls;
                }
                std::memcpy(matrices[run][i], matrix, sizeof matrix);
            }
            motion[run] = Motion;
        }
        EXPECT_EQ(std::memcmp(matrices[0], matrices[1], sizeof matrices[0]), 0);
        EXPECT_TRUE(SameMotion(motion[0], motion[1]));
        EXPECT_GT(std::fabs(motion[1].RollAngle), 0.01f);  // the drive did bank
        EXPECT_GE(clockCalls, 2 * 89);
    }
}

}  // namespace
