// Identification over the image Windows actually mapped: this test executable itself.
#include <gtest/gtest.h>
#include <windows.h>

#include "startup/host_identification.h"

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

}  // namespace
