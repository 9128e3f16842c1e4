// A simulated game process: loads the plug-in as a game's plug-in loader does, then runs a game
// loop over the routines in host_image.S and reports what it saw. Its parts: the command line
// (host_options), the loads (host_load), the start-up report (host_report), the frames
// (host_game) and the loop's calls and checks (host_loop, host_routines).
#include <windows.h>
// After windows.h, which it needs.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host_drive.h"
#include "host_game.h"
#include "host_load.h"
#include "host_loop.h"
#include "host_options.h"
#include "host_process.h"
#include "host_report.h"
#include "kit_fail.h"
#include "replay/trace.h"
#include "scripted_counter.h"

namespace {

// A crash anywhere is a finding: say where, and end without the system's debugger.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* e) {
    std::printf("check: FAIL crash code=%#lx at=%p\n", e->ExceptionRecord->ExceptionCode,
                e->ExceptionRecord->ExceptionAddress);
    std::fflush(stdout);
    ExitProcess(99);
}

// The rows to drive: the trace's, read with the replay's reader (one grammar and one set of
// messages for every trace), or the built-in drive.
bool DriveRows(const Options& opt, std::vector<Row>* rows) {
    if (!opt.trace) {
        *rows = BuiltInDrive(120, kFlavour == Flavour::B);
        return true;
    }
    std::vector<TraceRow> trace;
    std::string err;
    if (!ReadTraceFile(opt.trace, opt.traceName ? opt.traceName : opt.trace, &trace, &err)) {
        std::fprintf(stderr, "%s: %s\n", opt.tool, err.c_str());
        return false;
    }
    for (const TraceRow& t : trace) rows->push_back(RowFromTrace(t));
    return true;
}

void FindImage() {
    auto* base = reinterpret_cast<unsigned char*>(GetModuleHandleA(nullptr));
    const uint32_t nt = *reinterpret_cast<uint32_t*>(base + 0x3C);
    gImageLo = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base));
    gImageHi = gImageLo + *reinterpret_cast<uint32_t*>(base + nt + 0x50);
}

// Nothing after a failed load would be the plug-in's doing: say so and fail.
void ReportLoadFailure(const Options& opt, DWORD loadError) {
    char why[256] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, loadError,
                   0, why, sizeof why, nullptr);
    for (char* p = why; *p; ++p)
        if (*p == '\r' || *p == '\n') *p = ' ';
    for (size_t n = std::strlen(why); n > 0 && why[n - 1] == ' ';) why[--n] = '\0';
    std::printf("check: FAIL load error=%lu\n", loadError);
    std::fprintf(stderr, "%s: the plug-in KRV.CameraMod.asi could not be loaded: error %lu %s\n",
                 opt.tool, loadError, why);
    InterlockedIncrement(&gFailures);
}

int PrintBench(Loop& L, const std::vector<Row>& circle, const BenchFigures& unhooked, int* frame) {
    const BenchFigures hooked = Measure(L, circle, frame);
    std::printf("bench: camera-unhooked-ns=%.1f camera-hooked-ns=%.1f camera-overhead-ns=%.1f\n",
                unhooked.camera, hooked.camera, hooked.camera - unhooked.camera);
    std::printf("bench: tick-unhooked-ns=%.1f tick-hooked-ns=%.1f tick-overhead-ns=%.1f\n",
                unhooked.tick, hooked.tick, hooked.tick - unhooked.tick);
    std::printf("bench: host-clock-ns=%.1f\n", hooked.clock);
    return gFailures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    LoadPlan plan;
    if (const int usage = ParseHostOptions(argc, argv, &opt, &plan)) return usage;

    SetUnhandledExceptionFilter(ReportCrash);
    std::vector<Row> rows;
    if (!DriveRows(opt, &rows)) return 1;  // as the native replay: a file that cannot be used
    FindImage();
    const Pristine pristine = TakePristine();
    if (!RecordBoxes()) {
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
    const std::vector<DWORD> before = ThreadIds();
    const LoadOutcome load = LoadAsPlanned(plan, opt.kitFail ? &kitFail : nullptr);
    if (!load.plugin) {
        ReportLoadFailure(opt, load.loadError);
    } else if (!opt.pace) {
        // Unpaced, the loop runs faster than real time: the plug-in's fallback clock gets the
        // replay's scripted counter instead, as natively (in every copy: any may be the one
        // that works).
        for (HMODULE m : load.copies)
            if (!ScriptModuleCounter(m, kScriptedCounterFrequency))
                Fail("counter-not-scripted", -1);
    }
    // Only a worker whose hooks are in stays.
    if (!load.workerDone && !(load.live && CameraInstalled(pristine)))
        std::printf("check: FAIL worker-still-running\n");
    PrintStartupReport(pristine, opt.kitFail ? &kitFail : nullptr);
    if (opt.bench) return PrintBench(L, circle, unhooked, &frame);

    RunFrames(L, rows, load.plugin, before);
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
