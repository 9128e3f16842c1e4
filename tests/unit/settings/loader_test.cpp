// LoadSettings over real files in the current directory. The native build reads them through the
// INI stand-in, the win32 build (under Wine) through kernel32's own reader.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "settings/settings.h"

namespace {

namespace fs = std::filesystem;

// This compares bytes, not numbers: -0 differs from 0, and a NaN equals a NaN with the same bits,
// where == would say the opposite in both cases.
bool SameRecord(const SettingsRecord& a, const SettingsRecord& b) {
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// Writes `text` as .\KRV.CameraMod.ini in a fresh directory, makes that the current directory
// and runs LoadSettings from the defaults. A fresh directory per load keeps the Windows reader's
// cache of files out of the way.
class Loader : public ::testing::Test {
  protected:
    void SetUp() override {
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        root_ = fs::temp_directory_path() / ("krv_settings_" + std::to_string(stamp));
        fs::create_directories(root_);
        // Kept so that Load and TearDown can both return to where the process started.
        previous_ = fs::current_path();
    }
    void TearDown() override {
        // Leave the tree before deleting it, in case a load was cut short while its folder was
        // current. Windows does not remove a directory that is in use as the current one.
        fs::current_path(previous_);
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // A null pointer makes the folder but no file, which is how the case without an INI is set up.
    // The return type has to be void because ASSERT_NE leaves the function with a plain return.
    void Load(const std::string* text) {
        fs::path dir = root_ / std::to_string(loads_++);
        fs::create_directories(dir);
        if (text) {
            std::FILE* f = std::fopen((dir / "KRV.CameraMod.ini").string().c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fwrite(text->data(), 1, text->size(), f);
            std::fclose(f);
        }
        // LoadSettings takes no path and finds its file through the current directory, so the
        // switch must come before the call.
        fs::current_path(dir);
        // Settings is a global that outlives a load. Without this reset a value from an earlier
        // row could pass for the result of this one.
        Settings = kDefaultSettings;
        LoadSettings();
        fs::current_path(previous_);
    }
    // Lets the tests pass literals and joined strings; the temporary lives until the call returns.
    // Load(nullptr) still picks the pointer version, since that needs no user-defined conversion.
    void Load(const std::string& text) { Load(&text); }

    fs::path root_, previous_;
    int loads_ = 0;
};

TEST_F(Loader, NoFileKeepsEveryDefault) {
    Load(nullptr);
    EXPECT_TRUE(SameRecord(Settings, kDefaultSettings));
    EXPECT_TRUE(SettingsEnabled());
}

// No file fixed (the start-up found none the profile reader can open): nothing is read, neither
// the current folder's file nor the file the Windows reader takes for an empty name (win.ini).
TEST_F(Loader, AnEmptyPathReadsNothing) {
    SetSettingsFilePath("");
    Load(std::string("[Main]\nEnabled=0\n[Roll]\nMaxRollDeg=20\n"));
    const std::string fixed = SettingsFilePath();
    SetSettingsFilePath(kSettingsFileName);
    EXPECT_EQ(fixed, "");
    EXPECT_TRUE(SameRecord(Settings, kDefaultSettings));
}

// The value is converted to a float and only zero switches off. So "true" and "yes", which convert
// to 0, switch off, as does 1e-50, which underflows to 0, while nan is not equal to 0 and leaves
// it on. An empty or missing value keeps the default, which is on.
TEST_F(Loader, EnabledLines) {
    struct Case {
        const char* file;
        bool enabled;
    } cases[] = {
        {"[Main]\nEnabled=0\n", false},   {"[Main]\nEnabled=0.0\n", false},
        {"[Main]\nEnabled=-0\n", false},  {"[Main]\nOther=1\n", true},
        {"[Main]\nEnabled=\n", true},     {"[Main]\nEnabled=1\n", true},
        {"[Main]\nEnabled=2\n", true},    {"[Main]\nEnabled=true\n", false},
        {"[Main]\nEnabled=yes\n", false}, {"[Main]\nEnabled=nan\n", true},
        {"[Main]\nEnabled=-inf\n", true}, {"[Main]\nEnabled=1e-50\n", false},
        {"[Main]\nEnabled=0x10\n", true}, {"[Main]\nEnabled=0x0\n", false},
        {"[Roll]\nEnabled=0\n", true},    {"[main]\r\nenabled = 0 \r\n", false},
    };
    for (const Case& c : cases) {
        Load(c.file);
        EXPECT_EQ(SettingsEnabled(), c.enabled) << c.file;
    }
}

TEST_F(Loader, ValuesAsConverted) {
    struct Case {
        std::string file;
        // These point into the global itself. They stay good across loads because Load assigns to
        // Settings in place.
        const float* field;
        float value;
    } cases[] = {
        {"[Roll]\nMaxRollDeg=12.5deg\n", &Settings.MaxRollDeg, 12.5f},
        {"[Roll]\nMaxRollDeg=abc\n", &Settings.MaxRollDeg, 0.0f},
        {"[Roll]\nYawDeadzone=1e-3\n", &Settings.YawDeadzone, 0.001f},
        {"[Horizon]\nBase=0.1\n", &Settings.Horizon.Base, 0.100000001490116f},
        {"[Main]\nEnabled=0x10\n", &Settings.Enabled, 16.0f},
        {"[Roll]\nBase=0.3\n", &Settings.Horizon.Base, 0.92f},  // wrong section: not found
        {"[Roll]\nLatGStart=5.5\nLatGFull=5.5\n", &Settings.LatGFull, 5.5f},  // refused nothing
        {"[Horizon]\nMin=0.99\nMax=0.1\n", &Settings.Horizon.Min, 0.99f},
        // only the first 63 characters are converted
        {"[Roll]\nWindInK=0." + std::string(61, '0') + "2\n", &Settings.WindInK, 0.0f},
        {"[Roll]\nWindInK=" + std::string(62, '0') + "25\n", &Settings.WindInK, 2.0f},
        {"[Roll]\nWindInK=" + std::string(62, '0') + "3\n", &Settings.WindInK, 3.0f},
    };
    for (const Case& c : cases) {
        Load(c.file);
        // Exact comparison is meant: the expected numbers are float literals, so 0.1 must arrive
        // as the float nearest to it. For the cut at 63 characters, 62 zeros and "25" leave the 2
        // as the last character read, giving 2 and not 25.
        EXPECT_EQ(*c.field, c.value) << c.file;
    }
}

// Every key has a different value, and all of them are exact in binary, so two swapped fields or a
// rounding slip would show. The keys under [Fixed] are set to 9 and must have no effect.
TEST_F(Loader, EveryKeyInItsSection) {
    Load(
        "[Main]\nEnabled=3\nLiveTuning=2\nCaptureTrace=4\nCaptureMaxMB=12.5\n"
        "[Roll]\nLatGStart=1.25\nLatGFull=2.5\nMaxRollDeg=3.5\nCmdResponse=4.5\nRateLimitDeg=5.5\n"
        "WindInK=6.5\nUnwindK=7.5\nYawDeadzone=0.25\n"
        "[Horizon]\nBase=0.5\nYawK=0.75\nSpeedK=0.125\nMin=0.375\nMax=0.625\n"
        "[Fixed]\nLatGScale=9\nRollClampDeg=9\nReleaseK=9\n");
    // The values go in by position, in the order of the record and not of the INI text:
    // LiveTuning, CaptureTrace and CaptureMaxMB come after the three fixed fields, as 2, 4 and
    // 12.5. Moving or adding a field in the record means changing this list too.
    SettingsRecord expected = {3,
                               1.25f,
                               2.5f,
                               3.5f,
                               4.5f,
                               5.5f,
                               6.5f,
                               7.5f,
                               0.25f,
                               {0.5f, 0.75f, 0.125f, 0.375f, 0.625f},
                               kDefaultSettings.LatGScale,
                               kDefaultSettings.RollClampDeg,
                               kDefaultSettings.ReleaseK,
                               2.0f,
                               4.0f,
                               12.5f,
                               0u};
    EXPECT_TRUE(SameRecord(Settings, expected));
}

TEST_F(Loader, BadFilesNeverFailTheLoad) {
    std::string binary;
    // As 37 is odd, this formula runs through all 256 byte values before it repeats, 16 times in
    // 4096 bytes. The file is full of control bytes and zeros, yet the same on every run.
    for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 37 + 11) & 0xFF);
    // The line of z has no equals sign and must be passed over without losing the section, and the
    // keys after it must still be found.
    std::string longLines = "[Roll]\n" + std::string(300000, 'z') +
                            "\nLatGStart=" + std::string(100000, '7') +
                            "\n[Horizon]\nBase=" + std::string(100000, ' ') + "0.5\n";
    Load(binary);
    EXPECT_TRUE(SameRecord(Settings, kDefaultSettings));
    // The length is given because the text has zero bytes in it; without it the string would end
    // at the first one.
    Load(std::string("garbage ]]][[ ===\n\0\0\0[Main\n=\n[[Roll]]\nLatGStart=1\n", 48));
    EXPECT_TRUE(SameRecord(Settings, kDefaultSettings));
    Load(longLines);
    // 63 sevens overflow the float, so the default stays; the long blank run is trimmed away.
    EXPECT_EQ(Settings.LatGStart, kDefaultSettings.LatGStart);
    // This value stands after all the long lines, so finding it shows that the reader got through
    // to the end of the file.
    EXPECT_EQ(Settings.Horizon.Base, 0.5f);
}

// A tuning value that converts to no finite float keeps the default, as an empty one does, and
// the load says which; Enabled keeps its own rule, and finite odd values are stored as written.
TEST_F(Loader, NonFiniteTuningValuesKeepTheDefault) {
    struct Key {
        const char* section;
        const char* key;
        // Exactly one of these two pointers is set in a row. A pointer to a member of
        // SettingsRecord cannot reach into the nested Horizon struct, so its fields need a pointer
        // type of their own.
        float SettingsRecord::*field;
        float HorizonSettings::*horizon;
    } keys[] = {
        {"Roll", "LatGStart", &SettingsRecord::LatGStart, nullptr},
        {"Roll", "LatGFull", &SettingsRecord::LatGFull, nullptr},
        {"Roll", "MaxRollDeg", &SettingsRecord::MaxRollDeg, nullptr},
        {"Roll", "CmdResponse", &SettingsRecord::CmdResponse, nullptr},
        {"Roll", "RateLimitDeg", &SettingsRecord::RateLimitDeg, nullptr},
        {"Roll", "WindInK", &SettingsRecord::WindInK, nullptr},
        {"Roll", "UnwindK", &SettingsRecord::UnwindK, nullptr},
        {"Roll", "YawDeadzone", &SettingsRecord::YawDeadzone, nullptr},
        {"Horizon", "Base", nullptr, &HorizonSettings::Base},
        {"Horizon", "YawK", nullptr, &HorizonSettings::YawK},
        {"Horizon", "SpeedK", nullptr, &HorizonSettings::SpeedK},
        {"Horizon", "Min", nullptr, &HorizonSettings::Min},
        {"Horizon", "Max", nullptr, &HorizonSettings::Max},
        {"Main", "CaptureMaxMB", &SettingsRecord::CaptureMaxMB, nullptr},
    };
    // Besides the words, these are finite numbers too large for a float, whose maximum is about
    // 3.4028e38, just under 2^128. So 1e39, -3.5e38 and 0x1p128 all become infinite.
    const char* const notFinite[] = {"nan",      "-NaN(1)", "inf",     "-inf",
                                     "Infinity", "1e39",    "-3.5e38", "0x1p128"};
    // The other side of the limit: 3.4e38 still fits, 1e-50 underflows to 0, and text that is no
    // number converts to 0. All are finite and so are stored.
    const struct {
        const char* text;
        float value;
    } odd[] = {{"-0", -0.0f}, {"1e-50", 0.0f}, {"3.4e38", 3.4e38f}, {"-7", -7.0f}, {"abc", 0.0f}};
    for (const Key& k : keys) {
        const auto field = [&k](const SettingsRecord& s) {
            return k.field ? s.*(k.field) : s.Horizon.*(k.horizon);
        };
        for (const char* text : notFinite) {
            Load(std::string("[") + k.section + "]\n" + k.key + "=" + text + "\n");
            // The whole record is compared, so a refused value must not have touched another field
            // either.
            EXPECT_TRUE(SameRecord(Settings, kDefaultSettings)) << k.key << "=" << text;
            // A count of 1 after each of many loads also shows that the list starts afresh every
            // time. It is an ASSERT because the lines below read entry 0.
            ASSERT_EQ(PassedOverCount, 1) << k.key << "=" << text;
            EXPECT_STREQ(PassedOver[0].Key, k.key);
            EXPECT_STREQ(PassedOver[0].Section, k.section);
            EXPECT_FALSE(std::isfinite(PassedOver[0].Value)) << k.key << "=" << text;
        }
        for (const auto& o : odd) {
            Load(std::string("[") + k.section + "]\n" + k.key + "=" + o.text + "\n");
            // EXPECT_EQ takes -0 and 0 as equal, so the sign needs a check of its own for the "-0"
            // row.
            EXPECT_EQ(std::signbit(field(Settings)), std::signbit(o.value))
                << k.key << "=" << o.text;
            EXPECT_EQ(field(Settings), o.value) << k.key << "=" << o.text;
            EXPECT_EQ(PassedOverCount, 0) << k.key << "=" << o.text;
        }
    }
    // Enabled=nan or inf is stored (and leaves the plug-in on), and is no passed-over key.
    for (const char* text : {"nan", "-inf", "1e39"}) {
        Load(std::string("[Main]\nEnabled=") + text + "\n");
        EXPECT_FALSE(std::isfinite(Settings.Enabled)) << text;
        EXPECT_TRUE(SettingsEnabled()) << text;
        // Enabled goes round the finite check that the tuning keys have, so it must leave no entry
        // in the list.
        EXPECT_EQ(PassedOverCount, 0) << text;
    }
    // Several at once: each is passed over, the finite ones beside them are stored.
    Load("[Roll]\nLatGStart=inf\nMaxRollDeg=12\nUnwindK=nan\n[Horizon]\nMax=1e40\n");
    EXPECT_EQ(Settings.LatGStart, kDefaultSettings.LatGStart);
    EXPECT_EQ(Settings.MaxRollDeg, 12.0f);
    EXPECT_EQ(Settings.UnwindK, kDefaultSettings.UnwindK);
    EXPECT_EQ(Settings.Horizon.Max, kDefaultSettings.Horizon.Max);
    // MaxRollDeg is finite and leaves no gap: the three refused keys fill entries 0 to 2 in this
    // order.
    ASSERT_EQ(PassedOverCount, 3);
    EXPECT_STREQ(PassedOver[0].Key, "LatGStart");
    EXPECT_STREQ(PassedOver[1].Key, "UnwindK");
    EXPECT_STREQ(PassedOver[2].Key, "Max");
}

}  // namespace
