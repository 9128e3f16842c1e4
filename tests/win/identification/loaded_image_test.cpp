// Identification over the image Windows actually mapped: this test executable itself.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "startup/host_identification.h"
#include "startup/host_interface.h"

namespace {

TEST(LoadedImage, ViewOfTheRunningExecutable) {
    HMODULE module = GetModuleHandleA(nullptr);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(
        reinterpret_cast<const uint8_t*>(module) + dos->e_lfanew);

    ImageView view = ViewOfLoadedImage(module);
    EXPECT_EQ(view.bytes, reinterpret_cast<const uint8_t*>(module));
    EXPECT_EQ(view.size, nt->OptionalHeader.SizeOfImage);
    EXPECT_EQ(view.base, reinterpret_cast<uintptr_t>(module));
    EXPECT_EQ(EntryAddress(view),
              reinterpret_cast<uintptr_t>(module) + nt->OptionalHeader.AddressOfEntryPoint);

    CurrentHostKind = ClassifyEntry(EntryAddress(view));
    EXPECT_EQ(CurrentHostKind, NotIdentified);
    ResolveAfterProbe(GridlaneProbe(view));
    EXPECT_EQ(CurrentHostKind, Unrecognised);
    EXPECT_STREQ(CurrentProfile.Caption, "KRV - Camera Mod");
}

// An image in memory whose text at the probe offset has no NUL before a page that cannot be
// read, as packed and copy-protected executables have: the probe must not fault, and finds
// nothing; a text ended before that page is still found. The page is made unreadable in each
// of the ways Windows has: no access, a guard page, and reserved but never committed.
TEST(LoadedImage, ProbeStopsAtAPageThatCannotBeRead) {
    const std::string probe = kGridlaneProbeText;
    constexpr size_t kPage = 0x1000;
    constexpr size_t kTextPage = kGridlaneProbeOffset & ~(kPage - 1);
    constexpr size_t kSize = kTextPage + 3 * kPage;
    const size_t toPageEnd = kTextPage + kPage - kGridlaneProbeOffset;
    struct Case {
        const char* what;
        std::string text;  // at the probe offset
        DWORD protect;     // of the page after the text's; 0: reserved only
        bool match;
    } cases[] = {
        {"no NUL up to a no-access page", std::string(toPageEnd, 'x'), PAGE_NOACCESS, false},
        {"the probe text, no NUL up to a no-access page",
         probe + std::string(toPageEnd - probe.size(), 'x'), PAGE_NOACCESS, false},
        {"no NUL up to a guard page", std::string(toPageEnd, 'x'), PAGE_READWRITE | PAGE_GUARD,
         false},
        {"no NUL up to a reserved page", std::string(toPageEnd, 'x'), 0, false},
        {"the probe text ended before a no-access page", probe + '\0', PAGE_NOACCESS, true},
        {"the probe text ended before a guard page", probe + '\0', PAGE_READWRITE | PAGE_GUARD,
         true},
    };
    for (const Case& c : cases) {
        auto* image =
            static_cast<uint8_t*>(VirtualAlloc(nullptr, kSize, MEM_RESERVE, PAGE_READWRITE));
        ASSERT_NE(image, nullptr);
        ASSERT_NE(VirtualAlloc(image, kTextPage + kPage, MEM_COMMIT, PAGE_READWRITE), nullptr);
        if (c.protect) {
            ASSERT_NE(VirtualAlloc(image + kTextPage + kPage, kPage, MEM_COMMIT, c.protect),
                      nullptr);
        }
        const uint32_t nt = 0x80, entryPoint = 0x1000, sizeOfImage = kSize;
        std::memcpy(image + 0x3C, &nt, 4);
        std::memcpy(image + nt + 0x28, &entryPoint, 4);
        std::memcpy(image + nt + 0x50, &sizeOfImage, 4);
        std::memcpy(image + kGridlaneProbeOffset, c.text.data(), c.text.size());

        const ImageView view = ViewOfLoadedImage(image);
        EXPECT_EQ(GridlaneProbe(view), c.match) << c.what;
        CurrentHostKind = ClassifyEntry(EntryAddress(view));
        ResolveAfterProbe(GridlaneProbe(view));
        EXPECT_EQ(CurrentHostKind, c.match ? GridlaneExe : Unrecognised) << c.what;
        if (c.protect & PAGE_GUARD) {  // the probe left the guard page as it was
            MEMORY_BASIC_INFORMATION info;
            ASSERT_NE(VirtualQuery(image + kTextPage + kPage, &info, sizeof(info)), 0u);
            EXPECT_EQ(info.Protect, c.protect) << c.what;
        }
        VirtualFree(image, 0, MEM_RELEASE);
    }
}

}  // namespace
