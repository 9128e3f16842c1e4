// A Direct3D 9 game around the simulated host's image: it gets the plug-in from an ASI loader
// (or loads it itself in the middle of its render loop), drives a lap from a trace through the
// host's tick and camera routines, hands the matrix that comes back to SetTransform, draws the
// scene and reads every frame back.
//
// Writes into its working directory: frames_host.csv (frame, t, the matrix, saved picture,
// the game's own picture), columns.u16 (per frame, how many sky pixels each column holds: the
// horizon as drawn), frame_NNNNN.png and own_NNNNN.png. Prints box:, hooks:, redirect:,
// check: and with --bench bench: lines.
#include <windows.h>
// After windows.h, which they need.
#include <d3d9.h>
#include <d3dx9tex.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../hosts/host_drive.h"
#include "../hosts/host_image.h"
#include "../hosts/host_process.h"
#include "../hosts/scripted_counter.h"
#include "asi_loader.h"
#include "render_host.h"
#include "replay/trace.h"
#include "scene.h"

namespace {

// printf's conversions run on the x87: in the single precision Direct3D leaves, %.9g gets the
// last digits wrong. The host prints in the C runtime's own precision.
struct RuntimePrecision {
    uint16_t saved;
    RuntimePrecision() {
        static const uint16_t kRuntime = 0x037F;
        __asm__ __volatile__("fnstcw %0\n\tfldcw %1" : "=m"(saved) : "m"(kRuntime));
    }
    ~RuntimePrecision() { __asm__ __volatile__("fldcw %0" : : "m"(saved)); }
};

struct Options {
    const char* trace = nullptr;
    const char* traceName = nullptr;  // the trace as the user named it, for messages
    int timeLimit = 0;                // seconds; 0: none
    bool loaderExe = false;
    bool loaderProxy = false;  // the plug-in came from the proxy d3d9.dll, not krvasi.dll
    int every = 5;
    int loadAt = 30;
    bool bench = false;
    int otherPlugins = 0;  // .asi files the loader loads besides ours
    int paceMs = 0;  // a pause per frame, so that keys pressed in real time land in the lap
    std::vector<int> strip;
};

[[noreturn]] void Usage() {
    std::fprintf(
        stderr,
        "usage: render_host --trace FILE [--loader dll|exe|proxy] [--every N] [--load-at FRAME] "
        "[--strip F,F,...] [--other-plugins N] [--bench] [--pace MS] [--time-limit SECONDS]\n");
    std::exit(2);
}

std::string Escaped(const char* s) {
    std::string out;
    for (; *s; ++s) out += *s == '\n' ? std::string("\\n") : std::string(1, *s);
    return out;
}

// Never a hang: whatever blocks (the display, the device, a held thread), the process ends.
DWORD WINAPI Watchdog(void* seconds) {
    Sleep(static_cast<DWORD>(reinterpret_cast<uintptr_t>(seconds)) * 1000);
    std::printf("error: the render host did not finish within its time limit\n");
    std::fflush(stdout);
    ExitProcess(6);
}

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* e) {
    std::printf("check: FAIL crash code=%#lx at=%p\n", e->ExceptionRecord->ExceptionCode,
                e->ExceptionRecord->ExceptionAddress);
    std::fflush(stdout);
    ExitProcess(99);
}

bool WaitThreads(const DWORD* ids, int n) {
    std::vector<HANDLE> hs;
    for (int i = 0; i < n; ++i)
        if (HANDLE h = OpenThread(SYNCHRONIZE, FALSE, ids[i])) hs.push_back(h);
    bool done = hs.empty() || WaitForMultipleObjects(static_cast<DWORD>(hs.size()), hs.data(), TRUE,
                                                     10000) != WAIT_TIMEOUT;
    for (HANDLE h : hs) CloseHandle(h);
    return done;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> const char* {
            if (i + 1 >= argc) Usage();
            return argv[++i];
        };
        if (a == "--trace") {
            opt.trace = next();
        } else if (a == "--trace-name") {
            opt.traceName = next();
        } else if (a == "--loader") {
            std::string m = next();
            if (m != "dll" && m != "exe" && m != "proxy") Usage();
            opt.loaderExe = m == "exe";
            opt.loaderProxy = m == "proxy";
        } else if (a == "--every") {
            opt.every = std::atoi(next());
        } else if (a == "--load-at") {
            opt.loadAt = std::atoi(next());
        } else if (a == "--strip") {
            for (const char* p = next(); *p;) {
                char* end;
                long f = std::strtol(p, &end, 10);
                if (end == p) Usage();
                opt.strip.push_back(static_cast<int>(f));
                p = *end == ',' ? end + 1 : end;
            }
        } else if (a == "--other-plugins") {
            opt.otherPlugins = std::atoi(next());
        } else if (a == "--bench") {
            opt.bench = true;
        } else if (a == "--pace") {
            opt.paceMs = std::atoi(next());
        } else if (a == "--time-limit") {
            opt.timeLimit = std::atoi(next());
        } else {
            Usage();
        }
    }
    if (!opt.trace) Usage();
    SetUnhandledExceptionFilter(ReportCrash);
    if (opt.timeLimit > 0)
        CloseHandle(CreateThread(nullptr, 0, Watchdog,
                                 reinterpret_cast<void*>(static_cast<uintptr_t>(opt.timeLimit)), 0,
                                 nullptr));
    AsiLoaderState* loader = AsiLoaderReport();
    if (opt.loaderProxy) {
        using Report = AsiLoaderState* (*)();
        auto proxy = reinterpret_cast<Report>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleA("d3d9.dll"), "ProxyLoaderReport")));
        if (!proxy) {
            std::printf("error: not started through the proxy loader (d3d9.dll)\n");
            return 2;
        }
        loader = proxy();  // which records the boxes itself
    } else {
        AsiLoaderCatchBoxes();
    }

    // The replay's reader: one grammar and one set of messages for every trace.
    std::vector<Row> rows;
    {
        std::vector<TraceRow> trace;
        std::string err;
        if (!ReadTraceFile(opt.trace, opt.traceName ? opt.traceName : opt.trace, &trace, &err)) {
            std::printf("error: %s\n", err.c_str());
            return 2;
        }
        for (const TraceRow& t : trace) rows.push_back(RowFromTrace(t));
        if (rows.empty()) {
            std::printf("error: %s: no camera updates\n",
                        opt.traceName ? opt.traceName : opt.trace);
            return 2;
        }
    }
    if (!PristineBytes(kRoutines, 2, gPristine)) {
        std::printf("error: cannot read the host routines from the executable file\n");
        return 3;
    }

    const uint32_t cwBefore = CurrentCw();
    Device d;
    HRESULT hr = S_OK;
    if (const char* why = Create(&d, &hr)) {
        if (FAILED(hr))
            std::printf("error: %s (hr=%#lx)\n", why, static_cast<unsigned long>(hr));
        else
            std::printf("error: %s\n", why);
        std::fflush(stdout);
        Destroy(&d);
        return 4;
    }
    const uint32_t cwDevice = CurrentCw();
    const uint32_t mxcsrDevice = CurrentMxcsr();
    int failures = 0;
    std::printf("check: x87 before-device=%#06x after-device=%#06x\n", cwBefore, cwDevice);
    if ((cwDevice & 0x0300) != 0) {
        std::printf("check: FAIL x87 not in single precision after CreateDevice\n");
        ++failures;
    }

    Scene scene(rows, kHostB);
    if (!scene.Upload(d.dev)) {
        std::printf("error: cannot upload the scene\n");
        Destroy(&d);
        return 4;
    }

    // Loaded at start-up by the ASI loader: its workers get to finish before the lap, so the
    // lap is the same as the simulated host's.
    bool workersDone = true;
    if (!opt.loaderExe) workersDone = WaitThreads(loader->threadId, loader->threads);
    // The loop runs faster than real time: the plug-in's fallback clock gets the replay's
    // scripted counter, as in the simulated hosts.
    auto scriptCounter = [&]() {
        HMODULE m = GetModuleHandleA("KRV.CameraMod.asi");
        if (m && !ScriptModuleCounter(m, kScriptedCounterFrequency)) {
            std::printf("check: FAIL counter-not-scripted\n");
            ++failures;
        }
    };
    if (!opt.loaderExe) scriptCounter();

    const double freq = Freq();
    Spinner spinner;
    HANDLE spinThread = nullptr;
    if (opt.bench) {
        spinner.threshold = static_cast<LONGLONG>(freq * 20e-6);
        spinner.gaps.resize(1 << 16);
        spinThread = CreateThread(nullptr, 0, Spin, &spinner, 0, nullptr);
    }

    FILE* csv = std::fopen("frames_host.csv", "wb");
    FILE* cols = std::fopen("columns.u16", "wb");
    if (!csv || !cols) {
        std::printf("error: cannot write into the working directory\n");
        return 5;
    }
    std::fprintf(csv, "frame,t");
    for (int k = 0; k < 16; ++k) std::fprintf(csv, ",m%d", k);
    std::fprintf(csv, ",png,own_png\n");

    HMODULE plugin = nullptr;
    LONGLONG loadStart = loader->loadStart, loopStart = Now();
    std::vector<DWORD> workers;
    size_t threadsAtLoad = 0;
    long cwChanged = 0, mxcsrChanged = 0, calls = 0, drawFailed = 0;
    TickRegs tickIn{}, tickSeen{};
    uint32_t serial = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const int f = static_cast<int>(i);
        // Figures only: the lap ends a little after the hooks went live.
        if (opt.bench && spinner.live && Now() - spinner.live > freq * 0.2) break;
        if (opt.paceMs > 0) Sleep(static_cast<DWORD>(opt.paceMs));
        Pump();
        const bool loadNow =
            opt.bench ? (!plugin && Now() - loopStart > freq * 0.3) : f == opt.loadAt;
        if (opt.loaderExe && loadNow && !plugin) {
            threadsAtLoad = ThreadIds().size();
            loadStart = Now();
            plugin = LoadTakingWorkers("KRV.CameraMod.asi", &workers);
            if (!plugin) std::printf("check: FAIL load error=%lu\n", GetLastError());
            if (plugin && !opt.bench) scriptCounter();
        }
        const Row& r = rows[i];
        gClock = r.t;
        gScriptedCount = ScriptedCounterAt(i);
        for (int k = 0; k < r.tick; ++k) {
            ++serial;
            if (kHostB) {
                TickBResult tb{};
                host_b_call_tick(reinterpret_cast<void*>(0x00C0FFEE), 0.016f, &tb);
            } else {
                tickIn = TickRegs{};
                tickIn.flags = 0x0002;
                tickIn.arg1 = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&tickSeen));
                tickIn.arg2 = serial;
                host_a_call_tick(&tickIn);
            }
        }
        // The camera routine, called as the game calls it: with the x87 and MXCSR as Direct3D
        // left them, and checked for both on return.
        float out[16];
        for (float& v : out) v = -12345.0f;
        Vec3f eye = r.eye, target = r.target, up = r.up;
        CallCtx ctx{r.m, eye, target, up, false};
        gCall = &ctx;
        uint32_t args[4] = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(out)),
                            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&eye)),
                            kHostB ? 0xB0B00000u + static_cast<uint32_t>(f)
                                   : static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&target)),
                            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&up))};
        CallEnv env{};
        env.cw = CurrentCw();
        env.mxcsr = CurrentMxcsr();
        host_call4(kRoutines[0], args, 12, &env);
        gCall = nullptr;
        ++calls;
        if (!ctx.entered) {
            std::printf("check: FAIL camera-routine-ran frame=%d\n", f);
            ++failures;
        }
        if ((env.cwOut & 0xFFFF) != (cwDevice & 0xFFFF) || (env.cw & 0xFFFF) != (cwDevice & 0xFFFF))
            ++cwChanged;
        if ((env.mxcsrOut & ~0x3Fu) != (mxcsrDevice & ~0x3Fu)) ++mxcsrChanged;

        char png[32] = "", own[32] = "";
        bool strip = false;
        for (int s : opt.strip) strip = strip || s == f;
        if ((opt.every > 0 && f % opt.every == 0) || strip)
            std::snprintf(png, sizeof png, "frame_%05d.png", f);
        const Row* next = i + 1 < rows.size() ? &rows[i + 1] : nullptr;
        uint16_t columns[kWidth];
        if (!DrawFrame(d, scene, r, next, out, columns, png[0] ? png : nullptr)) ++drawFailed;
        std::fwrite(columns, sizeof columns, 1, cols);
        if (strip) {
            // The same moment through the game's own camera, for the filmstrip.
            uint16_t ignored[kWidth];
            std::snprintf(own, sizeof own, "own_%05d.png", f);
            if (!DrawFrame(d, scene, r, next, r.m, ignored, own)) ++drawFailed;
        }
        d.dev->Present(nullptr, nullptr, nullptr, nullptr);
        RuntimePrecision precision;
        std::fprintf(csv, "%d,%.9g", f, static_cast<double>(r.t));
        for (float v : out) std::fprintf(csv, ",%.9g", static_cast<double>(v));
        std::fprintf(csv, ",%s,%s\n", png, own);
        if (opt.paceMs > 0) std::fflush(csv);  // so that what runs beside sees how far the lap is
    }
    std::fclose(csv);
    std::fclose(cols);
    RuntimePrecision precision;  // for the figures printed from here on

    if (opt.loaderExe) workersDone = WaitThreads(workers.data(), static_cast<int>(workers.size()));
    if (!workersDone) {
        std::printf("check: FAIL worker-still-running\n");
        ++failures;
    }
    if (opt.loaderExe && !plugin) ++failures;
    if (!opt.loaderExe && (loader->loaded != 1 + opt.otherPlugins || loader->failed != 0)) {
        std::printf("check: FAIL loader loaded=%d failed=%d\n", loader->loaded, loader->failed);
        ++failures;
    }

    if (loader->box.count == 0)
        std::printf("box: none\n");
    else
        std::printf("box: %s | %s\n", Escaped(loader->box.caption).c_str(),
                    Escaped(loader->box.text).c_str());
    std::printf("hooks: camera=%s tick=%s\n", Hooked(0) ? "yes" : "no", Hooked(1) ? "yes" : "no");
    if (!kHostB) {
        float v = 0;
        host_a_read_constant(&v);
        std::printf("redirect: %g\n", static_cast<double>(v));
    } else {
        std::printf("redirect: none\n");
    }
    std::printf("check: x87 camera-calls=%ld cw-changed=%ld mxcsr-changed=%ld\n", calls, cwChanged,
                mxcsrChanged);
    if (cwChanged || mxcsrChanged || drawFailed) ++failures;
    if (drawFailed) std::printf("check: FAIL draw-or-read-back frames=%ld\n", drawFailed);

    if (opt.bench) {
        Sleep(50);
        spinner.stop = 1;
        WaitForSingleObject(spinThread, 10000);
        CloseHandle(spinThread);
        if (!spinner.live || !loadStart) {
            std::printf("check: FAIL bench hooks never went live\n");
            ++failures;
        } else {
            const LONGLONG after = spinner.live + static_cast<LONGLONG>(freq * 0.02);
            const LONGLONG window = after - loadStart;
            std::printf("bench: load-to-hooks-ms=%.3f held-ms=%.3f quiet-ms=%.3f threads=%u\n",
                        (spinner.live - loadStart) * 1e3 / freq,
                        LargestGap(spinner, loadStart, after) * 1e3 / freq,
                        LargestGap(spinner, loadStart - window, loadStart) * 1e3 / freq,
                        static_cast<unsigned>(threadsAtLoad));
        }
    }
    std::printf("check: failures=%d\n", failures);
    std::fflush(stdout);
    scene.Release();
    Destroy(&d);
    return failures ? 1 : 0;
}
