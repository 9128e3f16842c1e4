// What both of the render tests' ASI loaders do: load every *.asi of a folder, keeping what the
// host reads of those loads, and record error boxes instead of showing them (nothing may wait
// for a click). Each loader DLL has its own report.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../hosts/host_process.h"
#include "asi_loader.h"

inline AsiLoaderState gAsiState;

inline int WINAPI RecordAsiBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    if (InterlockedIncrement(&gAsiState.box.count) == 1) {
        std::snprintf(gAsiState.box.caption, sizeof gAsiState.box.caption, "%s",
                      caption ? caption : "(null)");
        std::snprintf(gAsiState.box.text, sizeof gAsiState.box.text, "%s",
                      text ? text : "(null)");
        gAsiState.box.type = type;
        gAsiState.box.owner = owner;
    }
    return IDOK;
}

// The executable's folder with its backslash, with room left for "scripts\"; false when the
// path does not fit.
inline bool ExeFolder(char (&dir)[MAX_PATH]) {
    const DWORD n = GetModuleFileNameA(nullptr, dir, sizeof dir);
    if (n == 0 || n >= sizeof dir - 16) return false;
    char* slash = std::strrchr(dir, '\\');
    if (slash) slash[1] = 0;
    return true;
}

// Loads every *.asi in dir (ending in a backslash), in the order of their names; the threads
// their load entries made are taken as the plug-ins' workers. With `switchFolder` the
// current folder is dir while they load and what it was after, as loaders do that load each
// folder's plug-ins from within it.
inline void LoadAsiFolder(const char* dir, bool switchFolder = false) {
    char pattern[MAX_PATH + 8];
    std::snprintf(pattern, sizeof pattern, "%s*.asi", dir);
    WIN32_FIND_DATAA fd;
    HANDLE find = FindFirstFileA(pattern, &fd);
    if (find == INVALID_HANDLE_VALUE) return;
    std::vector<std::string> names;
    do {
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(fd.cFileName);
    } while (FindNextFileA(find, &fd));
    FindClose(find);
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return lstrcmpiA(a.c_str(), b.c_str()) < 0;
    });
    if (!gAsiState.loadStart) {
        LARGE_INTEGER t;
        QueryPerformanceCounter(&t);
        gAsiState.loadStart = t.QuadPart;
    }
    char saved[MAX_PATH] = "";
    const bool moved =
        switchFolder && GetCurrentDirectoryA(MAX_PATH, saved) != 0 && SetCurrentDirectoryA(dir);
    for (const std::string& name : names) {
        char path[2 * MAX_PATH];
        std::snprintf(path, sizeof path, "%s%s", dir, name.c_str());
        // Each plug-in's workers: the threads its load entry made.
        std::vector<DWORD> made;
        if (LoadTakingWorkers(path, &made))
            ++gAsiState.loaded;
        else
            ++gAsiState.failed;
        for (DWORD id : made)
            if (gAsiState.threads < 16) gAsiState.threadId[gAsiState.threads++] = id;
    }
    if (moved) SetCurrentDirectoryA(saved);
}
