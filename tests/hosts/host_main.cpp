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
                         "[--fpu-single] [--unload] [--threads N] [--pace] [--bench] "
                         "[--hold-plugin-threads N] [--kill-at FRAME]\n");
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
