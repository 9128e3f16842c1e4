// Routines of our own that start with a short jump into their own body (a compiler's loop
// rotated behind a jump to its test). Other mods' short jumps: tests/win/coexist.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

#include "hookkit/hookkit.h"
#include "kit_targets.h"

namespace {

int g_detourCalls;
Fast2 g_next[3];
template <int I>
HK_FASTCALL int Detour(int n, int acc) {
    ++g_detourCalls;
    return g_next[I](n, acc) + 1000;
}

TEST(HookKit, ARoutineThatStartsWithAJumpToItsOwnLoopTest) {
    EnsureKit();
    struct Case {
        const char* what;
        Fast2 routine;
        void* detour;
        Fast2* next;
        MH_STATUS status;
        int changedFrom, changedTo;  // the bytes the hook writes, from the routine's start
    };
    // Hooked in the loop, a call would enter the detour once per test of the loop (11 times).
    // With int3 padding before it the routine is hot-patched by us: a jump in the padding and
    // a short jump to it over the routine's own first two bytes, the loop untouched.
    const Case cases[] = {
        {"int3 padding before it", HkLeadJmp, Code(&Detour<0>), &g_next[0], MH_OK, -5, 2},
        {"right behind another routine", HkLeadJmpTight, Code(&Detour<1>), &g_next[1],
         MH_ERROR_UNSUPPORTED_FUNCTION, 0, 0},
    };
    for (const Case& c : cases) {
        const auto* start = reinterpret_cast<const unsigned char*>(c.routine);
        unsigned char before[32];
        std::memcpy(before, start - 8, sizeof before);
        EXPECT_EQ(MH_CreateHook(Code(c.routine), c.detour, reinterpret_cast<void**>(c.next)),
                  c.status)
            << c.what;
        if (c.status == MH_OK) {
            EXPECT_EQ(MH_EnableHook(Code(c.routine)), MH_OK) << c.what;
        }
        for (int i = 0; i < 32; ++i) {
            const int off = i - 8;
            if (off < c.changedFrom || off >= c.changedTo) {
                EXPECT_EQ(start[off], before[i]) << c.what << ": byte " << off;
            }
        }
        const bool hooked = c.status == MH_OK;
        g_detourCalls = 0;
        EXPECT_EQ(c.routine(10, 0), hooked ? 1055 : 55) << c.what;
        EXPECT_EQ(g_detourCalls, hooked ? 1 : 0) << c.what << ": detour entries in one call";
        EXPECT_EQ(c.routine(0, 4), hooked ? 1004 : 4) << c.what;
        if (!hooked) continue;
        EXPECT_EQ((*c.next)(3, 1), 7) << c.what << ": the trampoline";
        EXPECT_EQ(MH_RemoveHook(Code(c.routine)), MH_OK) << c.what;
        EXPECT_EQ(std::memcmp(start - 8, before, sizeof before), 0) << c.what << ": left patched";
        g_detourCalls = 0;
        EXPECT_EQ(c.routine(10, 0), 55) << c.what;
        EXPECT_EQ(g_detourCalls, 0) << c.what;
    }
}

// Busy in its own code until it is held by hand.
DWORD WINAPI Spin(void* stop) {
    while (!*static_cast<volatile LONG*>(stop)) YieldProcessor();
    return 0;
}
volatile LONG g_neverStop;

// A thread that took our short jump and stopped on the jump in the padding: once the hook is
// removed the padding holds int3s again, so it must go on at the relay that jump led to.
TEST(HookKit, AThreadBetweenOurHotpatchsTwoJumpsWhenTheHookIsRemoved) {
    EnsureKit();
    const size_t size = static_cast<size_t>(HkLeadJmpBlockEnd - HkLeadJmpBlock);
    auto* page = static_cast<unsigned char*>(
        VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    ASSERT_NE(page, nullptr);
    unsigned char* const pad = page + 16;
    std::memcpy(pad, HkLeadJmpBlock, size);
    DWORD old;
    VirtualProtect(page, 4096, PAGE_EXECUTE_READ, &old);
    FlushInstructionCache(GetCurrentProcess(), page, 4096);
    unsigned char* const entry = pad + 5;
    ASSERT_EQ(MH_CreateHook(entry, Code(&Detour<2>), reinterpret_cast<void**>(&g_next[2])), MH_OK);
    ASSERT_EQ(MH_EnableHook(entry), MH_OK);
    EXPECT_EQ(pad[0], 0xE9);
    EXPECT_EQ(entry[0] * 256 + entry[1], 0xEBF9);

    // Held by hand on the jump in the padding, inside a call f(10, 0) from hk_park_done.
    HANDLE t = CreateThread(nullptr, 0, Spin, const_cast<LONG*>(&g_neverStop), 0, nullptr);
    ASSERT_NE(t, nullptr);
    Sleep(10);
    ASSERT_EQ(SuspendThread(t), 0u);
    CONTEXT c{};
    c.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
    ASSERT_TRUE(GetThreadContext(t, &c));
    c.Esp = ((c.Esp - 64) & ~15u) - 4;
    *reinterpret_cast<uint32_t*>(c.Esp) = reinterpret_cast<uint32_t>(HkParkDone);
    c.Eip = reinterpret_cast<uint32_t>(pad);
    c.Ecx = 10;
    c.Edx = 0;
    ASSERT_TRUE(SetThreadContext(t, &c));
    HkParkResult = 0;

    const MH_STATUS removed = MH_RemoveHook(entry);
    c.ContextFlags = CONTEXT_CONTROL;
    const bool read = GetThreadContext(t, &c);
    const bool moved = read && c.Eip != reinterpret_cast<uint32_t>(pad);
    if (moved) {
        ResumeThread(t);
        EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
    } else {
        TerminateThread(t, 1);  // it would run into the int3s
    }
    CloseHandle(t);
    EXPECT_EQ(removed, MH_OK);
    EXPECT_TRUE(moved) << "left on the padding";
    EXPECT_EQ(HkParkResult, 55) << "the call did not finish in the routine";
    EXPECT_EQ(std::memcmp(pad, HkLeadJmpBlock, size), 0) << "left patched";
}

}  // namespace
