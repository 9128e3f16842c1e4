// Loading the plug-in: its worker found, the camera routine seen hooked, its record in use
// found, and with live tuning the worker seen watching the file.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host_process.h"
#include "live_host.h"
#include "settings/published_settings.h"

namespace {

long Alive(const std::vector<HANDLE>& threads) {
    long n = 0;
    for (HANDLE h : threads) n += WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    return n;
}

bool CameraPatched(const uint8_t* pristine) {
    const auto* routine = reinterpret_cast<const uint8_t*>(kHostA ? kCameraA : kCameraB);
    return std::memcmp(routine, pristine, 5) != 0;
}

}  // namespace

// Loads the plug-in; with `live`, returns once its worker watches the file (a save of the
// same file has been published), else once the worker has ended.
bool LoadPlugin(bool live, Plugin* p) {
    p->startup = kDefaultSettings;
    const bool hasFile = GetFileAttributesA(kIni) != INVALID_FILE_ATTRIBUTES;
    if (hasFile) LoadSettingsInto(p->startup, FullPath(kIni).c_str());
    uint8_t pristine[5];
    std::memcpy(pristine, reinterpret_cast<const void*>(kHostA ? kCameraA : kCameraB), 5);

    std::vector<DWORD> made;
    HMODULE plugin = LoadTakingWorkers("KRV.CameraMod.asi", &made, &p->threads);
    if (!plugin) {
        std::printf("live: FAIL load error=%lu\n", GetLastError());
        return false;
    }
    if (!live) {
        if (!p->threads.empty() &&
            WaitForMultipleObjects(static_cast<DWORD>(p->threads.size()), p->threads.data(), TRUE,
                                   10000) == WAIT_TIMEOUT)
            Fail("worker-still-running");
    }
    const double start = NowMs();
    while (!CameraPatched(pristine) && NowMs() - start < 10000) Sleep(1);
    if (!CameraPatched(pristine)) {
        Fail("camera-not-hooked");
        return false;
    }
    FindWritableSections(plugin);
    const std::vector<const SettingsRecord*> found = FindRecord(p->startup);
    if (found.size() != 1) {
        char d[64];
        std::snprintf(d, sizeof d, "matches=%zu", found.size());
        Fail("settings-record-not-found", -1, d);
        return false;
    }
    gInUse = found[0];
    if (!live) return true;
    // The worker may not watch yet when the hooks go live: save the file as it is until a save
    // shows (the same values: nothing changes for the camera).
    std::string text;
    if (!hasFile || !ReadWhole(kIni, &text)) {
        Fail("live-needs-a-settings-file");
        return false;
    }
    for (int attempt = 0; attempt < 20; ++attempt) {
        SaveByRename(text);
        if (WaitForPublished(p->startup, NowMs(), 500) >= 0) {
            std::printf("live: watching after %.0f ms\n", NowMs() - start);
            return true;
        }
    }
    Fail("worker-never-published");
    return false;
}

void PrintThreads(const Plugin& p) {
    std::printf("live: plugin-threads=%ld\n", Alive(p.threads));
}
