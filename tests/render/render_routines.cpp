// The C side of host_image.S's routines: the clock returns the lap's time, and the game's camera
// writes the trace's matrix for the frame.
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "render_host.h"

CallCtx* gCall = nullptr;
float gClock = 0;

extern "C" {
volatile LONG host_a_tick_count = 0;
volatile LONG host_b_camera_count = 0;
float HostClockOut = 0;

int HostClockStep() {
    HostClockOut = gClock;
    return 0;
}

double HostTickB(void*, float f) {
    return static_cast<double>(f) * 3.0 + 0.25;
}

// The game's camera: the chase camera's look-at matrix for this frame, as the trace has it.
uint32_t HostCameraA(uint32_t, float* m, const Vec3f*, const Vec3f*, const Vec3f*) {
    if (!gCall) return 0;
    gCall->entered = true;
    std::memcpy(m, gCall->matrix, 16 * sizeof(float));
    return 0;
}

void HostCameraB(uint32_t, float* m, const Vec3f*, uint32_t, const Vec3f*) {
    if (!gCall) return;
    gCall->entered = true;
    std::memcpy(m, gCall->matrix, 16 * sizeof(float));
}
}
