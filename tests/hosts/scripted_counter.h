// The plug-in's performance counter, scripted: its import slots for QueryPerformanceCounter and
// QueryPerformanceFrequency are pointed at the host's own, which give the value the game loop
// sets for each camera update. Only the plug-in's calls are affected; the host's own timing and
// Wine's keep the real counter.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>

inline volatile LONGLONG gScriptedCount = 0;
inline LONGLONG gScriptedFrequency = 1;

inline BOOL WINAPI ScriptedQueryPerformanceCounter(LARGE_INTEGER* count) {
    count->QuadPart = gScriptedCount;
    return TRUE;
}

inline BOOL WINAPI ScriptedQueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    frequency->QuadPart = gScriptedFrequency;
    return TRUE;
}

// Points `module`'s kernel32 imports of the two calls at the scripted ones; false when the
// module imports neither.
inline bool ScriptModuleCounter(HMODULE module, LONGLONG frequency) {
    gScriptedFrequency = frequency;
    auto* base = reinterpret_cast<unsigned char*>(module);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0) return false;
    int patched = 0;
    for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name;
         ++d) {
        if (lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), "KERNEL32.dll") != 0) continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA32*>(
            base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA32*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL32(names->u1.Ordinal)) continue;
            const char* name = reinterpret_cast<const char*>(
                reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)->Name);
            void* to = nullptr;
            if (std::strcmp(name, "QueryPerformanceCounter") == 0)
                to = reinterpret_cast<void*>(&ScriptedQueryPerformanceCounter);
            else if (std::strcmp(name, "QueryPerformanceFrequency") == 0)
                to = reinterpret_cast<void*>(&ScriptedQueryPerformanceFrequency);
            if (!to) continue;
            DWORD old;
            if (!VirtualProtect(&slots->u1.Function, sizeof(DWORD), PAGE_READWRITE, &old))
                return false;
            slots->u1.Function = static_cast<DWORD>(reinterpret_cast<uintptr_t>(to));
            VirtualProtect(&slots->u1.Function, sizeof(DWORD), old, &old);
            ++patched;
        }
    }
    return patched > 0;
}
