// A hooked routine whose memory went away (its module unloaded): the kit reads sites to tell
// whether they still hold our jump, and must not fault on one that cannot be read.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

#include "hookkit/hookkit.h"
#include "kit_targets.h"

namespace {

int DGone(int a, int b) {
    return a - b;
}

TEST(HookKit, AHookWhoseCodeIsGoneIsLeftAlone) {
    EnsureKit();
    // Decommitted, not freed: the address stays reserved, so no later allocation of these
    // tests lands on it and finds itself hooked.
    auto* page = static_cast<unsigned char*>(
        VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    ASSERT_NE(page, nullptr);
    std::memcpy(page, HkFrameCopy, static_cast<size_t>(HkFrameCopyEnd - HkFrameCopy));
    FlushInstructionCache(GetCurrentProcess(), page, 4096);
    ASSERT_EQ(MH_CreateHook(page, Code(&DGone), nullptr), MH_OK);
    ASSERT_EQ(MH_EnableHook(page), MH_OK);
    ASSERT_EQ(reinterpret_cast<Int2>(page)(20, 3), 17);
    ASSERT_TRUE(VirtualFree(page, 4096, MEM_DECOMMIT));

    EXPECT_EQ(MH_EnableHook(MH_ALL_HOOKS), MH_OK);
    EXPECT_EQ(MH_EnableHook(page), MH_OK);
    EXPECT_EQ(MH_DisableHook(page), MH_OK);
    EXPECT_EQ(MH_RemoveHook(page), MH_ERROR_MEMORY_PROTECT);
    EXPECT_EQ(MH_EnableHook(page), MH_OK);  // made live again by its route alone
}

}  // namespace
