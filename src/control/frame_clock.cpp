#include "control/frame_clock.h"

#include "control/fault_guard.h"
#include "platform/float_env.h"
#include "platform/platform.h"
#include "startup/host_identification.h"

namespace {

float CounterReading(CounterFallback& fallback) {
    if (!fallback.CounterStarted) {
        LARGE_INTEGER frequency, start;
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&start);
        fallback.CounterFrequency = frequency.QuadPart;
        fallback.CounterStart = start.QuadPart;
        fallback.CounterStarted = true;
        return 0.0f;
    }
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const int64_t elapsed = now.QuadPart - fallback.CounterStart;
    return static_cast<float>(static_cast<double>(elapsed) /
                              static_cast<double>(fallback.CounterFrequency));
}

// The source is chosen afresh at every call: a host clock that recovers is used again at once.
float ReadFrameClock(CounterFallback& fallback, const FloatEnv& host) {
    const HostAddress routine = CurrentProfile.ClockRoutine;
    if (routine != 0) {
        float t;
        // Host code: it runs with the precision, rounding and MXCSR the host set (the guard puts
        // back what it found, fault or not); our checks after it in the standard environment.
        LeaveFloatEnv(host);
        const bool read = CallClockGuarded(routine, &t);
        ReturnToStandardFloatEnv();
        if (read && t > kClockMin && t < kClockMax) return t;
    }
    return CounterReading(fallback);
}

}  // namespace

namespace hosta {
CounterFallback ClockFallback;
float FrameClock(const FloatEnv& host) {
    return ReadFrameClock(ClockFallback, host);
}
}  // namespace hosta

namespace hostb {
CounterFallback ClockFallback;
float FrameClock(const FloatEnv& host) {
    return ReadFrameClock(ClockFallback, host);
}
}  // namespace hostb
