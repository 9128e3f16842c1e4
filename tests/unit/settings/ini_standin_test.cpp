// The INI stand-in's rules, with the answers Wine's reader gives (the Windows-side test holds
// the two together on many more files; these keep the native build honest on its own).
#include "platform/ini_standin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// gtest builds a new fixture object for each test, so count_ starts again at 0 and the first file
// a test writes is f0.ini. SetUp makes the folder before the test body runs and TearDown deletes
// it with everything in it.
class IniStandin : public ::testing::Test {
  protected:
    void SetUp() override {
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        // The clock reading in the name keeps the folders of separate tests and runs apart, so no
        // file left from another run is read.
        dir_ = fs::temp_directory_path() / ("krv_ini_standin_" + std::to_string(stamp));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // With an error_code argument remove_all reports a failure there instead of throwing, so a
        // file still held open does not fail the test.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Every call makes a new file, so a row of a table does not see the text of the row before it.
    std::string Write(const std::string& text) {
        fs::path file = dir_ / ("f" + std::to_string(count_++) + ".ini");
        // Binary mode keeps the bytes as given. Text mode on Windows would turn \n into \r\n and
        // spoil the rows about line ends. The length comes from text.size(), so a zero byte inside
        // the text is written too.
        std::FILE* f = std::fopen(file.string().c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        return file.string();
    }

    fs::path dir_;
    int count_ = 0;
};

// UTF-16 text with a byte-order mark, as Notepad saves "Unicode" files.
std::string Utf16(const std::u16string& text, bool little = true) {
    // The mark fixes the byte order for the reader: FF FE for low byte first, FE FF for high byte
    // first. One row cuts these two bytes off with substr(2) and then expects the default.
    std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
    for (char16_t c : text) {
        // Each 16-bit unit becomes two bytes, so U+00E9 is written as E9 00 in little order and 00
        // E9 in big order. A character beyond U+FFFF is already two units in the u"" literal and
        // needs no special care.
        const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
        out += little ? lo : hi;
        out += little ? hi : lo;
    }
    return out;
}

TEST_F(IniStandin, Rules) {
    struct Case {
        std::string file;
        const char* section;
        const char* key;
        // The size counts the terminator: 12345 read with size 4 gives 123. The quoted rows pin
        // the edge where the closing quote just fits: 63 eights with size 64 give 62, but 64
        // eights give 63.
        uint32_t size;
        std::string value;
    } cases[] = {
        {"[Main]\nEnabled=1\n", "Main", "Enabled", 64, "1"},
        {"[mAiN]\r\nENABLED=4\r\n", "main", "enabled", 64, "4"},
        {"[Main]\rEnabled=5\r", "Main", "Enabled", 64, "5"},
        {"  [ Main ]  \n \t Enabled \t = \t 8 9 \t \n", " Main ", "Enabled\t", 64, "8 9"},
        {"[Main]\n\x1A"
         "Enabled=\x1A"
         "3\x1A\n",
         "Main", "Enabled", 64, "3"},
        {"[Main]\nEnabled=\xA0"
         "3\n",
         "Main", "Enabled", 64,
         "\xA0"
         "3"},
        {"[Main]\nEnabled=\"5\"\n", "Main", "Enabled", 64, "5"},
        {"[Main]\nEnabled='6'\n", "Main", "Enabled", 64, "6"},
        {"[Main]\nEnabled=\"7'\n", "Main", "Enabled", 64, "\"7'"},
        {"[Main]\nEnabled=\"\"\n", "Main", "Enabled", 64, ""},
        {"[Main]\nEnabled=\"5\"\n", "Main", "Enabled", 2, ""},
        {"[Main]\nEnabled=\"" + std::string(63, '8') + "\"\n", "Main", "Enabled", 64,
         std::string(62, '8')},
        {"[Main]\nEnabled=\"" + std::string(64, '8') + "\"\n", "Main", "Enabled", 64,
         std::string(63, '8')},
        {"[Main]\nEnabled=2 ; note\n;Enabled=0\n", "Main", "Enabled", 64, "2 ; note"},
        {"[Main]\n;Enabled=0\n", "Main", "Enabled", 64, "dflt"},
        {"[Roll]\nA=1\n[Main]\n[Roll]\nB=2\n", "Roll", "B", 64, "dflt"},
        {"[Main]\nEnabled=1\nENABLED=0\n", "Main", "Enabled", 64, "1"},
        {"[Main]\nEnabled\nEnabled=4\n", "Main", "Enabled", 64, "dflt"},
        {"Enabled=0\n[Main]\n", "Main", "Enabled", 64, "dflt"},
        {"Enabled=0\n[Main]\n", "", "Enabled", 64, "0"},
        {"[Main\nEnabled=0\n[Main]]\nEnabled=1\n", "Main]", "Enabled", 64, "1"},
        {"[Main] x\nEnabled=6\n", "Main", "Enabled", 64, "6"},
        {"[Main]\nEnabled=" + std::string(70, '1') + "\n", "Main", "Enabled", 64,
         std::string(63, '1')},
        {"[Main]\nEnabled=12345\n", "Main", "Enabled", 4, "123"},
        {"[Main]\nEnabled=\n", "Main", "Enabled", 64, ""},  // empty, not the default
        {std::string("[Main]\nEnabled=2\0tail\n", 22), "Main", "Enabled", 64, "2"},
        {"\xEF\xBB\xBF[Main]\nEnabled=0\n", "Main", "Enabled", 64, "0"},
        {"", "Main", "Enabled", 64, "dflt"},
        // Files with a byte-order mark are read as the platform reads them, values handed back
        // in code page 1252 ('?' where it has no byte; best-fit choices such as fullwidth digits).
        {Utf16(u"[Main]\r\nEnabled=0\r\n[Roll]\r\nMaxRollDeg=20\r\n"), "Roll", "MaxRollDeg", 64,
         "20"},
        {Utf16(u"[Main]\r\nEnabled=0\r\n", false), "Main", "Enabled", 64, "0"},
        {Utf16(u"[Main]\nEnabled=0\n").substr(2), "Main", "Enabled", 64, "dflt"},
        {Utf16(u"[Main]\nEnabled=1\u00e9\u4e2d\U0001F600\uff12\u3000\n"), "Main", "Enabled", 64,
         "1\xE9???2 "},
        {Utf16(u"[Main]\nEnabled=1\U0001F600\n"), "Main", "Enabled", 3, "1?"},
        {Utf16(u"[Hor\u0130zon]\nBase=3\n"), "Horizon", "Base", 64, "dflt"},
        {"\xEF\xBB\xBF[Main]\nEnabled=\xC3\xA9\xE2\x82\xAC\x80"
         "1\xE4\xB8",
         "Main", "Enabled", 64, "\xE9\x80?1?"},
    };
    for (const Case& c : cases) {
        char buffer[80];
        // The filler makes a stray write visible. The buffer has 80 bytes and the largest size
        // passed is 64, so the byte looked at after the terminator is still inside it.
        std::memset(buffer, 0x5A, sizeof(buffer));
        // The default has two trailing blanks, yet the rows that fall back to it expect "dflt", so
        // this also checks that they are trimmed.
        uint32_t n = StandinGetPrivateProfileString(c.section, c.key, "dflt  ", buffer, c.size,
                                                    Write(c.file).c_str());
        EXPECT_EQ(std::string(buffer), c.value) << c.file;
        // The returned count leaves out the terminator and, for a cut value, is the number of
        // characters stored, not the full length.
        EXPECT_EQ(n, c.value.size()) << c.file;
        EXPECT_EQ(buffer[c.value.size() + 1], 0x5A) << "wrote past the terminator: " << c.file;
    }
}

TEST_F(IniStandin, MissingFiles) {
    char buffer[16];
    // Absent from an existing folder: read as an empty file, so the default loses its quotes.
    std::string absent = (dir_ / "absent.ini").string();
    EXPECT_EQ(
        StandinGetPrivateProfileString("Main", "Enabled", "\"q\"", buffer, 16, absent.c_str()), 1u);
    EXPECT_STREQ(buffer, "q");
    // No such folder: the default as it is.
    std::string nowhere = (dir_ / "no-such-folder" / "x.ini").string();
    // Here the count is 3 because both quotes stay.
    EXPECT_EQ(
        StandinGetPrivateProfileString("Main", "Enabled", "\"q\"", buffer, 16, nowhere.c_str()),
        3u);
    EXPECT_STREQ(buffer, "\"q\"");
    // A null default counts as an empty string, and the buffer is still terminated.
    EXPECT_EQ(
        StandinGetPrivateProfileString("Main", "Enabled", nullptr, buffer, 16, nowhere.c_str()),
        0u);
    EXPECT_STREQ(buffer, "");
    // With size 0 there is no room even for a terminator, so only the returned count is checked.
    EXPECT_EQ(StandinGetPrivateProfileString("Main", "Enabled", "x", buffer, 0, nowhere.c_str()),
              0u);
}

TEST_F(IniStandin, RelativeNameWithBackslash) {
    Write("[Main]\nEnabled=9\n");  // f0.ini
    fs::path previous = fs::current_path();
    fs::current_path(dir_);
    char buffer[64];
    uint32_t n = StandinGetPrivateProfileString("Main", "Enabled", "", buffer, 64, ".\\f0.ini");
    // The current directory belongs to the whole process. It is put back before the checks and
    // before TearDown deletes dir_.
    fs::current_path(previous);
    EXPECT_EQ(n, 1u);
    EXPECT_STREQ(buffer, "9");
}

}  // namespace
