// The floating-point environment the controllers compute in. A game may run with the x87 set
// to single precision (Direct3D 9 does), another SSE rounding mode, flush-to-zero or unmasked
// exceptions; our float arithmetic and math/fmath.h assume round-to-nearest with everything
// masked, so the detours switch to the standard environment for their own work and hand the
// host's back before returning. Only what differs is switched.
#pragma once

#include <cstdint>

struct FloatEnv {
    uint16_t X87Control;
    uint32_t Mxcsr;
};

#if defined(__i386__) || defined(__x86_64__)
// SSE: round to nearest, all exceptions masked, no flush-to-zero.
constexpr uint32_t kMxcsrStandard = 0x1F80;
// x87: all exceptions masked and round to nearest; what the plug-in needs of it. Its precision
// control only acts on x87 arithmetic, and the plug-in does none (SSE2 throughout; the x87 only
// carries values: integer loads, float and double results of calls), so a game's precision
// (Direct3D 9 sets 24 bits) is left as it is. Loading another x87 control word costs some CPUs
// about 50 ns each time, several times per update.
constexpr uint16_t kX87Standard = 0x027F;    // 53-bit precision, as a C runtime starts
constexpr uint16_t kX87NeededBits = 0x0C3F;  // rounding control and exception masks

inline bool X87ServesUs(uint16_t control) {
    return (control & kX87NeededBits) == (kX87Standard & kX87NeededBits);
}

inline FloatEnv EnterStandardFloatEnv() {
    FloatEnv host;
    asm volatile("fnstcw %0\n\tstmxcsr %1" : "=m"(host.X87Control), "=m"(host.Mxcsr) : : "memory");
    asm volatile("ldmxcsr %0" : : "m"(kMxcsrStandard) : "memory");
    if (!X87ServesUs(host.X87Control)) asm volatile("fldcw %0" : : "m"(kX87Standard) : "memory");
    return host;
}

// Back to the standard environment after host code ran in the host's own.
inline void ReturnToStandardFloatEnv() {
    uint16_t control;
    asm volatile("fnstcw %0\n\tldmxcsr %1" : "=m"(control) : "m"(kMxcsrStandard) : "memory");
    if (!X87ServesUs(control)) asm volatile("fldcw %0" : : "m"(kX87Standard) : "memory");
}

// The host's environment exactly as it was, MXCSR flags included.
inline void LeaveFloatEnv(const FloatEnv& host) {
    uint16_t control;
    asm volatile("fnstcw %0\n\tldmxcsr %1" : "=m"(control) : "m"(host.Mxcsr) : "memory");
    if (control != host.X87Control) asm volatile("fldcw %0" : : "m"(host.X87Control) : "memory");
}
#elif defined(__wasm__)
// WebAssembly has one floating-point environment, the standard one: round to nearest, no
// traps, no flush-to-zero. Nothing to switch.
inline FloatEnv EnterStandardFloatEnv() {
    return {};
}
inline void ReturnToStandardFloatEnv() {}
inline void LeaveFloatEnv(const FloatEnv&) {}
#endif
