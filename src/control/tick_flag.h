// The tick signal between the per-frame camera routine and the camera-update detour. Changed
// only by atomic exchange (a locked xchg on x86), so no raise is lost between read and clear.
#pragma once

#include <cstdint>

// One flag per host, raised by that host's tick detour and consumed by its camera-update detour
// (hosta::TickFlag, hostb::TickFlag point at them). Plain C names so that hand-written code can
// `lock xchg` the very same words.
extern "C" volatile int32_t KrvTickFlagA;
extern "C" volatile int32_t KrvTickFlagB;

inline void RaiseTick(volatile int32_t* flag) {
    __atomic_exchange_n(flag, 1, __ATOMIC_SEQ_CST);
}
// True when a tick came since the last consumption.
inline bool ConsumeTick(volatile int32_t* flag) {
    return __atomic_exchange_n(flag, 0, __ATOMIC_SEQ_CST) != 0;
}
