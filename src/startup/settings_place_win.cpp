// Where the settings file is, asked once in the load entry (see load_entry.h for the order).
// Asked with the wide calls: the ANSI ones spell a folder the code page cannot with '?', which
// names no folder, and cut a path past MAX_PATH.
#include "settings/settings.h"
#include "startup/file_names_win.h"
#include "startup/load_entry.h"

namespace {

constexpr WCHAR kFileName[] = L"KRV.CameraMod.ini";
constexpr size_t kFileNameLength = sizeof kFileName / sizeof kFileName[0] - 1;

SettingsPlace Place = SettingsPlace::NotFixed;

// A folder ending in a backslash; empty when unknown or too long to hold the file's name.
WidePath OfModule(HMODULE module) {
    WidePath f{};
    const DWORD n = GetModuleFileNameW(module, f.text, kWidePathChars);
    if (n == 0 || n >= kWidePathChars - 1) return WidePath{};
    WidePath folder{};
    FolderOf(f, folder);
    return folder;
}

WidePath Current() {
    WidePath f{};
    const DWORD n = GetCurrentDirectoryW(kWidePathChars, f.text);
    if (n == 0 || n + 1 >= kWidePathChars) return WidePath{};
    if (f.text[n - 1] != L'\\') {
        f.text[n] = L'\\';
        f.text[n + 1] = 0;
    }
    return f;
}

// The settings file in `folder`; false when there is no folder or the whole does not fit.
bool FileIn(const WidePath& folder, WidePath& out) {
    size_t length = 0;
    while (folder.text[length] != 0) ++length;
    if (length == 0 || length + kFileNameLength >= kWidePathChars) return false;
    out = folder;
    for (size_t i = 0; i <= kFileNameLength; ++i) out.text[length + i] = kFileName[i];
    return true;
}

bool IsFile(const WidePath& path) {
    const DWORD attributes = AttributesWide(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Fixes `path` for every reader: in full for the opens, and for the profile reader a name the
// ANSI call opens as the same file, or none (then nothing is read: the defaults).
SettingsPlace Fix(const WidePath& path, bool found) {
    SetSettingsFileWide(path);
    char ansi[MAX_PATH];
    if (!AnsiNameOf(path, ansi)) {
        SetSettingsFilePath("");
        return found ? SettingsPlace::FoundNoAnsiName : SettingsPlace::NoneFound;
    }
    SetSettingsFilePath(ansi);
    return found ? SettingsPlace::Found : SettingsPlace::NoneFound;
}

}  // namespace

void FixSettingsPlace(HMODULE self) {
    const WidePath places[] = {OfModule(self), OfModule(nullptr), Current()};
    WidePath path{};
    for (const WidePath& place : places) {
        if (FileIn(place, path) && IsFile(path)) {
            Place = Fix(path, true);
            return;
        }
    }
    // None found: the name beside the plug-in, where a player would put it, in full; the
    // defaults hold, and no later current folder can bring in some other folder's file.
    for (const WidePath& place : places) {
        if (FileIn(place, path)) {
            Place = Fix(path, false);
            return;
        }
    }
    SetSettingsFilePath("");
    Place = SettingsPlace::NoneFound;
}

SettingsPlace SettingsPlaceFixed() {
    return Place;
}
