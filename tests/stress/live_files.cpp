// The settings file read whole and saved the ways editors save: in place in pieces, or written
// under another name and renamed over it.
#include <windows.h>

#include <cstdio>
#include <string>

#include "live_host.h"

bool ReadWhole(const char* path, std::string* text) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    char buf[4096];
    size_t n;
    text->clear();
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text->append(buf, n);
    std::fclose(f);
    return true;
}

bool WriteAll(HANDLE h, const char* data, size_t size) {
    DWORD done = 0;
    return WriteFile(h, data, static_cast<DWORD>(size), &done, nullptr) && done == size;
}

// Truncated, then written in three pieces, each flushed, as an editor that saves in place.
bool SaveInPlace(const std::string& text) {
    HANDLE h = CreateFileA(kIni, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    const size_t third = text.size() / 3;
    const size_t cuts[4] = {0, third, 2 * third, text.size()};
    for (int i = 0; i < 3 && ok; ++i) {
        ok = WriteAll(h, text.data() + cuts[i], cuts[i + 1] - cuts[i]);
        FlushFileBuffers(h);
    }
    CloseHandle(h);
    return ok;
}

// Written whole under another name in the same folder, then renamed over the file.
bool SaveByRename(const std::string& text) {
    const char* temp = "KRV.CameraMod.ini.save~";
    HANDLE h =
        CreateFileA(temp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = WriteAll(h, text.data(), text.size());
    CloseHandle(h);
    return ok && MoveFileExA(temp, kIni, MOVEFILE_REPLACE_EXISTING);
}

std::string FullPath(const char* path) {
    char full[MAX_PATH];
    const DWORD n = GetFullPathNameA(path, MAX_PATH, full, nullptr);
    return n > 0 && n < MAX_PATH ? std::string(full) : std::string(path);
}
