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
inline FloatEnv EnterStandardFloatEnv() {
    static const uint16_t kX87Standard = 0x027F;
    static const uint32_t kMxcsrStandard = 0x1F80;
    FloatEnv host;
    asm volatile("fnstcw %0\n\tstmxcsr %1" : "=m"(host.X87Control), "=m"(host.Mxcsr) : : "memory");
    asm volatile("fldcw %0\n\tldmxcsr %1" : : "m"(kX87Standard), "m"(kMxcsrStandard) : "memory");
    return host;
}

// Back to the standard environment when the host's is already known (after host code ran in
// it): nothing to read first.
inline void ReturnToStandardFloatEnv() {
    static const uint16_t kX87Standard = 0x027F;
    static const uint32_t kMxcsrStandard = 0x1F80;
    asm volatile("fldcw %0\n\tldmxcsr %1" : : "m"(kX87Standard), "m"(kMxcsrStandard) : "memory");
}

inline void LeaveFloatEnv(const FloatEnv& host) {
    asm volatile("fldcw %0\n\tldmxcsr %1" : : "m"(host.X87Control), "m"(host.Mxcsr) : "memory");
}
#endif
