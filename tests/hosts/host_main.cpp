// A simulated game process: loads the plug-in from its working directory like a game's plug-in
// loader, then runs a game loop over the routines in host_image.S and reports what it saw.
#include <windows.h>
// After windows.h, which it needs.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host_drive.h"
#include "host_image.h"
#include "host_process.h"
#include "kit_fail.h"
#include "replay/trace.h"
#include "scripted_counter.h"

#ifndef HOST_KIND_NAME
#error HOST_KIND_NAME names the kind this executable plays
#endif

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

namespace {

enum class Flavour { A, B, None };

const bool kIsA =
    std::strcmp(HOST_KIND_NAME, "a") == 0 || std::strcmp(HOST_KIND_NAME, "a-gridlane") == 0;
const bool kIsB =
    std::strcmp(HOST_KIND_NAME, "b") == 0 || std::strcmp(HOST_KIND_NAME, "b-gridlane") == 0;
const Flavour kFlavour = kIsA ? Flavour::A : kIsB ? Flavour::B : Flavour::None;

// --- what the host's routines see --------------------------------------------------------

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
thread_local CallCtx* tCall = nullptr;

struct TickBSeen {
    void* self;
    uint32_t floatBits;
    bool entered;
};
thread_local TickBSeen tTickB;

uint32_t gImageLo = 0, gImageHi = 0;

// Clock behaviour.
enum class ClockMode { Value, Zero, NaN, Big, Av, Int3, Div0, Overflow };
ClockMode gClockMode = ClockMode::Value;
int gClockEvery = 1;  // fault modes: fault on every Nth call
volatile LONG gClockCalls = 0;
volatile LONG gClockFaults = 0;
float gClockValue = 1.0f;

bool SameVec(const Vec3f& a, const Vec3f& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

extern "C" int HostClockStep() {
    if (CallCtx* c = tCall) {  // host code: it must run with the host's own float settings
        uint16_t cw;
        __asm__ __volatile__("fnstcw %0\n\tstmxcsr %1" : "=m"(cw), "=m"(c->clockMxcsr));
        c->clockCw = cw;
        c->clockRan = true;
    }
    LONG n = InterlockedIncrement(&gClockCalls);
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
    if (fault && n % gClockEvery != 0) fault = 0;
    if (fault) InterlockedIncrement(&gClockFaults);
    return fault;
}

extern "C" double HostTickB(void* self, float f) {
    tTickB.self = self;
    std::memcpy(&tTickB.floatBits, &f, 4);
    tTickB.entered = true;
    return static_cast<double>(f) * 3.0 + 0.25;
}

extern "C" uint32_t HostCameraA(uint32_t caller, float* m, const Vec3f* eye, const Vec3f* target,
                                const Vec3f* up) {
    CallCtx* c = tCall;
    if (!c) return 0;
    c->entered = true;
    c->caller = caller;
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
    c->argsOk = eye == c->eye && opaque == c->opaque && up == c->up && m != nullptr &&
                SameVec(*eye, c->eyeValue) && SameVec(*up, c->upValue);
    std::memcpy(m, c->matrix, 16 * sizeof(float));
}

namespace {

// --- the message box, recorded ------------------------------------------------------------

struct BoxRecord {
    LONG count;
    char caption[512];
    char text[1024];
    UINT type;
    HWND owner;
};
BoxRecord gBox;

int WINAPI RecordMessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    if (InterlockedIncrement(&gBox.count) == 1) {
        std::snprintf(gBox.caption, sizeof gBox.caption, "%s", caption ? caption : "(null)");
        std::snprintf(gBox.text, sizeof gBox.text, "%s", text ? text : "(null)");
        gBox.type = type;
        gBox.owner = owner;
    }
    return IDOK;
}

std::string Escaped(const char* s) {
    std::string out;
    for (; *s; ++s) {
        if (*s == '\n')
            out += "\\n";
        else
            out += *s;
    }
    return out;
}

// --- threads ------------------------------------------------------------------------------

// --- checks -------------------------------------------------------------------------------

volatile LONG gFailures = 0;
void Fail(const char* what, int frame, const char* detail = "") {
    if (InterlockedIncrement(&gFailures) <= 20)
        std::printf("check: FAIL %s frame=%d %s\n", what, frame, detail);
}

// --- the game loop ------------------------------------------------------------------------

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

// Host A's tick: registers and flags loaded from a pattern, checked inside the routine.
void TickA(Loop& L, int frame) {
    static const uint32_t kFlags[2] = {0x0CD7, 0x0002};  // CF PF AF ZF SF DF OF set / all clear
    TickRegs in{}, seen{};
    uint32_t s = ++L.tickSerial * 0x01010101u;
    in.eax = 0xA0000000u ^ s;
    in.ebx = 0xB0000000u ^ s;
    in.ecx = 0xC0000000u ^ s;
    in.edx = 0xD0000000u ^ s;
    in.esi = 0x50000000u ^ s;
    in.edi = 0xE0000000u ^ s;
    in.ebp = 0xF0000000u ^ s;
    in.flags = kFlags[L.tickSerial & 1];
    in.arg1 = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&seen));
    in.arg2 = 0x7777u + L.tickSerial;
    LONG before = host_a_tick_count;
    host_a_call_tick(&in);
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
    if (host_a_tick_count - before < 1) Fail("tick-a-routine-ran", frame);
}

void TickB(Loop& L, int frame) {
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
    if (r.st0 != static_cast<double>(f) * 3.0 + 0.25) Fail("tick-b-result-st0", frame);
    if (r.espDelta != 0) Fail("tick-b-stack", frame);
}

// One camera call with the host's own matrix `m`; `out` gets what came back.
void Camera(Loop& L, int frame, const Row& row, float* out) {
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
    tCall = &c;
    uint32_t args[4];
    args[0] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(out));
    args[1] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(c.eye));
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
    if (c.caller < gImageLo || c.caller >= gImageHi) ++L.viaPlugin;
    if (!c.entered) Fail("camera-routine-ran", frame);
    if (!c.argsOk) Fail("camera-arguments", frame);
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

bool Patched(const unsigned char* routine, const unsigned char* pristine) {
    return std::memcmp(routine, pristine, 5) != 0;
}

// --- reliability: threads that keep calling the hooked routines while they are enabled ---

volatile LONG gStopThreads = 0;
volatile LONG gThreadCalls = 0;

DWORD WINAPI HammerThread(void* p) {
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
    double best = 1e30;
    for (int round = 0; round < 7; ++round) {
        double t0 = NowSeconds();
        for (int i = 0; i < calls; ++i) body(i);
        double dt = (NowSeconds() - t0) * 1e9 / calls;
        if (dt < best) best = dt;
    }
    return best;
}

struct BenchFigures {
    double camera, tick;
};

// The control path every call: a tick, then the camera on a closed circle, the clock moving on.
BenchFigures Measure(Loop& L, const std::vector<Row>& circle, int* frame) {
    float out[16];
    BenchFigures f{};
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
    return f;
}

// A crash anywhere is a finding: say where, and end without the system's debugger.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* e) {
    std::printf("check: FAIL crash code=%#lx at=%p\n", e->ExceptionRecord->ExceptionCode,
                e->ExceptionRecord->ExceptionAddress);
    std::fflush(stdout);
    ExitProcess(99);
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    const char* clockMode = "value";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--trace")
            opt.trace = next();
        else if (a == "--trace-name")
            opt.traceName = next();
        else if (a == "--tool")
            opt.tool = next();
        else if (a == "--kit-fail")
            opt.kitFail = true;
        else if (a == "--misalign")
            opt.misalign = std::atoi(next()) & 15;
        else if (a == "--fpu-single")
            opt.fpuSingle = true;
        else if (a == "--unload")
            opt.unload = true;
        else if (a == "--threads")
            opt.threads = std::atoi(next());
        else if (a == "--clock-mode")
            clockMode = next();
        else if (a == "--pace")
            opt.pace = true;
        else if (a == "--bench")
            opt.bench = true;
        else if (a == "--hold-plugin-threads")
            opt.holdPluginThreads = std::atoi(next());
        else if (a == "--kill-at")
            opt.killAt = std::atoi(next());
        else {
            std::fprintf(stderr,
                         "usage: host [--trace FILE] [--kit-fail] [--clock-mode "
                         "value|zero|nan|big|av|int3|div0|overflow[:N]] [--misalign 0|4|8|12] "
                         "[--fpu-single] [--unload] [--threads N] [--pace] [--bench]\n");
            return 2;
        }
    }
    {
        std::string m = clockMode;
        size_t colon = m.find(':');
        if (colon != std::string::npos) {
            gClockEvery = std::atoi(m.c_str() + colon + 1);
            if (gClockEvery < 1) gClockEvery = 1;
            m.resize(colon);
        }
        static const struct {
            const char* name;
            ClockMode mode;
        } kModes[] = {{"value", ClockMode::Value}, {"zero", ClockMode::Zero},
                      {"nan", ClockMode::NaN},     {"big", ClockMode::Big},
                      {"av", ClockMode::Av},       {"int3", ClockMode::Int3},
                      {"div0", ClockMode::Div0},   {"overflow", ClockMode::Overflow}};
        bool found = false;
        for (auto& k : kModes)
            if (m == k.name) {
                gClockMode = k.mode;
                found = true;
            }
        if (!found) {
            std::fprintf(stderr, "unknown clock mode %s\n", clockMode);
            return 2;
        }
    }

    SetUnhandledExceptionFilter(ReportCrash);
    std::vector<Row> rows;
    if (opt.trace) {
        // The replay's reader: one grammar and one set of messages for every trace.
        std::vector<TraceRow> trace;
        std::string err;
        if (!ReadTraceFile(opt.trace, opt.traceName ? opt.traceName : opt.trace, &trace, &err)) {
            std::fprintf(stderr, "%s: %s\n", opt.tool, err.c_str());
            return 1;  // as the native replay: a file that cannot be used, not a usage error
        }
        for (const TraceRow& t : trace) rows.push_back(RowFromTrace(t));
    } else {
        rows = BuiltInDrive(120, kFlavour == Flavour::B);
    }

    HMODULE self = GetModuleHandleA(nullptr);
    auto* base = reinterpret_cast<unsigned char*>(self);
    uint32_t nt = *reinterpret_cast<uint32_t*>(base + 0x3C);
    gImageLo = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base));
    gImageHi = gImageLo + *reinterpret_cast<uint32_t*>(base + nt + 0x50);

    unsigned char pristine[4][5];
    unsigned char* routines[4] = {host_a_camera, host_a_tick, host_b_camera, host_b_tick};
    for (int i = 0; i < 4; ++i) std::memcpy(pristine[i], routines[i], 5);

    if (!PatchMessageBox(&RecordMessageBoxA)) {
        std::fprintf(stderr, "could not patch MessageBoxA\n");
        return 3;
    }

    Loop L{kFlavour == Flavour::B ? Flavour::B : Flavour::A, &opt, CurrentCw(), CurrentMxcsr()};
    if (opt.fpuSingle) L.cw = (L.cw & ~0x0300u);  // precision control: 24-bit

    std::vector<HANDLE> hammers;
    std::vector<Loop> hammerLoops(static_cast<size_t>(opt.threads > 0 ? opt.threads : 0), L);
    for (int i = 0; i < opt.threads; ++i) {
        hammerLoops[static_cast<size_t>(i)].tickObject =
            reinterpret_cast<void*>(0x00D00000 + i * 16);
        hammers.push_back(CreateThread(nullptr, 0, HammerThread,
                                       &hammerLoops[static_cast<size_t>(i)], 0, nullptr));
    }

    int frame = 0;
    BenchFigures unhooked{};
    std::vector<Row> circle;
    if (opt.bench) {
        circle = CircleLap(600, kFlavour == Flavour::B);
        unhooked = Measure(L, circle, &frame);
    }

    static KitFail kitFail{};
    std::vector<DWORD> before = ThreadIds();
    if (opt.kitFail) KitFailBegin(&kitFail);
    HMODULE plugin = LoadLibraryA("KRV.CameraMod.asi");
    DWORD loadError = GetLastError();
    std::vector<HANDLE> workers = NewThreads(before);
    if (opt.kitFail) KitFailRelease(&kitFail);
    // With LiveTuning asked for, an installed plug-in's worker stays to watch the file: a second
    // is plenty for it to have finished starting up (or, not installed, to have ended).
    char liveValue[64] = "";
    GetPrivateProfileStringA("Main", "LiveTuning", "", liveValue, sizeof liveValue,
                             ".\\KRV.CameraMod.ini");
    const bool live = liveValue[0] != '\0' && std::strtod(liveValue, nullptr) != 0.0;
    bool workerDone = workers.empty() ||
                      WaitForMultipleObjects(static_cast<DWORD>(workers.size()), workers.data(),
                                             TRUE, live ? 1000 : 10000) != WAIT_TIMEOUT;
    if (opt.kitFail) KitFailEnd(&kitFail);
    for (HANDLE h : workers) CloseHandle(h);
    if (!plugin) {
        // Nothing after this would be the plug-in's doing: say so and fail.
        char why[256] = "";
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       loadError, 0, why, sizeof why, nullptr);
        for (char* p = why; *p; ++p)
            if (*p == '\r' || *p == '\n') *p = ' ';
        for (size_t n = std::strlen(why); n > 0 && why[n - 1] == ' ';) why[--n] = '\0';
        std::printf("check: FAIL load error=%lu\n", loadError);
        std::fprintf(stderr,
                     "%s: the plug-in KRV.CameraMod.asi could not be loaded: error %lu %s\n",
                     opt.tool, loadError, why);
        InterlockedIncrement(&gFailures);
    } else if (!opt.pace) {
        // Unpaced, the loop runs faster than real time: the plug-in's fallback clock gets the
        // replay's scripted counter instead, as natively.
        if (!ScriptModuleCounter(plugin, kScriptedCounterFrequency))
            Fail("counter-not-scripted", -1);
    }
    // Only a worker whose hooks are in stays.
    const bool installed =
        Patched(host_a_camera, pristine[0]) || Patched(host_b_camera, pristine[2]);
    if (!workerDone && !(live && installed)) std::printf("check: FAIL worker-still-running\n");

    if (gBox.count == 0)
        std::printf("box: none\n");
    else
        std::printf("box: %s | %s\n", Escaped(gBox.caption).c_str(), Escaped(gBox.text).c_str());
    bool cameraHooked, tickHooked;
    if (kFlavour == Flavour::A) {
        cameraHooked = Patched(host_a_camera, pristine[0]);
        tickHooked = Patched(host_a_tick, pristine[1]);
    } else if (kFlavour == Flavour::B) {
        cameraHooked = Patched(host_b_camera, pristine[2]);
        tickHooked = Patched(host_b_tick, pristine[3]);
    } else {
        cameraHooked = Patched(host_a_camera, pristine[0]) || Patched(host_b_camera, pristine[2]);
        tickHooked = Patched(host_a_tick, pristine[1]) || Patched(host_b_tick, pristine[3]);
    }
    std::printf("hooks: camera=%s tick=%s\n", cameraHooked ? "yes" : "no",
                tickHooked ? "yes" : "no");
    if (kFlavour == Flavour::A) {
        float v = 0;
        host_a_read_constant(&v);
        std::printf("redirect: %g\n", static_cast<double>(v));
    } else {
        std::printf("redirect: none\n");
    }
    if (gBox.count > 1) std::printf("check: FAIL boxes=%ld\n", gBox.count);
    if (gBox.count > 0 && (gBox.owner != nullptr || gBox.type != MB_ICONERROR))
        std::printf("check: FAIL box-style owner=%p type=%#x\n", static_cast<void*>(gBox.owner),
                    gBox.type);
    if (opt.kitFail) std::printf("check: kit-fail reserved=%lu MB\n", kitFail.reservedBytes >> 20);

    if (opt.bench) {
        BenchFigures hooked = Measure(L, circle, &frame);
        std::printf(
            "bench: camera-unhooked-ns=%.1f camera-hooked-ns=%.1f camera-overhead-ns=%.1f\n",
            unhooked.camera, hooked.camera, hooked.camera - unhooked.camera);
        std::printf("bench: tick-unhooked-ns=%.1f tick-hooked-ns=%.1f tick-overhead-ns=%.1f\n",
                    unhooked.tick, hooked.tick, hooked.tick - unhooked.tick);
        return gFailures ? 1 : 0;
    }

    // The game loop: ticks, then the camera, frame after frame.
    if (opt.trace) PrintCsvHeader();
    LARGE_INTEGER freq, start;
    QueryPerformanceFrequency(&freq);
    QueryPerformanceCounter(&start);
    L.viaPlugin = 0;
    int unloadAt = opt.unload ? static_cast<int>(rows.size() / 2) : -1;
    bool stillMapped = false;
    // A writer that gets no time (a loaded machine): the frames must go on regardless.
    std::vector<HANDLE> held;
    if (opt.holdPluginThreads > 0) {
        for (DWORD id : ThreadIds()) {
            bool old = false;
            for (DWORD b : before) old = old || b == id;
            HANDLE t = old ? nullptr : OpenThread(THREAD_SUSPEND_RESUME, FALSE, id);
            if (t && SuspendThread(t) != static_cast<DWORD>(-1)) held.push_back(t);
        }
        std::printf("check: held-threads=%zu\n", held.size());
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        int f = static_cast<int>(i);
        if (f == opt.holdPluginThreads && !held.empty()) {
            for (HANDLE t : held) ResumeThread(t);
            Sleep(200);  // time for the writer to catch up: what is dropped is what was held
        }
        if (f == opt.killAt) {
            std::fflush(stdout);
            Sleep(300);  // the writer's last wake-up has long been
            TerminateProcess(GetCurrentProcess(), 9);
        }
        if (f == unloadAt && plugin) {
            FreeLibrary(plugin);
            stillMapped = GetModuleHandleA("KRV.CameraMod.asi") != nullptr;
        }
        if (opt.pace) Pace(start, freq, f);
        const Row& r = rows[i];
        gClockValue = r.t;
        gScriptedCount = ScriptedCounterAt(i);
        for (int k = 0; k < r.tick; ++k) {
            if (L.flavour == Flavour::B)
                TickB(L, f);
            else
                TickA(L, f);
        }
        float out[16];
        Camera(L, f, r, out);
        // Only a matrix the plug-in made non-finite is a fault: one the host built so is left
        // as it was, and shown.
        bool hostFinite = true;
        for (float v : r.m) hostFinite = hostFinite && std::isfinite(v);
        for (float v : out)
            if (hostFinite && !std::isfinite(v)) {
                Fail("matrix-not-finite", f);
                break;
            }
        if (opt.trace) {
            std::printf("%d,,,,,,,,,", f);
            for (float v : out) std::printf(",%.9g", static_cast<double>(v));
            std::printf("\n");
        }
    }
    std::printf("check: frames=%d clock-calls=%ld clock-faults=%ld camera-via-plugin=%ld\n",
                static_cast<int>(rows.size()), gClockCalls, gClockFaults, L.viaPlugin);
    if (opt.unload)
        std::printf("check: unload module-still-mapped=%s\n", stillMapped ? "yes" : "no");

    if (!hammers.empty()) {
        Sleep(200);
        gStopThreads = 1;
        WaitForMultipleObjects(static_cast<DWORD>(hammers.size()), hammers.data(), TRUE, 10000);
        std::printf("check: threads=%d calls=%ld\n", opt.threads, gThreadCalls);
    }
    std::printf("check: failures=%ld\n", gFailures);
    std::fflush(stdout);
    return gFailures ? 1 : 0;
}
