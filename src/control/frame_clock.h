// Seconds for the controllers: the host's clock when it is sane, else the performance counter.
#pragma once

#include <cstdint>

#include "platform/float_env.h"

// The performance-counter clock used when the host's clock is missing, faults or is out of
// range. Counts from its own first use; never reset.
struct CounterFallback {
    bool CounterStarted;
    int64_t CounterFrequency;
    int64_t CounterStart;
};

// Host readings are trusted only strictly inside (kClockMin, kClockMax), as 32-bit floats.
// FrameClock is called in the standard float environment and returns in it; `host` is the
// environment the host's clock routine runs in (the one the detour found on entry).
constexpr float kClockMin = 0.1f;
constexpr float kClockMax = 10000000.0f;

namespace hosta {
extern CounterFallback ClockFallback;
float FrameClock(const FloatEnv& host);
}  // namespace hosta

namespace hostb {
extern CounterFallback ClockFallback;
float FrameClock(const FloatEnv& host);
}  // namespace hostb
