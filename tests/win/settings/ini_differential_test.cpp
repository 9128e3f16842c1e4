// Holds the native INI stand-in to Wine's kernel32 reader: the same files, the same questions,
// byte-identical buffers and results.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ansi_text.h"
#include "platform/ini_standin.h"

namespace {

// The label goes into failure messages. The text is a std::string because its length, not a
// terminator, decides what Write puts into the file, and some cases contain zero bytes.
struct FileCase {
    const char* what;
    std::string text;
};

// Builds values and names of exact lengths, for the cases around the 63 characters that fit a
// 64-byte buffer.
std::string Repeat(char c, size_t n) {
    return std::string(n, c);
}

// UTF-16 text with a byte-order mark, little- or big-endian.
std::string Utf16(const std::u16string& text, bool little = true) {
    std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
    for (char16_t c : text) {
        // Each unit is split into two bytes: U+20AC becomes AC 20 in little-endian order and 20 AC
        // in big-endian. Surrogates are not checked, so a lone one is written as it stands.
        const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
        out += little ? lo : hi;
        out += little ? hi : lo;
    }
    return out;
}

// No case states an expected result: Wine's reader supplies it when Compare runs. Adding a case
// takes a label and a text.
std::vector<FileCase> FileCases() {
    // Longer than a 64-byte buffer can hold, so the reader has to cut it.
    const std::string v70 =
        "0.123456789012345678901234567890123456789012345678901234567890123456789";
    // The long quoted values hold 61 to 64 characters, or 63 to 66 with their quotes, on both
    // sides of the 63 that fit. They tell stripping the quotes before the cut from stripping them
    // after it. Texts with embedded zeros are built with an explicit length, because construction
    // from a plain C string would stop at the first zero.
    return {
        {"plain LF", "[Main]\nEnabled=1\n[Roll]\nLatGStart=1.5\nLatGFull=6\n[Horizon]\nBase=0.9\n"},
        {"plain CRLF", "[Main]\r\nEnabled=0\r\n[Roll]\r\nLatGStart=2\r\n[Horizon]\r\nMax=0.8\r\n"},
        {"lone CR and blank lines", "\r\r[Main]\r\rEnabled=7\r\n\n\r[Roll]\rUnwindK=3\r"},
        {"no final line end", "[Main]\nEnabled=3"},
        {"section and key case", "[mAiN]\nENABLED=4\n[ROLL]\nlatgstart=5\n[horizon]\nbAsE=6\n"},
        {"white space around keys and values",
         "  [Main]  \n \t Enabled \t = \t 8 \t \n[Roll]\nLatGStart   =\t9 0 \n  UnwindK=  \n"},
        {"white space inside brackets",
         "[ Main ]\nEnabled=1\n[Roll ]\nLatGStart=2\n[ Horizon]\nBase=3\n"},
        {"quotes",
         "[Main]\nEnabled=\"5\"\n[Roll]\nLatGStart='6'\nLatGFull=\"7'\nMaxRollDeg=\"\nCmdResponse="
         "\"\"\n"
         "RateLimitDeg=  \"  8  \"  \nWindInK='\nUnwindK=\"a\"b\"\nYawDeadzone=x\"y\"\n"},
        {"quoted value longer than the buffer",
         "[Roll]\nLatGStart=\"" + Repeat('7', 62) + "\"\nLatGFull=\"" + Repeat('8', 63) +
             "\"\nMaxRollDeg=\"" + Repeat('9', 61) + "\"\nCmdResponse=\"" + Repeat('1', 64) +
             "\"\n"},
        {"comments",
         "; leading comment\n[Main] ; after header\nEnabled=2 ; trailing\n;Enabled=0\n[Roll]\n"
         "# LatGStart=9\nLatGStart=3;x\n; [Horizon]\n"},
        {"repeated sections",
         "[Roll]\nLatGStart=1\n[Main]\nEnabled=1\n[Roll]\nLatGStart=2\nLatGFull=9\n[main]\nEnabled="
         "0\n"},
        {"repeated keys",
         "[Main]\nEnabled=1\nENABLED=0\nEnabled=2\n[Roll]\nLatGFull\nLatGFull=4\n"},
        {"key outside any section", "Enabled=0\nLatGStart=4\n[Main]\n[Roll]\nLatGFull=5\n"},
        {"empty section name", "[]\nEnabled=0\n[Main]\nEnabled=\n"},
        {"key under the wrong section", "[Roll]\nBase=0.3\nEnabled=0\n[Main]\nLatGStart=9\n"},
        {"value of more than 63 characters",
         "[Main]\nEnabled=" + v70 + "\n[Roll]\nLatGStart=" + Repeat('1', 63) +
             "\nLatGFull=" + Repeat('2', 64) + "\nMaxRollDeg=" + Repeat('3', 62) + "\n"},
        {"empty value and no equals",
         "[Main]\nEnabled=\n[Roll]\nLatGStart\nLatGFull =\nMaxRollDeg= \n"},
        {"equals in value and empty key", "[Main]\n=5\nEnabled==1\n[Roll]\nLatGStart=a=b\n = 3\n"},
        {"broken headers",
         "[Main\nEnabled=0\n[Main]x\nEnabled=1\n[Roll]]\nLatGStart=2\n[Roll]a]\nLatGFull=3\n[\n]"
         "\n"},
        {"header with trailing text", "[Main] Enabled=0\nEnabled=6\n[Roll]junk\nLatGStart=7\n"},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF[Main]\nEnabled=0\n[Roll]\nLatGStart=4\n"},
        {"zero bytes",
         std::string("[Main]\nEna\0bled=1\nEnabled=2\0tail\n[Ro\0x]\n[Roll]\nLatGStart=\0\n", 50)},
        {"binary junk",
         std::string("\x01\x02\xFF\xFE[Main]\x80\x81\n\x1A\x1A Enabled=1\x1A\n\x7F\x90[Roll]\n"
                     "LatGStart=\xA0 5\xA0\n\x9D\x8D=x\n[Horizon]\x0B\nBase=\x0C 6\n",
                     79)},
        {"very long lines", "[Main]\n" + Repeat('x', 100000) + "=1\nEnabled=" + Repeat(' ', 5000) +
                                "3" + Repeat(' ', 5000) + "\n[" + Repeat('R', 70000) +
                                "]\nLatGStart=1\n[Roll]\nLatGStart=" + Repeat('9', 200000) + "\n"},
        {"UTF-16 LE", Utf16(u"[Main]\r\nEnabled=0\r\n[Roll]\r\nMaxRollDeg=20\r\n")},
        {"UTF-16 BE", Utf16(u"[Main]\r\nEnabled=0\r\n[Roll]\r\nMaxRollDeg=20\r\n", false)},
        {"UTF-16 without a mark", Utf16(u"[Main]\nEnabled=0\n").substr(2)},
        {"UTF-16 of odd length", Utf16(u"[Roll]\nMaxRollDeg=20\n") + "x"},
        {"UTF-16 mark and nothing else", "\xFF\xFE"},
        {"UTF-16 mark before single-byte text", "\xFF\xFE[Main]\nEnabled=3\n"},
        {"UTF-16 values beyond the code page",
         Utf16(u"[Main]\nEnabled=1\u00e9\u20ac\u4e2d\U0001F600z\n[Roll]\nLatGStart=\xd800\u0081\n"
               u"LatGFull=\uff11\uff0e\uff15\n "
               u"MaxRollDeg=\"\u4e2d\"\nCmdResponse=\u0100\u0131\u2260\n")},
        {"UTF-16 spaces of other kinds",
         Utf16(
             u"[Main]\u3000\nEnabled=\u00a0\u30001\u3000\u2028\n[Roll]\nLatGStart=\u2000 2\u2009\n"
             u"\u0085LatGFull=3\n\u000b\u001aMaxRollDeg=\u000c4\u001a\n[Horizon]\u2028Base=5\n")},
        {"UTF-16 letters that fold to ASCII elsewhere",
         Utf16(u"[Hor\u0130zon]\nBase=3\n[Roll]\nWindIn\u212a=4\nLatG\u017ftart=5\n[ROLL]\n"
               u"\u00c9nabled=6\n[Main]\nENABLED=7\n")},
        {"UTF-16 zero units and marks",
         Utf16(std::u16string(
             u"\ufeff[Main]\nEna\0bled=1\nEnabled=2\0tail\n[Roll]\n\ufeffLatGStart=3\n"
             u"LatGStart=4\n",
             66))},
        {"UTF-16 value longer than the buffer",
         Utf16(u"[Main]\nEnabled=1\U0001F600" + std::u16string(70, u'9') + u"\n")},
        {"UTF-8 values beyond the code page",
         "\xEF\xBB\xBF[Main]\nEnabled=\xC3\xA9\xE2\x82\xAC\xE4\xB8\xAD"
         "1\n[Roll]\nLatGStart="
         "\xF0\x9F\x98\x80\xC2\xA0"
         "2\xEF\xBC\x91\n"},
        {"UTF-8 broken sequences",
         "\xEF\xBB\xBF[Main]\nEnabled=\x80\xC3\x28\xFF"
         "1\n[Roll]\nLatGStart=\xC0\xAF\xE0\x80\xAF"
         "1\nLatGFull=\xED\xA0\x80\xF4\x90\x80\x80\xF5\x80"
         "2\nMaxRollDeg=\xE1\x80\xC0\xF0\x90\x80"
         "3\nCmdResponse=1\xE4\xB8"},
        {"UTF-8 mark twice", "\xEF\xBB\xBF\xEF\xBB\xBF[Main]\nEnabled=1\n"},
        {"empty file", ""},
        {"only white space", " \t\r\n\x1A\n"},
    };
}

// One generated file per byte, placed at every position where the reader's rules could differ.
std::string ByteCase(unsigned char b) {
    std::string c(1, static_cast<char>(b));
    // The byte goes around headers, keys, equals signs and values, and also inside a value, a
    // section name and a key. With ';' the first two lines read ;[Main]; and ;Enabled;=;v;x; for
    // example. The [Roll] header before CmdResponse is left untouched, so that section can be
    // found whatever the byte did to the split header above it.
    return c + "[Main]" + c + "\n" + c + "Enabled" + c + "=" + c + "v" + c + "x" + c + "\n[Ro" + c +
           "ll]\nLatGStart=" + c + "\"q" + c + "\"\nLatGFull=1" + c + c + "\n" + c +
           "MaxRollDeg=2\n[Roll]\nCmdResponse=" + c + "3\n[Horizon" + c + "]\nBase=4\n" +
           "[Horizon]" + c + "\nYaw" + c + "K=5\nSpeedK=" + c + c + "6\n";
}

// The arguments of one lookup. The default may be null, and size is what both readers are told
// about their buffer, so it must not exceed the 72 bytes Compare sets aside.
struct Query {
    const char* section;
    const char* key;
    const char* defaultValue;
    DWORD size;
};

std::vector<Query> Queries() {
    std::vector<Query> q;
    // The first 14 pairs are ordinary settings. The rest probe the matching of names: other case,
    // surrounding blanks, empty names, a key under the wrong section, names holding syntax
    // characters such as ] ; and =, and prefixes such as Ena that must not be taken for Enabled
    // unless Wine does so.
    const char* keys[][2] = {
        {"Main", "Enabled"},
        {"Roll", "LatGStart"},
        {"Roll", "LatGFull"},
        {"Roll", "MaxRollDeg"},
        {"Roll", "CmdResponse"},
        {"Roll", "RateLimitDeg"},
        {"Roll", "WindInK"},
        {"Roll", "UnwindK"},
        {"Roll", "YawDeadzone"},
        {"Horizon", "Base"},
        {"Horizon", "YawK"},
        {"Horizon", "SpeedK"},
        {"Horizon", "Min"},
        {"Horizon", "Max"},
        {"main", "ENABLED"},
        {" Main\t", " Enabled "},
        {"", "Enabled"},
        {"", "LatGStart"},
        {"Roll", "Base"},
        {"Main", ";Enabled"},
        {"[Main", "Enabled"},
        {"Main", ""},
        {"", ""},
        {"Main] Enabled", "x"},
        {"Roll]", "LatGStart"},
        {"Roll]a", "LatGFull"},
        {"Roll", "LatGStart=a"},
        {"Main", "Ena"},
        {"Main", "Enabled="},
        {"Horizon", "Yaw"},
    };
    // An empty default makes a missing key and an empty value look alike here; the defaults
    // further down tell them apart.
    for (auto& k : keys) q.push_back({k[0], k[1], "", 64});
    // Truncation: size 1 has room for the terminator alone, and at size 3 a value such as 1.5 no
    // longer fits, while at 8 it does.
    for (DWORD size : {1u, 2u, 3u, 8u}) {
        q.push_back({"Main", "Enabled", "", size});
        q.push_back({"Roll", "LatGStart", "", size});
        q.push_back({"Roll", "LatGFull", "", size});
    }
    // The cast gives the list a single element type, as a bare nullptr would not deduce with the
    // strings. The other defaults have trailing blanks or quotes, to show whether a default is
    // trimmed or unquoted as a value is.
    for (const char* d : {static_cast<const char*>(nullptr), "dflt  ", "\"q\"", " ", "'a'  "}) {
        q.push_back({"Main", "Enabled", d, 64});
        q.push_back({"Main", "Nothing", d, 64});
        // Size 3 is too small for most of these defaults, so cutting a default is covered as well.
        q.push_back({"Nowhere", "Enabled", d, 3});
    }
    return q;
}

// Takes a length and does not stop at a zero, so bytes after the terminator appear too: A, 0 and
// 0xA5 give A\x00\xA5. A backslash is itself written as \x5C, so two different buffers cannot
// print alike.
std::string Printable(const char* p, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        char hex[8];
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            s += static_cast<char>(c);
        } else {
            std::snprintf(hex, sizeof(hex), "\\x%02X", c);
            s += hex;
        }
    }
    return s;
}

// Gives each test a scratch folder: Write adds numbered files to it, Compare puts the queries to
// both readers, and TearDown removes what Write recorded.
class IniDifferential : public ::testing::Test {
  protected:
    void SetUp() override {
        char temp[MAX_PATH];
        GetTempPathA(sizeof(temp), temp);
        // The process id keeps test processes that run at the same time out of each other's
        // folders. The trailing backslash lets file names be appended directly.
        dir_ = std::string(temp) + "krv_ini_" + std::to_string(GetCurrentProcessId()) + "\\";
        CreateDirectoryA(dir_.c_str(), nullptr);
    }
    void TearDown() override {
        // The files go first, because RemoveDirectoryA removes only an empty folder.
        for (const std::string& f : files_) DeleteFileA(f.c_str());
        RemoveDirectoryA(dir_.c_str());
    }

    // A fresh name for every file, so that Wine's cache of read files never answers.
    std::string Write(const std::string& text) {
        // The number is the count of files written so far, so recording the name below is what
        // makes the next one different.
        std::string name = dir_ + "case" + std::to_string(files_.size()) + ".ini";
        FILE* f = std::fopen(name.c_str(), "wb");
        // Binary mode and an explicit size put the bytes on disk exactly as given, including zeros
        // and lone line ends.
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        files_.push_back(name);
        return name;
    }

    // Every query on `fileName` through both readers; buffers are prefilled so that bytes
    // written past the terminator show up too.
    void Compare(const std::string& fileName, const std::string& what) {
        for (const Query& q : Queries()) {
            // Eight bytes more than the largest query size of 64, so a write past the stated size
            // lands in the prefill and is compared as well.
            char real[72], ours[72];
            std::memset(real, 0xA5, sizeof(real));
            std::memset(ours, 0xA5, sizeof(ours));
            DWORD realResult = GetPrivateProfileStringA(q.section, q.key, q.defaultValue, real,
                                                        q.size, fileName.c_str());
            uint32_t ourResult = StandinGetPrivateProfileString(q.section, q.key, q.defaultValue,
                                                                ours, q.size, fileName.c_str());
            // Expectations, not assertions: one mismatch does not hide those of the remaining
            // queries. The returned length is checked apart from the buffer, since either can
            // differ alone.
            EXPECT_EQ(realResult, ourResult)
                << what << ": [" << q.section << "] " << q.key << " size " << q.size;
            // Compares the full 72 bytes, not just the text up to the terminator.
            EXPECT_EQ(Printable(real, sizeof(real)), Printable(ours, sizeof(ours)))
                << what << ": [" << q.section << "] " << q.key << " size " << q.size << " default "
                << (q.defaultValue ? q.defaultValue : "(null)");
        }
    }

    std::string dir_;
    std::vector<std::string> files_;
};

TEST_F(IniDifferential, FileTable) {
    for (const FileCase& c : FileCases()) Compare(Write(c.text), c.what);
}

TEST_F(IniDifferential, EveryByteAtEveryPosition) {
    // The single-byte rules depend on the ANSI code page; Debian's Wine in a C or English
    // locale uses 1252.
    ASSERT_EQ(GetACP(), 1252u) << "run with an English or C locale";
    // Starts at 1; zero bytes have a case of their own in the file table.
    for (int b = 1; b < 256; ++b) {
        Compare(Write(ByteCase(static_cast<unsigned char>(b))), "byte " + std::to_string(b));
    }
}

// The generated files of the byte test as UTF-16, for a spread of units, in both byte orders.
TEST_F(IniDifferential, Utf16UnitsAtEveryPosition) {
    std::vector<char16_t> units;
    // Covers the control characters, ASCII, Latin-1 and the block after it.
    for (char16_t u = 1; u < 0x180; ++u) units.push_back(u);
    // Single picks from higher up: letters with unusual case mappings, other kinds of space, lone
    // surrogates, the byte-order mark and full-width forms of characters that matter to the
    // syntax.
    for (char16_t u : {0x0130, 0x0131, 0x017F, 0x2000, 0x2009, 0x2028, 0x3000, 0xD800, 0xDC00,
                       0xFEFF, 0xFF02, 0xFF0E, 0xFF11, 0xFF3B, 0xFFFD, 0xFFFF})
        units.push_back(u);
    for (size_t i = 0; i < units.size(); ++i) {
        // 0x01 serves as a placeholder. The template has no such byte of its own, so each one
        // found marks a slot for the unit under test.
        const std::string bytes = ByteCase('\x01');
        std::u16string text;
        for (char c : bytes) text += c == '\x01' ? units[i] : static_cast<char16_t>(c);
        // Every fourth unit, at i = 3, 7, 11 and so on, is written big-endian and the others
        // little-endian, so a given unit is tried in one order only.
        Compare(Write(Utf16(text, i % 4 != 3)), "unit " + std::to_string(units[i]));
    }
}

// The code-page table the stand-in hands values back through, against the platform's own.
TEST_F(IniDifferential, CodePageConversions) {
    // The expected bytes come from the active code page, so the comparison means something only
    // when that is 1252.
    ASSERT_EQ(GetACP(), 1252u) << "run with an English or C locale";
    // A plain unsigned counter is needed here: a 16-bit one would wrap to 0 before reaching
    // 0x10000, and the loop would not end.
    for (unsigned u = 0; u < 0x10000; ++u) {
        const WCHAR w = static_cast<WCHAR>(u);
        char out[4] = {};
        // With no flags and no default character given, the platform substitutes a similar
        // character or its own default for units outside the code page. The table has to reproduce
        // those substitutions too, and the result is one byte even for a lone surrogate.
        ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, &w, 1, out, sizeof(out), nullptr, nullptr), 1);
        ASSERT_EQ(static_cast<unsigned char>(out[0]), AnsiFromUnit(static_cast<char16_t>(u)))
            << "unit " << u;
    }
    // The opposite direction, for all 256 bytes, including those to which 1252 assigns no
    // printable character.
    for (unsigned b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        WCHAR w = 0;
        ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, &c, 1, &w, 1), 1);
        ASSERT_EQ(w, UnitFromAnsi(static_cast<unsigned char>(b))) << "byte " << b;
    }
}

// UTF-8 decoding against the platform's on every sequence of up to three bytes drawn from the
// bytes where the rules turn, and on four-byte leads.
TEST_F(IniDifferential, Utf8Decoding) {
    // Both sides of each turn: continuation bytes run from 80 to BF, valid leads from C2 to F4,
    // and the second byte is limited further after E0, ED, F0 and F4. The 27 values give 27 + 729
    // + 19683 = 20439 sequences.
    const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                   0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                   0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF8, 0xFE, 0xFF};
    std::vector<std::string> sequences;
    for (unsigned char a : edges) {
        sequences.push_back(std::string(1, static_cast<char>(a)));
        for (unsigned char b : edges) {
            // The braces build the string from a list of characters, so a zero byte counts like
            // any other.
            sequences.push_back(std::string{static_cast<char>(a), static_cast<char>(b)});
            for (unsigned char c : edges)
                sequences.push_back(
                    std::string{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
        }
    }
    // Adds 48 sequences, among them F0 80, which is overlong, F4 90, which lies above U+10FFFF,
    // and tails that end one byte early or hold a letter where a continuation belongs.
    for (unsigned char lead : {0xF0, 0xF1, 0xF4})
        for (unsigned char b : {0x80, 0x8F, 0x90, 0xBF})
            for (const char* tail : {"\x80\x80", "\xBF\xBF", "\x80\x41", "\x80"})
                sequences.push_back(std::string{static_cast<char>(lead), static_cast<char>(b)} +
                                    tail);
    for (const std::string& seq : sequences) {
        // Sequences are at most four bytes long and no byte yields more than one unit, so 16 units
        // are ample.
        WCHAR real[16];
        const int n =
            MultiByteToWideChar(CP_UTF8, 0, seq.data(), static_cast<int>(seq.size()), real, 16);
        // The mark makes the decoder treat the bytes as UTF-8. The platform is given the sequence
        // without it, so a match also shows that the mark is dropped from the result.
        const std::string withMark = "\xEF\xBB\xBF" + seq;
        const std::vector<char16_t> ours = DecodeProfileText(withMark.data(), withMark.size());
        // Ends the test at the first difference and prints the bytes, as one wrong rule would fail
        // in a great many sequences.
        ASSERT_EQ(std::u16string(real, real + n), std::u16string(ours.begin(), ours.end()))
            << "bytes " << Printable(seq.data(), seq.size());
    }
}

TEST_F(IniDifferential, MissingFileAndRelativeName) {
    // There is nothing to read, so this compares how both readers hand back defaults, including
    // null and those too long for the buffer.
    Compare(dir_ + "does-not-exist.ini", "missing file");
    Compare(dir_ + "no-such-dir\\x.ini", "missing folder");

    // The plug-in's name is relative to the current directory, with a backslash.
    std::string written = Write("[Main]\nEnabled=9\n");
    // Cutting off the folder, which ends in a backslash, leaves the bare name: case0.ini here,
    // since the two missing files above were not made by Write.
    std::string relative = written.substr(dir_.size());
    char previous[MAX_PATH];
    GetCurrentDirectoryA(sizeof(previous), previous);
    ASSERT_TRUE(SetCurrentDirectoryA(dir_.c_str()));
    Compare(".\\" + relative, "relative with backslash");
    Compare("./" + relative, "relative with slash");
    // Goes back before TearDown, because Windows does not remove a folder that is a process's
    // current directory.
    SetCurrentDirectoryA(previous);
}

}  // namespace
