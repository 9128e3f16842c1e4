// Enabling while other threads start and end as fast as they can: under Wine a thread caught
// while starting or exiting can hold up reading its context until it runs again. Every round
// must end in bounded time with the hook live or refused with nothing patched.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "hookkit/hookkit.h"

extern "C" {
extern const unsigned char HkFrameCopy[] __asm__("hk_frame_copy");
extern const unsigned char HkFrameCopyEnd[] __asm__("hk_frame_copy_end");
}

namespace {

using Int2 = int (*)(int, int);

std::atomic<bool> g_stop;
std::atomic<long> g_started;
Int2 g_trampoline;

int Detour(int a, int b) {
    return g_trampoline(a, b) + 1000;
}

DWORD WINAPI ShortLived(void*) {
    ++g_started;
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

TEST(ThreadChurn, EnableEndsWithTheHookLiveOrNothingPatched) {
    ASSERT_EQ(MH_Initialize(), MH_OK);
    constexpr int kRounds = 100;
    constexpr ULONGLONG kBudgetMs = 4000;  // rounds stop early on a slow machine
    const size_t size = HkFrameCopyEnd - HkFrameCopy;
    HANDLE spawners[2];
    for (HANDLE& s : spawners) s = CreateThread(nullptr, 0, Spawner, nullptr, 0, nullptr);
    int live = 0, refused = 0, round = 0;
    const ULONGLONG start = GetTickCount64();
    for (; round < kRounds && GetTickCount64() - start < kBudgetMs; ++round) {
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
            ADD_FAILURE() << "round " << round << ": create " << created;
            break;
        }
        const MH_STATUS enabled = MH_EnableHook(page);
        const int got = reinterpret_cast<Int2>(page)(20, 3);
        if (enabled == MH_OK) {
            ++live;
            EXPECT_EQ(got, 1043) << "round " << round << ": enabled but not live";
        } else {
            ++refused;
            EXPECT_EQ(enabled, MH_ERROR_THREADS_NOT_HELD) << "round " << round;
            EXPECT_EQ(std::memcmp(page, HkFrameCopy, size), 0)
                << "round " << round << ": refused but patched";
            EXPECT_EQ(got, 43) << "round " << round;
        }
    }
    g_stop = true;
    WaitForMultipleObjects(2, spawners, TRUE, INFINITE);
    for (HANDLE s : spawners) CloseHandle(s);
    std::printf("figure: thread churn: %d rounds, %d live, %d refused, %ld threads started\n",
                round, live, refused, g_started.load());
    EXPECT_GT(g_started.load(), 0);
    EXPECT_GT(live, 0);
}

}  // namespace
