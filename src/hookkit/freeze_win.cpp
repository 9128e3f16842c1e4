#include "hookkit/freeze_win.h"

#include <winternl.h>

namespace {

// 32-bit layouts of what SystemProcessInformation returns: thread records follow each
// process record.
static_assert(sizeof(SYSTEM_PROCESS_INFORMATION) == 184, "x86 layout");
static_assert(sizeof(SYSTEM_THREAD_INFORMATION) == 64, "x86 layout");

using QueryFn = NTSTATUS(NTAPI*)(SYSTEM_INFORMATION_CLASS, PVOID, ULONG, PULONG);
constexpr NTSTATUS kLengthMismatch = static_cast<NTSTATUS>(0xC0000004);
constexpr size_t kMaxThreads = 1024;
constexpr int kMaxPasses = 64;
constexpr DWORD kAccess =
    THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT | THREAD_QUERY_INFORMATION;

struct Seen {
    DWORD id;
    HANDLE handle;  // null when it could not be opened or suspended
};

QueryFn g_query;
void* g_buffer;
ULONG g_bufferSize;
Seen g_seen[kMaxThreads];
size_t g_seenCount;
HANDLE g_frozen[kMaxThreads];
size_t g_frozenCount;

// Reallocation goes straight to the memory manager (a system call), never to a heap.
bool Allocate(ULONG size) {
    if (g_buffer) VirtualFree(g_buffer, 0, MEM_RELEASE);
    g_buffer = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    g_bufferSize = g_buffer ? size : 0;
    return g_buffer != nullptr;
}

bool TakeThreadList() {
    for (int attempt = 0; attempt < 8; ++attempt) {
        ULONG needed = 0;
        const NTSTATUS s = g_query(SystemProcessInformation, g_buffer, g_bufferSize, &needed);
        if (s >= 0) return true;
        if (s != kLengthMismatch) return false;
        if (!Allocate(needed + 0x10000 > g_bufferSize * 2 ? needed + 0x10000 : g_bufferSize * 2))
            return false;
    }
    return false;
}

bool AlreadySeen(DWORD id) {
    for (size_t i = 0; i < g_seenCount; ++i)
        if (g_seen[i].id == id) return true;
    return false;
}

// One pass: suspends the threads of this process not seen before. Sets *fresh when it found any.
bool SuspendNewThreads(bool* fresh) {
    *fresh = false;
    if (!TakeThreadList()) return false;
    const HANDLE self = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(GetCurrentProcessId()));
    const DWORD me = GetCurrentThreadId();
    auto* p = static_cast<const BYTE*>(g_buffer);
    for (;;) {
        auto* proc = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(p);
        if (proc->UniqueProcessId == self) {
            auto* threads = reinterpret_cast<const SYSTEM_THREAD_INFORMATION*>(proc + 1);
            for (ULONG t = 0; t < proc->NumberOfThreads; ++t) {
                const DWORD id = static_cast<DWORD>(
                    reinterpret_cast<ULONG_PTR>(threads[t].ClientId.UniqueThread));
                if (id == me || AlreadySeen(id)) continue;
                if (g_seenCount == kMaxThreads) return false;
                *fresh = true;
                Seen& s = g_seen[g_seenCount++];
                s.id = id;
                s.handle = OpenThread(kAccess, FALSE, id);
                if (!s.handle) continue;  // gone already
                if (SuspendThread(s.handle) == static_cast<DWORD>(-1)) {
                    // Never resumed: resuming a thread we did not suspend would undo someone
                    // else's.
                    CloseHandle(s.handle);
                    s.handle = nullptr;
                    continue;
                }
                g_frozen[g_frozenCount++] = s.handle;
            }
            return true;
        }
        if (proc->NextEntryOffset == 0) return true;
        p += proc->NextEntryOffset;
    }
}

}  // namespace

bool PrepareFreezer() {
    if (!g_query) {
        const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
        if (ntdll)
            g_query = reinterpret_cast<QueryFn>(
                reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQuerySystemInformation")));
        if (!g_query) return false;
    }
    return g_buffer || Allocate(0x40000);
}

bool FreezeOtherThreads() {
    if (!g_query || !g_buffer) return false;
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        bool fresh = false;
        if (!SuspendNewThreads(&fresh)) return false;
        if (!fresh) return true;
    }
    // Still finding threads after many passes: every one seen is held, so only a thread that
    // creates threads faster than we suspend could cause this. Treat it as a failure.
    return false;
}

size_t FrozenCount() {
    return g_frozenCount;
}
HANDLE FrozenThread(size_t i) {
    return g_frozen[i];
}

void ThawThreads() {
    for (size_t i = 0; i < g_frozenCount; ++i) ResumeThread(g_frozen[i]);
    for (size_t i = 0; i < g_seenCount; ++i)
        if (g_seen[i].handle) CloseHandle(g_seen[i].handle);
    g_frozenCount = 0;
    g_seenCount = 0;
}
