// Both hosts' camera-update detours on any trace of finite eyes, ups, clock readings and
// ticks (and, in some runs, any settings at all): no crash or undefined behaviour; with the
// default settings the roll stays finite; host A's roll never leaves its clamp; the matrix
// handed back always has finite axes when the host's had; host A's result comes back.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "control/camera_update.h"
#include "control/frame_clock.h"
#include "control/motion_state.h"
#include "control/tick_flag.h"
#include "fuzz_check.h"
#include "math/fmath.h"
#include "platform/counter_standin.h"
#include "platform/fault_guard_standin.h"
#include "settings/settings.h"
#include "startup/host_identification.h"

namespace {

struct Row {
    float t;
    bool clockFaults;
    Vec3 eye, target, up;
    float m[16];
};
const Row* Current = nullptr;
constexpr uint32_t kHostAResult = 0x600DCAFE;

float FakeClock() {
    if (Current->clockFaults) RaiseGuardedFault();
    return Current->t;
}
uint32_t FakeCameraA(float* matrix, const Vec3*, const Vec3*, const Vec3*) {
    std::memcpy(matrix, Current->m, sizeof Current->m);
    return kHostAResult;
}
void FakeCameraB(float* matrix, const Vec3*, uint32_t, const Vec3*) {
    std::memcpy(matrix, Current->m, sizeof Current->m);
}

// A level chase-camera matrix looking along +y with z up, eye at the origin: what most hosts
// hand over; the fuzzer may replace it with anything finite.
const float kLevelMatrix[16] = {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1};

bool AxesFinite(const float* m) {
    for (int i : {0, 1, 2, 4, 5, 6, 8, 9, 10})
        if (!std::isfinite(m[i])) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBytes in{data, size};
    const uint8_t flags = in.U8();
    const bool hostA = (flags & 1) == 0;
    const bool anySettings = (flags & 2) != 0;
    const bool yUp = (flags & 4) != 0;

    Motion = MotionState{};
    Settings = kDefaultSettings;
    if (anySettings) {
        float* fields[] = {&Settings.LatGStart,    &Settings.LatGFull,       &Settings.MaxRollDeg,
                           &Settings.CmdResponse,  &Settings.RateLimitDeg,   &Settings.WindInK,
                           &Settings.UnwindK,      &Settings.YawDeadzone,    &Settings.Horizon.Base,
                           &Settings.Horizon.YawK, &Settings.Horizon.SpeedK, &Settings.Horizon.Min,
                           &Settings.Horizon.Max};
        const uint16_t which = in.U16();
        for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i)
            if (which & (1u << i)) *fields[i] = in.RawFloat();
    }
    KrvTickFlagA = 0;
    KrvTickFlagB = 0;
    hosta::ClockFallback = CounterFallback{};
    hostb::ClockFallback = CounterFallback{};
    hosta::CameraTrampoline = &FakeCameraA;
    hostb::CameraTrampoline = &FakeCameraB;
    CurrentProfile.ClockRoutine = reinterpret_cast<HostAddress>(&FakeClock);
    ScriptCounter(1000, 0);

    // Steps of the eye are the input's bytes times this scale (finite, any size).
    const float scale = in.FiniteFloat();
    Row row{};
    row.t = 100.0f;
    row.up = yUp ? Vec3{0, 1, 0} : Vec3{0, 0, 1};
    std::memcpy(row.m, kLevelMatrix, sizeof row.m);
    const float limit = kDefaultSettings.RollClampDeg * kDegToRad;

    for (int frame = 0; frame < 400 && !in.Empty(); ++frame) {
        const uint8_t kind = in.U8();
        const int ticks = kind & 3;
        row.clockFaults = (kind & 0xF0) == 0xF0;
        if (kind & 0x80) {
            row.t = in.FiniteFloat();  // any reading: the frame clock sorts out the bad ones
        } else {
            row.t = row.t + static_cast<int8_t>(in.U8()) * (1.0f / 240.0f);
        }
        if (kind & 0x40) {
            row.eye = {in.FiniteFloat(), in.FiniteFloat(), in.FiniteFloat()};
        } else {
            const int8_t dx = int8_t(in.U8()), dy = int8_t(in.U8()), dz = int8_t(in.U8());
            row.eye = {row.eye.x + dx * scale, row.eye.y + dy * scale, row.eye.z + dz * scale};
        }
        row.target = row.eye + Vec3{0, 5, 0};
        if (kind & 0x20) row.up = {in.FiniteFloat(), in.FiniteFloat(), in.FiniteFloat()};
        if (kind & 0x10) {
            for (int n = in.U8() % 4; n > 0; --n) row.m[in.U8() % 16] = in.FiniteFloat();
        }
        // Now and then a null argument, which both detours pass straight to the host.
        const bool nullArg = (kind & 0x0C) == 0x0C && (in.U8() & 7) == 0;
        SetCounterValue(int64_t(frame) * 17);
        Current = &row;

        for (int k = 0; k < ticks; ++k) RaiseTick(hostA ? hosta::TickFlag : hostb::TickFlag);
        float matrix[16];
        Vec3 eye = row.eye, target = row.target, up = row.up;
        if (hostA) {
            const uint32_t r =
                hosta::CameraUpdateDetour(matrix, nullArg ? nullptr : &eye, &target, &up);
            KRV_FUZZ_CHECK(r == kHostAResult, "host A result %#x", r);
        } else {
            hostb::CameraUpdateDetour(matrix, &eye, 0xB0B0u, nullArg ? nullptr : &up);
        }

        const float roll = Motion.RollAngle;
        if (!anySettings)
            KRV_FUZZ_CHECK(std::isfinite(roll), "host %c frame %d: RollAngle %g (path %s)",
                           hostA ? 'A' : 'B', frame, double(roll),
                           UpdatePathName(hostA ? hosta::LastPath : hostb::LastPath));
        if (hostA)
            KRV_FUZZ_CHECK(!(std::fabs(roll) > limit), "host A frame %d: RollAngle %.9g", frame,
                           double(roll));
        if (AxesFinite(row.m))
            KRV_FUZZ_CHECK(AxesFinite(matrix), "frame %d: finite host axes came back non-finite",
                           frame);
    }
    CurrentProfile.ClockRoutine = 0;
    return 0;
}
