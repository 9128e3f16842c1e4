// The hold: suspending every other thread, reading where each stopped, resuming them.
#include "hookkit/freeze_win.h"

#include "hookkit/freeze_parts_win.h"
#include "hookkit/hold_state_win.h"

namespace freeze {

double g_ticksPerMs;

namespace {

constexpr int kMaxLooks = 64;
// A held thread's registers come back well under a millisecond after its suspension; the limit
// allows for a loaded machine without holding a game's threads for long.
constexpr double kReadLimitMs = 100;
// Another copy of the kit's hold takes milliseconds; this allows for one stuck on a read.
constexpr DWORD kLockLimitMs = 1500;

// Two copies of the kit in one process (two mods) must not hold at once: each would suspend the
// other's holder. One mutex per process, named after it, is shared by every copy.
HANDLE g_holdLock;
bool g_locked;
const char kBrokenWhy[] = "our hold was broken: this thread was suspended by another meanwhile";

LONGLONG g_holdStart, g_heldAt, g_readDeadline, g_suspendedAt;
void (*g_probe)();
void (*g_suspendProbe)(DWORD);
void (*g_beforeSuspendProbe)(DWORD);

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
        if (g_beforeSuspendProbe) g_beforeSuspendProbe(s.id);
        const bool suspended = SuspendThread(s.handle) != static_cast<DWORD>(-1);
        if (g_suspendProbe) g_suspendProbe(s.id);
        const bool takenOver = !Take(s.suspended, kInFlight, suspended ? kOurs : kNotOurs);
        if (takenOver) {
            // The helper resumed this thread once meanwhile, before or after our suspension
            // landed, which cannot be told (see AfterOwnSuspension).
            if (AfterOwnSuspension(suspended, true) == AfterSuspend::Undo) ResumeThread(s.handle);
            return false;
        }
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
    g_hold.times.missed = Broken() ? kBrokenWhy : why;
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
    g_hold.times = FreezeTimes{};
    g_holdStart = g_heldAt = 0;
    if (!HaveHelper()) return FreezeResult::Failed;
    const bool byHandle = WalkByHandles();
    if (!CanWalkThreads(byHandle)) return FreezeResult::Failed;
    if (!TakeHoldLock()) {
        Miss("another copy of the kit held the threads too long");
        return FreezeResult::Locked;
    }
    const LONGLONG t0 = Ticks();
    if (!ArmHelper()) return Miss("the helper did not come");
    bool fresh = false;
    const Found listed = ListThreads(byHandle, &fresh);
    if (listed != Found::Listed) return Miss(WhyNot(listed));

    // The hold: from here to ThawThreads nothing may take a heap or loader lock.
    const LONGLONG t1 = Ticks();
    g_holdStart = t1;
    g_readDeadline = t1 + static_cast<LONGLONG>(g_ticksPerMs * kReadLimitMs);
    BeginHold();
    const bool held = HoldFrom(0);
    const LONGLONG t3 = Ticks();
    g_hold.times.list = Us(t0, t1);
    g_hold.times.suspend = Us(t1, g_suspendedAt);  // the helper reads alongside
    g_hold.times.read = Us(g_suspendedAt, t3);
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
    g_hold.times.late = static_cast<unsigned>(g_seenCount - first);
    g_hold.times.threads = static_cast<unsigned>(g_seenCount);
    g_heldAt = Ticks();
    g_hold.times.check = Us(t3, g_heldAt);
    // Still finding threads after many looks: only a thread that creates threads faster than
    // we suspend could cause this.
    if (!settled) return Miss("threads kept starting");
    if (!StartWork()) return Miss(kBrokenWhy);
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
    EndHold();
    const LONGLONG t0 = Ticks();
    // Each thread is resumed by whoever takes its mark first: here, or the helper breaking the
    // hold at this moment.
    for (size_t i = 0; i < g_seenCount; ++i)
        if (Take(g_seen[i].suspended, kOurs, kNotOurs)) ResumeThread(g_seen[i].handle);
    const LONGLONG t1 = Ticks();
    if (g_heldAt) g_hold.times.work = Us(g_heldAt, t0);
    g_hold.times.resume = Us(t0, t1);
    if (g_holdStart) g_hold.times.hold = Us(g_holdStart, t1);
    ForgetThreads(SettleHelper());
    if (g_locked) ReleaseMutex(g_holdLock);
    g_locked = false;
}

const FreezeTimes& LastFreezeTimes() {
    return g_hold.times;
}

unsigned HoldsBroken() {
    return static_cast<unsigned>(Load(g_hold.broken));
}

void SetFreezeProbe(void (*probe)()) {
    g_probe = probe;
}

void SetSuspendProbe(void (*probe)(DWORD id)) {
    g_suspendProbe = probe;
}

void SetBeforeSuspendProbe(void (*probe)(DWORD id)) {
    g_beforeSuspendProbe = probe;
}

DWORD ContextHelperId() {
    return HelperId();
}
