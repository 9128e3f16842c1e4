// Another library's freezer, slow but honest (a crash reporter walking each thread's stack, a mod
// patching many sites), stops our holder at the one point where our marks cannot say whose
// suspension a thread is under: as the holder is about to suspend that thread, or has just done
// so. The other holds the thread and our holder for 100 ms, in either order, and then resumes
// them. Our helper lets our hold go meanwhile, but must leave the other's suspension alone while
// it holds, and no thread may stay suspended once both are done. A fault here freezes a game's
// thread for good, so these run in a process of their own, with a time limit.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

#include "hookkit/freeze_win.h"
#include "hookkit/hookkit.h"
#include "kit_targets.h"

namespace {

Int2 g_original;
int Detour(int a, int b) {
    return g_original(a, b) + 1000;
}

// The thread both freezers hold: it counts while it runs.
volatile LONG g_count, g_stop;
DWORD WINAPI Counter(void*) {
    while (!g_stop) InterlockedIncrement(&g_count);
    return 0;
}

// Suspend count (suspended and resumed again at once).
long SuspendCount(HANDLE t) {
    const DWORD before = SuspendThread(t);
    if (before == static_cast<DWORD>(-1)) return -1;
    ResumeThread(t);
    return static_cast<long>(before);
}

HANDLE g_holder, g_counter, g_other;
DWORD g_counterId;
bool g_holderFirst;
volatile LONG g_bothHeld, g_ranWhileHeld;

// Suspends both, reads the counter's registers (which waits until its suspension is in
// force), looks at it for 100 ms, and resumes both.
DWORD WINAPI SlowFreezer(void*) {
    const HANDLE first = g_holderFirst ? g_holder : g_counter;
    const HANDLE second = g_holderFirst ? g_counter : g_holder;
    if (SuspendThread(first) == static_cast<DWORD>(-1)) return 1;
    if (SuspendThread(second) == static_cast<DWORD>(-1)) return 1;
    CONTEXT c{};
    c.ContextFlags = CONTEXT_CONTROL;
    GetThreadContext(g_counter, &c);
    g_bothHeld = 1;
    const LONG seen = g_count;
    Sleep(100);
    g_ranWhileHeld = g_count != seen;
    ResumeThread(g_counter);
    ResumeThread(g_holder);
    return 0;
}

// On our holder, at the chosen point for the counter: the other freezer starts and stops us.
void StopHere(DWORD id) {
    if (id != g_counterId) return;
    SetBeforeSuspendProbe(nullptr);
    SetSuspendProbe(nullptr);
    g_other = CreateThread(nullptr, 0, SlowFreezer, nullptr, 0, nullptr);
    while (g_other && !g_bothHeld) YieldProcessor();
}

TEST(SlowFreezer, StopsOurHolderAtItsSuspensionAndEveryThreadEndsAsItWas) {
    EnsureKit();
    const struct {
        const char* name;
        bool before;       // stopped before its call to suspend the counter, or after
        bool holderFirst;  // the other suspends our holder first, or the counter
    } cases[] = {
        {"before suspending, our holder stopped first", true, true},
        {"before suspending, the thread stopped first", true, false},
        {"after suspending, our holder stopped first", false, true},
        {"after suspending, the thread stopped first", false, false},
    };
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(),
                                &g_holder, THREAD_SUSPEND_RESUME, FALSE, 0));
    for (const auto& c : cases) {
        g_stop = g_bothHeld = g_ranWhileHeld = 0;
        g_other = nullptr;
        g_holderFirst = c.holderFirst;
        g_counter = CreateThread(nullptr, 0, Counter, nullptr, 0, &g_counterId);
        ASSERT_NE(g_counter, nullptr);
        const Int2 f = FreshRoutine();
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(MH_CreateHook(Code(f), Code(&Detour), reinterpret_cast<void**>(&g_original)),
                  MH_OK);
        const unsigned brokenBefore = HoldsBroken();
        if (c.before)
            SetBeforeSuspendProbe(&StopHere);
        else
            SetSuspendProbe(&StopHere);
        const MH_STATUS enabled = MH_EnableHook(Code(f));
        SetBeforeSuspendProbe(nullptr);
        SetSuspendProbe(nullptr);
        const long left = SuspendCount(g_counter);
        // A thread left suspended is let go here, so that the next cases can run.
        while (SuspendCount(g_counter) > 0) ResumeThread(g_counter);
        g_stop = 1;
        EXPECT_EQ(WaitForSingleObject(g_counter, 10000), WAIT_OBJECT_0) << c.name;
        ASSERT_NE(g_other, nullptr) << c.name;
        EXPECT_EQ(WaitForSingleObject(g_other, 10000), WAIT_OBJECT_0) << c.name;
        CloseHandle(g_other);
        CloseHandle(g_counter);
        EXPECT_FALSE(g_ranWhileHeld) << c.name << ": the other's suspension was undone";
        EXPECT_EQ(left, 0) << c.name << ": the thread was left suspended";
        EXPECT_EQ(HoldsBroken(), brokenBefore + 1) << c.name;
        EXPECT_EQ(enabled, MH_OK) << c.name << ": " << LastFreezeTimes().missed;
        EXPECT_EQ(f(20, 3), 1043) << c.name;
    }
    CloseHandle(g_holder);
}

}  // namespace
