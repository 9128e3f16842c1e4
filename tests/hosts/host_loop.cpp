// The game loop's calls: host A's and host B's ticks and the camera routine, each checked on
// return, the pacing, the hammer threads and the per-call figures.
#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host_drive.h"
#include "host_image.h"
#include "host_loop.h"
#include "host_process.h"

// --- checks -------------------------------------------------------------------------------

volatile LONG gFailures = 0;
// Hammer threads call this too, so the count is interlocked. All failures count, but printing
// stops after the twentieth, so a check that fails on each frame cannot flood the output.
void Fail(const char* what, int frame, const char* detail) {
    if (InterlockedIncrement(&gFailures) <= 20)
        std::printf("check: FAIL %s frame=%d %s\n", what, frame, detail);
}

// --- the game loop ------------------------------------------------------------------------

// Host A's tick: registers and flags loaded from a pattern, checked inside the routine.
void TickA(Loop& L, int frame) {
    static const uint32_t kFlags[2] = {0x0CD7, 0x0002};  // CF PF AF ZF SF DF OF set / all clear
    TickRegs in{}, seen{};
    // The serial's low byte is repeated through the word, then mixed with a different top digit
    // for each register: serial 1 gives eax 0xA1010101 and ebx 0xB1010101. Swapped registers, or
    // values left from the previous tick, therefore show up.
    uint32_t s = ++L.tickSerial * 0x01010101u;
    in.eax = 0xA0000000u ^ s;
    in.ebx = 0xB0000000u ^ s;
    in.ecx = 0xC0000000u ^ s;
    in.edx = 0xD0000000u ^ s;
    in.esi = 0x50000000u ^ s;
    in.edi = 0xE0000000u ^ s;
    in.ebp = 0xF0000000u ^ s;
    in.flags = kFlags[L.tickSerial & 1];
    // The address of `seen` travels as the first argument, so the routine can record what reached
    // it; `seen` must outlive the call.
    in.arg1 = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&seen));
    in.arg2 = 0x7777u + L.tickSerial;
    LONG before = host_a_tick_count;
    host_a_call_tick(&in);
    // The bits of the first pattern without bit 1, which is reserved and reads as one on x86.
    const uint32_t kFlagMask = 0x0CD5;
    bool regs = seen.eax == in.eax && seen.ebx == in.ebx && seen.ecx == in.ecx &&
                seen.edx == in.edx && seen.esi == in.esi && seen.edi == in.edi &&
                seen.ebp == in.ebp;
    if (!regs) Fail("tick-a-registers", frame);
    if ((seen.flags & kFlagMask) != (in.flags & kFlagMask)) {
        char d[64];
        std::snprintf(d, sizeof d, "want=%#x got=%#x", in.flags & kFlagMask,
                      seen.flags & kFlagMask);
        Fail("tick-a-flags", frame, d);
    }
    if (seen.esp != in.esp) Fail("tick-a-esp", frame);
    if (seen.ret != in.ret) Fail("tick-a-return-address", frame);
    if (seen.arg1 != in.arg1 || seen.arg2 != in.arg2) Fail("tick-a-arguments", frame);
    if (in.result != (in.arg2 ^ 0x5EED5EEDu)) Fail("tick-a-result", frame);
    // Other threads may tick at the same time, so the counter may rise by more than one; an exact
    // comparison would fail with hammer threads running.
    if (host_a_tick_count - before < 1) Fail("tick-a-routine-ran", frame);
}

// Host B's tick, checked through the thread's own record: clearing tTickB first keeps an earlier
// call's values from passing for this one's.
void TickB(Loop& L, int frame) {
    // The step cycles through seven values, 0.017 for serial 1 up to 0.022, then 0.016 for serial
    // 7, so consecutive ticks pass different floats.
    float f = 0.016f + 0.001f * static_cast<float>(++L.tickSerial % 7);
    tTickB = TickBSeen{};
    TickBResult r{};
    host_b_call_tick(L.tickObject, f, &r);
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    if (!tTickB.entered) Fail("tick-b-routine-ran", frame);
    if (tTickB.self != L.tickObject) Fail("tick-b-object", frame);
    if (tTickB.floatBits != bits) Fail("tick-b-float", frame);
    uint32_t self = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(L.tickObject));
    if (r.eax != (self ^ 0x5A5A5A5Au) || r.edx != bits) Fail("tick-b-result-eax-edx", frame);
    // Exact equality is sound here: three times a 24-bit float plus 0.25 fits a double without
    // rounding at these magnitudes.
    if (r.st0 != static_cast<double>(f) * 3.0 + 0.25) Fail("tick-b-result-st0", frame);
    if (r.espDelta != 0) Fail("tick-b-stack", frame);
}

// One camera call with the host's own matrix `m`; `out` gets what came back.
void Camera(Loop& L, int frame, const Row& row, float* out) {
    // Holds the arguments and the expected result for the routine to check against. The pointers
    // refer to copies inside the record itself, so it has to stay in place until the call returns.
    CallCtx c{};
    c.matrix = row.m;
    c.eyeValue = row.eye;
    c.targetValue = row.target;
    c.upValue = row.up;
    c.eye = &c.eyeValue;
    c.target = &c.targetValue;
    c.up = &c.upValue;
    c.opaque = 0xB0B00000u + static_cast<uint32_t>(frame);
    c.result = 0xA5000000u + static_cast<uint32_t>(frame);
    // The matrix buffer starts as garbage the routine must overwrite.
    for (int i = 0; i < 16; ++i) out[i] = -12345.0f;
    // Set just before the call and cleared right after it, since the record lives on this stack
    // frame. Being thread-local, it lets several threads make camera calls at once.
    tCall = &c;
    uint32_t args[4];
    args[0] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(out));
    args[1] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(c.eye));
    // Host B takes an opaque word in third place where host A takes the target's address.
    args[2] = L.flavour == Flavour::B
                  ? c.opaque
                  : static_cast<uint32_t>(reinterpret_cast<uintptr_t>(c.target));
    args[3] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(c.up));
    c.cw = L.cw;
    c.mxcsr = L.mxcsr;
    CallEnv env{};
    env.cw = L.cw;
    env.mxcsr = L.mxcsr;
    void* fn = L.flavour == Flavour::B ? static_cast<void*>(host_b_camera)
                                       : static_cast<void*>(host_a_camera);
    uint32_t result = host_call4(fn, args, static_cast<uint32_t>(L.opt->misalign), &env);
    tCall = nullptr;
    // The image range is half-open: a return address outside it means the routine was called from
    // another module, not by this loop.
    if (c.caller < gImageLo || c.caller >= gImageHi) ++L.viaPlugin;
    if (!c.entered) Fail("camera-routine-ran", frame);
    if (!c.argsOk) Fail("camera-arguments", frame);
    // Host B's camera routine returns nothing, so its eax is not compared.
    if (L.flavour != Flavour::B && result != c.result) Fail("camera-result", frame);
    if ((env.espAtEntry & 15) != static_cast<uint32_t>(L.opt->misalign))
        Fail("camera-esp-mod", frame);
    if ((env.cwOut & 0xFFFF) != (env.cw & 0xFFFF)) {
        char d[64];
        std::snprintf(d, sizeof d, "want=%#x got=%#x", env.cw & 0xFFFF, env.cwOut & 0xFFFF);
        Fail("x87-control-word", frame, d);
    }
    if ((env.mxcsrOut & ~0x3Fu) != (env.mxcsr & ~0x3Fu)) {  // exception flags may be raised
        char d[64];
        std::snprintf(d, sizeof d, "want=%#x got=%#x", env.mxcsr, env.mxcsrOut);
        Fail("mxcsr", frame, d);
    }
    // The clock has to run under the host's own float settings, not those a hook may have switched
    // to for its arithmetic. Calls in which the clock did not run have nothing to compare.
    if (c.clockRan && ((c.clockCw & 0xFFFF) != (c.cw & 0xFFFF) ||
                       (c.clockMxcsr & ~0x3Fu) != (c.mxcsr & ~0x3Fu))) {
        char d[96];
        std::snprintf(d, sizeof d, "want=%#x/%#x got=%#x/%#x", c.cw & 0xFFFF, c.mxcsr,
                      c.clockCw & 0xFFFF, c.clockMxcsr);
        Fail("clock-float-settings", frame, d);
    }
}

// Waits until `frame` / 60 s have passed since the loop began (fault modes: the fallback clock
// then measures usable steps).
void Pace(LARGE_INTEGER start, LARGE_INTEGER freq, int frame) {
    // A late frame returns at once, so the loop catches up. Otherwise it sleeps 1 ms while more
    // than 2 ms remain and yields after that: frame 6 is due at 0.1 s, so it sleeps at 0.095 s and
    // yields at 0.099 s.
    for (;;) {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        double s =
            static_cast<double>(now.QuadPart - start.QuadPart) / static_cast<double>(freq.QuadPart);
        if (s >= frame / 60.0) return;
        Sleep(s + 0.002 < frame / 60.0 ? 1 : 0);
    }
}

void PrintCsvHeader() {
    std::printf(
        "frame,path,roll_angle,roll_target,horizon_blend,speed,yaw_rate,heading_x,heading_y,"
        "heading_z");
    for (int i = 0; i < 16; ++i) std::printf(",m%d", i);
    std::printf("\n");
}

// Compares the first five bytes, the length of a near jump on x86; `pristine` must have been
// copied before the plug-in loads.
bool Patched(const unsigned char* routine, const unsigned char* pristine) {
    return std::memcmp(routine, pristine, 5) != 0;
}

// --- reliability: threads that keep calling the hooked routines while they are enabled ---

volatile LONG gStopThreads = 0;
volatile LONG gThreadCalls = 0;

// Runs until gStopThreads is raised. Frame -1 marks its failures as belonging to no frame of the
// main loop.
DWORD WINAPI HammerThread(void* p) {
    // Private copies of the loop and its options keep the tick serial and the alignment from being
    // shared with other threads. Entry alignment is fixed at 12, what a 16-byte aligned stack
    // gives once the return address is pushed.
    Loop L = *static_cast<Loop*>(p);
    Options o = *L.opt;
    o.misalign = 12;
    L.opt = &o;
    std::vector<Row> rows = BuiltInDrive(240, L.flavour == Flavour::B);
    float out[16];
    for (int i = 0; !gStopThreads; ++i) {
        const Row& r = rows[static_cast<size_t>(i) % rows.size()];
        if (L.flavour == Flavour::B)
            TickB(L, -1);
        else
            TickA(L, -1);
        Camera(L, -1, r, out);
        InterlockedIncrement(&gThreadCalls);
    }
    return 0;
}

// Nanoseconds per call of `body`, the best of several rounds.
template <class F>
double TimePerCall(int calls, F body) {
    // The minimum is kept because interruptions can only lengthen a round; 2 ms for 20000 calls
    // comes to 100 ns each.
    double best = 1e30;
    for (int round = 0; round < 7; ++round) {
        double t0 = NowSeconds();
        for (int i = 0; i < calls; ++i) body(i);
        double dt = (NowSeconds() - t0) * 1e9 / calls;
        if (dt < best) best = dt;
    }
    return best;
}

// The control path every call: a tick, then the camera on a closed circle, the clock moving on.
BenchFigures Measure(Loop& L, const std::vector<Row>& circle, int* frame) {
    float out[16];
    BenchFigures f{};
    // Tick and camera are timed together, then the tick alone is subtracted, leaving the camera's
    // share. `frame` belongs to the caller and carries on between measurements, so the clock does
    // not jump back when the hooked run follows the unhooked one.
    f.camera = TimePerCall(20000, [&](int) {
        const Row& r = circle[static_cast<size_t>(*frame) % circle.size()];
        gClockValue = 10.0f + static_cast<float>(*frame) / 60.0f;
        if (L.flavour == Flavour::B)
            TickB(L, *frame);
        else
            TickA(L, *frame);
        Camera(L, *frame, r, out);
        ++*frame;
    });
    double tickOnly = TimePerCall(20000, [&](int) {
        if (L.flavour == Flavour::B)
            TickB(L, 0);
        else
            TickA(L, 0);
    });
    f.camera -= tickOnly;
    f.tick = tickOnly;
    // The volatile pointer and sink keep the compiler from resolving the call in advance or
    // dropping its result.
    float (*volatile clock)() = reinterpret_cast<float (*)()>(
        static_cast<void*>(L.flavour == Flavour::B ? host_b_clock : host_a_clock));
    volatile float sink = 0.0f;
    f.clock = TimePerCall(20000, [&](int) { sink = clock(); });
    (void)sink;
    return f;
}
