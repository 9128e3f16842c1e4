// The helper thread: it reads and moves the held threads' registers, and watches the holder.
#include "hookkit/freeze_parts_win.h"
#include "hookkit/freeze_win.h"
#include "hookkit/hold_state_win.h"

namespace freeze {
namespace {

constexpr DWORD kStartLimitMs = 2000;  // the helper's start waits for the loader lock
constexpr DWORD kLateLimitMs = 1000;   // a stuck read, once its thread runs again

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
    HANDLE wake;    // auto-reset: a freeze begins, or quit
    HANDLE holder;  // the thread that started it, which holds
    DWORD id;
    LONG armed;     // a freeze runs: spin for jobs
    LONG spinning;  // the helper is in its spin loop
    LONG quit;
    LONG posted, done;
    Job jobs[2 * kMaxThreads];
    // Given up while it could not start or was stuck in a call: its thread handle (and the
    // handle it was stuck on) stay open, and the slot is used again once that thread has ended.
    bool lost;
    HANDLE stuckOn;
};

// A few slots, so that a helper given up cannot answer into its successor's.
constexpr size_t kHelpers = 4;
Helper g_helpers[kHelpers];
Helper* g_helper;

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

// While a freeze runs, the helper notes when the holder last moved on, and when it last looked.
struct Watch {
    LONG beat;
    LONGLONG moved, looked;
    unsigned spins;
};

// True when the helper should wait before its next pass instead of spinning: the hold stands
// broken, and there is nothing to answer quickly.
bool WatchHolder(Helper& h, Watch& w) {
    const bool broken = Broken();
    if (!broken && ++w.spins % 256) return false;
    const LONG beat = HolderBeat();
    const LONGLONG now = Ticks();
    if (beat != w.beat || !w.moved) {
        w.beat = beat;
        w.moved = w.looked = now;
        return broken;
    }
    const WatchStep s = WatchHolderStep(static_cast<double>(now - w.moved) / g_ticksPerMs,
                                        static_cast<double>(now - w.looked) / g_ticksPerMs, broken);
    if (s.look) {
        w.looked = now;
        LetOursGoIfHolderStopped(h.holder);
    }
    if (s.takeOver) TakeOverInFlight(h.holder);
    return s.wait;
}

DWORD WINAPI HelperMain(void* arg) {
    Helper& h = *static_cast<Helper*>(arg);
    Store(h.spinning, 0);
    for (;;) {
        WaitForSingleObject(h.wake, INFINITE);
        if (Load(h.quit)) return 0;
        Store(h.spinning, 1);
        unsigned spins = 0;
        Watch watch{};
        LONG next = 0;
        for (;;) {
            if (next < Load(h.posted)) {
                // Once the freeze is over its reads would only be of running threads.
                if (Load(h.armed)) RunJob(h.jobs[next]);
                Store(h.done, ++next);
                continue;
            }
            if (!Load(h.armed)) break;
            if (WatchHolder(h, watch))
                Sleep(kBrokenLookMs);
            else
                Pause(&spins);
        }
        Store(h.spinning, 0);
    }
}

bool Idle(Helper& h) {
    return Load(h.done) >= Load(h.posted);
}

void GiveUp(Helper& h) {
    h.lost = true;
    Store(h.quit, 1);
    SetEvent(h.wake);
}

// A slot free to use: never used, or given up with its thread ended since.
bool Free(Helper& h) {
    if (!h.lost) return true;
    if (WaitForSingleObject(h.thread, 0) != WAIT_OBJECT_0) return false;
    CloseHandle(h.thread);
    h.thread = nullptr;
    if (h.stuckOn) CloseHandle(h.stuckOn);
    h.stuckOn = nullptr;
    h.lost = false;
    return true;
}

Helper* FreeSlot() {
    for (Helper& slot : g_helpers)
        if (Free(slot)) return &slot;
    return nullptr;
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

}  // namespace

bool HaveHelper() {
    return g_helper != nullptr;
}

DWORD HelperId() {
    return g_helper ? g_helper->id : 0;
}

bool ArmHelper() {
    if (!g_helper) return false;
    Helper& h = *g_helper;
    if (Load(h.spinning) || !Idle(h)) return false;
    Store(h.posted, 0);
    Store(h.done, 0);
    Store(h.armed, 1);
    SetEvent(h.wake);
    const LONGLONG deadline = TicksIn(kStartLimitMs);
    unsigned spins = 0;
    while (!Load(h.spinning)) {
        if (Ticks() > deadline) return false;
        Pause(&spins);
    }
    return true;
}

bool PostJob(HANDLE target, JobOp op, uint32_t eip, LONG* index) {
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

bool AwaitJob(LONG n, LONGLONG deadline) {
    unsigned spins = 0;
    while (Load(g_helper->done) <= n) {
        if (Ticks() > deadline) return false;
        Pause(&spins);
    }
    return g_helper->jobs[n].ok != FALSE;
}

bool JobAnswered(LONG n) {
    return Load(g_helper->done) > n;
}

uint32_t JobEip(LONG n) {
    return g_helper->jobs[n].eip;
}

bool HelperIdle() {
    return g_helper && Idle(*g_helper);
}

void DisarmHelper() {
    if (g_helper) Store(g_helper->armed, 0);
}

HANDLE SettleHelper() {
    if (!g_helper) return nullptr;
    Helper& h = *g_helper;
    const LONGLONG deadline = TicksIn(kLateLimitMs);
    while ((!Idle(h) || Load(h.spinning)) && Ticks() < deadline) Sleep(0);
    if (Idle(h) && !Load(h.spinning)) return nullptr;
    // Its handle stays open under the stuck call; the helper is given up.
    h.stuckOn = h.jobs[Load(h.done)].target;
    GiveUp(h);
    g_helper = nullptr;
    return h.stuckOn;
}

}  // namespace freeze

using namespace freeze;

bool StartContextHelper() {
    if (g_helper) return true;
    Helper* h = FreeSlot();
    if (!h) {
        // Every slot given up: the first to end is waited for, as long as a start would be.
        HANDLE lost[kHelpers];
        DWORD n = 0;
        for (Helper& slot : g_helpers) lost[n++] = slot.thread;
        WaitForMultipleObjects(n, lost, FALSE, kStartLimitMs);
        h = FreeSlot();
    }
    if (!h) {
        NoteMiss("no helper thread: the last ones have not started or ended yet");
        return false;
    }
    if (!h->wake) h->wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // Whichever thread enables now is the one to watch.
    if (h->holder) CloseHandle(h->holder);
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &h->holder,
                         THREAD_SUSPEND_RESUME, FALSE, 0))
        h->holder = nullptr;
    if (!h->wake || !h->holder) return false;
    ResetEvent(h->wake);
    Store(h->quit, 0);
    Store(h->armed, 0);
    Store(h->posted, 0);
    Store(h->done, 0);
    Store(h->spinning, 1);  // until it runs
    h->thread =
        CreateThread(nullptr, 0x10000, HelperMain, h, STACK_SIZE_PARAM_IS_A_RESERVATION, &h->id);
    if (!h->thread) return false;
    const LONGLONG deadline = TicksIn(kStartLimitMs);
    while (Load(h->spinning)) {
        if (Ticks() > deadline) {
            // It quits as soon as it runs (a thread cannot start while another holds the
            // loader lock, as in a slow DllMain).
            GiveUp(*h);
            NoteMiss("the helper thread did not start (the loader lock held?)");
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
    Store(h->quit, 1);
    SetEvent(h->wake);
    if (WaitForSingleObject(h->thread, kLateLimitMs) != WAIT_OBJECT_0) {
        h->lost = true;
        return;
    }
    CloseHandle(h->thread);
    h->thread = nullptr;
}
