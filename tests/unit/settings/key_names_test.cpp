// The key settings: every way of naming a key, the names that are none, and reading them (and
// CompareFile) from a real INI through the platform's reader.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "settings/key_names.h"
#include "settings/settings.h"

namespace {

namespace fs = std::filesystem;

// None is for an empty text and Unknown for a text that names no key; both go with virtual key 0.
// Case, blanks, underscores and hyphens make no difference to a name, but "__", which has nothing
// else in it, is Unknown and not None.
TEST(KeyNames, EveryFormOfName) {
    struct Case {
        const char* text;
        KeyNameKind kind;
        // Function keys count up from F1 at 0x70, so F24 is 0x70 + 23 = 0x87. Numbers of two or
        // more digits are decimal codes, even with a leading zero: 119 is 0x77, the same key as
        // F8, and 08 is 8. The highest code accepted is 254.
        int vk;
    } cases[] = {
        {"", KeyNameKind::None, 0},
        {"F8", KeyNameKind::Key, 0x77},
        {"f1", KeyNameKind::Key, 0x70},
        {"F24", KeyNameKind::Key, 0x87},
        {"F25", KeyNameKind::Unknown, 0},
        {"F0", KeyNameKind::Unknown, 0},
        {"F08", KeyNameKind::Unknown, 0},
        {"Scroll Lock", KeyNameKind::Key, 0x91},
        {"scroll_lock", KeyNameKind::Key, 0x91},
        {"ScrollLock", KeyNameKind::Key, 0x91},
        {"SCROLL-LOCK", KeyNameKind::Key, 0x91},
        {"Numpad 0", KeyNameKind::Key, 0x60},
        {"numpad9", KeyNameKind::Key, 0x69},
        {"Numpad +", KeyNameKind::Key, 0x6B},
        {"Numpad 10", KeyNameKind::Unknown, 0},
        {"Pause", KeyNameKind::Key, 0x13},
        {"Page Down", KeyNameKind::Key, 0x22},
        {"Insert", KeyNameKind::Key, 0x2D},
        {"K", KeyNameKind::Key, 'K'},
        {"k", KeyNameKind::Key, 'K'},
        {"7", KeyNameKind::Key, '7'},  // one digit: the digit key, not virtual key 7
        {"119", KeyNameKind::Key, 0x77},
        {"0x77", KeyNameKind::Key, 0x77},
        {"0X91", KeyNameKind::Key, 0x91},
        {"08", KeyNameKind::Key, 0x08},
        {"254", KeyNameKind::Key, 254},
        {"255", KeyNameKind::Unknown, 0},
        {"00", KeyNameKind::Unknown, 0},
        {"0x", KeyNameKind::Unknown, 0},
        {"99999999999", KeyNameKind::Unknown, 0},
        {"-1", KeyNameKind::Key, '1'},  // separators do not count
        {"F8 ; toggle", KeyNameKind::Unknown, 0},
        {"Banana", KeyNameKind::Unknown, 0},
        {"__", KeyNameKind::Unknown, 0},
        {"Ä", KeyNameKind::Unknown, 0},
        {"a very long name that is no key at all", KeyNameKind::Unknown, 0},
    };
    for (const Case& c : cases) {
        const KeyName k = ParseKeyName(c.text);
        EXPECT_EQ(k.Kind, c.kind) << c.text;
        // The code is checked for the failing rows as well, so a rejected name must not leave a
        // half-parsed number behind.
        EXPECT_EQ(k.VirtualKey, c.vk) << c.text;
    }
}

// The INI name is the same for every file, so each one gets a numbered folder of its own under
// root_, where the other fixture style of numbered file names would not do.
class KeySettings : public ::testing::Test {
  protected:
    void SetUp() override {
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        root_ = fs::temp_directory_path() / ("krv_keys_" + std::to_string(stamp));
        fs::create_directories(root_);
    }
    void TearDown() override {
        // Errors go into the error_code and are dropped, so a failed clean-up does not throw out
        // of TearDown.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    // Returns the full path, which the tests pass on and from which the folder of the INI can be
    // worked out.
    std::string Write(const std::string& text) {
        const fs::path dir = root_ / std::to_string(files_++);
        fs::create_directories(dir);
        const std::string path = (dir / "KRV.CameraMod.ini").string();
        // Binary mode keeps \n and \r\n as the rows spell them on every platform.
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        return path;
    }
    fs::path root_;
    int files_ = 0;
};

TEST_F(KeySettings, ReadFromTheIni) {
    // Inner spaces do not count, so only the value's length tells these two apart: the one that
    // fits the reader's 64 characters is F8, the longer one no key (not F, its cut start).
    const std::string fits = "F" + std::string(61, ' ') + "8";
    const std::string over = "F" + std::string(62, ' ') + "8";
    const std::string quoted = over.substr(0, 60) + "...";
    struct Case {
        std::string file;
        const char* key;
        KeyNameKind kind;
        int vk;
        std::string text;  // as the log line would quote it
    } cases[] = {
        {"[Main]\nToggleKey=" + fits + "\n", "ToggleKey", KeyNameKind::Key, 0x77, fits},
        {"[Main]\nToggleKey=" + over + "\n", "ToggleKey", KeyNameKind::Unknown, 0, quoted},
        {"[Main]\nCompareKey=" + std::string(500, 'x') + "\n", "CompareKey", KeyNameKind::Unknown,
         0, std::string(60, 'x') + "..."},
        {"[Main]\nToggleKey=F8\n", "ToggleKey", KeyNameKind::Key, 0x77, "F8"},
        {"[Main]\nToggleKey = Scroll Lock \r\n", "ToggleKey", KeyNameKind::Key, 0x91,
         "Scroll Lock"},
        {"[Main]\nToggleKey=\n", "ToggleKey", KeyNameKind::None, 0, ""},
        {"[Main]\nEnabled=1\n", "ToggleKey", KeyNameKind::None, 0, ""},
        {"[Roll]\nToggleKey=F8\n", "ToggleKey", KeyNameKind::None, 0, ""},  // wrong section
        {"[Main]\nToggleKey=Banana\n", "ToggleKey", KeyNameKind::Unknown, 0, "Banana"},
        {"[Main]\nCompareKey=Numpad 0\n", "CompareKey", KeyNameKind::Key, 0x60, "Numpad 0"},
        {"[Main]\nCompareKey=0x7B\n", "CompareKey", KeyNameKind::Key, 0x7B, "0x7B"},
    };
    for (const Case& c : cases) {
        const std::string path = Write(c.file);
        char text[64];
        const KeyName k = ReadKeySetting(path.c_str(), c.key, text, sizeof text);
        EXPECT_EQ(k.Kind, c.kind) << c.file;
        EXPECT_EQ(k.VirtualKey, c.vk) << c.file;
        EXPECT_EQ(std::string(text), c.text) << c.file;
    }
}

TEST_F(KeySettings, CompareFileFromTheIniFolder) {
    const std::string path = Write("[Main]\nCompareFile=other.ini\n");
    const std::string folder =
        path.substr(0, path.size() - std::string("KRV.CameraMod.ini").size());
    char out[260];
    ASSERT_TRUE(ReadCompareFile(path.c_str(), out, sizeof out));
    EXPECT_EQ(std::string(out), folder + "other.ini");
    // Full paths stay as written; no value is no file; a value too long for the buffer is none.
    const std::string full = Write("[Main]\nCompareFile=C:\\tuning\\b.ini\n");
    ASSERT_TRUE(ReadCompareFile(full.c_str(), out, sizeof out));
    EXPECT_STREQ(out, "C:\\tuning\\b.ini");
    const std::string rooted = Write("[Main]\nCompareFile=\\tuning\\b.ini\n");
    ASSERT_TRUE(ReadCompareFile(rooted.c_str(), out, sizeof out));
    EXPECT_STREQ(out, "\\tuning\\b.ini");
    const std::string none = Write("[Main]\nCompareFile=\n");
    EXPECT_FALSE(ReadCompareFile(none.c_str(), out, sizeof out));
    EXPECT_STREQ(out, "");
    // A drive without a folder would be taken from that drive's current folder, whichever it
    // is then: refused.
    for (const char* drive : {"C:b.ini", "c:tunes\\b.ini"}) {
        const std::string named = Write(std::string("[Main]\nCompareFile=") + drive + "\n");
        EXPECT_FALSE(ReadCompareFile(named.c_str(), out, sizeof out)) << drive;
        EXPECT_STREQ(out, "") << drive;
    }
    const std::string sub = Write("[Main]\nCompareFile=tunes\\wet.ini\n");
    char small[8];
    EXPECT_FALSE(ReadCompareFile(sub.c_str(), small, sizeof small));
    EXPECT_STREQ(small, "");
}

}  // namespace
