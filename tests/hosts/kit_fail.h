// --kit-fail: the process's address space is full when the plug-in's worker initialises its
// hooking kit, as in a game that has run out of memory. The loader lock, held across the load,
// keeps the new worker from starting until every free region is reserved; the reservations are
// given back once the worker has finished.
#pragma once

#include <windows.h>

#include <cstdint>

struct KitFail {
    ULONG_PTR cookie;
    bool locked;
    unsigned long reservedBytes;
    int regions;
    void* region[8192];
};

using LdrLockFn = LONG(NTAPI*)(ULONG flags, ULONG* state, ULONG_PTR* cookie);
using LdrUnlockFn = LONG(NTAPI*)(ULONG flags, ULONG_PTR cookie);

inline DWORD WINAPI KitFailNothing(void*) {
    return 0;
}

inline void KitFailBegin(KitFail* k) {
    // A thread that has come and gone first: the system's side of thread exit loads what it
    // needs then, not while the address space is full.
    HANDLE t = CreateThread(nullptr, 0, KitFailNothing, nullptr, 0, nullptr);
    if (t) {
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
    }
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    auto lock = reinterpret_cast<LdrLockFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrLockLoaderLock")));
    k->locked = lock && lock(0, nullptr, &k->cookie) == 0;
}

// Reserves every free 64 KB-aligned range, then lets the worker go.
inline void KitFailRelease(KitFail* k) {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    auto lo = reinterpret_cast<uintptr_t>(si.lpMinimumApplicationAddress);
    auto hi = reinterpret_cast<uintptr_t>(si.lpMaximumApplicationAddress);
    const uintptr_t gran = si.dwAllocationGranularity;
    for (int pass = 0; pass < 2; ++pass) {
        for (uintptr_t p = lo; p < hi && k->regions < 8192;) {
            MEMORY_BASIC_INFORMATION mbi;
            if (!VirtualQuery(reinterpret_cast<void*>(p), &mbi, sizeof mbi)) break;
            uintptr_t rb = reinterpret_cast<uintptr_t>(mbi.BaseAddress);
            uintptr_t re = rb + mbi.RegionSize;
            if (mbi.State == MEM_FREE) {
                uintptr_t a = (rb + gran - 1) & ~(gran - 1);
                if (a < re) {
                    void* r = VirtualAlloc(reinterpret_cast<void*>(a), re - a, MEM_RESERVE,
                                           PAGE_NOACCESS);
                    if (r) {
                        k->region[k->regions++] = r;
                        k->reservedBytes += static_cast<unsigned long>(re - a);
                    }
                }
            }
            if (re <= p) break;
            p = re;
        }
    }
    // Anything the system would still hand out goes too.
    for (SIZE_T size = 1u << 30; size >= gran && k->regions < 8192;) {
        void* r = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
        if (r) {
            k->region[k->regions++] = r;
            k->reservedBytes += static_cast<unsigned long>(size);
        } else {
            size /= 2;
        }
    }
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    auto unlock = reinterpret_cast<LdrUnlockFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrUnlockLoaderLock")));
    if (k->locked && unlock) unlock(0, k->cookie);
    k->locked = false;
}

inline void KitFailEnd(KitFail* k) {
    for (int i = 0; i < k->regions; ++i) VirtualFree(k->region[i], 0, MEM_RELEASE);
    k->regions = 0;
}
