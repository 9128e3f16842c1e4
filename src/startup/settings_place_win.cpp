// Where the settings file is, asked once in the load entry (see load_entry.h for the order).
#include <string.h>

#include "settings/settings.h"
#include "startup/load_entry.h"

namespace {

constexpr char kFileName[] = "KRV.CameraMod.ini";

// A folder ending in a backslash; empty when unknown or too long to hold the file's name.
struct Folder {
    char path[MAX_PATH];
};

Folder OfModule(HMODULE module) {
    Folder f{};
    const DWORD n = GetModuleFileNameA(module, f.path, MAX_PATH);
    char* slash = n == 0 || n >= MAX_PATH ? nullptr : strrchr(f.path, '\\');
    if (slash == nullptr) return Folder{};
    slash[1] = '\0';
    return f;
}

Folder Current() {
    Folder f{};
    const DWORD n = GetCurrentDirectoryA(MAX_PATH, f.path);
    if (n == 0 || n + 1 >= MAX_PATH) return Folder{};
    if (f.path[n - 1] != '\\') {
        f.path[n] = '\\';
        f.path[n + 1] = '\0';
    }
    return f;
}

// The settings file in `folder`; false when there is no folder or the whole does not fit.
bool FileIn(const Folder& folder, char (&out)[MAX_PATH]) {
    const size_t length = strlen(folder.path);
    if (length == 0 || length + sizeof kFileName > MAX_PATH) return false;
    memcpy(out, folder.path, length);
    memcpy(out + length, kFileName, sizeof kFileName);
    return true;
}

bool IsFile(const char* path) {
    const DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

void FixSettingsPlace(HMODULE self) {
    const Folder places[] = {OfModule(self), OfModule(nullptr), Current()};
    char path[MAX_PATH];
    for (const Folder& place : places) {
        if (FileIn(place, path) && IsFile(path)) {
            SetSettingsFilePath(path);
            return;
        }
    }
    // None found: the relative name stays, read against the current folder as before. That
    // finds the file in a folder whose name the ANSI code page cannot spell (the A calls above
    // see '?' in its name), where the current folder is the game's.
}
