#include "startup/plugin_log.h"

#include <string.h>

#include "platform/platform.h"
#include "settings/settings.h"

namespace {

HANDLE Log = INVALID_HANDLE_VALUE;
volatile LONG Busy = 0;
bool Opened = false;

void Open() {
    char path[MAX_PATH];
    char* name = nullptr;
    const DWORD n = GetFullPathNameA(SettingsFilePath(), MAX_PATH, path, &name);
    if (n == 0 || n >= MAX_PATH || name == nullptr) return;
    static const char kName[] = "KRV.CameraMod.log";
    if (static_cast<size_t>(name - path) + sizeof kName > MAX_PATH) return;
    memcpy(name, kName, sizeof kName);
    Log = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

void PluginLogLine(const char* line) {
    // Lines come rarely, from the worker, the capture's writer, the key thread and the exit
    // path. The exit path may find the lock held by a thread that is gone: it waits a little,
    // then writes anyway (one WriteFile per line keeps lines whole).
    bool locked = false;
    for (int spins = 0; spins < 200 && !locked; ++spins) {
        locked = InterlockedExchange(&Busy, 1) == 0;
        if (!locked) Sleep(1);
    }
    if (!Opened) {
        Opened = true;
        Open();
    }
    if (Log != INVALID_HANDLE_VALUE) {
        char text[1024];
        size_t n = strlen(line);
        if (n > sizeof text - 3) n = sizeof text - 3;
        memcpy(text, line, n);
        text[n++] = '\r';
        text[n++] = '\n';
        DWORD done = 0;
        WriteFile(Log, text, static_cast<DWORD>(n), &done, nullptr);
    }
    if (locked) InterlockedExchange(&Busy, 0);
}
