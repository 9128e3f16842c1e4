// The version resources of both shipped programs, read back through Windows' own version API:
// what a player sees in the file's Properties must be the project's version.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "krv_version.h"

namespace {

std::string WinePath(const char* unixPath) {
    std::string path = std::string("Z:") + unixPath;
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

// What one program's resource must say. Path is a Unix path that SetUp converts, and FileType also
// picks the test's name suffix.
struct Shipped {
    const char* Path;
    DWORD FileType;
    const char* OriginalFilename;
};

const Shipped kShipped[] = {
    {KRV_PLUGIN_PATH, VFT_DLL, "KRV.CameraMod.asi"},
    {KRV_PREVIEW_PATH, VFT_APP, "KRV.CameraMod.Preview.exe"},
};

// SetUp reads the whole resource into Block and works out the prefix of its string table; the
// tests then query that copy without going back to the file.
class VersionResource : public testing::TestWithParam<Shipped> {
  protected:
    void SetUp() override {
        const std::string path = WinePath(GetParam().Path);
        // The API demands this out parameter but merely sets it to zero.
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
        ASSERT_NE(size, 0u) << path << " has no version resource";
        Block.resize(size);
        ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, Block.data()));
        void* value = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueA(Block.data(), "\\VarFileInfo\\Translation", &value, &length));
        // One translation entry is two 16-bit words, language and then code page, hence four
        // bytes.
        ASSERT_GE(length, 4u);
        const auto* translation = static_cast<const WORD*>(value);
        // The words 0x0409 and 0x04B0 give \StringFileInfo\040904B0\, to which Text appends a
        // name. The first translation is the one used.
        std::snprintf(StringBlock, sizeof StringBlock, "\\StringFileInfo\\%04X%04X\\",
                      translation[0], translation[1]);
    }

    std::string Text(const char* name) {
        void* value = nullptr;
        UINT length = 0;
        const std::string key = std::string(StringBlock) + name;
        // An absent entry and an empty one are both recorded as failures. The test then goes on
        // with an empty string, so the remaining texts are still checked.
        if (!VerQueryValueA(Block.data(), key.c_str(), &value, &length) || length == 0) {
            ADD_FAILURE() << "no " << name;
            return "";
        }
        return static_cast<const char*>(value);
    }

    // VerQueryValueA returns pointers into this buffer, so it must outlive them and must not be
    // resized after SetUp.
    std::vector<char> Block;
    char StringBlock[64] = {};
};

TEST_P(VersionResource, NumbersAreTheProjectVersion) {
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(Block.data(), "\\", &value, &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // Each DWORD packs two 16-bit numbers: version 1.2.3 gives 0x00010002 here and 0x00030000
    // below, with the fourth number zero.
    const DWORD ms = (KRV_VERSION_MAJOR << 16) | KRV_VERSION_MINOR;
    const DWORD ls = static_cast<DWORD>(KRV_VERSION_PATCH) << 16;
    EXPECT_EQ(fixed->dwFileVersionMS, ms);
    EXPECT_EQ(fixed->dwFileVersionLS, ls);
    EXPECT_EQ(fixed->dwProductVersionMS, ms);
    EXPECT_EQ(fixed->dwProductVersionLS, ls);
    EXPECT_EQ(fixed->dwFileType, GetParam().FileType);
    // The mask tells which flag bits are valid, so bits outside it are ignored.
    EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u) << "a debug or pre-release build";
}

TEST_P(VersionResource, TextsNameTheProductAndVersion) {
    char dotted[32];
    std::snprintf(dotted, sizeof dotted, "%d.%d.%d", KRV_VERSION_MAJOR, KRV_VERSION_MINOR,
                  KRV_VERSION_PATCH);
    // Ties the version string to the three separate numbers, so the header cannot disagree with
    // itself.
    EXPECT_EQ(std::string(KRV_VERSION_STRING), dotted);
    EXPECT_EQ(Text("FileVersion"), dotted);
    EXPECT_EQ(Text("ProductVersion"), dotted);
    EXPECT_EQ(Text("ProductName"), "KRV Camera Mod");
    EXPECT_EQ(Text("OriginalFilename"), GetParam().OriginalFilename);
    EXPECT_NE(Text("FileDescription"), "");
    EXPECT_NE(Text("LegalCopyright"), "");
}

// Runs both tests for each program. Suffixes must be unique within the suite, so a third program
// needs a name of its own here.
INSTANTIATE_TEST_SUITE_P(Shipped, VersionResource, testing::ValuesIn(kShipped),
                         [](const testing::TestParamInfo<Shipped>& info) {
                             return info.param.FileType == VFT_DLL ? "Plugin" : "Preview";
                         });

}  // namespace
