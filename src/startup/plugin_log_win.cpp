// The log: opened once, by whichever thread first needs it, and written one whole line per
// write.
#include "startup/plugin_log.h"

#include <string.h>

#include "startup/file_names_win.h"

namespace {

constexpr char kLogName[] = "KRV.CameraMod.log";

HANDLE Log = INVALID_HANDLE_VALUE;
volatile LONG Opened = 0;  // 0 not yet, 1 being opened, 2 done (open or not)

HANDLE OpenLog() {
    // The INI's folder: where the start-up load found (or looked for) the file.
    WidePath path;
    if (!BesideSettings(kLogName, path)) return INVALID_HANDLE_VALUE;
    // Emptied only when no other game has it open: a second game in the same folder adds its
    // lines (its capture's failure among them) to the first one's.
    const HANDLE alone =
        OpenWide(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    if (alone != INVALID_HANDLE_VALUE) CloseHandle(alone);
    // Appending, each line one write: two games' lines never mix.
    return OpenWide(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
}

}  // namespace

bool PluginLogStart() {
    if (InterlockedCompareExchange(&Opened, 1, 0) == 0) {
        Log = OpenLog();
        InterlockedExchange(&Opened, 2);
    }
    while (InterlockedCompareExchange(&Opened, 2, 2) != 2) Sleep(0);
    return Log != INVALID_HANDLE_VALUE;
}

void PluginLogLine(const char* line) {
    if (!PluginLogStart()) return;
    char text[4096];
    size_t n = strlen(line);
    if (n > sizeof text - 2) n = sizeof text - 2;
    memcpy(text, line, n);
    text[n++] = '\r';
    text[n++] = '\n';
    DWORD done = 0;
    WriteFile(Log, text, static_cast<DWORD>(n), &done, nullptr);
}

bool PluginLogIs(HANDLE file) {
    if (!PluginLogStart()) return false;
    BY_HANDLE_FILE_INFORMATION a, b;
    return GetFileInformationByHandle(Log, &a) && GetFileInformationByHandle(file, &b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}
