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
constexpr int kMaxLooks = 64;
constexpr DWORD kAccess = THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT |
                          THREAD_QUERY_INFORMATION | SYNCHRONIZE;
// A held thread's registers come back well under a millisecond after its suspension; the limit
// allows for a loaded machine without holding a game's threads for long.
constexpr double kReadLimitMs = 100;
constexpr DWORD kStartLimitMs = 2000;  // the helper's start waits for the loader lock
constexpr DWORD kLateLimitMs = 1000;   // a stuck read, once its thread runs again

// Every thread met is kept open, which pins its id: a new thread can reuse an id only once
// the old thread's last handle is closed, so "seen" always means this very thread.
struct Seen {
    DWORD id;
    HANDLE handle;
    bool suspended;
    uint32_t eip;  // 0 for a thread that has ended
    LONG job;      // the helper's read of it
};

QueryFn g_query;
NextThreadFn g_nextThread;
bool g_bySnapshots;
ThreadInfoFn g_threadInfo;
void* g_buffer;
ULONG g_bufferSize;
Seen g_seen[kMaxThreads];
size_t g_seenCount;
// The walk by handle goes on from the last thread it met: threads start at the end of the list.
HANDLE g_anchor;
bool g_anchorOwned;  // a handle of our own, not one of g_seen's

// --- the helper -------------------------------------------------------------------------------

enum JobOp : LONG { kRead, kMove };

struct Job {
    HANDLE target;
    LONG op;
    uint32_t eip;  // read: where it stopped; move: where it goes
    LONG ok;
};

// Jobs of one freeze: the freezing thread fills a job, then raises `posted`; the helper does
// the jobs in order and raises `done` after each.
struct Helper {
    HANDLE thread;
    HANDLE wake;  // auto-reset: a freeze begins, or quit
    DWORD id;
    LONG armed;     // a freeze runs: spin for jobs
    LONG spinning;  // the helper is in its spin loop
    LONG quit;
    LONG posted, done;
    Job jobs[2 * kMaxThreads];
    bool lost;  // stuck in a call when given up: its slot is never used again
};

// A few slots, so that a helper given up cannot answer into its successor's.
constexpr size_t kHelpers = 4;
Helper g_helpers[kHelpers];
Helper* g_helper;

LONG Load(const LONG& v) {
    return __atomic_load_n(&v, __ATOMIC_ACQUIRE);
}
void Store(LONG& v, LONG x) {
    __atomic_store_n(&v, x, __ATOMIC_RELEASE);
}

// A spin that leaves the core to another thread now and then: on a machine with few cores the
// threads being suspended need one to stop on.
void Pause(unsigned* spins) {
    if (++*spins % 64 == 0)
        SwitchToThread();
    else
        YieldProcessor();
}

void RunJob(Job& j) {
    CONTEXT c;
    c.ContextFlags = CONTEXT_CONTROL;
    BOOL ok = GetThreadContext(j.target, &c);
    if (ok && j.op == kMove) {
        c.Eip = j.eip;
        ok = SetThreadContext(j.target, &c);
    } else if (ok) {
        j.eip = static_cast<uint32_t>(c.Eip);
    }
    j.ok = ok;
}

DWORD WINAPI HelperMain(void* arg) {
    Helper& h = *static_cast<Helper*>(arg);
    Store(h.spinning, 0);
    for (;;) {
        WaitForSingleObject(h.wake, INFINITE);
        if (Load(h.quit)) return 0;
        Store(h.spinning, 1);
        unsigned spins = 0;
        LONG next = 0;
        for (;;) {
            if (next < Load(h.posted)) {
                // Once the freeze is over its reads would only be of running threads.
                if (Load(h.armed)) RunJob(h.jobs[next]);
                Store(h.done, ++next);
                continue;
            }
            if (!Load(h.armed)) break;
            Pause(&spins);
        }
        Store(h.spinning, 0);
    }
}

LONGLONG Ticks() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart;
}
double g_ticksPerMs;
LONGLONG g_readDeadline, g_suspendedAt;

bool EndsBy(HANDLE thread, LONGLONG deadline) {
    const double left = static_cast<double>(deadline - Ticks()) / g_ticksPerMs;
    return WaitForSingleObject(thread, left > 0 ? static_cast<DWORD>(left) : 0) == WAIT_OBJECT_0;
}

// Hands the helper a job; false when a freeze has given it too many.
bool Post(HANDLE target, JobOp op, uint32_t eip, LONG* index) {
    const LONG n = g_helper->posted;
    if (n == static_cast<LONG>(sizeof g_helper->jobs / sizeof g_helper->jobs[0])) return false;
    Job& j = g_helper->jobs[n];
    j.target = target;
    j.op = op;
    j.eip = eip;
    j.ok = FALSE;
    Store(g_helper->posted, n + 1);
    *index = n;
    return true;
}

// Until the helper has done job n; false when the freeze's time ran out first.
bool AwaitJob(LONG n) {
    unsigned spins = 0;
    while (Load(g_helper->done) <= n) {
        if (Ticks() > g_readDeadline) return false;
        Pause(&spins);
    }
    return g_helper->jobs[n].ok != FALSE;
}

bool HelperIdle(Helper& h) {
    return Load(h.done) >= Load(h.posted);
}

// Starts a freeze's spinning; false when the helper does not come in time.
bool Arm() {
    if (!g_helper) return false;
    Helper& h = *g_helper;
    if (Load(h.spinning) || !HelperIdle(h)) return false;
    Store(h.posted, 0);
    Store(h.done, 0);
    Store(h.armed, 1);
    SetEvent(h.wake);
    const LONGLONG deadline = Ticks() + static_cast<LONGLONG>(g_ticksPerMs * kStartLimitMs);
    unsigned spins = 0;
    while (!Load(h.spinning)) {
        if (Ticks() > deadline) return false;
        Pause(&spins);
    }
    return true;
}

// --- finding threads --------------------------------------------------------------------------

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

bool Keep(DWORD id, HANDLE handle) {
    if (g_seenCount == kMaxThreads) return false;
    g_seen[g_seenCount++] = {id, handle, false, 0, 0};
    return true;
}

void DropAnchor() {
    if (g_anchor && g_anchorOwned) CloseHandle(g_anchor);
    g_anchor = nullptr;
    g_anchorOwned = false;
}

// Walks by handle from `from` (null: the start), keeping each thread not met before; each
// thread is open while the walk passes it, so none can be mistaken for another. The last
// thread met becomes the anchor of the next look.
bool WalkByHandle(HANDLE from, bool* fresh) {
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
            return true;
        }
        if (at != from && !atKept) CloseHandle(at);
        if (s < 0) return false;
        at = next;
        atKept = false;
        ThreadBasics b;
        if (g_threadInfo(next, ThreadBasicInformation, &b, sizeof b, nullptr) < 0) {
            CloseHandle(next);
            return false;
        }
        const DWORD id = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(b.clientId.UniqueThread));
        if (Skipped(id)) continue;
        if (!Keep(id, next)) {
            CloseHandle(next);
            return false;
        }
        atKept = true;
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
                if (!Keep(id, h)) {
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

// Threads not met before, from the anchor on (or the whole list when the anchor may have
// ended: a thread gone from the list has no place to go on from).
bool LookForNewThreads(bool byHandle, bool anchorAlive, bool* fresh) {
    if (!byHandle) return WalkSnapshot(fresh);
    if (anchorAlive && g_anchor && WalkByHandle(g_anchor, fresh)) return true;
    return WalkByHandle(nullptr, fresh);
}

// Suspends kept threads from `from` on and reads where each stopped. The helper reads one
// while the next is being suspended.
bool HoldFrom(size_t from) {
    for (size_t i = from; i < g_seenCount; ++i) {
        Seen& s = g_seen[i];
        // A failed suspension is never undone: resuming a thread we did not suspend would undo
        // someone else's.
        s.suspended = SuspendThread(s.handle) != static_cast<DWORD>(-1);
        if (s.suspended && !Post(s.handle, kRead, 0, &s.job)) return false;
    }
    g_suspendedAt = Ticks();
    bool held = true;
    for (size_t i = from; i < g_seenCount && held; ++i) {
        Seen& s = g_seen[i];
        // A thread is held when its read came back, or when it has ended.
        if (s.suspended && AwaitJob(s.job)) {
            s.eip = g_helper->jobs[s.job].eip;
            continue;
        }
        // Not suspended, or its read failed rather than ran out of time: a thread that is
        // ending, given the rest of the time to be gone.
        const bool answered = !s.suspended || Load(g_helper->done) > s.job;
        held = answered && EndsBy(s.handle, g_readDeadline);
    }
    return held;
}

FreezeTimes g_times;
LONGLONG g_holdStart, g_heldAt;
void (*g_probe)();

FreezeResult Miss(const char* why) {
    g_times.missed = why;
    return FreezeResult::Missed;
}

double Us(LONGLONG from, LONGLONG to) {
    return static_cast<double>(to - from) * 1000.0 / g_ticksPerMs;
}

}  // namespace

bool PrepareFreezer() {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    g_ticksPerMs = static_cast<double>(f.QuadPart) / 1000.0;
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

// Under Wine the first register read of a suspended thread has the server set up that thread's
// debug registers through ptrace, and the kernel's first hardware-breakpoint set-up can stall
// the server (and so every thread's system calls) for tens of milliseconds. One read of our
// own helper, alone and before any hold, pays for that while the game's threads run.
void WarmUpContextReads(HANDLE helper) {
    if (SuspendThread(helper) == static_cast<DWORD>(-1)) return;
    CONTEXT c{};
    c.ContextFlags = CONTEXT_CONTROL;
    GetThreadContext(helper, &c);
    ResumeThread(helper);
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
    if (!h->wake) h->wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!h->wake) return false;
    ResetEvent(h->wake);
    Store(h->quit, 0);
    Store(h->armed, 0);
    Store(h->posted, 0);
    Store(h->done, 0);
    Store(h->spinning, 1);  // until it runs
    h->thread =
        CreateThread(nullptr, 0x10000, HelperMain, h, STACK_SIZE_PARAM_IS_A_RESERVATION, &h->id);
    if (!h->thread) return false;
    const LONGLONG deadline = Ticks() + static_cast<LONGLONG>(g_ticksPerMs * kStartLimitMs);
    while (Load(h->spinning)) {
        if (Ticks() > deadline) {
            // It quits as soon as it runs.
            h->lost = true;
            Store(h->quit, 1);
            SetEvent(h->wake);
            CloseHandle(h->thread);
            h->thread = nullptr;
            return false;
        }
        Sleep(0);
    }
    WarmUpContextReads(h->thread);
    g_helper = h;
    return true;
}

void StopContextHelper() {
    Helper* h = g_helper;
    if (!h) return;
    g_helper = nullptr;
    DropAnchor();
    Store(h->quit, 1);
    SetEvent(h->wake);
    if (WaitForSingleObject(h->thread, kLateLimitMs) != WAIT_OBJECT_0) h->lost = true;
    CloseHandle(h->thread);
    h->thread = nullptr;
}

FreezeResult FreezeOtherThreads() {
    g_times = FreezeTimes{};
    g_holdStart = g_heldAt = 0;
    if (!g_helper) return FreezeResult::Failed;
    const bool byHandle = g_nextThread && !g_bySnapshots;
    if (!byHandle && (!g_query || !g_buffer)) return FreezeResult::Failed;
    const LONGLONG t0 = Ticks();
    if (!Arm()) return Miss("the helper did not come");
    bool fresh = false;
    DropAnchor();
    if (!(byHandle ? WalkByHandle(nullptr, &fresh) : WalkSnapshot(&fresh)))
        return Miss("no thread list");

    // The hold: from here to ThawThreads nothing may take a heap or loader lock.
    const LONGLONG t1 = Ticks();
    g_holdStart = t1;
    g_readDeadline = t1 + static_cast<LONGLONG>(g_ticksPerMs * kReadLimitMs);
    const bool held = HoldFrom(0);
    const LONGLONG t3 = Ticks();
    g_times.list = Us(t0, t1);
    g_times.suspend = Us(t1, g_suspendedAt);  // the helper reads alongside
    g_times.read = Us(g_suspendedAt, t3);
    if (!held) return Miss("a thread not suspended or read");
    if (g_probe) g_probe();

    // A thread that was not yet stopped when suspended may have started another: only once
    // every suspension is known to be in force can a look that finds nothing new end this.
    const size_t listed = g_seenCount;
    bool settled = false;
    for (int look = 0; look < kMaxLooks && !settled; ++look) {
        // The anchor is a thread now held (or ourselves, or the helper), so it is still in the
        // list; one that was not read may have ended.
        bool anchorAlive = true;
        for (size_t i = 0; i < g_seenCount; ++i)
            if (g_seen[i].handle == g_anchor) anchorAlive = g_seen[i].eip != 0;
        const size_t before = g_seenCount;
        fresh = false;
        if (!LookForNewThreads(byHandle, anchorAlive, &fresh)) return Miss("no thread list");
        settled = !fresh;
        if (fresh && !HoldFrom(before)) return Miss("a late thread not suspended or read");
    }
    g_times.late = static_cast<unsigned>(g_seenCount - listed);
    g_times.threads = static_cast<unsigned>(g_seenCount);
    g_heldAt = Ticks();
    g_times.check = Us(t3, g_heldAt);
    // Still finding threads after many looks: only a thread that creates threads faster than
    // we suspend could cause this.
    return settled ? FreezeResult::Held : Miss("threads kept starting");
}

size_t FrozenCount() {
    return g_seenCount;
}
uint32_t FrozenEip(size_t i) {
    return g_seen[i].eip;
}

bool MoveFrozenThread(size_t i, uint32_t eip) {
    if (!g_helper || !HelperIdle(*g_helper)) return false;
    LONG job;
    if (!Post(g_seen[i].handle, kMove, eip, &job)) return false;
    g_readDeadline = Ticks() + static_cast<LONGLONG>(g_ticksPerMs * kReadLimitMs);
    return AwaitJob(job);
}

void ThawThreads() {
    if (g_helper) Store(g_helper->armed, 0);
    const LONGLONG t0 = Ticks();
    for (size_t i = 0; i < g_seenCount; ++i)
        if (g_seen[i].suspended) ResumeThread(g_seen[i].handle);
    const LONGLONG t1 = Ticks();
    if (g_heldAt) g_times.work = Us(g_heldAt, t0);
    g_times.resume = Us(t0, t1);
    if (g_holdStart) g_times.hold = Us(g_holdStart, t1);
    HANDLE inUse = nullptr;
    if (g_helper) {
        Helper& h = *g_helper;
        const LONGLONG deadline = Ticks() + static_cast<LONGLONG>(g_ticksPerMs * kLateLimitMs);
        while ((!HelperIdle(h) || Load(h.spinning)) && Ticks() < deadline) Sleep(0);
        if (!HelperIdle(h) || Load(h.spinning)) {
            // Its handle stays open under the stuck call; the helper is given up.
            inUse = h.jobs[Load(h.done)].target;
            h.lost = true;
            Store(h.quit, 1);
            SetEvent(h.wake);
            CloseHandle(h.thread);
            h.thread = nullptr;
            g_helper = nullptr;
        }
    }
    for (size_t i = 0; i < g_seenCount; ++i)
        if (g_seen[i].handle != inUse) CloseHandle(g_seen[i].handle);
    DropAnchor();
    g_seenCount = 0;
}

const FreezeTimes& LastFreezeTimes() {
    return g_times;
}

void SetFreezeProbe(void (*probe)()) {
    g_probe = probe;
}
