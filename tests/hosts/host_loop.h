// What the simulated host's parts share: its flavour, the records its routines fill for the
// loop's checks, the clock's modes, the options and the loop's calls (host_routines.cpp,
// host_loop.cpp, host_game.cpp and the other host_*.cpp).
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "host_drive.h"

#ifndef HOST_KIND_NAME
#error HOST_KIND_NAME names the kind this executable plays
#endif

extern "C" {
extern volatile LONG host_a_tick_count;
extern volatile LONG host_b_camera_count;
}

enum class Flavour { A, B, None };

const bool kIsA =
    std::strcmp(HOST_KIND_NAME, "a") == 0 || std::strcmp(HOST_KIND_NAME, "a-gridlane") == 0;
const bool kIsB =
    std::strcmp(HOST_KIND_NAME, "b") == 0 || std::strcmp(HOST_KIND_NAME, "b-gridlane") == 0;
const Flavour kFlavour = kIsA ? Flavour::A : kIsB ? Flavour::B : Flavour::None;

// One camera call as the loop makes it; the routine checks its arguments against it.
struct CallCtx {
    const float* matrix;  // what the routine writes
    const Vec3f* eye;
    const Vec3f* target;
    uint32_t opaque;
    const Vec3f* up;
    Vec3f eyeValue, targetValue, upValue;
    uint32_t result;
    bool entered;
    bool argsOk;
    uint32_t caller;
    uint32_t cw, mxcsr;            // the host's float settings for the call
    uint32_t clockCw, clockMxcsr;  // what the clock routine ran with, when the plug-in called it
    bool clockRan;
};
extern thread_local CallCtx* tCall;

struct TickBSeen {
    void* self;
    uint32_t floatBits;
    bool entered;
};
extern thread_local TickBSeen tTickB;

extern uint32_t gImageLo, gImageHi;

// Clock behaviour.
enum class ClockMode { Value, Zero, NaN, Big, Av, Int3, Div0, Overflow };
extern ClockMode gClockMode;
extern int gClockEvery;
extern volatile LONG gClockCalls;
extern volatile LONG gClockFaults;
extern float gClockValue;

extern volatile LONG gFailures;
void Fail(const char* what, int frame, const char* detail = "");

struct Options {
    const char* trace = nullptr;
    const char* traceName = nullptr;  // the trace as the user named it, for messages
    const char* tool = "host";        // the command, for messages
    bool kitFail = false;
    int misalign = 12;
    bool fpuSingle = false;
    bool unload = false;
    int threads = 0;
    bool bench = false;
    bool pace = false;
    bool quiet = false;
    int holdPluginThreads = 0;  // frames for which the threads the plug-in left running are held
    int killAt = -1;            // frame at which the process is killed, as a crash or Task Manager
};

struct Loop {
    Flavour flavour;
    const Options* opt;
    uint32_t cw, mxcsr;
    uint32_t tickSerial = 0;
    long viaPlugin = 0;  // camera calls that reached the host routine from outside the image
    void* tickObject = reinterpret_cast<void*>(0x00C0FFEE);
};

void TickA(Loop& L, int frame);
void TickB(Loop& L, int frame);
void Camera(Loop& L, int frame, const Row& row, float* out);
void Pace(LARGE_INTEGER start, LARGE_INTEGER freq, int frame);
void PrintCsvHeader();
bool Patched(const unsigned char* routine, const unsigned char* pristine);

extern volatile LONG gStopThreads;
extern volatile LONG gThreadCalls;
DWORD WINAPI HammerThread(void* p);

struct BenchFigures {
    double camera, tick;
    double clock;  // the host's own clock routine called directly: part of a hooked update
};
BenchFigures Measure(Loop& L, const std::vector<Row>& circle, int* frame);
