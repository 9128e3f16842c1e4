// Live tuning: the worker stays on, watches the settings file's folder and republishes the file
// whenever a save has settled. It waits on a change notification between saves, so an idle game
// costs nothing; the camera side picks each record up at its next update.
#include <string.h>

#include "settings/published_settings.h"
#include "settings/settings.h"
#include "startup/install.h"

namespace {

// Editors save in steps (several writes, or a temporary file renamed over the old one); a file
// that has had no change reported for this long counts as saved.
constexpr DWORD kQuietMs = 100;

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

// Re-arms the notification until a whole quiet period passes without a change.
void Settle(HANDLE change) {
    do {
        FindNextChangeNotification(change);
    } while (WaitForSingleObject(change, kQuietMs) == WAIT_OBJECT_0);
}

bool ChangedSince(HANDLE change, const char* path, const FileStamp& before) {
    return WaitForSingleObject(change, 0) == WAIT_OBJECT_0 || !SameStamp(before, StampOf(path));
}

}  // namespace

void WatchSettingsFile() {
    // The folder the start-up load read from: the current directory now, kept even if the game
    // changes its current directory later.
    char path[MAX_PATH];
    char* name = nullptr;
    const DWORD length = GetFullPathNameA(kSettingsFileName, MAX_PATH, path, &name);
    if (length == 0 || length >= MAX_PATH || name == nullptr) return;
    char folder[MAX_PATH];
    const size_t folderLength = static_cast<size_t>(name - path);
    memcpy(folder, path, folderLength);
    folder[folderLength] = '\0';

    const HANDLE change = FindFirstChangeNotificationA(
        folder, FALSE,
        FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
    if (change == INVALID_HANDLE_VALUE) return;

    // Nothing is published before the first save, so Settings still holds the start-up record.
    const SettingsRecord startup = Settings;
    for (;;) {
        if (WaitForSingleObject(change, INFINITE) != WAIT_OBJECT_0) return;
        Settle(change);
        for (;;) {
            const FileStamp before = StampOf(path);
            if (!before.exists) break;  // deleted (or between two steps of a save): values stay
            const SettingsRecord fresh = ReloadedSettings(path, startup);
            if (ChangedSince(change, path, before)) {  // written to while it was read
                Settle(change);
                continue;
            }
            // Published even when nothing changed: the camera side's copy costs one update a
            // few dozen bytes, and a save always shows.
            PublishSettings(fresh);
            break;
        }
    }
}
