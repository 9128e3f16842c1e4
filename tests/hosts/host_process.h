// What every simulated game process does around the plug-in: catch the error box instead of
// showing it, and find the worker thread the plug-in starts so it can be waited for.
#pragma once

#include <windows.h>

#include <tlhelp32.h>

#include <cstdint>
#include <cstring>
#include <vector>

// The x87 control word and MXCSR in force: what a host checks the plug-in hands back.
inline uint32_t CurrentCw() {
    uint16_t cw;
    __asm__ __volatile__("fnstcw %0" : "=m"(cw));
    return cw;
}
inline uint32_t CurrentMxcsr() {
    uint32_t v;
    __asm__ __volatile__("stmxcsr %0" : "=m"(v));
    return v;
}

// Wall time in seconds, from the performance counter.
inline double NowSeconds() {
    static const LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER n;
    QueryPerformanceCounter(&n);
    return static_cast<double>(n.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// user32's own entry jumps to `recorder`, so whatever way the plug-in reaches it is caught.
inline bool PatchMessageBox(int(WINAPI* recorder)(HWND, LPCSTR, LPCSTR, UINT)) {
    auto* entry =
        reinterpret_cast<unsigned char*>(GetProcAddress(LoadLibraryA("user32.dll"), "MessageBoxA"));
    DWORD old;
    if (!entry || !VirtualProtect(entry, 5, PAGE_EXECUTE_READWRITE, &old)) return false;
    const int32_t rel = static_cast<int32_t>(reinterpret_cast<uintptr_t>(recorder) -
                                             (reinterpret_cast<uintptr_t>(entry) + 5));
    entry[0] = 0xE9;
    std::memcpy(entry + 1, &rel, 4);
    VirtualProtect(entry, 5, old, &old);
    FlushInstructionCache(GetCurrentProcess(), entry, 5);
    return true;
}

inline std::vector<DWORD> ThreadIds() {
    std::vector<DWORD> ids;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return ids;
    THREADENTRY32 te;
    te.dwSize = sizeof te;
    const DWORD me = GetCurrentProcessId();
    for (BOOL ok = Thread32First(snap, &te); ok; ok = Thread32Next(snap, &te))
        if (te.th32OwnerProcessID == me) ids.push_back(te.th32ThreadID);
    CloseHandle(snap);
    return ids;
}

// The threads that appeared since `before` (the plug-in's worker), opened for waiting.
inline std::vector<HANDLE> NewThreads(const std::vector<DWORD>& before) {
    std::vector<HANDLE> out;
    for (DWORD id : ThreadIds()) {
        bool old = false;
        for (DWORD b : before) old = old || b == id;
        if (old) continue;
        if (HANDLE h = OpenThread(SYNCHRONIZE, FALSE, id)) out.push_back(h);
    }
    return out;
}
