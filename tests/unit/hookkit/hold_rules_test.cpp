// The freezer's decisions on timelines of a millisecond a step: the holder, its helper's watch
// and another library's freezer, each thread's suspension counted as the system counts it.
#include <gtest/gtest.h>

#include "hookkit/hold_rules.h"

namespace {

// --- tries to hold ------------------------------------------------------------------------------

// A hold lock that is never had (a copy of the kit whose holder was left suspended keeps it):
// each try waits the lock's 1.5 s. The call ends at that bound, not after eight of them.
TEST(HoldRules, ALockThatCannotBeHadEndsTheCallAtItsBound) {
    double ms = 0;
    int tries = 0;
    const FreezeResult r = TryToHold(
        [&] {
            ++tries;
            ms += 1500;
            return FreezeResult::Locked;
        },
        [&](int pause) { ms += pause; });
    EXPECT_EQ(r, FreezeResult::Locked);
    EXPECT_EQ(tries, 1);
    EXPECT_LE(ms, 1500);
}

TEST(HoldRules, TriesGoOnOnlyAfterAMiss) {
    using R = FreezeResult;
    const struct {
        const char* name;
        R results[kHoldTries];  // what each try's freeze gives, in turn
        int tries;
        R last;
    } cases[] = {
        {"held at once", {R::Held}, 1, R::Held},
        {"held at the third", {R::Missed, R::Missed, R::Held}, 3, R::Held},
        {"missed every time",
         {R::Missed, R::Missed, R::Missed, R::Missed, R::Missed, R::Missed, R::Missed, R::Missed},
         kHoldTries,
         R::Missed},
        {"failed", {R::Missed, R::Failed}, 2, R::Failed},
        {"locked after a miss", {R::Missed, R::Locked}, 2, R::Locked},
    };
    for (const auto& c : cases) {
        int tries = 0;
        const R r = TryToHold([&] { return c.results[tries++]; }, [](int) {});
        EXPECT_EQ(tries, c.tries) << c.name;
        EXPECT_EQ(r, c.last) << c.name;
    }
}

// --- our holder stopped by another freezer ---------------------------------------------------

// Our holder has marked a thread in flight and is stopped by another freezer, before its call to
// suspend that thread or just after it took effect. The model keeps the suspend counts of the
// holder and of that thread, the thread's mark, and the hold's phase, as the kit does.
enum class Mark { InFlight, Ours, NotOurs, TakenOver };

struct Timeline {
    // the world
    int holder = 0, thread = 0;  // suspend counts
    Mark mark = Mark::InFlight;
    bool broken = false;
    // the helper
    double lastLook = 0;
    double nextPass = 0;
    long passes = 0;
    double spinMs = 0.001;  // a spin: about a thousand passes a millisecond
    // findings
    bool undoneWhileHeld = false;  // the other's suspension of the thread undone while it held

    static void Resume(int& count) {
        if (count > 0) --count;
    }

    // One millisecond of the helper's watch; the holder has stood still since 0.
    void Watch(double t) {
        while (nextPass <= t) {
            ++passes;
            const WatchStep s = WatchHolderStep(t, t - lastLook, broken);
            if (s.look) {
                lastLook = t;
                if (!broken && holder > 0) broken = true;  // nothing of ours noted yet
            }
            if (s.takeOver && broken && holder > 0 && mark == Mark::InFlight && thread > 0) {
                mark = Mark::TakenOver;
                Resume(thread);
            }
            nextPass += s.wait ? kBrokenLookMs : spinMs;
        }
    }

    // The holder goes on from where it was stopped.
    void HolderGoesOn(bool stoppedBeforeSuspending) {
        if (stoppedBeforeSuspending) ++thread;  // ours lands now
        switch (AfterOwnSuspension(true, mark == Mark::TakenOver)) {
            case AfterSuspend::Noted:
                mark = Mark::Ours;
                break;
            case AfterSuspend::Undo:
                Resume(thread);
                break;
            case AfterSuspend::NotOurs:
            case AfterSuspend::LeaveAlone:
                break;
        }
        // The try has missed (the hold was broken): the thaw resumes what is marked ours.
        if (mark == Mark::Ours) {
            Resume(thread);
            mark = Mark::NotOurs;
        }
    }
};

// A slow but honest freezer (a crash reporter walking every thread's stack) suspends our holder
// and the thread, holds them 100 ms and resumes them. Our helper lets our hold go, but the
// other's suspension must stay while it holds, and none may be left once both are done.
TEST(HoldRules, AnHonestSlowFreezerKeepsItsHoldAndNoThreadIsLeftSuspended) {
    for (const bool before : {true, false}) {
        SCOPED_TRACE(before ? "stopped before its suspension" : "stopped after its suspension");
        Timeline w;
        if (!before) ++w.thread;  // ours landed, then the stop
        ++w.holder;
        ++w.thread;
        for (double t = 0; t < 100; ++t) {
            w.Watch(t);
            if (w.thread == 0) w.undoneWhileHeld = true;
        }
        Timeline::Resume(w.thread);
        Timeline::Resume(w.holder);
        w.HolderGoesOn(before);
        EXPECT_TRUE(w.broken);
        EXPECT_FALSE(w.undoneWhileHeld);
        EXPECT_EQ(w.thread, 0) << "the thread left suspended";
    }
}

// A freezer that waits for the thread our holder had just suspended (it needs what that thread
// holds) keeps our holder suspended until the thread runs: the helper resumes it, once the
// holder has stood far longer than an honest freezer holds; and the holder, going on, leaves
// nothing suspended.
TEST(HoldRules, AFreezerStuckOnOurSuspensionIsLetGoAfterTheLimit) {
    for (const bool before : {true, false}) {
        SCOPED_TRACE(before ? "stopped before its suspension" : "stopped after its suspension");
        Timeline w;
        if (!before) ++w.thread;
        ++w.holder;
        double freed = -1;
        for (double t = 0; t < 5000 && freed < 0; ++t) {
            w.Watch(t);
            if (w.thread == 0) freed = t;  // it runs: the other goes on and resumes our holder
        }
        ASSERT_GE(freed, 0) << "the other freezer stuck for good";
        if (!before) {
            EXPECT_GE(freed, 500) << "taken over before an honest freezer is done";
        }
        Timeline::Resume(w.holder);
        w.HolderGoesOn(before);
        EXPECT_EQ(w.thread, 0) << "the thread left suspended";
    }
}

// Our holder left suspended for good (by a mod that crashed while it held): once the hold is
// broken the helper waits between looks instead of spinning on a core.
TEST(HoldRules, AHelperThatBrokeAHoldWaitsInsteadOfSpinning) {
    Timeline w;
    ++w.holder;
    for (double t = 0; t < 100; ++t) w.Watch(t);
    ASSERT_TRUE(w.broken);
    const long before = w.passes;
    for (double t = 100; t < 1600; ++t) w.Watch(t);
    // 1.5 s: a look every few milliseconds, not a thousand passes each.
    EXPECT_LE(w.passes - before, 1500 / static_cast<long>(kBrokenLookMs) + 2);
}

// Many timelines: stopped before or after its suspension, by an honest freezer that holds from
// 1 ms to just under the limit, or by one stuck until the thread runs.
TEST(HoldRules, ManyTimelinesLeaveNoThreadSuspendedAndNoHonestHoldUndone) {
    int honest = 0, stuck = 0, undone = 0, left = 0, neverFreed = 0;
    for (int seed = 0; seed < 400; ++seed) {
        const bool before = seed % 2 == 0;
        const bool isStuck = seed % 5 == 0;
        const double holdMs = 1 + (seed * 7919) % static_cast<int>(kStuckMs * 0.9);
        Timeline w;
        w.spinMs = 0.05;
        if (!before) ++w.thread;
        ++w.holder;
        if (!isStuck) ++w.thread;
        double t = 0;
        for (; t < 5000; ++t) {
            w.Watch(t);
            if (isStuck ? w.thread == 0 : t + 1 >= holdMs) break;
            if (w.thread == 0) w.undoneWhileHeld = true;
        }
        if (t >= 5000) ++neverFreed;
        if (!isStuck) Timeline::Resume(w.thread);
        Timeline::Resume(w.holder);
        w.HolderGoesOn(before);
        ++(isStuck ? stuck : honest);
        undone += w.undoneWhileHeld;
        left += w.thread != 0;
    }
    EXPECT_EQ(honest + stuck, 400);
    EXPECT_EQ(undone, 0) << "honest holds undone";
    EXPECT_EQ(left, 0) << "threads left suspended";
    EXPECT_EQ(neverFreed, 0) << "stuck for good";
}

}  // namespace
