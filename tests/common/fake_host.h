// The host as the update's tests and benchmarks stand it in, natively and in the win32 build: a
// pitched chase camera's matrix that both camera routines copy out, a clock that reads Time,
// and the float environment a routine runs in, read and set from inside it.
#pragma once

#include <cstdint>
#include <cstring>

#include "control/camera_update.h"
#include "math/vec3.h"
#include "platform/float_env.h"

namespace fake_host {

inline const float kHostMatrix[16] = {1, 0,         0,         0, 0, 0.287347f, -0.957826f,  0,
                                      0, 0.957826f, 0.287347f, 0, 0, 0,         -10.440307f, 1};

inline float Time;

inline float KRV_CDECL Clock() {
    return Time;
}
inline uint32_t KRV_CDECL CameraA(float* m, const Vec3*, const Vec3*, const Vec3*) {
    std::memcpy(m, kHostMatrix, sizeof kHostMatrix);
    return 1;
}
inline void KRV_CDECL CameraB(float* m, const Vec3*, uint32_t, const Vec3*) {
    std::memcpy(m, kHostMatrix, sizeof kHostMatrix);
}

inline FloatEnv ReadEnv() {
    FloatEnv env;
    asm volatile("fnstcw %0\n\tstmxcsr %1" : "=m"(env.X87Control), "=m"(env.Mxcsr));
    return env;
}
inline void LoadEnv(const FloatEnv& env) {
    asm volatile("fldcw %0\n\tldmxcsr %1" : : "m"(env.X87Control), "m"(env.Mxcsr));
}

}  // namespace fake_host
