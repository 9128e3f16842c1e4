// Holds that meet trouble: another thread in a DllMain (the loader lock held), a thread we may
// not open, and our holder suspended by another freezer while it holds that freezer's thread.
// A fault here hangs or leaves the kit unusable, so these run in a process of their own, with a
// time limit.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstring>

#include "hookkit/freeze_win.h"
#include "hookkit/hookkit.h"
#include "kit_targets.h"

namespace {

bool Untouched(Int2 f) {
    return std::memcmp(reinterpret_cast<const void*>(f), HkFrameCopy, 8) == 0;
}

Int2 g_original;
int Detour(int a, int b) {
    return g_original(a, b) + 1000;
}

DWORD WINAPI Spin(void* stop) {
    while (!*static_cast<volatile LONG*>(stop)) YieldProcessor();
    return 0;
}

// --- the loader lock held by another thread ---------------------------------------------------

using LockFn = LONG(NTAPI*)(ULONG, ULONG*, ULONG_PTR*);
using UnlockFn = LONG(NTAPI*)(ULONG, ULONG_PTR);
volatile LONG g_lockHeld, g_letGo;

DWORD WINAPI HoldLoaderLock(void*) {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    const auto lock = reinterpret_cast<LockFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrLockLoaderLock")));
    const auto unlock = reinterpret_cast<UnlockFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrUnlockLoaderLock")));
    ULONG_PTR cookie = 0;
    if (!lock || !unlock || lock(0, nullptr, &cookie) < 0) return 1;
    g_lockHeld = 1;
    while (!g_letGo) Sleep(1);
    unlock(0, cookie);
    return 0;
}

// No helper thread can start while the lock is held (a new thread's start takes it): each enable
// gives up and says so, and once the lock is free the next enable and remove work.
TEST(HoldTrouble, EnablesUnderAHeldLoaderLockGiveUpAndLaterOnesWork) {
    EnsureKit();
    const Int2 f = FreshRoutine();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(MH_CreateHook(Code(f), Code(&Detour), reinterpret_cast<void**>(&g_original)), MH_OK);
    HANDLE holder = CreateThread(nullptr, 0, HoldLoaderLock, nullptr, 0, nullptr);
    ASSERT_NE(holder, nullptr);
    while (!g_lockHeld && WaitForSingleObject(holder, 1) == WAIT_TIMEOUT) {
    }
    ASSERT_TRUE(g_lockHeld) << "could not take the loader lock";
    MH_STATUS under[6];
    for (MH_STATUS& s : under) s = MH_EnableHook(Code(f));
    const bool untouched = Untouched(f);
    g_letGo = 1;
    EXPECT_EQ(WaitForSingleObject(holder, 10000), WAIT_OBJECT_0);
    CloseHandle(holder);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(under[i], MH_ERROR_THREADS_NOT_HELD) << "enable " << i;
    EXPECT_TRUE(untouched);
    EXPECT_EQ(MH_EnableHook(Code(f)), MH_OK) << LastFreezeTimes().missed;
    EXPECT_EQ(f(20, 3), 1043);
    EXPECT_EQ(MH_RemoveHook(Code(f)), MH_OK) << LastFreezeTimes().missed;
    EXPECT_EQ(f(20, 3), 43);
    EXPECT_TRUE(Untouched(f));
}

// --- a thread we may not open -----------------------------------------------------------------

// Either walk: the enable must not go on with that thread running, and must say why.
TEST(HoldTrouble, AThreadThatCannotBeOpenedIsNeverLeftRunning) {
    EnsureKit();
    const struct {
        const char* walk;
        bool snapshots;
    } walks[] = {{"by handle", false}, {"by snapshot", true}};
    for (const auto& w : walks) {
        volatile LONG stop = 0;
        DWORD id = 0;
        HANDLE t = CreateThread(nullptr, 0, Spin, const_cast<LONG*>(&stop), 0, &id);
        ASSERT_NE(t, nullptr);
        const Int2 f = FreshRoutine();
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(MH_CreateHook(Code(f), Code(&Detour), reinterpret_cast<void**>(&g_original)),
                  MH_OK);
        FreezeBySnapshots(w.snapshots);
        FailOpeningThread(id);
        const MH_STATUS refused = MH_EnableHook(Code(f));
        const char* why = LastFreezeTimes().missed;
        const bool untouched = Untouched(f);
        FailOpeningThread(0);
        const MH_STATUS later = MH_EnableHook(Code(f));
        FreezeBySnapshots(false);
        stop = 1;
        EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
        CloseHandle(t);
        EXPECT_EQ(refused, MH_ERROR_THREADS_NOT_HELD) << w.walk;
        EXPECT_TRUE(untouched) << w.walk;
        EXPECT_STREQ(why, "a thread that could not be opened") << w.walk;
        EXPECT_EQ(later, MH_OK) << w.walk;
        EXPECT_EQ(f(20, 3), 1043) << w.walk;
    }
}

// --- the hold lock held by another copy of the kit -------------------------------------------

// As a copy whose holder another mod left suspended would keep it: for good.
volatile LONG g_lockTaken, g_lockGo;
DWORD WINAPI KeepHoldLock(void*) {
    char name[48];
    wsprintfA(name, "Local\\KRV.HookKit.Hold.%08lx", GetCurrentProcessId());
    const HANDLE lock = CreateMutexA(nullptr, FALSE, name);
    if (!lock || WaitForSingleObject(lock, 5000) != WAIT_OBJECT_0) return 1;
    g_lockTaken = 1;
    while (!g_lockGo) Sleep(1);
    ReleaseMutex(lock);
    CloseHandle(lock);
    return 0;
}

// Each enable ends at the lock's bound, with the reason, and once the lock is free one works.
TEST(HoldTrouble, AHoldLockThatCannotBeHadEndsTheCallAtItsBound) {
    EnsureKit();
    const Int2 f = FreshRoutine();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(MH_CreateHook(Code(f), Code(&Detour), reinterpret_cast<void**>(&g_original)), MH_OK);
    HANDLE keeper = CreateThread(nullptr, 0, KeepHoldLock, nullptr, 0, nullptr);
    ASSERT_NE(keeper, nullptr);
    while (!g_lockTaken && WaitForSingleObject(keeper, 1) == WAIT_TIMEOUT) {
    }
    ASSERT_TRUE(g_lockTaken) << "could not take the hold lock";
    ULONGLONG took[2];
    MH_STATUS refused[2];
    const char* why[2];
    for (int i = 0; i < 2; ++i) {
        const ULONGLONG t0 = GetTickCount64();
        refused[i] = MH_EnableHook(Code(f));
        took[i] = GetTickCount64() - t0;
        why[i] = LastFreezeTimes().missed;
    }
    const bool untouched = Untouched(f);
    g_lockGo = 1;
    EXPECT_EQ(WaitForSingleObject(keeper, 10000), WAIT_OBJECT_0);
    CloseHandle(keeper);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(refused[i], MH_ERROR_THREADS_NOT_HELD) << "enable " << i;
        // The lock's 1.5 s, with room for a loaded machine; eight of them would be 12 s.
        EXPECT_GE(took[i], 1400u) << "enable " << i;
        EXPECT_LT(took[i], 4000u) << "enable " << i;
        EXPECT_STREQ(why[i], "another copy of the kit held the threads too long") << "enable " << i;
    }
    EXPECT_TRUE(untouched);
    EXPECT_EQ(MH_EnableHook(Code(f)), MH_OK) << LastFreezeTimes().missed;
    EXPECT_EQ(f(20, 3), 1043);
}

// --- our holder suspended by another freezer --------------------------------------------------

// Another freezer suspends our holder from inside the hold (a thread started by the probe) and
// then waits for a lock that a thread we hold owns: neither can go on unless our helper, which
// still runs, lets our threads go.
CRITICAL_SECTION g_cs;
volatile LONG g_ownerHas, g_ownerGo, g_holderSuspended, g_otherDone;
HANDLE g_holder;

DWORD WINAPI Owner(void*) {
    EnterCriticalSection(&g_cs);
    g_ownerHas = 1;
    while (!g_ownerGo) YieldProcessor();
    LeaveCriticalSection(&g_cs);
    return 0;
}

DWORD WINAPI OtherFreezer(void*) {
    if (SuspendThread(g_holder) == static_cast<DWORD>(-1)) return 1;
    g_holderSuspended = 1;
    EnterCriticalSection(&g_cs);
    LeaveCriticalSection(&g_cs);
    ResumeThread(g_holder);
    g_otherDone = 1;
    return 0;
}

HANDLE g_other;
void SuspendTheHolder() {
    SetFreezeProbe(nullptr);
    g_ownerGo = 1;  // seen once the owner runs again
    g_other = CreateThread(nullptr, 0, OtherFreezer, nullptr, 0, nullptr);
    while (g_other && !g_holderSuspended) YieldProcessor();
}

TEST(HoldTrouble, OurHolderSuspendedByAThreadWeHoldIsLetGoByTheHelper) {
    EnsureKit();
    InitializeCriticalSection(&g_cs);
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(),
                                &g_holder, THREAD_SUSPEND_RESUME, FALSE, 0));
    HANDLE owner = CreateThread(nullptr, 0, Owner, nullptr, 0, nullptr);
    ASSERT_NE(owner, nullptr);
    while (!g_ownerHas) Sleep(1);
    const Int2 f = FreshRoutine();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(MH_CreateHook(Code(f), Code(&Detour), reinterpret_cast<void**>(&g_original)), MH_OK);
    const unsigned brokenBefore = HoldsBroken();
    SetFreezeProbe(&SuspendTheHolder);
    const MH_STATUS enabled = MH_EnableHook(Code(f));
    SetFreezeProbe(nullptr);
    ASSERT_NE(g_other, nullptr);
    EXPECT_EQ(WaitForSingleObject(g_other, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(owner, 10000), WAIT_OBJECT_0);
    CloseHandle(g_other);
    CloseHandle(owner);
    CloseHandle(g_holder);
    EXPECT_TRUE(g_otherDone);
    EXPECT_EQ(HoldsBroken(), brokenBefore + 1);
    // The hold broken, the kit tried again, with the other freezer gone.
    EXPECT_EQ(enabled, MH_OK) << LastFreezeTimes().missed;
    EXPECT_EQ(f(20, 3), 1043);
    DeleteCriticalSection(&g_cs);
}

// Our holder stopped right after its call to suspend a thread took effect, before it noted it
// (under Wine a suspension lands just as a system call returns, so that is where two freezers
// suspending each other stop), and only that thread can lead to the holder's resumption: the
// helper must resume it too, once letting the noted ones go did not bring the holder back.
volatile LONG g_neededGo;
HANDLE g_needed, g_ran;
DWORD g_neededId;

DWORD WINAPI Needed(void*) {
    while (!g_neededGo) YieldProcessor();
    SetEvent(g_ran);
    return 0;
}

DWORD WINAPI ResumesTheHolder(void*) {
    WaitForSingleObject(g_ran, INFINITE);
    ResumeThread(g_holder);
    return 0;
}

void StopAfterSuspending(DWORD id) {
    if (id != g_neededId) return;
    SetSuspendProbe(nullptr);
    g_neededGo = 1;  // seen once the thread runs again
    SuspendThread(g_holder);
}

TEST(HoldTrouble, OurHolderStoppedAsItSuspendsTheThreadItNeedsIsLetGoToo) {
    EnsureKit();
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(),
                                &g_holder, THREAD_SUSPEND_RESUME, FALSE, 0));
    g_ran = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    g_needed = CreateThread(nullptr, 0, Needed, nullptr, 0, &g_neededId);
    HANDLE resumer = CreateThread(nullptr, 0, ResumesTheHolder, nullptr, 0, nullptr);
    ASSERT_TRUE(g_ran && g_needed && resumer);
    const Int2 f = FreshRoutine();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(MH_CreateHook(Code(f), Code(&Detour), reinterpret_cast<void**>(&g_original)), MH_OK);
    const unsigned brokenBefore = HoldsBroken();
    SetSuspendProbe(&StopAfterSuspending);
    const MH_STATUS enabled = MH_EnableHook(Code(f));
    SetSuspendProbe(nullptr);
    EXPECT_EQ(WaitForSingleObject(g_needed, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(resumer, 10000), WAIT_OBJECT_0);
    for (HANDLE h : {g_needed, resumer, g_ran, g_holder}) CloseHandle(h);
    EXPECT_EQ(HoldsBroken(), brokenBefore + 1);
    EXPECT_EQ(enabled, MH_OK) << LastFreezeTimes().missed;
    EXPECT_EQ(f(20, 3), 1043);
}

// Our holder suspended by another mod for a long while (one that crashed would keep it so for
// good): once our helper has let our threads go it waits for the holder, and takes next to no
// processor time meanwhile.
volatile LONG g_longStopped;
double g_helperMs = -1;

double CpuMs(HANDLE t) {
    FILETIME created, ended, kernel, user;
    if (!GetThreadTimes(t, &created, &ended, &kernel, &user)) return -1;
    auto ms = [](const FILETIME& f) {
        return static_cast<double>((static_cast<ULONGLONG>(f.dwHighDateTime) << 32) |
                                   f.dwLowDateTime) /
               1e4;
    };
    return ms(kernel) + ms(user);
}

DWORD WINAPI StopsTheHolderLong(void*) {
    const HANDLE helper = OpenThread(THREAD_QUERY_INFORMATION, FALSE, ContextHelperId());
    if (SuspendThread(g_holder) == static_cast<DWORD>(-1)) return 1;
    g_longStopped = 1;
    Sleep(300);  // the hold broken by now
    const double before = helper ? CpuMs(helper) : -1;
    Sleep(1500);
    const double after = helper ? CpuMs(helper) : -1;
    if (before >= 0 && after >= 0) g_helperMs = after - before;
    if (helper) CloseHandle(helper);
    ResumeThread(g_holder);
    return 0;
}

HANDLE g_longStopper;
void StopTheHolderLong() {
    SetFreezeProbe(nullptr);
    g_longStopper = CreateThread(nullptr, 0, StopsTheHolderLong, nullptr, 0, nullptr);
    while (g_longStopper && !g_longStopped) YieldProcessor();
}

TEST(HoldTrouble, AHelperThatBrokeAHoldWaitsForItsHolderWithoutSpinning) {
    EnsureKit();
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(),
                                &g_holder, THREAD_SUSPEND_RESUME, FALSE, 0));
    const Int2 f = FreshRoutine();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(MH_CreateHook(Code(f), Code(&Detour), reinterpret_cast<void**>(&g_original)), MH_OK);
    const unsigned brokenBefore = HoldsBroken();
    SetFreezeProbe(&StopTheHolderLong);
    const MH_STATUS enabled = MH_EnableHook(Code(f));
    SetFreezeProbe(nullptr);
    ASSERT_NE(g_longStopper, nullptr);
    EXPECT_EQ(WaitForSingleObject(g_longStopper, 10000), WAIT_OBJECT_0);
    CloseHandle(g_longStopper);
    CloseHandle(g_holder);
    EXPECT_EQ(HoldsBroken(), brokenBefore + 1);
    // 1.5 s of waiting: a spinning helper takes most of it.
    EXPECT_GE(g_helperMs, 0) << "no processor times of the helper";
    EXPECT_LT(g_helperMs, 100) << "the helper's processor time while it waited";
    EXPECT_EQ(enabled, MH_OK) << LastFreezeTimes().missed;
    EXPECT_EQ(f(20, 3), 1043);
}

}  // namespace
