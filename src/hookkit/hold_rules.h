// The freezer's decisions, apart from the system calls that carry them out, so that they can be
// tried on timelines of their own (tests/unit/hookkit): when an enable tries to hold again, when
// the helper's watch breaks a hold, and what the holder does once its call to suspend a thread
// returns.
#pragma once

enum class FreezeResult {
    Held,    // every other thread suspended, its suspension in force and its EIP read
    Missed,  // some thread could not be held or read in time: thaw, and it may work next time
    Locked,  // the hold lock could not be had in 1.5 s (another copy of the kit holds, or one
             // left suspended keeps it): thaw, and try again only later, not at once
    Failed,  // cannot be done in this process (no thread list, no helper): do not try again
};

// Tries to hold in one enable or remove.
constexpr int kHoldTries = 8;

// Up to kHoldTries tries, with `pause(ms)` before each after the first (a thread caught while
// starting or ending is past that moment soon after), until one holds or one ends the call.
// `once` makes one try (freeze, work, thaw) and returns what the freeze gave.
template <typename Once, typename Pause>
FreezeResult TryToHold(Once once, Pause pause) {
    FreezeResult r = FreezeResult::Missed;
    for (int attempt = 0; attempt < kHoldTries; ++attempt) {
        if (attempt) pause(attempt);
        r = once();
        // Locked: the lock waited its bound already, and a try at once would wait as long.
        if (r != FreezeResult::Missed) break;
    }
    return r;
}

// The holder still for this long during a hold is looked at: is it suspended by someone else?
// Far above a hold's usual steps, and short enough that a game stalls only briefly.
constexpr double kStillMs = 20;

// The holder still for this long is taken to be held by a freezer that waits on the thread our
// holder was suspending when it was stopped: far longer than an honest freezer holds.
constexpr double kStuckMs = 1000;
// A hold broken, the helper looks this often until its holder comes back, which may be never.
constexpr unsigned kBrokenLookMs = 5;

// What the helper's watch does at one pass, from how long the holder has stood still (no beat)
// and how long ago it last looked.
struct WatchStep {
    bool look;      // let our threads go if the holder is suspended by another (the first step)
    bool takeOver;  // resume the thread our holder was suspending when it was stopped
    bool wait;      // wait a while before the next pass instead of spinning
};
WatchStep WatchHolderStep(double stillMs, double sinceLookMs, bool broken);

// What the holder does once its call to suspend a thread has returned.
enum class AfterSuspend {
    Noted,       // ours: it is held, and resumed at the thaw
    NotOurs,     // the call failed: nothing to undo (resuming would undo someone else's)
    LeaveAlone,  // the helper took the thread over meanwhile, and our call failed: missed
    Undo,        // the helper took it over meanwhile: ours is undone too, and the try has missed
};
AfterSuspend AfterOwnSuspension(bool suspended, bool takenOver);
