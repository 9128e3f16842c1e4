// The freezer's decisions (hold_rules.h).
#include "hookkit/hold_rules.h"

WatchStep WatchHolderStep(double stillMs, double sinceLookMs, bool broken) {
    WatchStep s{};
    s.look = stillMs >= kStillMs && sinceLookMs >= kStillMs;
    // Suspend counts cannot tell whose suspension the thread in flight is under: only a holder
    // kept far longer than an honest freezer holds is taken to be kept by one stuck on ours.
    s.takeOver = s.look && broken && stillMs >= kStuckMs;
    s.wait = broken;
    return s;
}

AfterSuspend AfterOwnSuspension(bool suspended, bool takenOver) {
    // The helper's one resumption may have come before ours landed: ours left in force would
    // keep the thread suspended for good, so it is undone. When it came after, this ends early
    // a suspension of the freezer that kept our holder past kStuckMs.
    if (takenOver) return suspended ? AfterSuspend::Undo : AfterSuspend::LeaveAlone;
    return suspended ? AfterSuspend::Noted : AfterSuspend::NotOurs;
}
