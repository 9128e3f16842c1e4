// Live tuning: the worker stays on, watches the settings file's folder and republishes the file
// whenever a save has settled. It waits on the folder's change reports between saves, so an
// idle game costs nothing; the camera side picks each record up at its next update. Reports
// name the file changed, so a game that keeps writing other files in its folder (a log) neither
// holds a reload up nor sets one off.
#include <stddef.h>
#include <string.h>

#include "settings/published_settings.h"
#include "settings/settings.h"
#include "startup/install.h"
#include "startup/keys.h"
#include "startup/plugin_log.h"
#include "startup/settings_read.h"

namespace {

// Editors save in steps (several writes, or a temporary file renamed over the old one); a file
// that has had no change reported for this long counts as saved.
constexpr DWORD kQuietMs = 100;

// Where the system writes the change reports while a read is pending. Module-owned, not on the
// worker's stack: a read may still be pending when the worker gives up.
alignas(DWORD) unsigned char Reports[4096];

struct Watch {
    HANDLE folder;
    OVERLAPPED pending;
    char path[MAX_PATH];  // the settings file, in full
    const char* name;     // its name, within path
    WidePath wide;        // path, for the opens
};
Watch Watched;  // the one watch, set up once per process

bool Arm(Watch& w) {
    ResetEvent(w.pending.hEvent);
    return ReadDirectoryChangesW(w.folder, Reports, sizeof Reports, FALSE,
                                 FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE |
                                     FILE_NOTIFY_CHANGE_LAST_WRITE,
                                 nullptr, &w.pending, nullptr) != 0;
}

char AsciiLower(unsigned c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

bool NamesFile(const FILE_NOTIFY_INFORMATION& report, const char* name) {
    const DWORD length = report.FileNameLength / sizeof(WCHAR);
    if (length != strlen(name)) return false;
    for (DWORD i = 0; i < length; ++i) {
        if (report.FileName[i] > 0x7F || AsciiLower(report.FileName[i]) != AsciiLower(name[i]))
            return false;
    }
    return true;
}

// Whether a finished read reported the settings file. An empty read means the reports did not
// fit the buffer: the file may be among them.
bool ReportsFile(DWORD bytes, const char* name) {
    if (bytes == 0) return true;
    for (DWORD at = 0; at + sizeof(FILE_NOTIFY_INFORMATION) <= bytes;) {
        const auto& report = *reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(Reports + at);
        if (at + offsetof(FILE_NOTIFY_INFORMATION, FileName) + report.FileNameLength > bytes) break;
        if (NamesFile(report, name)) return true;
        if (report.NextEntryOffset == 0) break;
        at += report.NextEntryOffset;
    }
    return false;
}

enum class Change { File, None, Failed };

// Waits up to `timeoutMs` (INFINITE: for good) for a change of the settings file; changes of
// other files pass without ending the wait.
Change WaitForChange(Watch& w, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    for (;;) {
        DWORD left = INFINITE;
        if (timeoutMs != INFINITE) {
            const DWORD spent = GetTickCount() - start;
            left = spent >= timeoutMs ? 0 : timeoutMs - spent;
        }
        const DWORD waited = WaitForSingleObject(w.pending.hEvent, left);
        if (waited == WAIT_TIMEOUT) return Change::None;
        if (waited != WAIT_OBJECT_0) return Change::Failed;
        DWORD bytes = 0;
        const bool read = GetOverlappedResult(w.folder, &w.pending, &bytes, FALSE) != 0;
        const bool file = !read || ReportsFile(bytes, w.name);
        if (!Arm(w)) return Change::Failed;
        if (file) return Change::File;
    }
}

struct FileStamp {
    bool exists;
    DWORD sizeHigh, sizeLow;
    FILETIME written;
};

FileStamp StampOf(const char* path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return FileStamp{};
    return FileStamp{true, data.nFileSizeHigh, data.nFileSizeLow, data.ftLastWriteTime};
}

bool SameStamp(const FileStamp& a, const FileStamp& b) {
    return a.exists == b.exists && a.sizeHigh == b.sizeHigh && a.sizeLow == b.sizeLow &&
           a.written.dwLowDateTime == b.written.dwLowDateTime &&
           a.written.dwHighDateTime == b.written.dwHighDateTime;
}

// A save another program holds is read once it can be (startup/settings_read.h), waited for
// this long at first. No change report comes when the other program lets go, so a save held
// longer is still pending: it is tried again, less often, until it can be read or is gone.
constexpr DWORD kHeldWaitMs = 5000;
constexpr DWORD kHeldRetryMs = 20;
constexpr DWORD kLongHeldRetryMs = 250;

void LogHeld(const char* path) {
    char line[MAX_PATH + 128];
    size_t n = AppendToLine(line, 0, sizeof line, "live tuning: ");
    n = AppendToLine(line, n, sizeof line, path);
    AppendToLine(line, n, sizeof line,
                 " is held by another program; the save is read once it is let go");
    PluginLogLine(line);
}

// Returns once a whole quiet period has passed without a change of the file.
bool Settle(Watch& w) {
    for (;;) {
        const Change c = WaitForChange(w, kQuietMs);
        if (c == Change::None) return true;
        if (c == Change::Failed) return false;
    }
}

}  // namespace

void WatchSettingsFile() {
    // The folder the start-up load read from: the current directory now, kept even if the game
    // changes its current directory later.
    Watch& w = Watched;
    char* name = nullptr;
    const DWORD length = GetFullPathNameA(SettingsFilePath(), MAX_PATH, w.path, &name);
    if (length == 0 || length >= MAX_PATH || name == nullptr) return;
    w.name = name;
    if (MultiByteToWideChar(CP_ACP, 0, w.path, -1, w.wide.text, kWidePathChars) == 0) return;
    char folder[MAX_PATH];
    const size_t folderLength = static_cast<size_t>(name - w.path);
    memcpy(folder, w.path, folderLength);
    folder[folderLength] = '\0';

    w.folder = CreateFileA(
        folder, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (w.folder == INVALID_HANDLE_VALUE) return;
    w.pending.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (w.pending.hEvent == nullptr || !Arm(w)) return;

    // Nothing is published before the first save, so Settings still holds the start-up record.
    const SettingsRecord startup = Settings;
    for (;;) {
        if (WaitForChange(w, INFINITE) != Change::File || !Settle(w)) return;
        for (;;) {
            HANDLE held = INVALID_HANDLE_VALUE;
            SettingsOpen opened = OpenSettingsToRead(w.wide, &held, kHeldWaitMs, kHeldRetryMs);
            if (opened == SettingsOpen::Held) {
                LogHeld(w.path);
                opened = OpenSettingsToRead(w.wide, &held, INFINITE, kLongHeldRetryMs);
            }
            // Deleted (or between two steps of a save), or no file at all: values stay.
            if (opened != SettingsOpen::Yes) break;
            const FileStamp before = StampOf(w.path);
            const SettingsRecord fresh = ReloadedSettings(w.path, startup);
            CloseHandle(held);
            if (!before.exists) break;
            const Change meanwhile = WaitForChange(w, 0);
            if (meanwhile == Change::Failed) return;
            if (meanwhile == Change::File || !SameStamp(before, StampOf(w.path))) {
                if (!Settle(w)) return;  // written to while it was read: read it again
                continue;
            }
            // Published even when nothing changed: the camera side's copy costs one update a
            // few dozen bytes, and a save always shows. With the keys' choice kept.
            PublishReloadedSettings(fresh);
            break;
        }
    }
}
