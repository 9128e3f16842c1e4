// Loading as players' loaders do.
#include "host_load.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host_loop.h"
#include "host_process.h"

namespace {

// The host's TLS callback runs on every new thread as it starts, under the loader lock,
// before the thread's own routine; it counts the threads that start after the plug-in's load:
// the plug-in's worker is the first, the capture's writer (which the worker starts just before
// it enables the hooks) the second. gThreadStarted is raised when the `gThenLoadAt`-th starts;
// the `gSlowThread`-th takes gSlowMs in the callback, holding the loader lock all that while,
// as a DLL slow in its thread notification does.
HANDLE gThreadStarted;
volatile LONG gThreadStarts = -1;  // -1: not counting yet
volatile LONG gPartnerStarts = 0;  // threads of the plug-ins before ours that have started
LONG gThenLoadAt = 1;
LONG gSlowThread = 0;
DWORD gSlowMs = 0;

void NTAPI OnThreadStart(PVOID, DWORD reason, PVOID) {
    if (reason != DLL_THREAD_ATTACH) return;
    if (gThreadStarts < 0) {
        InterlockedIncrement(&gPartnerStarts);
        return;
    }
    const LONG n = InterlockedIncrement(&gThreadStarts);
    if (n == gThenLoadAt) SetEvent(gThreadStarted);
    if (n == gSlowThread) Sleep(gSlowMs);
}

// Loads `path` (a full path); with `switchFolder` the current folder is the file's own folder
// while it loads, as loaders do that load each folder's plug-ins from that folder: it stays
// there for the next file from the same folder, and RestoreFolder puts it back once the loader
// is done. The threads its load entries made are added to `workers`, opened for waiting.
std::wstring gLoaderStart;  // the current folder before the first switch; empty: none made
std::wstring gLoaderFolder;

HMODULE LoadAsLoader(const std::wstring& path, bool switchFolder, DWORD* error,
                     std::vector<HANDLE>* workers) {
    if (switchFolder) {
        const size_t slash = path.find_last_of(L'\\');
        const std::wstring folder = path.substr(0, slash == std::wstring::npos ? 0 : slash + 1);
        if (lstrcmpiW(folder.c_str(), gLoaderFolder.c_str()) != 0) {
            if (gLoaderStart.empty()) {
                wchar_t start[MAX_PATH];
                const DWORD n = GetCurrentDirectoryW(MAX_PATH, start);
                if (n != 0 && n < MAX_PATH) gLoaderStart = start;
            }
            if (SetCurrentDirectoryW(folder.c_str())) gLoaderFolder = folder;
        }
    }
    std::vector<DWORD> made;
    HMODULE module = LoadTakingWorkers(path.c_str(), &made, workers);
    *error = GetLastError();
    return module;
}

void RestoreFolder() {
    if (!gLoaderStart.empty()) SetCurrentDirectoryW(gLoaderStart.c_str());
    gLoaderStart.clear();
    gLoaderFolder.clear();
}

// Another program holding a file without sharing (a virus scanner, a sync tool, an editor),
// from before the loads until its time is up.
struct Holder {
    HANDLE file;
    DWORD ms;
};

DWORD WINAPI LetGoLater(void* p) {
    auto* h = static_cast<Holder*>(p);
    Sleep(h->ms);
    CloseHandle(h->file);
    delete h;
    return 0;
}

void HoldFiles(const std::vector<HeldFile>& held) {
    for (const HeldFile& f : held) {
        HANDLE file = CreateFileW(f.path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            std::printf("check: FAIL hold error=%lu\n", GetLastError());
            InterlockedIncrement(&gFailures);
            continue;
        }
        HANDLE t = CreateThread(nullptr, 0, LetGoLater, new Holder{file, DWORD(f.ms)}, 0, nullptr);
        if (t) CloseHandle(t);
    }
}

// Plug-ins loaded by the loader as it goes, each one's InitializeASI called once it has loaded
// (as loaders do that call a plug-in's init); failures are the host's, not the plug-in's.
// Returns how many threads their load entries made.
LONG LoadOthers(const std::vector<std::wstring>& files, bool switchFolder, const char* what) {
    LONG made = 0;
    for (const std::wstring& other : files) {
        DWORD error = 0;
        std::vector<HANDLE> theirs;
        HMODULE module = LoadAsLoader(other, switchFolder, &error, &theirs);
        const bool loaded = module != nullptr;
        made += static_cast<LONG>(theirs.size());
        for (HANDLE h : theirs) CloseHandle(h);
        using InitFn = void (*)();
        if (auto init = loaded ? reinterpret_cast<InitFn>(reinterpret_cast<void*>(
                                     GetProcAddress(module, "InitializeASI")))
                               : nullptr)
            init();
        if (!loaded) {
            std::printf("check: FAIL %s %ls error=%lu\n", what, other.c_str(), error);
            InterlockedIncrement(&gFailures);
        }
    }
    return made;
}

bool LiveTuningAsked() {
    char value[64] = "";
    GetPrivateProfileStringA("Main", "LiveTuning", "", value, sizeof value, ".\\KRV.CameraMod.ini");
    return value[0] != '\0' && std::strtod(value, nullptr) != 0.0;
}

bool WaitAll(const std::vector<HANDLE>& threads, DWORD ms) {
    return threads.empty() || WaitForMultipleObjects(static_cast<DWORD>(threads.size()),
                                                     threads.data(), TRUE, ms) != WAIT_TIMEOUT;
}

}  // namespace

extern "C" __attribute__((section(".CRT$XLB"), used)) const PIMAGE_TLS_CALLBACK kHostTlsCallback =
    OnThreadStart;

LoadOutcome LoadAsPlanned(const LoadPlan& plan, KitFail* kitFail) {
    LoadOutcome out;
    if (plan.slowMs >= 0)
        SetEnvironmentVariableA("KRV_SLOW_DLLMAIN_MS", std::to_string(plan.slowMs).c_str());
    HoldFiles(plan.held);
    // Plug-ins before ours: their threads are theirs, so the count of ours starts once they
    // have all started.
    const LONG partnerThreads = LoadOthers(plan.partners, plan.switchFolder, "partner");
    for (int waited = 0; gPartnerStarts < partnerThreads && waited < 5000; waited += 5) Sleep(5);
    gThreadStarted = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (kitFail) KitFailBegin(kitFail);
    gThenLoadAt = plan.afterThreads > 0 ? plan.afterThreads : 1;
    gSlowThread = plan.slowThread;
    gSlowMs = plan.slowMs > 0 ? static_cast<DWORD>(plan.slowMs) : 0;
    InterlockedExchange(&gThreadStarts, 0);
    // Every copy is loaded; the first is the plug-in the host drives and reports on.
    std::vector<HANDLE> workers;
    for (size_t i = 0; i < plan.plugins.size(); ++i) {
        DWORD error = 0;
        HMODULE m = LoadAsLoader(plan.plugins[i], plan.switchFolder, &error, &workers);
        if (i == 0) {
            out.plugin = m;
            out.loadError = error;
        }
        if (m) out.copies.push_back(m);
    }
    if (plan.lateLookMs > 0) Sleep(static_cast<DWORD>(plan.lateLookMs));
    if (kitFail) KitFailRelease(kitFail);
    if (!plan.thenLoad.empty()) {
        // A loader going on with the next plug-ins once ours has started its worker (or the
        // worker its writer): the worker goes on while they load, the loader lock held and the
        // current folder theirs.
        if (WaitForSingleObject(gThreadStarted, 5000) != WAIT_OBJECT_0)
            std::printf("check: FAIL thread %d did not start\n", plan.afterThreads);
        LoadOthers(plan.thenLoad, plan.switchFolder, "then-load");
    }
    RestoreFolder();
    // With LiveTuning asked for, an installed plug-in's worker stays to watch the file: a second
    // is plenty for it to have finished starting up (or, not installed, to have ended).
    out.live = LiveTuningAsked();
    out.workerDone = WaitAll(workers, out.live ? 1000 : 20000);
    if (kitFail) KitFailEnd(kitFail);
    for (HANDLE h : workers) CloseHandle(h);
    if (!plan.later.empty()) {
        // A second loader, later in the game's start-up, loads another copy.
        std::vector<HANDLE> laterWorkers;
        DWORD error = 0;
        HMODULE m = LoadAsLoader(plan.later, plan.switchFolder, &error, &laterWorkers);
        RestoreFolder();
        if (m) {
            out.copies.push_back(m);
        } else {
            std::printf("check: FAIL second copy %ls error=%lu\n", plan.later.c_str(), error);
            InterlockedIncrement(&gFailures);
        }
        if (!WaitAll(laterWorkers, 20000)) out.workerDone = false;
        for (HANDLE h : laterWorkers) CloseHandle(h);
    }
    return out;
}
