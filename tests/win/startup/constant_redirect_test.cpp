// Host A's constant redirect on a code page of the test's own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/platform.h"
#include "startup/install.h"

namespace {

const float kHostConstant = 0.25f;

// fld dword ptr [imm32]; ret: host code that reads a float through its operand at offset 2.
uint8_t* MakeReaderPage() {
    auto* page = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    const uint32_t operand = reinterpret_cast<uint32_t>(&kHostConstant);
    const uint8_t code[] = {0xD9, 0x05, 0, 0, 0, 0, 0xC3};
    std::memcpy(page + 0x351, code, sizeof code);
    std::memcpy(page + 0x353, &operand, 4);
    DWORD old;
    VirtualProtect(page, 4096, PAGE_EXECUTE_READ, &old);
    return page;
}

float RunReader(uint8_t* page) {
    return reinterpret_cast<float (*)()>(page + 0x351)();
}

DWORD ProtectionOf(const void* address) {
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(address, &info, sizeof info);
    return info.Protect;
}

TEST(ConstantRedirect, HostCodeReadsTheNewValueAndTheProtectionComesBack) {
    uint8_t* page = MakeReaderPage();
    ASSERT_EQ(RunReader(page), 0.25f);
    ASSERT_TRUE(
        ApplyConstantRedirect(reinterpret_cast<HostAddress>(page + 0x353), &hosta::RedirectValue));
    uint32_t operand;
    std::memcpy(&operand, page + 0x353, 4);
    EXPECT_EQ(operand, reinterpret_cast<uint32_t>(&hosta::RedirectValue));
    EXPECT_EQ(page[0x351], 0xD9);
    EXPECT_EQ(page[0x357], 0xC3);
    EXPECT_EQ(ProtectionOf(page + 0x353), static_cast<DWORD>(PAGE_EXECUTE_READ));
    EXPECT_EQ(RunReader(page), -1000.0f);
    EXPECT_EQ(hosta::RedirectValue, -1000.0f);
    VirtualFree(page, 0, MEM_RELEASE);
}

TEST(ConstantRedirect, LeftOutWhenTheSiteCannotBeMadeWritable) {
    // Reserved but never committed: VirtualProtect refuses it, and nothing may be written.
    void* reserved = VirtualAlloc(nullptr, 65536, MEM_RESERVE, PAGE_NOACCESS);
    EXPECT_FALSE(ApplyConstantRedirect(reinterpret_cast<HostAddress>(reserved) + 0x100,
                                       &hosta::RedirectValue));
    VirtualFree(reserved, 0, MEM_RELEASE);
}

}  // namespace
