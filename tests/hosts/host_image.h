// What host_image.S offers a host program written around it: the callers of its routines, the
// records they fill, and the routines' addresses. The program supplies the C side the routines
// call (HostClockStep, HostClockOut, HostTickB, HostCameraA/B and the two counters).
#pragma once

#include <cstdint>

#include "host_drive.h"

struct TickRegs {
    uint32_t eax, ebx, ecx, edx, esi, edi, ebp, esp, flags, ret, arg1, arg2, result;
};
struct TickBResult {
    uint32_t eax, edx;
    double st0;
    int32_t espDelta;
};
struct CallEnv {
    uint32_t cw, mxcsr, cwOut, mxcsrOut, espAtEntry;
};

extern "C" {
void host_a_call_tick(TickRegs* in);
void host_b_call_tick(void* self, float f, TickBResult* out);
uint32_t host_call4(void* fn, const uint32_t* args, uint32_t espMod, CallEnv* env);
void host_a_read_constant(float* out);
extern unsigned char host_a_tick[], host_b_tick[], host_a_camera[], host_b_camera[];
extern unsigned char host_a_clock[], host_b_clock[];
}
