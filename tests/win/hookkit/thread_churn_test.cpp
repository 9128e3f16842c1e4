// Enabling while other threads start and end as fast as they can: under Wine a thread caught
// while starting or exiting can hold up reading its context until it runs again. Every round
// must end in bounded time with the hook live or refused with nothing patched, and the short
// threads, which run the round's routine while it is being hooked, see it whole.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "hookkit/freeze_win.h"
#include "hookkit/hookkit.h"

extern "C" {
extern const unsigned char HkFrameCopy[] __asm__("hk_frame_copy");
extern const unsigned char HkFrameCopyEnd[] __asm__("hk_frame_copy_end");
}

namespace {

using Int2 = int (*)(int, int);

std::atomic<bool> g_stop;
std::atomic<long> g_started, g_wrong;
std::atomic<Int2> g_current;  // the round's routine
Int2 g_trampoline;  // every round's copy is the same code, so any round's trampoline will do

int Detour(int a, int b) {
    return g_trampoline(a, b) + 1000;
}

DWORD WINAPI ShortLived(void*) {
    ++g_started;
    if (const Int2 f = g_current.load()) {
        const int got = f(20, 3);
        if (got != 43 && got != 1043) ++g_wrong;
    }
    return 0;
}

// Starts threads that end at once, back to back, until told to stop.
DWORD WINAPI Spawner(void*) {
    while (!g_stop.load(std::memory_order_relaxed)) {
        HANDLE t = CreateThread(nullptr, 0, ShortLived, nullptr, 0, nullptr);
        if (t) CloseHandle(t);
    }
    return 0;
}

struct Tally {
    int rounds = 0, live = 0, refused = 0;
};

Tally EnableRounds(int rounds, ULONGLONG budgetMs) {
    Tally t;
    const size_t size = HkFrameCopyEnd - HkFrameCopy;
    const ULONGLONG start = GetTickCount64();
    for (; t.rounds < rounds && GetTickCount64() - start < budgetMs; ++t.rounds) {
        auto* page = static_cast<unsigned char*>(
            VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
        if (!page) break;
        std::memcpy(page, HkFrameCopy, size);
        DWORD old;
        VirtualProtect(page, 4096, PAGE_EXECUTE_READ, &old);
        FlushInstructionCache(GetCurrentProcess(), page, 4096);
        const MH_STATUS created = MH_CreateHook(page, reinterpret_cast<void*>(&Detour),
                                                reinterpret_cast<void**>(&g_trampoline));
        if (created != MH_OK) {
            ADD_FAILURE() << "round " << t.rounds << ": create " << created;
            break;
        }
        g_current = reinterpret_cast<Int2>(page);
        const MH_STATUS enabled = MH_EnableHook(page);
        const int got = reinterpret_cast<Int2>(page)(20, 3);
        if (enabled == MH_OK) {
            ++t.live;
            EXPECT_EQ(got, 1043) << "round " << t.rounds << ": enabled but not live";
        } else {
            ++t.refused;
            const char* why = LastFreezeTimes().missed;
            std::printf("refused in round %d: %s\n", t.rounds, why ? why : "unknown");
            EXPECT_EQ(enabled, MH_ERROR_THREADS_NOT_HELD) << "round " << t.rounds;
            EXPECT_EQ(std::memcmp(page, HkFrameCopy, size), 0)
                << "round " << t.rounds << ": refused but patched";
            EXPECT_EQ(got, 43) << "round " << t.rounds;
        }
    }
    return t;
}

TEST(ThreadChurn, EnableEndsWithTheHookLiveOrNothingPatched) {
    ASSERT_EQ(MH_Initialize(), MH_OK);
    HANDLE spawners[2];
    for (HANDLE& s : spawners) s = CreateThread(nullptr, 0, Spawner, nullptr, 0, nullptr);
    // The kit holds at most 128 hooks; a slow machine stops each walk's rounds early.
    const struct {
        const char* walk;
        bool snapshots;
    } walks[] = {{"by handle", false}, {"by snapshot", true}};
    Tally tally[2];
    for (int w = 0; w < 2; ++w) {
        FreezeBySnapshots(walks[w].snapshots);
        const long before = g_started.load();
        tally[w] = EnableRounds(50, 2000);
        EXPECT_GT(tally[w].live, 0) << walks[w].walk;
        EXPECT_GT(g_started.load(), before) << walks[w].walk << ": no thread came and went";
    }
    FreezeBySnapshots(false);
    g_stop = true;
    WaitForMultipleObjects(2, spawners, TRUE, INFINITE);
    for (HANDLE s : spawners) CloseHandle(s);
    EXPECT_EQ(g_wrong.load(), 0) << "short threads saw a routine half patched";
    for (int w = 0; w < 2; ++w)
        std::printf("figure: thread churn, walk %s: %d rounds, %d live, %d refused\n",
                    walks[w].walk, tally[w].rounds, tally[w].live, tally[w].refused);
}

}  // namespace
