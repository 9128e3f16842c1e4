#include "hookkit/freeze_win.h"

#include <winternl.h>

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
constexpr size_t kMaxThreads = 1024;
constexpr int kMaxPasses = 64;
constexpr DWORD kAccess = THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT |
                          THREAD_QUERY_INFORMATION | SYNCHRONIZE;
// A read of a held thread's registers takes well under a millisecond; these allow for a
// loaded machine without holding a game's threads for long.
constexpr DWORD kCallLimitMs = 100;
constexpr DWORD kStartLimitMs = 2000;  // the helper's start waits for the loader lock
constexpr DWORD kLateLimitMs = 1000;   // a stuck read, once its thread runs again

// Every thread met is kept open, which pins its id: a new thread can reuse an id only once
// the old thread's last handle is closed, so "seen" always means this very thread.
struct Seen {
    DWORD id;
    HANDLE handle;
    bool suspended;
    uint32_t eip;  // 0 for a thread that has ended
};

QueryFn g_query;
NextThreadFn g_nextThread;
bool g_bySnapshots;
ThreadInfoFn g_threadInfo;
void* g_buffer;
ULONG g_bufferSize;
Seen g_seen[kMaxThreads];
size_t g_seenCount;

enum HelperOp : LONG { kQuit, kRead, kWrite };

struct Helper {
    HANDLE thread;
    HANDLE request, done;  // auto-reset events
    DWORD id;
    LONG op;
    HANDLE target;
    CONTEXT context;
    BOOL ok;
    bool lost;  // stuck in a call when given up: its slot is never used again
};

// A few slots, so that a helper given up cannot answer into its successor's.
constexpr size_t kHelpers = 4;
Helper g_helpers[kHelpers];
Helper* g_helper;
bool g_helperBusy;  // a call went out and has not come back

DWORD WINAPI HelperMain(void* arg) {
    Helper& h = *static_cast<Helper*>(arg);
    SetEvent(h.done);
    for (;;) {
        WaitForSingleObject(h.request, INFINITE);
        if (h.op == kQuit) return 0;
        h.ok = h.op == kRead ? GetThreadContext(h.target, &h.context)
                             : SetThreadContext(h.target, &h.context);
        SetEvent(h.done);
    }
}

// The helper runs one call; false when it failed or did not come back in time.
bool HelperCall(HelperOp op, HANDLE target) {
    if (!g_helper || g_helperBusy) return false;
    g_helper->op = op;
    g_helper->target = target;
    if (op == kRead) g_helper->context.ContextFlags = CONTEXT_CONTROL;
    SetEvent(g_helper->request);
    if (WaitForSingleObject(g_helper->done, kCallLimitMs) == WAIT_OBJECT_0)
        return g_helper->ok != FALSE;
    g_helperBusy = true;
    return false;
}

bool Ended(HANDLE thread) {
    return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
}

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
    if (id == GetCurrentThreadId() || (g_helper && id == g_helper->id)) return true;
    for (size_t i = 0; i < g_seenCount; ++i)
        if (g_seen[i].id == id) return true;
    return false;
}

// Suspends and keeps a thread not met before.
bool Hold(DWORD id, HANDLE handle) {
    if (g_seenCount == kMaxThreads) return false;
    Seen& s = g_seen[g_seenCount++];
    s.id = id;
    s.handle = handle;
    // A failed suspension is never undone: resuming a thread we did not suspend would undo
    // someone else's.
    s.suspended = SuspendThread(handle) != static_cast<DWORD>(-1);
    s.eip = 0;
    return true;
}

// One walk by handle: each thread is open while the walk passes it, so none can be mistaken
// for another.
bool WalkByHandle(bool* fresh) {
    HANDLE at = nullptr;
    bool keep = false;
    for (;;) {
        HANDLE next = nullptr;
        const NTSTATUS s = g_nextThread(GetCurrentProcess(), at, kAccess, 0, 0, &next);
        if (at && !keep) CloseHandle(at);
        if (s == kNoMoreEntries) return true;
        if (s < 0) return false;
        at = next;
        keep = false;
        ThreadBasics b;
        if (g_threadInfo(next, ThreadBasicInformation, &b, sizeof b, nullptr) < 0) {
            CloseHandle(next);
            return false;
        }
        const DWORD id = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(b.clientId.UniqueThread));
        if (Skipped(id)) continue;
        if (!Hold(id, next)) {
            CloseHandle(next);
            return false;
        }
        keep = true;
        *fresh = true;
    }
}

// One walk over a snapshot of the thread list, where systems have no walk by handle.
bool WalkSnapshot(bool* fresh) {
    if (!TakeThreadList()) return false;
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
                // Gone already, and not remembered: a later thread may be given its id.
                const HANDLE h = OpenThread(kAccess, FALSE, id);
                if (!h) continue;
                if (!Hold(id, h)) {
                    CloseHandle(h);
                    return false;
                }
                *fresh = true;
            }
            return true;
        }
        if (proc->NextEntryOffset == 0) return true;
        p += proc->NextEntryOffset;
    }
}

}  // namespace

bool PrepareFreezer() {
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

void FreezeBySnapshots(bool on) {
    g_bySnapshots = on;
}

bool StartContextHelper() {
    if (g_helper) return true;
    Helper* h = nullptr;
    for (Helper& slot : g_helpers)
        if (!slot.lost) {
            h = &slot;
            break;
        }
    if (!h) return false;
    if (!h->request) h->request = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!h->done) h->done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!h->request || !h->done) return false;
    ResetEvent(h->request);
    ResetEvent(h->done);
    h->op = kQuit;
    h->thread =
        CreateThread(nullptr, 0x10000, HelperMain, h, STACK_SIZE_PARAM_IS_A_RESERVATION, &h->id);
    if (!h->thread) return false;
    if (WaitForSingleObject(h->done, kStartLimitMs) != WAIT_OBJECT_0) {
        // It quits as soon as it runs.
        h->lost = true;
        SetEvent(h->request);
        CloseHandle(h->thread);
        h->thread = nullptr;
        return false;
    }
    g_helper = h;
    g_helperBusy = false;
    return true;
}

void StopContextHelper() {
    Helper* h = g_helper;
    if (!h) return;
    g_helper = nullptr;
    h->op = kQuit;
    SetEvent(h->request);
    if (g_helperBusy || WaitForSingleObject(h->thread, kLateLimitMs) != WAIT_OBJECT_0)
        h->lost = true;
    CloseHandle(h->thread);
    h->thread = nullptr;
}

FreezeResult FreezeOtherThreads() {
    if (!g_helper) return FreezeResult::Failed;
    const bool byHandle = g_nextThread && !g_bySnapshots;
    if (!byHandle && (!g_query || !g_buffer)) return FreezeResult::Failed;
    bool settled = false;
    for (int pass = 0; pass < kMaxPasses && !settled; ++pass) {
        bool fresh = false;
        if (!(byHandle ? WalkByHandle(&fresh) : WalkSnapshot(&fresh))) return FreezeResult::Missed;
        settled = !fresh;
    }
    // Still finding threads after many passes: only a thread that creates threads faster than
    // we suspend could cause this.
    if (!settled) return FreezeResult::Missed;
    // Reading the registers also waits until a suspension is in force. A thread is held when
    // that read came back, or when it has ended.
    for (size_t i = 0; i < g_seenCount; ++i) {
        Seen& s = g_seen[i];
        if (s.suspended && HelperCall(kRead, s.handle)) {
            s.eip = static_cast<uint32_t>(g_helper->context.Eip);
            continue;
        }
        if (g_helperBusy || !Ended(s.handle)) return FreezeResult::Missed;
    }
    return FreezeResult::Held;
}

size_t FrozenCount() {
    return g_seenCount;
}
uint32_t FrozenEip(size_t i) {
    return g_seen[i].eip;
}

bool MoveFrozenThread(size_t i, uint32_t eip) {
    if (!HelperCall(kRead, g_seen[i].handle)) return false;
    g_helper->context.Eip = eip;
    return HelperCall(kWrite, g_seen[i].handle);
}

void ThawThreads() {
    for (size_t i = 0; i < g_seenCount; ++i)
        if (g_seen[i].suspended) ResumeThread(g_seen[i].handle);
    HANDLE inUse = nullptr;
    if (g_helperBusy) {
        if (WaitForSingleObject(g_helper->done, kLateLimitMs) == WAIT_OBJECT_0) {
            g_helperBusy = false;
        } else {
            // Its handle stays open under the stuck call; the helper is given up.
            inUse = g_helper->target;
            g_helper->lost = true;
            g_helper->op = kQuit;
            SetEvent(g_helper->request);
            CloseHandle(g_helper->thread);
            g_helper->thread = nullptr;
            g_helper = nullptr;
        }
    }
    for (size_t i = 0; i < g_seenCount; ++i)
        if (g_seen[i].handle != inUse) CloseHandle(g_seen[i].handle);
    g_seenCount = 0;
}
