// How a file name written in the INI is taken: its kind, and whether its bytes are UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "settings/file_names.h"

namespace {

TEST(IniFileNames, KindOfEveryForm) {
    const struct {
        const char* name;
        IniNameKind kind;
    } cases[] = {
        {"", IniNameKind::Empty},
        {"lap.csv", IniNameKind::Relative},
        {"sub\\lap.csv", IniNameKind::Relative},
        {"..\\lap.csv", IniNameKind::Relative},
        {".\\lap.csv", IniNameKind::Relative},
        {"1:lap.csv", IniNameKind::Relative},  // no drive letter: a name with a stream
        {"\\captures\\lap.csv", IniNameKind::Rooted},
        {"/captures/lap.csv", IniNameKind::Rooted},
        {"C:\\captures\\lap.csv", IniNameKind::Full},
        {"c:/captures/lap.csv", IniNameKind::Full},
        {"\\\\server\\share\\lap.csv", IniNameKind::Full},
        {"//server/share/lap.csv", IniNameKind::Full},
        {"C:lap.csv", IniNameKind::DriveRelative},
        {"z:..\\lap.csv", IniNameKind::DriveRelative},
        {"C:", IniNameKind::DriveRelative},
    };
    for (const auto& c : cases) EXPECT_EQ(KindOfIniName(c.name), c.kind) << c.name;
}

TEST(IniFileNames, Utf8OnlyWhenValidAndBeyondAscii) {
    const struct {
        const char* text;
        bool utf8;
    } cases[] = {
        {"", false},
        {"lap.csv", false},                              // ASCII is the same either way
        {"l\xC3\xA4p-\xC3\xBC.csv", true},               // läp-ü.csv written in UTF-8
        {"l\xE4p-\xFC.csv", false},                      // the same in the ANSI code page
        {"\xD0\x9A\xD1\x80\xD1\x83\xD0\xB3.csv", true},  // Cyrillic
        {"\xF0\x9F\x98\x80.csv", true},                  // beyond the BMP
        {"\xC3(.csv", false},                            // a lead without its continuation
        {"\xC0\xAF.csv", false},                         // overlong
        {"\xED\xA0\x80.csv", false},                     // a surrogate
        {"\xF4\x90\x80\x80.csv", false},                 // beyond U+10FFFF
        {"caf\xC3", false},                              // cut at the end
        {"\xA9 2024.csv", false},                        // a lone ANSI sign
    };
    for (const auto& c : cases) EXPECT_EQ(ReadsAsUtf8(c.text), c.utf8) << c.text;
}

// Where each kind of name is joined to the INI's full path, drive and share alike.
TEST(IniFileNames, JoinedAtTheFolderTheRootOrNothing) {
    const struct {
        const char16_t* ini;
        IniNameKind kind;
        const char16_t* prefix;
    } cases[] = {
        {u"C:\\Игры\\KRV.CameraMod.ini", IniNameKind::Relative, u"C:\\Игры\\"},
        {u"C:\\Игры\\KRV.CameraMod.ini", IniNameKind::Rooted, u"C:"},
        {u"C:\\Игры\\KRV.CameraMod.ini", IniNameKind::Full, u""},
        {u"C:\\Игры\\KRV.CameraMod.ini", IniNameKind::DriveRelative, u""},
        {u"C:\\KRV.CameraMod.ini", IniNameKind::Relative, u"C:\\"},
        {u"\\\\srv\\games\\krvd\\KRV.CameraMod.ini", IniNameKind::Relative,
         u"\\\\srv\\games\\krvd\\"},
        {u"\\\\srv\\games\\krvd\\KRV.CameraMod.ini", IniNameKind::Rooted, u"\\\\srv\\games"},
        {u"\\\\srv\\games", IniNameKind::Rooted, u"\\\\srv\\games"},
        {u"KRV.CameraMod.ini", IniNameKind::Relative, u""},
    };
    for (const auto& c : cases) {
        const std::u16string ini = c.ini;
        EXPECT_EQ(ini.substr(0, JoinPoint(c.ini, c.kind)), c.prefix)
            << static_cast<int>(c.kind) << " " << ini.size();
    }
}

// The plain calls take up to MAX_PATH; past that, a drive path or a share needs its prefix,
// and a path already in a namespace stays as it is.
TEST(IniFileNames, LongPathsGetTheirPrefix) {
    const std::u16string folder(250, u'a');
    const struct {
        std::u16string path;
        LongPrefix prefix;
    } cases[] = {
        {u"C:\\games\\KRV.CameraMod.ini", LongPrefix::None},
        {u"C:\\" + folder.substr(0, 244), LongPrefix::None},  // 247 units
        {u"C:\\" + folder.substr(0, 245), LongPrefix::Drive},
        {u"C:\\" + folder + u"\\KRV.CameraMod.ini", LongPrefix::Drive},
        {u"\\\\srv\\share\\" + folder, LongPrefix::Unc},
        {u"\\\\.\\" + folder, LongPrefix::None},
        {u"\\\\?\\C:\\" + folder, LongPrefix::None},
        {u"\\" + folder, LongPrefix::None},  // rooted: never made full here
    };
    for (const auto& c : cases)
        EXPECT_EQ(LongPrefixFor(c.path.c_str(), c.path.size()), c.prefix) << c.path.size();
}

}  // namespace
