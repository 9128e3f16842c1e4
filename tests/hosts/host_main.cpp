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
#include "host_loop.h"
#include "host_process.h"
#include "kit_fail.h"
#include "replay/trace.h"
#include "scripted_counter.h"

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

// --- loading as players' loaders do -------------------------------------------------------

struct LoadPlan {
    std::vector<std::string> plugins;   // --plugin: copies of the plug-in, in load order
    std::vector<std::string> thenLoad;  // --then-load: other plug-ins, once ours has started
    bool switchFolder = false;          // --switch-folder
    int slowMs = -1;                    // --slow-ms: how long SlowStart.asi works in its DllMain
    int afterThreads = 1;               // --then-load-after-threads: which start sets them off
    int slowThread = 0;                 // --slow-thread-start: which start takes --slow-ms
    std::string later;                  // --second-copy-later: loaded once the first worker ended
    int lateLookMs = 0;                 // --late-look: a pause after the load, as on a busy machine
};

// The host's TLS callback runs on every new thread as it starts, under the loader lock,
// before the thread's own routine; it counts the threads that start after the plug-in's load:
// the plug-in's worker is the first, the capture's writer (which the worker starts just before
// it enables the hooks) the second. gThreadStarted is raised when the `gThenLoadAt`-th starts;
// the `gSlowThread`-th takes gSlowMs in the callback, holding the loader lock all that while,
// as a DLL slow in its thread notification does.
HANDLE gThreadStarted;
volatile LONG gThreadStarts = -1;  // -1: not counting yet
LONG gThenLoadAt = 1;
LONG gSlowThread = 0;
DWORD gSlowMs = 0;

void NTAPI OnThreadStart(PVOID, DWORD reason, PVOID) {
    if (reason != DLL_THREAD_ATTACH || gThreadStarts < 0) return;
    const LONG n = InterlockedIncrement(&gThreadStarts);
    if (n == gThenLoadAt) SetEvent(gThreadStarted);
    if (n == gSlowThread) Sleep(gSlowMs);
}

// Loads `path`; with `switchFolder` the current folder is the file's own folder while it loads,
// as loaders do that load each folder's plug-ins from that folder: it stays there for the next
// file from the same folder, and RestoreFolder puts it back once the loader is done. The
// threads its load entries made are added to `workers`, opened for waiting.
char gLoaderStart[MAX_PATH];  // the current folder before the first switch; empty: none made
char gLoaderFolder[MAX_PATH];

HMODULE LoadAsLoader(const std::string& path, bool switchFolder, DWORD* error,
                     std::vector<HANDLE>* workers) {
    char full[MAX_PATH];
    char* name = nullptr;
    const DWORD n = GetFullPathNameA(path.c_str(), MAX_PATH, full, &name);
    if (n == 0 || n >= MAX_PATH || name == nullptr) {
        *error = ERROR_FILENAME_EXCED_RANGE;
        return nullptr;
    }
    if (switchFolder) {
        char folder[MAX_PATH];
        std::memcpy(folder, full, static_cast<size_t>(name - full));
        folder[name - full] = '\0';
        if (lstrcmpiA(folder, gLoaderFolder) != 0) {
            if (gLoaderStart[0] == '\0') GetCurrentDirectoryA(MAX_PATH, gLoaderStart);
            if (SetCurrentDirectoryA(folder)) std::strcpy(gLoaderFolder, folder);
        }
    }
    std::vector<DWORD> made;
    HMODULE module = LoadTakingWorkers(full, &made, workers);
    *error = GetLastError();
    return module;
}

void RestoreFolder() {
    if (gLoaderStart[0] != '\0') SetCurrentDirectoryA(gLoaderStart);
    gLoaderStart[0] = gLoaderFolder[0] = '\0';
}

// A crash anywhere is a finding: say where, and end without the system's debugger.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* e) {
    std::printf("check: FAIL crash code=%#lx at=%p\n", e->ExceptionRecord->ExceptionCode,
                e->ExceptionRecord->ExceptionAddress);
    std::fflush(stdout);
    ExitProcess(99);
}

}  // namespace

extern "C" __attribute__((section(".CRT$XLB"), used)) const PIMAGE_TLS_CALLBACK kHostTlsCallback =
    OnThreadStart;

int main(int argc, char** argv) {
    Options opt;
    LoadPlan plan;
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
        else if (a == "--plugin")
            plan.plugins.push_back(next());
        else if (a == "--then-load")
            plan.thenLoad.push_back(next());
        else if (a == "--switch-folder")
            plan.switchFolder = true;
        else if (a == "--slow-ms")
            plan.slowMs = std::atoi(next());
        else if (a == "--then-load-after-threads")
            plan.afterThreads = std::atoi(next());
        else if (a == "--slow-thread-start")
            plan.slowThread = std::atoi(next());
        else if (a == "--second-copy-later")
            plan.later = next();
        else if (a == "--late-look")
            plan.lateLookMs = std::atoi(next());
        else {
            std::fprintf(stderr,
                         "usage: host [--trace FILE] [--kit-fail] [--clock-mode "
                         "value|zero|nan|big|av|int3|div0|overflow[:N]] [--misalign 0|4|8|12] "
                         "[--fpu-single] [--unload] [--threads N] [--pace] [--bench] "
                         "[--hold-plugin-threads N] [--kill-at FRAME] [--plugin FILE]... "
                         "[--then-load FILE]... [--then-load-after-threads N] [--switch-folder] "
                         "[--slow-thread-start N] [--slow-ms MS] [--second-copy-later FILE] "
                         "[--late-look MS]\n");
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
    if (plan.plugins.empty()) plan.plugins.push_back("KRV.CameraMod.asi");
    // Every file named from the folder the host started in, whatever folder the loads move to.
    auto full = [](std::string& path) {
        char buffer[MAX_PATH];
        const DWORD n = GetFullPathNameA(path.c_str(), MAX_PATH, buffer, nullptr);
        if (n != 0 && n < MAX_PATH) path = buffer;
    };
    for (std::string& p : plan.plugins) full(p);
    for (std::string& p : plan.thenLoad) full(p);
    if (!plan.later.empty()) full(plan.later);
    if (plan.slowMs >= 0)
        SetEnvironmentVariableA("KRV_SLOW_DLLMAIN_MS", std::to_string(plan.slowMs).c_str());
    gThreadStarted = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::vector<DWORD> before = ThreadIds();
    if (opt.kitFail) KitFailBegin(&kitFail);
    gThenLoadAt = plan.afterThreads > 0 ? plan.afterThreads : 1;
    gSlowThread = plan.slowThread;
    gSlowMs = plan.slowMs > 0 ? static_cast<DWORD>(plan.slowMs) : 0;
    InterlockedExchange(&gThreadStarts, 0);
    // Every copy is loaded; the first is the plug-in the host drives and reports on.
    HMODULE plugin = nullptr;
    DWORD loadError = 0;
    std::vector<HMODULE> copies;
    std::vector<HANDLE> workers;
    for (size_t i = 0; i < plan.plugins.size(); ++i) {
        DWORD error = 0;
        HMODULE m = LoadAsLoader(plan.plugins[i], plan.switchFolder, &error, &workers);
        if (i == 0) {
            plugin = m;
            loadError = error;
        }
        if (m) copies.push_back(m);
    }
    if (plan.lateLookMs > 0) Sleep(static_cast<DWORD>(plan.lateLookMs));
    if (opt.kitFail) KitFailRelease(&kitFail);
    if (!plan.thenLoad.empty()) {
        // A loader going on with the next plug-ins once ours has started its worker (or the
        // worker its writer): the worker goes on while they load, the loader lock held and the
        // current folder theirs.
        if (WaitForSingleObject(gThreadStarted, 5000) != WAIT_OBJECT_0)
            std::printf("check: FAIL thread %d did not start\n", plan.afterThreads);
        for (const std::string& other : plan.thenLoad) {
            DWORD error = 0;
            std::vector<HANDLE> theirs;
            const bool loaded = LoadAsLoader(other, plan.switchFolder, &error, &theirs) != nullptr;
            for (HANDLE h : theirs) CloseHandle(h);
            if (!loaded) {
                std::printf("check: FAIL then-load %s error=%lu\n", other.c_str(), error);
                InterlockedIncrement(&gFailures);
            }
        }
    }
    RestoreFolder();
    // With LiveTuning asked for, an installed plug-in's worker stays to watch the file: a second
    // is plenty for it to have finished starting up (or, not installed, to have ended).
    char liveValue[64] = "";
    GetPrivateProfileStringA("Main", "LiveTuning", "", liveValue, sizeof liveValue,
                             ".\\KRV.CameraMod.ini");
    const bool live = liveValue[0] != '\0' && std::strtod(liveValue, nullptr) != 0.0;
    bool workerDone = workers.empty() ||
                      WaitForMultipleObjects(static_cast<DWORD>(workers.size()), workers.data(),
                                             TRUE, live ? 1000 : 20000) != WAIT_TIMEOUT;
    if (opt.kitFail) KitFailEnd(&kitFail);
    for (HANDLE h : workers) CloseHandle(h);
    if (!plan.later.empty()) {
        // A second loader, later in the game's start-up, loads another copy.
        std::vector<HANDLE> laterWorkers;
        DWORD error = 0;
        HMODULE m = LoadAsLoader(plan.later, plan.switchFolder, &error, &laterWorkers);
        RestoreFolder();
        if (m) {
            copies.push_back(m);
        } else {
            std::printf("check: FAIL second copy %s error=%lu\n", plan.later.c_str(), error);
            InterlockedIncrement(&gFailures);
        }
        if (!laterWorkers.empty() &&
            WaitForMultipleObjects(static_cast<DWORD>(laterWorkers.size()), laterWorkers.data(),
                                   TRUE, 20000) == WAIT_TIMEOUT)
            workerDone = false;
        for (HANDLE h : laterWorkers) CloseHandle(h);
    }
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
        // replay's scripted counter instead, as natively (in every copy: any may be the one
        // that works).
        for (HMODULE m : copies)
            if (!ScriptModuleCounter(m, kScriptedCounterFrequency))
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
        std::printf("bench: host-clock-ns=%.1f\n", hooked.clock);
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
