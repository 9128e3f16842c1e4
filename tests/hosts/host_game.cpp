// The simulated game's frames.
#include "host_game.h"

#include <cmath>
#include <cstdio>

#include "host_process.h"
#include "replay/trace.h"
#include "scripted_counter.h"

namespace {

// A writer that gets no time (a loaded machine): the frames must go on regardless.
std::vector<HANDLE> HoldNewThreads(const std::vector<DWORD>& before) {
    std::vector<HANDLE> held;
    for (DWORD id : NewThreadIds(before)) {
        HANDLE t = OpenThread(THREAD_SUSPEND_RESUME, FALSE, id);
        if (t && SuspendThread(t) != static_cast<DWORD>(-1)) held.push_back(t);
    }
    std::printf("check: held-threads=%zu\n", held.size());
    return held;
}

}  // namespace

void RunFrames(Loop& L, const std::vector<Row>& rows, HMODULE plugin,
               const std::vector<DWORD>& before) {
    const Options& opt = *L.opt;
    if (opt.trace) PrintCsvHeader();
    LARGE_INTEGER freq, start;
    QueryPerformanceFrequency(&freq);
    QueryPerformanceCounter(&start);
    L.viaPlugin = 0;
    const int unloadAt = opt.unload ? static_cast<int>(rows.size() / 2) : -1;
    bool stillMapped = false;
    std::vector<HANDLE> held;
    if (opt.holdPluginThreads > 0) held = HoldNewThreads(before);
    for (size_t i = 0; i < rows.size(); ++i) {
        const int f = static_cast<int>(i);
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
}
