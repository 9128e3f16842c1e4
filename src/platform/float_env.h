// The floating-point environment the controllers compute in. A game may run with the x87 set
// to single precision (Direct3D 9 does), another SSE rounding mode, flush-to-zero or unmasked
// exceptions; our float arithmetic and math/fmath.h assume round-to-nearest with everything
// masked, so the detours switch to the standard environment for their own work and hand the
// host's back before returning.
#pragma once

#include <cstdint>

struct FloatEnv {
    uint16_t X87Control;
    uint32_t Mxcsr;
};

#if defined(__i386__) || defined(__x86_64__)
// Round to nearest, all exceptions masked; 53-bit x87 precision, as a C runtime starts.
constexpr uint16_t kX87Standard = 0x027F;
constexpr uint32_t kMxcsrStandard = 0x1F80;
// MXCSR's sticky exception flags: they do not change what our arithmetic computes.
constexpr uint32_t kMxcsrFlags = 0x3F;

// Loading a control word costs far more than reading one, and most hosts already run with the
// standard settings: each is loaded only when it differs.
inline FloatEnv EnterStandardFloatEnv() {
    static const uint16_t kX87 = kX87Standard;
    static const uint32_t kMxcsr = kMxcsrStandard;
    FloatEnv host;
    asm volatile("fnstcw %0\n\tstmxcsr %1" : "=m"(host.X87Control), "=m"(host.Mxcsr) : : "memory");
    if (host.X87Control != kX87Standard) asm volatile("fldcw %0" : : "m"(kX87) : "memory");
    if ((host.Mxcsr & ~kMxcsrFlags) != kMxcsrStandard)
        asm volatile("ldmxcsr %0" : : "m"(kMxcsr) : "memory");
    return host;
}

// The host's control words back, and its MXCSR flags as they were (ours may have raised some).
inline void LeaveFloatEnv(const FloatEnv& host) {
    if (host.X87Control != kX87Standard)
        asm volatile("fldcw %0" : : "m"(host.X87Control) : "memory");
    uint32_t now;
    asm volatile("stmxcsr %0" : "=m"(now) : : "memory");
    if (now != host.Mxcsr) asm volatile("ldmxcsr %0" : : "m"(host.Mxcsr) : "memory");
}
#endif
