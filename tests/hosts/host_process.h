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

// The threads that appeared since `before`.
inline std::vector<DWORD> NewThreadIds(const std::vector<DWORD>& before) {
    std::vector<DWORD> out;
    for (DWORD id : ThreadIds()) {
        bool old = false;
        for (DWORD b : before) old = old || b == id;
        if (!old) out.push_back(id);
    }
    return out;
}

// `ids` opened for waiting; those that have ended and gone are left out.
inline std::vector<HANDLE> OpenThreads(const std::vector<DWORD>& ids) {
    std::vector<HANDLE> out;
    for (DWORD id : ids)
        if (HANDLE h = OpenThread(SYNCHRONIZE, FALSE, id)) out.push_back(h);
    return out;
}

// LoadLibraryA or W, by the name's kind: the render loaders name files by their wide names.
inline HMODULE LoadLibraryNamed(const char* path) {
    return LoadLibraryA(path);
}
inline HMODULE LoadLibraryNamed(const wchar_t* path) {
    return LoadLibraryW(path);
}

// Loads `path` with the loader lock held until the threads its load entries made are known
// (added to `made`): a thread starts under the loader lock, so none of them has run yet, nor
// made threads of its own. Those the plug-in's worker makes later (the capture's writer, the
// key thread) stay for the game's life; a host that looked a moment late, on a busy machine,
// found them too and waited for them in vain. With `opened`, each is opened for waiting.
template <class Char>
inline HMODULE LoadTakingWorkers(const Char* path, std::vector<DWORD>* made,
                                 std::vector<HANDLE>* opened = nullptr) {
    using LockFn = LONG(NTAPI*)(ULONG flags, ULONG * state, ULONG_PTR * cookie);
    using UnlockFn = LONG(NTAPI*)(ULONG flags, ULONG_PTR cookie);
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    auto lock = reinterpret_cast<LockFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrLockLoaderLock")));
    auto unlock = reinterpret_cast<UnlockFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrUnlockLoaderLock")));
    const std::vector<DWORD> before = ThreadIds();
    ULONG_PTR cookie = 0;
    const bool locked = lock && unlock && lock(0, nullptr, &cookie) == 0;
    HMODULE module = LoadLibraryNamed(path);
    const DWORD error = GetLastError();
    for (DWORD id : NewThreadIds(before)) {
        made->push_back(id);
        // Opened while none can have ended, so no other thread can have taken its id.
        if (opened)
            if (HANDLE h = OpenThread(SYNCHRONIZE, FALSE, id)) opened->push_back(h);
    }
    if (locked) unlock(0, cookie);
    SetLastError(error);
    return module;
}
