// Seconds for the controllers: the host's clock when it is sane, else the performance counter.
#pragma once

#include <cstdint>

struct CounterFallback {
    bool CounterStarted;
    int64_t CounterFrequency;
    int64_t CounterStart;
};

namespace hosta {
extern CounterFallback ClockFallback;
float FrameClock();
}  // namespace hosta

namespace hostb {
extern CounterFallback ClockFallback;
float FrameClock();
}  // namespace hostb
