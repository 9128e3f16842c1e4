// What both of the render tests' ASI loaders do: load every *.asi of a folder, keeping what the
// host reads of those loads, and record error boxes instead of showing them (nothing may wait
// for a click). Each loader DLL has its own report.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "../hosts/host_process.h"
#include "asi_loader.h"

inline AsiLoaderState gAsiState;

inline int WINAPI RecordAsiBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    if (InterlockedIncrement(&gAsiState.box.count) == 1) {
        std::snprintf(gAsiState.box.caption, sizeof gAsiState.box.caption, "%s",
                      caption ? caption : "(null)");
        std::snprintf(gAsiState.box.text, sizeof gAsiState.box.text, "%s", text ? text : "(null)");
        gAsiState.box.type = type;
        gAsiState.box.owner = owner;
    }
    return IDOK;
}

// The executable's folder with its backslash, with room left for "scripts\"; false when the
// path does not fit. Wide, as players' loaders are: a folder the ANSI code page cannot spell
// works as any other.
inline bool ExeFolder(wchar_t (&dir)[MAX_PATH]) {
    const DWORD n = GetModuleFileNameW(nullptr, dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH - 16) return false;
    wchar_t* slash = std::wcsrchr(dir, L'\\');
    if (slash) slash[1] = 0;
    return true;
}

// Loads every *.asi in dir (ending in a backslash), in the order of their names; the threads
// their load entries made are taken as the plug-ins' workers. With `switchFolder` the
// current folder is dir while they load and what it was after, as loaders do that load each
// folder's plug-ins from within it.
inline void LoadAsiFolder(const wchar_t* dir, bool switchFolder = false) {
    const std::wstring pattern = std::wstring(dir) + L"*.asi";
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileW(pattern.c_str(), &fd);
    if (find == INVALID_HANDLE_VALUE) return;
    std::vector<std::wstring> names;
    do {
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(fd.cFileName);
    } while (FindNextFileW(find, &fd));
    FindClose(find);
    std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
        return lstrcmpiW(a.c_str(), b.c_str()) < 0;
    });
    if (!gAsiState.loadStart) {
        LARGE_INTEGER t;
        QueryPerformanceCounter(&t);
        gAsiState.loadStart = t.QuadPart;
    }
    wchar_t saved[MAX_PATH] = L"";
    const bool moved =
        switchFolder && GetCurrentDirectoryW(MAX_PATH, saved) != 0 && SetCurrentDirectoryW(dir);
    for (const std::wstring& name : names) {
        const std::wstring path = dir + name;
        // Each plug-in's workers: the threads its load entry made.
        std::vector<DWORD> made;
        if (LoadTakingWorkers(path.c_str(), &made))
            ++gAsiState.loaded;
        else
            ++gAsiState.failed;
        for (DWORD id : made)
            if (gAsiState.threads < 16) gAsiState.threadId[gAsiState.threads++] = id;
    }
    if (moved) SetCurrentDirectoryW(saved);
}
