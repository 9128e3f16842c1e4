// Finding the process's other threads, by handle where the system walks threads so, else over
// snapshots of the thread list.
#include <winternl.h>

#include "hookkit/freeze_parts_win.h"
#include "hookkit/freeze_win.h"

namespace freeze {

Seen g_seen[kMaxThreads];
size_t g_seenCount;

namespace {

// 32-bit layouts of what SystemProcessInformation returns: thread records follow each
// process record.
static_assert(sizeof(SYSTEM_PROCESS_INFORMATION) == 184, "x86 layout");
static_assert(sizeof(SYSTEM_THREAD_INFORMATION) == 64, "x86 layout");

struct ThreadBasics {  // what ThreadBasicInformation returns
    NTSTATUS exitStatus;
    void* teb;
    CLIENT_ID clientId;
    ULONG_PTR affinity;
    LONG priority, basePriority;
};

using QueryFn = NTSTATUS(NTAPI*)(SYSTEM_INFORMATION_CLASS, PVOID, ULONG, PULONG);
using NextThreadFn = NTSTATUS(NTAPI*)(HANDLE, HANDLE, ACCESS_MASK, ULONG, ULONG, PHANDLE);
using ThreadInfoFn = NTSTATUS(NTAPI*)(HANDLE, THREADINFOCLASS, PVOID, ULONG, PULONG);
constexpr NTSTATUS kLengthMismatch = static_cast<NTSTATUS>(0xC0000004);
constexpr NTSTATUS kNoMoreEntries = static_cast<NTSTATUS>(0x8000001A);
constexpr NTSTATUS kAccessDenied = static_cast<NTSTATUS>(0xC0000022);
constexpr DWORD kAccess = THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT |
                          THREAD_QUERY_INFORMATION | SYNCHRONIZE;

QueryFn g_query;
NextThreadFn g_nextThread;
bool g_bySnapshots;
DWORD g_unopenable;
ThreadInfoFn g_threadInfo;
void* g_buffer;
ULONG g_bufferSize;
// The walk by handle goes on from the last thread it met: threads start at the end of the list.
HANDLE g_anchor;
bool g_anchorOwned;  // a handle of our own, not one of g_seen's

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

bool Skipped(DWORD id) {
    if (id == GetCurrentThreadId() || id == HelperId()) return true;
    for (size_t i = 0; i < g_seenCount; ++i)
        if (g_seen[i].id == id) return true;
    return false;
}

bool Keep(DWORD id, HANDLE handle) {
    if (g_seenCount == kMaxThreads) return false;
    g_seen[g_seenCount] = {id, handle, 0, 0, 0};
    // The helper may read the list while it breaks a hold.
    __atomic_store_n(&g_seenCount, g_seenCount + 1, __ATOMIC_RELEASE);
    return true;
}

void DropAnchor() {
    if (g_anchor && g_anchorOwned) CloseHandle(g_anchor);
    g_anchor = nullptr;
    g_anchorOwned = false;
}

// Walks by handle from `from` (null: the start), keeping each thread not met before; each
// thread is open while the walk passes it, so none can be mistaken for another. The last
// thread met becomes the anchor of the next look. A thread the walk may not open stops it.
Found WalkByHandle(HANDLE from, bool* fresh) {
    HANDLE at = from;
    bool atKept = true;  // `from` belongs to the caller
    for (;;) {
        HANDLE next = nullptr;
        const NTSTATUS s = g_nextThread(GetCurrentProcess(), at, kAccess, 0, 0, &next);
        if (s == kNoMoreEntries) {
            if (at != from) {
                DropAnchor();
                g_anchor = at;
                g_anchorOwned = !atKept;
            }
            return Found::Listed;
        }
        if (at != from && !atKept) CloseHandle(at);
        if (s < 0) return s == kAccessDenied ? Found::Unopened : Found::NoList;
        at = next;
        atKept = false;
        ThreadBasics b;
        if (g_threadInfo(next, ThreadBasicInformation, &b, sizeof b, nullptr) < 0) {
            CloseHandle(next);
            return Found::NoList;
        }
        const DWORD id = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(b.clientId.UniqueThread));
        if (id == g_unopenable) {  // as the walk would meet it
            CloseHandle(next);
            return Found::Unopened;
        }
        if (Skipped(id)) continue;
        if (!Keep(id, next)) {
            CloseHandle(next);
            return Found::NoList;
        }
        atKept = true;
        *fresh = true;
    }
}

// One walk over a snapshot of the thread list, where systems have no walk by handle.
Found WalkSnapshot(bool* fresh) {
    if (!TakeThreadList()) return Found::NoList;
    const HANDLE self = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(GetCurrentProcessId()));
    auto* p = static_cast<const BYTE*>(g_buffer);
    for (;;) {
        auto* proc = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(p);
        if (proc->UniqueProcessId == self) {
            auto* threads = reinterpret_cast<const SYSTEM_THREAD_INFORMATION*>(proc + 1);
            for (ULONG t = 0; t < proc->NumberOfThreads; ++t) {
                const DWORD id = static_cast<DWORD>(
                    reinterpret_cast<ULONG_PTR>(threads[t].ClientId.UniqueThread));
                if (Skipped(id)) continue;
                const HANDLE h = id == g_unopenable ? nullptr : OpenThread(kAccess, FALSE, id);
                if (!h) {
                    // Gone already (no thread has that id now), and not remembered: a later
                    // thread may be given its id. Any other refusal is a thread that runs on.
                    if (id != g_unopenable && GetLastError() == ERROR_INVALID_PARAMETER) continue;
                    return Found::Unopened;
                }
                if (!Keep(id, h)) {
                    CloseHandle(h);
                    return Found::NoList;
                }
                *fresh = true;
            }
            return Found::Listed;
        }
        if (proc->NextEntryOffset == 0) return Found::Listed;
        p += proc->NextEntryOffset;
    }
}

}  // namespace

bool PrepareThreadList() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (!ntdll) return false;
    if (!g_query)
        g_query = reinterpret_cast<QueryFn>(
            reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQuerySystemInformation")));
    if (!g_nextThread) {
        g_nextThread = reinterpret_cast<NextThreadFn>(
            reinterpret_cast<void*>(GetProcAddress(ntdll, "NtGetNextThread")));
        g_threadInfo = reinterpret_cast<ThreadInfoFn>(
            reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryInformationThread")));
        if (!g_threadInfo) g_nextThread = nullptr;
    }
    if (!g_query && !g_nextThread) return false;
    // Needed by the snapshot walk only, but kept either way: a process too short of memory
    // for it is one where the kit should not start.
    return g_buffer || Allocate(0x40000);
}

bool CanWalkThreads(bool byHandle) {
    return byHandle ? g_nextThread != nullptr : g_query && g_buffer;
}

bool WalkByHandles() {
    return g_nextThread && !g_bySnapshots;
}

Found ListThreads(bool byHandle, bool* fresh) {
    DropAnchor();
    return byHandle ? WalkByHandle(nullptr, fresh) : WalkSnapshot(fresh);
}

// From the anchor on, or over the whole list when the anchor may have ended: a thread gone
// from the list has no place to go on from. The anchor is a thread now held (or ourselves, or
// the helper), so it is still in the list; one that was not read may have ended.
Found LookForNewThreads(bool byHandle, bool* fresh) {
    if (!byHandle) return WalkSnapshot(fresh);
    bool anchorAlive = true;
    for (size_t i = 0; i < g_seenCount; ++i)
        if (g_seen[i].handle == g_anchor) anchorAlive = g_seen[i].eip != 0;
    if (anchorAlive && g_anchor) {
        const Found f = WalkByHandle(g_anchor, fresh);
        if (f != Found::NoList) return f;
    }
    return WalkByHandle(nullptr, fresh);
}

void ForgetThreads(HANDLE inUse) {
    for (size_t i = 0; i < g_seenCount; ++i)
        if (g_seen[i].handle != inUse) CloseHandle(g_seen[i].handle);
    DropAnchor();
    __atomic_store_n(&g_seenCount, 0, __ATOMIC_RELEASE);
}

}  // namespace freeze

void FreezeBySnapshots(bool on) {
    freeze::g_bySnapshots = on;
}

void FailOpeningThread(DWORD id) {
    freeze::g_unopenable = id;
}
