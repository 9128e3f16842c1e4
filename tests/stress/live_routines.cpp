// The host's routines, which stress_image.S calls, and the host's calls into them: a tick, and
// a camera update checked for its arguments, its caller and its matrix.
#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "live_host.h"

// --- the host's routines (stress_image.S calls these) --------------------------------------

struct ThreadCall {
    const float* matrix;
    const Vec3f *eye, *target, *up;
    uint32_t caller;
    bool argsOk;
};
// Camera fills this just before its call and the routine reads it on the same thread, so no lock
// is needed.
thread_local ThreadCall tCall;

extern "C" {
volatile LONG StressTicksA = 0;
volatile LONG StressTicksB = 0;
volatile float StressClock = 1.0f;
void stress_call_a_tick();

uint32_t StressCameraA(uint32_t caller, float* m, const Vec3f* eye, const Vec3f* target,
                       const Vec3f* up) {
    tCall.caller = caller;
    // Addresses are compared, not values, so a detour that passes on copies of the vectors fails.
    tCall.argsOk = eye == tCall.eye && target == tCall.target && up == tCall.up;
    std::memcpy(m, tCall.matrix, 16 * sizeof(float));
    CheckRecordInUse();
    return kResultA;
}
// Host B gets an opaque word in place of a target, so the target that Camera stores goes unchecked
// here.
void StressCameraB(uint32_t caller, float* m, const Vec3f* eye, uint32_t opaque, const Vec3f* up) {
    tCall.caller = caller;
    tCall.argsOk = eye == tCall.eye && up == tCall.up && opaque == kOpaqueB;
    std::memcpy(m, tCall.matrix, 16 * sizeof(float));
    CheckRecordInUse();
}
}

namespace {

using CameraA = uint32_t(__cdecl*)(float*, const Vec3f*, const Vec3f*, const Vec3f*);
using CameraB = void(__cdecl*)(float*, const Vec3f*, uint32_t, const Vec3f*);
using TickB = uint32_t(__thiscall*)(void*, float);

}  // namespace

// The host image as a half-open range, set by main before the plug-in loads.
uintptr_t gImageLo, gImageHi;

void Tick(void* object) {
    if (kHostA)
        stress_call_a_tick();
    else
        reinterpret_cast<TickB>(kTickB)(object, 0.016f);
}

void Camera(const Row& r, float* out) {
    // These point into r and must be set before the call, which copies the matrix from them.
    tCall.matrix = r.m;
    tCall.eye = &r.eye;
    tCall.target = &r.target;
    tCall.up = &r.up;
    tCall.caller = 0;
    if (kHostA) {
        // The value must come back through the detour unchanged.
        if (reinterpret_cast<CameraA>(kCameraA)(out, &r.eye, &r.target, &r.up) != kResultA)
            Fail("camera-result", gFrame);
    } else {
        reinterpret_cast<CameraB>(kCameraB)(out, &r.eye, kOpaqueB, &r.up);
    }
    if (!tCall.argsOk) Fail("camera-arguments", gFrame);
    // A caller inside the host's own image means the call came straight from here, not through the
    // plug-in.
    if (tCall.caller >= gImageLo && tCall.caller < gImageHi) Fail("camera-missed-detour", gFrame);
    // Checks what the detour left in out, reporting one failure per update at most.
    for (int i = 0; i < 16; ++i)
        if (!std::isfinite(out[i])) {
            Fail("matrix-not-finite", gFrame);
            break;
        }
}
