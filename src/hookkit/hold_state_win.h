// The state of a hold that the holder (freeze_win.cpp) and the helper's watch
// (freeze_helper_win.cpp) share, and the two steps that break a hold: both go through here, and
// neither reaches into the other.
#pragma once

#include <windows.h>

#include "hookkit/freeze_win.h"

namespace freeze {

enum Phase : LONG {
    kIdle,
    kHolding,  // suspending and reading: the helper may break the hold
    kWorking,  // every thread held: the caller writes, and nothing breaks the hold now
    kBroken,   // the helper resumed our threads: this try has missed
};

struct HoldState {
    LONG phase;
    LONG beat;          // raised by the holder as it goes; the helper's watch looks at it
    LONG broken;        // holds broken since the start
    FreezeTimes times;  // the last freeze's, and why it missed
};
extern HoldState g_hold;

// The holder's side.
void BeginHold();
void Beat();
bool Broken();
// From holding to working, unless the hold was broken first.
bool StartWork();
void EndHold();
// A freeze starts afresh; with `why`, it missed before its hold began.
void NoteMiss(const char* why);

// The watch's side: a beat, to tell whether the holder moved on.
LONG HolderBeat();
// The two steps of WatchHolderStep (hold_rules.h). The first: if another thread has the holder
// suspended while it holds, every thread we suspended is resumed and the try has missed.
void LetOursGoIfHolderStopped(HANDLE holder);
// The second, once the holder has stood still kStuckMs after the first: a thread our holder
// was suspending when it was stopped is resumed. Its suspension may be ours (landed just
// before the stop) or the other freezer's (our call not made yet): counts cannot tell. Only a
// freezer stuck on that thread keeps our holder this long, so it is taken to be ours; the holder
// undoes its own if it lands after (see HoldFrom).
void TakeOverInFlight(HANDLE holder);

}  // namespace freeze
