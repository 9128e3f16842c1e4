// The two hosts' camera-update detours, what they call through, and the tick flags they consume.
#pragma once

#include <cstdint>

#include "control/tick_flag.h"
#include "math/vec3.h"
#include "platform/platform.h"

// How a camera update ended; kept for the replay and preview tools (one store per call).
enum class UpdatePath : int32_t {
    None,
    // A null pointer argument (host A: eye, target or up; host B: eye or up): passed straight
    // to the host routine.
    Pass,
    Seed,
    Held,      // unusable time step
    Release,   // host A: no tick, or eye at the origin
    Control,   // host A
    Prime,     // host B: second call
    Jump,      // host B: eye moved more than 60 units over the ground
    Ticked,    // host B control update with a tick
    Unticked,  // host B control update without one
};
const char* UpdatePathName(UpdatePath path);  // "pass", "seed", ...

namespace hosta {
using CameraRoutine = uint32_t(KRV_CDECL*)(float* matrix, const Vec3* eye, const Vec3* target,
                                           const Vec3* up);
inline volatile int32_t* const TickFlag = &KrvTickFlagA;
extern CameraRoutine CameraTrampoline;
extern UpdatePath LastPath;
uint32_t KRV_CDECL CameraUpdateDetour(float* matrix, const Vec3* eye, const Vec3* target,
                                      const Vec3* up);
}  // namespace hosta

namespace hostb {
using CameraRoutine = void(KRV_CDECL*)(float* matrix, const Vec3* eye, uint32_t target,
                                       const Vec3* up);
inline volatile int32_t* const TickFlag = &KrvTickFlagB;
extern CameraRoutine CameraTrampoline;
extern UpdatePath LastPath;
void KRV_CDECL CameraUpdateDetour(float* matrix, const Vec3* eye, uint32_t target, const Vec3* up);
}  // namespace hostb
