#include "startup/settings_read.h"

#include "capture/capture_target.h"

namespace {

// A range another program has locked fails to read too.
bool ReadsThrough(HANDLE h) {
    char scratch[4096];
    DWORD got = 0;
    do {
        if (!ReadFile(h, scratch, sizeof scratch, &got, nullptr)) return false;
    } while (got != 0);
    return true;
}

bool IsFolder(const WidePath& path) {
    const DWORD attributes = AttributesWide(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A console or a port would be opened, and a read from one can wait for good. Device names are
// ASCII, so the name's ANSI spelling shows them.
bool IsDevice(const WidePath& path) {
    char spelt[kWidePathChars * 2];
    AnsiSpelling(path, spelt, sizeof spelt);
    return NamesDevice(spelt);
}

}  // namespace

SettingsOpen OpenSettingsToRead(const WidePath& path, HANDLE* held, DWORD waitMs, DWORD retryMs) {
    if (IsDevice(path)) return SettingsOpen::NotAFile;
    const DWORD start = GetTickCount();
    for (;;) {
        const HANDLE h =
            OpenWide(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
        DWORD error = h == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
        if (h != INVALID_HANDLE_VALUE) {
            if (GetFileType(h) != FILE_TYPE_DISK) {
                CloseHandle(h);
                return SettingsOpen::NotAFile;
            }
            if (ReadsThrough(h)) {
                *held = h;
                return SettingsOpen::Yes;
            }
            error = GetLastError();
            CloseHandle(h);
        }
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return SettingsOpen::Gone;
        // A folder cannot be opened so (access denied), however long one waits.
        if (IsFolder(path)) return SettingsOpen::NotAFile;
        if (waitMs != INFINITE && GetTickCount() - start >= waitMs) return SettingsOpen::Held;
        Sleep(retryMs);
    }
}
