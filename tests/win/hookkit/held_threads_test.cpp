// Enabling while other threads run: threads calling the targets, a thread stopped among the
// bytes the jump replaces, and a thread started while the others are held.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstring>

#include "hookkit/freeze_win.h"
#include "hookkit/hookkit.h"
#include "kit_targets.h"

namespace {

// A detour whose answer tells that the hook is live: the routines return 2a + b.
int DLive(int a, int b) {
    return 2 * a + b + 1000;
}

// Enabling while four threads run the targets: fresh copies of two routines each round (the
// kit never unhooks), two threads on each. The copies are position independent.
struct Round {
    Int2 frame;  // the copies' entry points
    Fast1 loop;
    std::atomic<bool> enabled{false}, stop{false};
    std::atomic<int> calls[4], missed{0}, wrong{0};
};
Round* g_round;
Int2 g_frameTrampoline;
Fast1 g_loopTrampoline;
int RoundFrameDetour(int a, int b) {
    return g_frameTrampoline(a, b) + 1000;
}
HK_FASTCALL int RoundLoopDetour(int n) {
    return g_loopTrampoline(n) + 1000;
}

DWORD WINAPI Caller(void* arg) {
    const int id = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    Round& r = *g_round;
    while (!r.stop.load(std::memory_order_relaxed)) {
        const bool after = r.enabled.load(std::memory_order_acquire);
        const int got = id < 2 ? r.frame(id, 5) : r.loop(id);
        const int plain = id < 2 ? 2 * id + 5 : id * (id + 1) / 2;
        if (got == plain) {
            if (after) ++r.missed;
        } else if (got != plain + 1000) {
            ++r.wrong;
        }
        ++r.calls[id];
    }
    return 0;
}

// Until every caller has made `more` calls past `from`, or 10 s: a loaded machine may leave a
// thread without a core for a while, which is no fault of the kit.
void WaitForCalls(Round& r, const int (&from)[4], int more) {
    const ULONGLONG deadline = GetTickCount64() + 10000;
    while (GetTickCount64() < deadline) {
        bool all = true;
        for (int i = 0; i < 4; ++i) all = all && r.calls[i].load() >= from[i] + more;
        if (all) return;
        Sleep(1);
    }
}

TEST(HookKit, EnablingWhileFourThreadsCallTheTargets) {
    EnsureKit();
    constexpr int kRounds = 40;
    const size_t frameSize = HkFrameCopyEnd - HkFrameCopy;
    const size_t loopSize = HkLoopCopyEnd - HkLoopCopy;
    for (int round = 0; round < kRounds; ++round) {
        auto* page = static_cast<unsigned char*>(
            VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
        ASSERT_NE(page, nullptr);
        std::memcpy(page, HkFrameCopy, frameSize);
        std::memcpy(page + 64, HkLoopCopy, loopSize);
        DWORD old;
        VirtualProtect(page, 4096, PAGE_EXECUTE_READ, &old);
        FlushInstructionCache(GetCurrentProcess(), page, 4096);

        Round r;
        r.frame = reinterpret_cast<Int2>(page);
        r.loop = reinterpret_cast<Fast1>(page + 64);
        for (auto& c : r.calls) c = 0;
        g_round = &r;
        HANDLE threads[4];
        for (int i = 0; i < 4; ++i)
            threads[i] = CreateThread(
                nullptr, 0, Caller, reinterpret_cast<void*>(static_cast<intptr_t>(i)), 0, nullptr);
        const int none[4] = {0, 0, 0, 0};
        WaitForCalls(r, none, 1000);
        // No ASSERT while the threads run: they must be stopped before this frame goes.
        const MH_STATUS created[2] = {MH_CreateHook(page, Code(&RoundFrameDetour),
                                                    reinterpret_cast<void**>(&g_frameTrampoline)),
                                      MH_CreateHook(page + 64, Code(&RoundLoopDetour),
                                                    reinterpret_cast<void**>(&g_loopTrampoline))};
        const MH_STATUS enabled = MH_EnableHook(MH_ALL_HOOKS);
        r.enabled.store(true, std::memory_order_release);
        int marks[4];
        for (int i = 0; i < 4; ++i) marks[i] = r.calls[i].load();
        if (enabled == MH_OK) WaitForCalls(r, marks, 2000);
        r.stop = true;
        WaitForMultipleObjects(4, threads, TRUE, INFINITE);
        for (HANDLE t : threads) CloseHandle(t);
        ASSERT_EQ(created[0], MH_OK) << "round " << round;
        ASSERT_EQ(created[1], MH_OK) << "round " << round;
        ASSERT_EQ(enabled, MH_OK) << "round " << round;
        EXPECT_EQ(r.missed.load(), 0)
            << "round " << round << ": calls after enabling missed the detour";
        EXPECT_EQ(r.wrong.load(), 0) << "round " << round << ": wrong results";
        for (int i = 0; i < 4; ++i) EXPECT_GT(r.calls[i].load(), marks[i]) << "round " << round;
        EXPECT_EQ(RoundFrameDetour(1, 1), 1003);
    }
}

// Busy in its own code: a thread parked inside a system call would go back into the call.
DWORD WINAPI Idle(void* stop) {
    while (!*static_cast<volatile LONG*>(stop)) YieldProcessor();
    return 0;
}
volatile LONG g_neverStop;

TEST(HookKit, AThreadStoppedAmongTheReplacedBytesGoesOnInTheTrampoline) {
    EnsureKit();
    // Parked by hand on hk_park's second instruction, returning into hk_park_done, and left
    // suspended while the hook goes live.
    HANDLE t = CreateThread(nullptr, 0, Idle, const_cast<LONG*>(&g_neverStop), 0, nullptr);
    ASSERT_NE(t, nullptr);
    Sleep(20);
    ASSERT_EQ(SuspendThread(t), 0u);
    CONTEXT c{};
    c.ContextFlags = CONTEXT_CONTROL;
    ASSERT_TRUE(GetThreadContext(t, &c));
    c.Esp -= 64;
    *reinterpret_cast<uint32_t*>(c.Esp) = reinterpret_cast<uint32_t>(HkParkDone);
    c.Eip = reinterpret_cast<uint32_t>(Code(&HkPark)) + 1;
    ASSERT_TRUE(SetThreadContext(t, &c));

    void* trampoline = nullptr;
    ASSERT_EQ(MH_CreateHook(Code(&HkPark), Code(&DLive), &trampoline), MH_OK);
    EXPECT_EQ(MH_EnableHook(Code(&HkPark)), MH_OK);
    c.ContextFlags = CONTEXT_CONTROL;
    ASSERT_TRUE(GetThreadContext(t, &c));
    EXPECT_EQ(c.Eip, reinterpret_cast<uint32_t>(trampoline) + 1) << "not moved";
    ResumeThread(t);
    EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
    CloseHandle(t);
    EXPECT_EQ(HkParkResult, 7) << "the moved thread did not finish the routine";
}

// A thread started inside the hold, by the probe, after every other thread was read: the look
// for threads started meanwhile must hold it too, whichever way threads are walked.
std::atomic<HANDLE> g_lateThread;
volatile LONG g_lateStop;
void StartLateThread() {
    g_lateThread = CreateThread(nullptr, 0, Idle, const_cast<LONG*>(&g_lateStop), 0, nullptr);
}

TEST(HookKit, AThreadStartedDuringTheHoldIsHeldToo) {
    EnsureKit();
    const struct {
        const char* walk;
        bool snapshots;
        void* target;
    } walks[] = {{"by handle", false, Code(&HkLateA)}, {"by snapshot", true, Code(&HkLateB)}};
    for (const auto& w : walks) {
        FreezeBySnapshots(w.snapshots);
        SetFreezeProbe(&StartLateThread);
        const MH_STATUS created = MH_CreateHook(w.target, Code(&DLive), nullptr);
        const MH_STATUS enabled = MH_EnableHook(w.target);
        SetFreezeProbe(nullptr);
        FreezeBySnapshots(false);
        const FreezeTimes times = LastFreezeTimes();
        const HANDLE late = g_lateThread.exchange(nullptr);
        ASSERT_NE(late, nullptr) << w.walk << ": created " << created << ", enabled " << enabled;
        g_lateStop = 1;
        EXPECT_EQ(WaitForSingleObject(late, 10000), WAIT_OBJECT_0) << w.walk;
        CloseHandle(late);
        g_lateStop = 0;
        EXPECT_EQ(created, MH_OK) << w.walk;
        EXPECT_EQ(enabled, MH_OK) << w.walk;
        EXPECT_EQ(times.late, 1u) << w.walk;
        EXPECT_EQ(reinterpret_cast<Int2>(w.target)(20, 3), 1043) << w.walk;
    }
}

}  // namespace
