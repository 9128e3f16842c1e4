// The C side of host_image.S's routines: the clock in its modes, host B's tick and both camera
// routines, each recording what it was called with for the loop to check.
#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "host_image.h"
#include "host_loop.h"

extern "C" {
// Called from host_image.S.
volatile LONG host_a_tick_count = 0;
volatile LONG host_b_camera_count = 0;
float HostClockOut = 0;
int HostClockStep();
double HostTickB(void* self, float f);
uint32_t HostCameraA(uint32_t caller, float* m, const Vec3f* eye, const Vec3f* target,
                     const Vec3f* up);
void HostCameraB(uint32_t caller, float* m, const Vec3f* eye, uint32_t opaque, const Vec3f* up);
}

// Null on a thread with no call being checked: the clock then records nothing, and both camera
// routines return without touching the matrix.
thread_local CallCtx* tCall = nullptr;
thread_local TickBSeen tTickB;

uint32_t gImageLo = 0, gImageHi = 0;

ClockMode gClockMode = ClockMode::Value;
int gClockEvery = 1;  // fault modes: fault on every Nth call
volatile LONG gClockCalls = 0;
volatile LONG gClockFaults = 0;
float gClockValue = 1.0f;

namespace {

// Compares bit patterns, not numbers: a NaN matches the same NaN, while 0.0 and -0.0 differ.
bool SameVec(const Vec3f& a, const Vec3f& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

// Returns 0 for no fault, or 1 to 4 for the access violation, breakpoint, divide and overflow
// modes. The time itself goes out through HostClockOut.
extern "C" int HostClockStep() {
    if (CallCtx* c = tCall) {  // host code: it must run with the host's own float settings
        uint16_t cw;
        __asm__ __volatile__("fnstcw %0\n\tstmxcsr %1" : "=m"(cw), "=m"(c->clockMxcsr));
        c->clockCw = cw;
        c->clockRan = true;
    }
    // The returned count is this call's own number, even when threads overlap.
    LONG n = InterlockedIncrement(&gClockCalls);
    // Set before the switch, so the fault modes leave this value in place too.
    HostClockOut = gClockValue;
    int fault = 0;
    switch (gClockMode) {
        case ClockMode::Value:
            break;
        case ClockMode::Zero:
            HostClockOut = 0.0f;
            break;
        case ClockMode::NaN:
            HostClockOut = std::nanf("");
            break;
        case ClockMode::Big:
            HostClockOut = 1e7f;
            break;
        case ClockMode::Av:
            fault = 1;
            break;
        case ClockMode::Int3:
            fault = 2;
            break;
        case ClockMode::Div0:
            fault = 3;
            break;
        case ClockMode::Overflow:
            fault = 4;
            break;
    }
    // With gClockEvery at 3, calls 1 and 2 return 0 and call 3 faults. It must not be zero in a
    // fault mode, since it divides here; the other modes never reach the division.
    if (fault && n % gClockEvery != 0) fault = 0;
    if (fault) InterlockedIncrement(&gClockFaults);
    return fault;
}

extern "C" double HostTickB(void* self, float f) {
    tTickB.self = self;
    // Copied as bits, so even a NaN argument can be compared exactly.
    std::memcpy(&tTickB.floatBits, &f, 4);
    tTickB.entered = true;
    // The result depends on the argument: 2.0 gives 6.25.
    return static_cast<double>(f) * 3.0 + 0.25;
}

extern "C" uint32_t HostCameraA(uint32_t caller, float* m, const Vec3f* eye, const Vec3f* target,
                                const Vec3f* up) {
    CallCtx* c = tCall;
    if (!c) return 0;
    c->entered = true;
    c->caller = caller;
    // Pointers are compared before values, so a vector is read only once its address has matched
    // the expected one.
    c->argsOk = eye == c->eye && target == c->target && up == c->up && m != nullptr &&
                SameVec(*eye, c->eyeValue) && SameVec(*target, c->targetValue) &&
                SameVec(*up, c->upValue);
    std::memcpy(m, c->matrix, 16 * sizeof(float));
    return c->result;
}

extern "C" void HostCameraB(uint32_t caller, float* m, const Vec3f* eye, uint32_t opaque,
                            const Vec3f* up) {
    CallCtx* c = tCall;
    if (!c) return;
    c->entered = true;
    c->caller = caller;
    // There is no target here; `opaque` is compared as a plain 32-bit value and never
    // dereferenced.
    c->argsOk = eye == c->eye && opaque == c->opaque && up == c->up && m != nullptr &&
                SameVec(*eye, c->eyeValue) && SameVec(*up, c->upValue);
    std::memcpy(m, c->matrix, 16 * sizeof(float));
}
