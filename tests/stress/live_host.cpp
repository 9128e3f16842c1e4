// A live-tuning host: host A's or host B's routines at their addresses (stress_image.S) and a
// driver that loads the real plug-in from its working directory, then saves the settings file
// there while it keeps calling the camera routine.
//   --trace FILE [--at FRAME:ACTION ...]  plays the trace, printing the output CSV; before the
//       update of FRAME it performs ACTION: write:INI (the file rewritten in place in several
//       writes), rename:INI (written to a temporary name, then renamed over the file), delete
//   --saves N  a thousand-saves run: one thread saves N files in every style (and deletes, and
//       garbage) while the camera routine is called in a loop
//   --live 0|1  whether the plug-in is expected to watch the file (default 1)
//   --neighbour 1  another file in the folder is written every 20 ms all along, as a game that
//       keeps a log beside its exe: it must not hold up or set off a reload
//
// The host finds the plug-in's settings record in the plug-in's writable data by the start-up
// file's values, and reads it from inside its camera routine, which the detour calls after it
// has taken up a new record and before the controllers use it: so it sees every record the
// controllers used. The record the plug-in publishes is found there too, which times a save's
// hand-over without a camera update.
// Output: "live: ..." lines (and with --trace the CSV); the exit code is 0 when nothing failed.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host_process.h"
#include "live_host.h"

namespace {

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* e) {
    std::printf("live: FAIL crash code=%#lx at=%p\n", e->ExceptionRecord->ExceptionCode,
                e->ExceptionRecord->ExceptionAddress);
    std::fflush(stdout);
    ExitProcess(99);
}

int WINAPI RecordMessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT) {
    Fail("box", -1, caption);
    std::printf("live: box %s | %s\n", caption, text);
    return IDOK;
}

volatile LONG gStopNeighbour = 0;

DWORD WINAPI NeighbourThread(void*) {
    for (long n = 0; !InterlockedCompareExchange(&gStopNeighbour, 0, 0); ++n) {
        HANDLE h = CreateFileA("game.log", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            char line[64];
            const int len = std::snprintf(line, sizeof line, "frame %ld\r\n", n);
            WriteAll(h, line, static_cast<size_t>(len));
            CloseHandle(h);
        }
        Sleep(20);
    }
    return 0;
}

int Usage() {
    std::fprintf(
        stderr,
        "usage: live_host [--live 0|1] [--neighbour 1] (--trace FILE [--at FRAME:write:INI|"
        "FRAME:rename:INI|FRAME:delete ...] | --saves N)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    SetUnhandledExceptionFilter(ReportCrash);
    setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    const auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleA(nullptr));
    const uint32_t nt = *reinterpret_cast<const uint32_t*>(base + 0x3C);
    gImageLo = reinterpret_cast<uintptr_t>(base);
    gImageHi = gImageLo + *reinterpret_cast<const uint32_t*>(base + nt + 0x50);
    if (!PatchMessageBox(&RecordMessageBoxA)) {
        std::printf("live: FAIL could not patch MessageBoxA\n");
        return 3;
    }
    bool live = true;
    const char* trace = nullptr;
    int saves = 0;
    std::vector<Event> events;
    bool neighbour = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return Usage();
        const char* v = argv[++i];
        if (a == "--live") {
            live = std::atoi(v) != 0;
        } else if (a == "--trace") {
            trace = v;
        } else if (a == "--neighbour") {
            neighbour = std::atoi(v) != 0;
        } else if (a == "--saves") {
            saves = std::atoi(v);
        } else if (a == "--at") {
            Event e;
            if (!ParseEvent(v, &e)) return Usage();
            events.push_back(e);
        } else {
            return Usage();
        }
    }
    HANDLE neighbourThread =
        neighbour ? CreateThread(nullptr, 0, NeighbourThread, nullptr, 0, nullptr) : nullptr;
    int rc;
    if (trace != nullptr)
        rc = PlayTrace(trace, events, live);
    else if (saves > 0 && live)
        rc = ThousandSaves(saves);
    else
        rc = Usage();
    if (neighbourThread) {
        InterlockedExchange(&gStopNeighbour, 1);
        WaitForSingleObject(neighbourThread, INFINITE);
    }
    std::fflush(stdout);
    return rc;
}
