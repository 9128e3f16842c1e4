// A stress host: host A's or host B's routines at their addresses (stress_image.S) and a
// driver that loads the real plug-in and then leans on it, printing what it counted:
//   --hammer THREADS MS  threads call both hooked routines in tight loops while the plug-in
//                        enables its hooks, and MS milliseconds after; every call after the
//                        enable must have gone through its detour
//   --race ROUNDS        (host B) one thread raises ticks, the camera thread consumes them;
//                        each raise must show up as exactly one rotated matrix
//   --soak FRAMES        a long drive through the plug-in: matrices stay finite, and the
//                        process's memory stays where it was
// Output: "stress: ..." lines; the exit code is 0 when nothing went wrong.
#include <windows.h>
// After windows.h, which they need.
#include <psapi.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host_process.h"

namespace {

struct Vec3 {
    float x, y, z;
};

#if defined(STRESS_HOST_A)
constexpr bool kHostA = true;
#else
constexpr bool kHostA = false;
#endif

constexpr uintptr_t kCameraA = 0x71B430, kCameraB = 0x6CF0A0, kTickA = 0x492D80, kTickB = 0x47D3C0;
constexpr uint32_t kResultA = 0xA11CE000u;
constexpr uint32_t kOpaqueB = 0xB0B0B0B0u;

using CameraA = uint32_t(__cdecl*)(float*, const Vec3*, const Vec3*, const Vec3*);
using CameraB = void(__cdecl*)(float*, const Vec3*, uint32_t, const Vec3*);
using TickB = uint32_t(__thiscall*)(void*, float);

// What the host's camera routine saw in this thread's last call.
struct ThreadCall {
    const float* matrix;  // what the routine writes
    uint32_t caller;
    bool argsOk;
    const Vec3* eye;
    const Vec3* up;
};
thread_local ThreadCall tCall;

uintptr_t gImageLo, gImageHi;
bool InImage(uint32_t address) {
    return address >= gImageLo && address < gImageHi;
}

}  // namespace

extern "C" {
volatile LONG StressTicksA = 0;
volatile LONG StressTicksB = 0;
volatile float StressClock = 1.0f;
void stress_call_a_tick();

uint32_t StressCameraA(uint32_t caller, float* m, const Vec3* eye, const Vec3* target,
                       const Vec3* up) {
    tCall.caller = caller;
    tCall.argsOk = eye == tCall.eye && up == tCall.up && target != nullptr;
    std::memcpy(m, tCall.matrix, 16 * sizeof(float));
    return kResultA;
}
void StressCameraB(uint32_t caller, float* m, const Vec3* eye, uint32_t opaque, const Vec3* up) {
    tCall.caller = caller;
    tCall.argsOk = eye == tCall.eye && up == tCall.up && opaque == kOpaqueB;
    std::memcpy(m, tCall.matrix, 16 * sizeof(float));
}
}

namespace {

volatile LONG gFailures = 0;
void Fail(const char* what) {
    if (InterlockedIncrement(&gFailures) <= 10) std::printf("stress: FAIL %s\n", what);
}

// One camera update as the host makes it; true when it went through the plug-in's detour.
bool Camera(const float* hostMatrix, const Vec3& eyeIn, const Vec3& upIn, float* out) {
    const Vec3 eye = eyeIn, up = upIn;
    const Vec3 target{eye.x + 5.0f, eye.y + 5.0f, eye.z - 1.0f};
    tCall.matrix = hostMatrix;
    tCall.eye = &eye;
    tCall.up = &up;
    tCall.caller = 0;
    if (kHostA) {
        if (reinterpret_cast<CameraA>(kCameraA)(out, &eye, &target, &up) != kResultA)
            Fail("camera-result");
    } else {
        reinterpret_cast<CameraB>(kCameraB)(out, &eye, kOpaqueB, &up);
    }
    if (!tCall.argsOk) Fail("camera-arguments");
    return !InImage(tCall.caller);
}

// Where a routine's first instruction jumps to when it is a jmp rel32, else 0.
uint32_t JumpTarget(uintptr_t routine) {
    const auto* p = reinterpret_cast<const unsigned char*>(routine);
    if (p[0] != 0xE9) return 0;
    int32_t rel;
    std::memcpy(&rel, p + 1, sizeof rel);
    return static_cast<uint32_t>(routine + 5 + rel);
}

// One tick; true when it went through the plug-in's detour. Host A's stub leaves nothing a
// caller could tell from a direct call (every register, the flags and the stack as they were),
// so its call counts as detoured when the routine began with a jump out of the image.
bool Tick(void* object) {
    if (kHostA) {
        const uint32_t to = JumpTarget(kTickA);
        stress_call_a_tick();
        return to != 0 && !InImage(to);
    }
    return !InImage(reinterpret_cast<TickB>(kTickB)(object, 0.016f));
}

// A chase camera's view matrix: eye `e` looking at `t`, up `u` (row vectors, depth = -forward).
void LookAt(Vec3 e, Vec3 t, Vec3 u, float* m) {
    double f[3] = {double(t.x) - e.x, double(t.y) - e.y, double(t.z) - e.z};
    double fl = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    for (double& v : f) v /= fl;
    double r[3] = {f[1] * u.z - f[2] * u.y, f[2] * u.x - f[0] * u.z, f[0] * u.y - f[1] * u.x};
    double rl = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    for (double& v : r) v /= rl;
    double w[3] = {r[1] * f[2] - r[2] * f[1], r[2] * f[0] - r[0] * f[2], r[0] * f[1] - r[1] * f[0]};
    double z[3] = {-f[0], -f[1], -f[2]};
    double ev[3] = {e.x, e.y, e.z};
    const double* axes[3] = {r, w, z};
    for (int c = 0; c < 3; ++c) {
        double d = 0;
        for (int k = 0; k < 3; ++k) {
            m[4 * k + c] = float(axes[c][k]);
            d += axes[c][k] * ev[k];
        }
        m[12 + c] = float(-d);
    }
    m[3] = m[7] = m[11] = 0.0f;
    m[15] = 1.0f;
}

// A pitched camera, which ApplyRoll visibly levels: eye (0, -10, 3) looking at the origin.
void PitchedMatrix(float* m) {
    if (kHostA)
        LookAt({0, -10, 3}, {0, 0, 0}, {0, 0, 1}, m);
    else
        LookAt({-10, 3, 0}, {0, 0, 0}, {0, 1, 0}, m);
}

// --- the message box, recorded instead of shown -----------------------------------------

volatile LONG gBoxes = 0;
int WINAPI RecordMessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT) {
    if (InterlockedIncrement(&gBoxes) == 1) std::printf("stress: box %s | %s\n", caption, text);
    return IDOK;
}

// --- loading the plug-in ------------------------------------------------------------------

// Loads the plug-in and waits for its worker to finish: from then on the hooks are enabled.
bool LoadPlugin() {
    std::vector<DWORD> made;
    std::vector<HANDLE> workers;
    if (!LoadTakingWorkers("KRV.CameraMod.asi", &made, &workers)) {
        std::printf("stress: FAIL load error=%lu\n", GetLastError());
        return false;
    }
    bool done = workers.empty() || WaitForMultipleObjects(DWORD(workers.size()), workers.data(),
                                                          TRUE, 20000) != WAIT_TIMEOUT;
    for (HANDLE h : workers) CloseHandle(h);
    if (!done) std::printf("stress: FAIL worker-still-running\n");
    return done;
}

// --- hammer: enable while threads call both routines ------------------------------------

volatile LONG gEnabled = 0, gStop = 0;
volatile LONG gClockSteps = 0;

struct HammerCounts {
    LONG calls, afterEnable, missedCamera, missedTick, notFinite;
    LONG beforeEnable, detouredBefore;  // shows the detection tells the two apart
};

DWORD WINAPI HammerThread(void* p) {
    HammerCounts& c = *static_cast<HammerCounts*>(p);
    float host[16], out[16];
    PitchedMatrix(host);
    void* object = &c;
    for (LONG i = 0; !gStop; ++i) {
        const bool enabled = InterlockedCompareExchange(&gEnabled, 0, 0) != 0;
        const bool tickHit = Tick(object);
        StressClock = 1.0f + float(InterlockedIncrement(&gClockSteps) % 100000) / 240.0f;
        const Vec3 eye{float(i % 500) * 0.1f, 0.0f, 2.0f};
        const bool cameraHit = Camera(host, kHostA ? eye : Vec3{eye.y, eye.z, eye.x},
                                      kHostA ? Vec3{0, 0, 1} : Vec3{0, 1, 0}, out);
        for (float v : out)
            if (!std::isfinite(v)) {
                ++c.notFinite;
                break;
            }
        ++c.calls;
        if (enabled) {
            ++c.afterEnable;
            if (!cameraHit) ++c.missedCamera;
            if (!tickHit) ++c.missedTick;
        } else {
            ++c.beforeEnable;
            if (cameraHit && tickHit) ++c.detouredBefore;
        }
    }
    return 0;
}

int Hammer(int threads, int ms) {
    std::vector<HammerCounts> counts(size_t(threads), HammerCounts{});
    std::vector<HANDLE> handles;
    for (int i = 0; i < threads; ++i)
        handles.push_back(CreateThread(nullptr, 0, HammerThread, &counts[size_t(i)], 0, nullptr));
    Sleep(20);  // all of them busy in the routines before the kit starts patching
    const bool loaded = LoadPlugin();
    InterlockedExchange(&gEnabled, 1);
    Sleep(DWORD(ms));
    InterlockedExchange(&gStop, 1);
    WaitForMultipleObjects(DWORD(handles.size()), handles.data(), TRUE, INFINITE);
    HammerCounts total{};
    for (const HammerCounts& c : counts) {
        total.calls += c.calls;
        total.afterEnable += c.afterEnable;
        total.missedCamera += c.missedCamera;
        total.missedTick += c.missedTick;
        total.notFinite += c.notFinite;
        total.beforeEnable += c.beforeEnable;
        total.detouredBefore += c.detouredBefore;
    }
    std::printf(
        "stress: hammer threads=%d calls=%ld calls-before-enable=%ld (detoured %ld) "
        "calls-after-enable=%ld missed-camera=%ld missed-tick=%ld not-finite=%ld\n",
        threads, total.calls, total.beforeEnable, total.detouredBefore, total.afterEnable,
        total.missedCamera, total.missedTick, total.notFinite);
    const bool ok = loaded && total.afterEnable > 0 && total.missedCamera == 0 &&
                    total.missedTick == 0 && total.notFinite == 0;
    return ok && gFailures == 0 && gBoxes == 0 ? 0 : 1;
}

// --- race: ticks raised on one thread, consumed on the camera thread --------------------

volatile LONG gPending = 0;  // 1 from the end of a raise until the camera thread has seen it
volatile LONG gRaisesDone = 0;

struct RaceArgs {
    LONG rounds;
    LONG raises;
};

DWORD WINAPI RaiseThread(void* p) {
    RaceArgs& a = *static_cast<RaceArgs*>(p);
    for (LONG r = 0; r < a.rounds; ++r) {
        while (InterlockedCompareExchange(&gPending, 0, 0) != 0) SwitchToThread();
        if (!Tick(&a)) Fail("tick-missed-detour");
        ++a.raises;
        InterlockedExchange(&gPending, 1);
    }
    InterlockedExchange(&gRaisesDone, 1);
    return 0;
}

int Race(LONG rounds) {
    if (kHostA) {
        std::printf("stress: race needs host B (host A's matrix does not show a tick)\n");
        return 2;
    }
    if (!LoadPlugin()) return 1;
    float host[16], out[16];
    PitchedMatrix(host);
    const Vec3 eye{-10, 3, 0}, up{0, 1, 0};
    LONG calls = 0;
    // Half a second a step: the longest the controller accepts, and exact in a float up to the
    // clock's limit of 1e7 s, so every update of the race is a control update.
    constexpr LONG kMaxCalls = 19000000;
    auto update = [&] {
        StressClock = 1.0f + 0.5f * float(++calls);
        if (!Camera(host, eye, up, out)) Fail("camera-missed-detour");
        return std::memcmp(out, host, sizeof out) != 0;
    };
    update();  // seeds
    update();  // primes the clock
    RaceArgs args{rounds, 0};
    HANDLE raiser = CreateThread(nullptr, 0, RaiseThread, &args, 0, nullptr);
    LONG consumed = 0, unticked = 0, lost = 0;
    for (;;) {
        const bool done = InterlockedCompareExchange(&gRaisesDone, 0, 0) != 0;
        const bool pending = InterlockedCompareExchange(&gPending, 0, 0) != 0;
        if (done && !pending) break;
        if (calls >= kMaxCalls) {
            Fail("race-clock-exhausted");
            TerminateThread(raiser, 0);
            break;
        }
        if (update()) {
            ++consumed;
            while (InterlockedCompareExchange(&gPending, 0, 0) == 0) SwitchToThread();
            InterlockedExchange(&gPending, 0);
        } else if (pending) {
            ++lost;  // raised before this update began, yet the update did not see it
            InterlockedExchange(&gPending, 0);
        } else {
            ++unticked;
        }
    }
    WaitForSingleObject(raiser, INFINITE);
    std::printf(
        "stress: race rounds=%ld raised=%ld consumed=%ld lost=%ld unticked-updates=%ld "
        "camera-calls=%ld\n",
        rounds, args.raises, consumed, lost, unticked, calls);
    const bool ok = lost == 0 && consumed == args.raises && args.raises == rounds;
    return ok && gFailures == 0 ? 0 : 1;
}

// --- soak: a long drive -------------------------------------------------------------------

struct Memory {
    SIZE_T workingSet, privateBytes;
};
Memory ReadMemory() {
    PROCESS_MEMORY_COUNTERS_EX pmc{};
    pmc.cb = sizeof pmc;
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc),
                         sizeof pmc);
    // PagefileUsage is the commit charge of the process's private memory (Wine leaves
    // PrivateUsage at 0).
    return {pmc.WorkingSetSize, pmc.PagefileUsage};
}

int Soak(LONG frames) {
    if (!LoadPlugin()) return 1;
    // The drive: speed and turn change every few seconds; now and then the ticks stop, the
    // clock jumps (a pause) or the car is put somewhere else (a reset).
    double x = 0, y = 0, heading = 0, t = 1.0;
    float host[16], out[16];
    LONG rewritten = 0, notFinite = 0, viaDetour = 0, hostNotFinite = 0;
    Memory before{}, after{};
    SIZE_T peakPrivate = 0;
    for (LONG i = 0; i < frames; ++i) {
        if (i == 1000) before = ReadMemory();  // after the first updates have settled
        const LONG phase = i % 20000;
        const double speed = 20.0 + 40.0 * (0.5 + 0.5 * std::sin(i * 0.0007));
        const double turn = 0.6 * std::sin(i * 0.0011) * std::cos(i * 0.00037);
        t += phase == 10000 ? 1.5 : 1.0 / 60.0;  // a pause: the step is rejected
        if (phase == 15000) x += 250.0;          // a reset: the eye jumps
        heading += turn / 60.0;
        x += speed * std::cos(heading) / 60.0;
        y += speed * std::sin(heading) / 60.0;
        if (x > 5000 || x < -5000 || y > 5000 || y < -5000) x = y = 0;
        const int ticks = (phase >= 4000 && phase < 4120) ? 0 : (i % 97 == 0 ? 2 : 1);
        for (int k = 0; k < ticks; ++k)
            if (!Tick(&host)) Fail("tick-missed-detour");
        StressClock = float(t);
        const double ex = x - 6 * std::cos(heading), ey = y - 6 * std::sin(heading);
        const double tx = x + 4 * std::cos(heading), ty = y + 4 * std::sin(heading);
        Vec3 eye, up;
        if (kHostA) {
            eye = {float(ex), float(ey), 2.0f};
            up = {0, 0, 1};
            LookAt(eye, {float(tx), float(ty), 1.0f}, up, host);
        } else {
            eye = {float(ey), 2.0f, float(ex)};
            up = {0, 1, 0};
            LookAt(eye, {float(ty), 1.0f, float(tx)}, up, host);
        }
        bool finiteIn = true;
        for (float v : host) finiteIn = finiteIn && std::isfinite(v);
        if (!finiteIn) ++hostNotFinite;
        if (Camera(host, eye, up, out)) ++viaDetour;
        bool finiteOut = true;
        for (float v : out) finiteOut = finiteOut && std::isfinite(v);
        if (finiteIn && !finiteOut) ++notFinite;
        if (std::memcmp(out, host, sizeof out) != 0) ++rewritten;
        if (i % 65536 == 0) {
            const Memory m = ReadMemory();
            if (m.privateBytes > peakPrivate) peakPrivate = m.privateBytes;
        }
        if (t > 100000.0) t = 1.0;  // keeps float steps of 1/60 s exact enough; one held update
    }
    after = ReadMemory();
    if (after.privateBytes > peakPrivate) peakPrivate = after.privateBytes;
    std::printf(
        "stress: soak frames=%ld via-detour=%ld rewritten=%ld host-not-finite=%ld "
        "not-finite=%ld\n",
        frames, viaDetour, rewritten, hostNotFinite, notFinite);
    std::printf(
        "stress: memory working-set-kib=%lu->%lu private-kib=%lu->%lu peak-private-kib=%lu\n",
        static_cast<unsigned long>(before.workingSet >> 10),
        static_cast<unsigned long>(after.workingSet >> 10),
        static_cast<unsigned long>(before.privateBytes >> 10),
        static_cast<unsigned long>(after.privateBytes >> 10),
        static_cast<unsigned long>(peakPrivate >> 10));
    // Flat: the plug-in allocates nothing per frame; allow the system a little page noise.
    const bool flat = after.privateBytes <= before.privateBytes + (256u << 10);
    if (!flat) Fail("memory-grew");
    const bool ok = viaDetour == frames && notFinite == 0;
    return ok && gFailures == 0 && gBoxes == 0 ? 0 : 1;
}

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* e) {
    std::printf("stress: FAIL crash code=%#lx at=%p\n", e->ExceptionRecord->ExceptionCode,
                e->ExceptionRecord->ExceptionAddress);
    std::fflush(stdout);
    ExitProcess(99);
}

int Usage() {
    std::fprintf(stderr,
                 "usage: stress_host --hammer THREADS MS | --race ROUNDS | --soak FRAMES\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    SetUnhandledExceptionFilter(ReportCrash);
    setvbuf(stdout, nullptr, _IONBF, 0);
    const auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleA(nullptr));
    const uint32_t nt = *reinterpret_cast<const uint32_t*>(base + 0x3C);
    gImageLo = reinterpret_cast<uintptr_t>(base);
    gImageHi = gImageLo + *reinterpret_cast<const uint32_t*>(base + nt + 0x50);
    if (!PatchMessageBox(&RecordMessageBoxA)) {
        std::printf("stress: FAIL could not patch MessageBoxA\n");
        return 3;
    }
    if (argc == 4 && std::strcmp(argv[1], "--hammer") == 0)
        return Hammer(std::atoi(argv[2]), std::atoi(argv[3]));
    if (argc == 3 && std::strcmp(argv[1], "--race") == 0) return Race(std::atol(argv[2]));
    if (argc == 3 && std::strcmp(argv[1], "--soak") == 0) return Soak(std::atol(argv[2]));
    return Usage();
}
