// The hold: suspending every other thread, reading where each stopped, resuming them.
#include "hookkit/freeze_win.h"

#include "hookkit/freeze_parts_win.h"

namespace freeze {

double g_ticksPerMs;

namespace {

constexpr int kMaxLooks = 64;
// A held thread's registers come back well under a millisecond after its suspension; the limit
// allows for a loaded machine without holding a game's threads for long.
constexpr double kReadLimitMs = 100;
// Another copy of the kit's hold takes milliseconds; this allows for one stuck on a read.
constexpr DWORD kLockLimitMs = 1500;

enum Phase : LONG {
    kIdle,
    kHolding,  // suspending and reading: the helper may break the hold
    kWorking,  // every thread held: the caller writes, and nothing breaks the hold now
    kBroken,   // the helper resumed our threads: this try has missed
};
LONG g_phase;
LONG g_beat;  // raised by the holder as it goes; the helper watches it
LONG g_broken;
// Two copies of the kit in one process (two mods) must not hold at once: each would suspend the
// other's holder. One mutex per process, named after it, is shared by every copy.
HANDLE g_holdLock;
bool g_locked;
const char kBrokenWhy[] = "our hold was broken: this thread was suspended by another meanwhile";

FreezeTimes g_times;
LONGLONG g_holdStart, g_heldAt, g_readDeadline, g_suspendedAt;
void (*g_probe)();
void (*g_suspendProbe)(DWORD);

void Beat() {
    __atomic_store_n(&g_beat, g_beat + 1, __ATOMIC_RELEASE);
}

bool Broken() {
    return Load(g_phase) == kBroken;
}

bool EndsBy(HANDLE thread, LONGLONG deadline) {
    const double left = static_cast<double>(deadline - Ticks()) / g_ticksPerMs;
    return WaitForSingleObject(thread, left > 0 ? static_cast<DWORD>(left) : 0) == WAIT_OBJECT_0;
}

// Suspends kept threads from `from` on and reads where each stopped. The helper reads one
// while the next is being suspended.
bool HoldFrom(size_t from) {
    for (size_t i = from; i < g_seenCount; ++i) {
        if (Broken()) return false;
        Seen& s = g_seen[i];
        // A failed suspension is never undone: resuming a thread we did not suspend would undo
        // someone else's.
        Store(s.suspended, kInFlight);
        const bool suspended = SuspendThread(s.handle) != static_cast<DWORD>(-1);
        if (g_suspendProbe) g_suspendProbe(s.id);
        LONG mark = kInFlight;
        // Taken over by the helper meanwhile: it has resumed this one already.
        if (!__atomic_compare_exchange_n(&s.suspended, &mark, suspended ? kOurs : kNotOurs, false,
                                         __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            return false;
        Beat();
        if (suspended && !PostJob(s.handle, kRead, 0, &s.job)) return false;
    }
    g_suspendedAt = Ticks();
    bool held = true;
    for (size_t i = from; i < g_seenCount && held; ++i) {
        if (Broken()) return false;
        Beat();
        Seen& s = g_seen[i];
        // A thread is held when its read came back, or when it has ended.
        if (Load(s.suspended) == kOurs && AwaitJob(s.job, g_readDeadline)) {
            s.eip = JobEip(s.job);
            continue;
        }
        // Not suspended, or its read failed rather than ran out of time: a thread that is
        // ending, given the rest of the time to be gone.
        const bool answered = Load(s.suspended) != kOurs || JobAnswered(s.job);
        held = answered && EndsBy(s.handle, g_readDeadline);
    }
    return held && !Broken();
}

FreezeResult Miss(const char* why) {
    g_times.missed = Broken() ? kBrokenWhy : why;
    return FreezeResult::Missed;
}

const char* WhyNot(Found f) {
    return f == Found::Unopened ? "a thread that could not be opened" : "no thread list";
}

double Us(LONGLONG from, LONGLONG to) {
    return static_cast<double>(to - from) * 1000.0 / g_ticksPerMs;
}

bool TakeHoldLock() {
    const DWORD w = WaitForSingleObject(g_holdLock, kLockLimitMs);
    // Abandoned: a copy's holder ended while it held; nothing of its hold is left.
    g_locked = w == WAIT_OBJECT_0 || w == WAIT_ABANDONED;
    return g_locked;
}

// "Local\KRV.HookKit.Hold.<process id in hex>", built without a heap.
HANDLE OpenHoldLock() {
    char name[48] = "Local\\KRV.HookKit.Hold.";
    size_t n = sizeof "Local\\KRV.HookKit.Hold." - 1;
    const DWORD pid = GetCurrentProcessId();
    for (int shift = 28; shift >= 0; shift -= 4)
        name[n++] = "0123456789abcdef"[(pid >> shift) & 15];
    name[n] = 0;
    return CreateMutexA(nullptr, FALSE, name);
}

}  // namespace

LONG HolderBeat() {
    return Load(g_beat);
}

void NoteMiss(const char* why) {
    g_times = FreezeTimes{};
    g_times.missed = why;
}

namespace {

bool Take(LONG& mark, LONG from, LONG to) {
    return __atomic_compare_exchange_n(&mark, &from, to, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

// Suspended by anyone just now (suspended and resumed again to learn it).
bool SuspendedNow(HANDLE thread) {
    const DWORD before = SuspendThread(thread);
    if (before == static_cast<DWORD>(-1)) return false;
    ResumeThread(thread);
    return before > 0;
}

}  // namespace

// Only a holder suspended by someone else is given up on: one that is merely slow (a loaded
// machine, a system call that takes its time) goes on. Our holder is never suspended by us,
// nor by another copy of the kit, which waits for the hold lock.
void BreakHoldIfHolderStopped(HANDLE holder) {
    const LONG phase = Load(g_phase);
    if ((phase != kHolding && phase != kBroken) || !SuspendedNow(holder)) return;
    const size_t n = __atomic_load_n(&g_seenCount, __ATOMIC_ACQUIRE);
    if (phase == kHolding) {
        if (!Take(g_phase, kHolding, kBroken)) return;
        for (size_t i = 0; i < n; ++i)
            if (Take(g_seen[i].suspended, kOurs, kNotOurs)) ResumeThread(g_seen[i].handle);
        __atomic_add_fetch(&g_broken, 1, __ATOMIC_ACQ_REL);
        return;
    }
    // Still suspended well after the break: the other freezer is stuck on the thread our holder
    // was suspending when it was stopped. Under Wine a suspension lands as a system call
    // returns, so the holder was stopped after its call took effect (had it been stopped before
    // making it, the other would not be stuck on us and would have resumed it by now).
    for (size_t i = 0; i < n; ++i) {
        Seen& s = g_seen[i];
        if (Load(s.suspended) == kInFlight && SuspendedNow(s.handle) &&
            Take(s.suspended, kInFlight, kTakenOver))
            ResumeThread(s.handle);
    }
}

}  // namespace freeze

using namespace freeze;

bool PrepareFreezer() {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    g_ticksPerMs = static_cast<double>(f.QuadPart) / 1000.0;
    if (!g_holdLock) g_holdLock = OpenHoldLock();
    return g_holdLock && PrepareThreadList();
}

FreezeResult FreezeOtherThreads() {
    g_times = FreezeTimes{};
    g_holdStart = g_heldAt = 0;
    if (!HaveHelper()) return FreezeResult::Failed;
    const bool byHandle = WalkByHandles();
    if (!CanWalkThreads(byHandle)) return FreezeResult::Failed;
    if (!TakeHoldLock()) return Miss("another copy of the kit held the threads too long");
    const LONGLONG t0 = Ticks();
    if (!ArmHelper()) return Miss("the helper did not come");
    bool fresh = false;
    const Found listed = ListThreads(byHandle, &fresh);
    if (listed != Found::Listed) return Miss(WhyNot(listed));

    // The hold: from here to ThawThreads nothing may take a heap or loader lock.
    const LONGLONG t1 = Ticks();
    g_holdStart = t1;
    g_readDeadline = t1 + static_cast<LONGLONG>(g_ticksPerMs * kReadLimitMs);
    Store(g_phase, kHolding);
    const bool held = HoldFrom(0);
    const LONGLONG t3 = Ticks();
    g_times.list = Us(t0, t1);
    g_times.suspend = Us(t1, g_suspendedAt);  // the helper reads alongside
    g_times.read = Us(g_suspendedAt, t3);
    if (!held) return Miss("a thread not suspended or read");
    if (g_probe) g_probe();

    // A thread that was not yet stopped when suspended may have started another: only once
    // every suspension is known to be in force can a look that finds nothing new end this.
    const size_t first = g_seenCount;
    bool settled = false;
    for (int look = 0; look < kMaxLooks && !settled; ++look) {
        Beat();
        const size_t before = g_seenCount;
        fresh = false;
        const Found found = LookForNewThreads(byHandle, &fresh);
        if (found != Found::Listed) return Miss(WhyNot(found));
        settled = !fresh;
        if (fresh && !HoldFrom(before)) return Miss("a late thread not suspended or read");
    }
    g_times.late = static_cast<unsigned>(g_seenCount - first);
    g_times.threads = static_cast<unsigned>(g_seenCount);
    g_heldAt = Ticks();
    g_times.check = Us(t3, g_heldAt);
    // Still finding threads after many looks: only a thread that creates threads faster than
    // we suspend could cause this.
    if (!settled) return Miss("threads kept starting");
    LONG expect = kHolding;
    if (!__atomic_compare_exchange_n(&g_phase, &expect, kWorking, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE))
        return Miss(kBrokenWhy);
    return FreezeResult::Held;
}

size_t FrozenCount() {
    return g_seenCount;
}
uint32_t FrozenEip(size_t i) {
    return g_seen[i].eip;
}

bool MoveFrozenThread(size_t i, uint32_t eip) {
    if (!HelperIdle()) return false;
    LONG job;
    if (!PostJob(g_seen[i].handle, kMove, eip, &job)) return false;
    g_readDeadline = Ticks() + static_cast<LONGLONG>(g_ticksPerMs * kReadLimitMs);
    return AwaitJob(job, g_readDeadline);
}

void ThawThreads() {
    DisarmHelper();
    Store(g_phase, kIdle);
    const LONGLONG t0 = Ticks();
    // Each thread is resumed by whoever takes its mark first: here, or the helper breaking the
    // hold at this moment.
    for (size_t i = 0; i < g_seenCount; ++i)
        if (Take(g_seen[i].suspended, kOurs, kNotOurs)) ResumeThread(g_seen[i].handle);
    const LONGLONG t1 = Ticks();
    if (g_heldAt) g_times.work = Us(g_heldAt, t0);
    g_times.resume = Us(t0, t1);
    if (g_holdStart) g_times.hold = Us(g_holdStart, t1);
    ForgetThreads(SettleHelper());
    if (g_locked) ReleaseMutex(g_holdLock);
    g_locked = false;
}

const FreezeTimes& LastFreezeTimes() {
    return g_times;
}

unsigned HoldsBroken() {
    return static_cast<unsigned>(Load(g_broken));
}

void SetFreezeProbe(void (*probe)()) {
    g_probe = probe;
}

void SetSuspendProbe(void (*probe)(DWORD id)) {
    g_suspendProbe = probe;
}
