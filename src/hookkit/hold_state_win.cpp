// The hold's shared state and the two steps that break it.
#include "hookkit/hold_state_win.h"

#include "hookkit/freeze_parts_win.h"

namespace freeze {

HoldState g_hold;

namespace {

// Suspended by anyone just now (suspended and resumed again to learn it).
bool SuspendedNow(HANDLE thread) {
    const DWORD before = SuspendThread(thread);
    if (before == static_cast<DWORD>(-1)) return false;
    ResumeThread(thread);
    return before > 0;
}

}  // namespace

void BeginHold() {
    Store(g_hold.phase, kHolding);
}

void Beat() {
    __atomic_store_n(&g_hold.beat, g_hold.beat + 1, __ATOMIC_RELEASE);
}

bool Broken() {
    return Load(g_hold.phase) == kBroken;
}

bool StartWork() {
    return Take(g_hold.phase, kHolding, kWorking);
}

void EndHold() {
    Store(g_hold.phase, kIdle);
}

void NoteMiss(const char* why) {
    g_hold.times = FreezeTimes{};
    g_hold.times.missed = why;
}

LONG HolderBeat() {
    return Load(g_hold.beat);
}

// Only a holder suspended by someone else is given up on: one that is merely slow (a loaded
// machine, a system call that takes its time) goes on. Our holder is never suspended by us,
// nor by another copy of the kit, which waits for the hold lock.
void LetOursGoIfHolderStopped(HANDLE holder) {
    if (Load(g_hold.phase) != kHolding || !SuspendedNow(holder)) return;
    if (!Take(g_hold.phase, kHolding, kBroken)) return;
    const size_t n = __atomic_load_n(&g_seenCount, __ATOMIC_ACQUIRE);
    for (size_t i = 0; i < n; ++i)
        if (Take(g_seen[i].suspended, kOurs, kNotOurs)) ResumeThread(g_seen[i].handle);
    __atomic_add_fetch(&g_hold.broken, 1, __ATOMIC_ACQ_REL);
}

// Still suspended long after the break: the other freezer is stuck on the thread our holder was
// suspending when it was stopped. Under Wine a suspension lands as a system call returns, so the
// holder was most likely stopped after its call took effect.
void TakeOverInFlight(HANDLE holder) {
    if (Load(g_hold.phase) != kBroken || !SuspendedNow(holder)) return;
    const size_t n = __atomic_load_n(&g_seenCount, __ATOMIC_ACQUIRE);
    for (size_t i = 0; i < n; ++i) {
        Seen& s = g_seen[i];
        if (Load(s.suspended) == kInFlight && SuspendedNow(s.handle) &&
            Take(s.suspended, kInFlight, kTakenOver))
            ResumeThread(s.handle);
    }
}

}  // namespace freeze
