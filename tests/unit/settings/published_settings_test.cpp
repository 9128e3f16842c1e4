// The LiveTuning key, the record a reload gives, and the hand-over of a reloaded record to the
// camera thread. Runs natively and under Wine (the real kernel32 reader, Windows threads).
#include "settings/published_settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "settings/settings.h"

namespace {

namespace fs = std::filesystem;

bool SameRecord(const SettingsRecord& a, const SettingsRecord& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Every file under a name of its own: the Windows reader caches a file by its write time.
class LiveFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        root_ = fs::temp_directory_path() / ("krv_live_" + std::to_string(stamp));
        fs::create_directories(root_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    std::string Write(const std::string& text) {
        const fs::path path = root_ / ("s" + std::to_string(files_++) + ".ini");
        std::FILE* f = std::fopen(path.string().c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f) {
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
        return path.string();
    }

    fs::path root_;
    int files_ = 0;
};

TEST_F(LiveFiles, LiveTuningLines) {
    struct Case {
        const char* file;
        bool live;
    } cases[] = {
        {"[Main]\nEnabled=1\n", false},     {"[Main]\nLiveTuning=1\n", true},
        {"[Main]\nLiveTuning=0\n", false},  {"[Main]\nLiveTuning=-0\n", false},
        {"[Main]\nLiveTuning=\n", false},   {"[Main]\nLiveTuning=2.5\n", true},
        {"[Main]\nLiveTuning=nan\n", true}, {"[Main]\nLiveTuning=yes\n", false},
        {"[Roll]\nLiveTuning=1\n", false},  {"[main]\r\nlivetuning = 1 \r\n", true},
    };
    const SettingsRecord saved = Settings;
    for (const Case& c : cases) {
        Settings = kDefaultSettings;
        LoadSettingsFrom(Write(c.file).c_str());
        EXPECT_EQ(LiveTuningRequested(), c.live) << c.file;
    }
    Settings = saved;
}

TEST_F(LiveFiles, ReloadStartsFromTheDefaultsAndKeepsTheStartupSwitches) {
    SettingsRecord startup = kDefaultSettings;
    LoadSettingsInto(startup, Write("[Main]\nEnabled=3\nLiveTuning=1\n"
                                    "[Roll]\nMaxRollDeg=12\nUnwindK=4\n[Horizon]\nBase=0.5\n")
                                  .c_str());
    ASSERT_EQ(startup.MaxRollDeg, 12.0f);
    ASSERT_EQ(startup.LiveTuning, 1.0f);

    // A key left out of the new file goes back to its default, as at start-up; the switches
    // keep their start-up values whatever the file says.
    SettingsRecord want = kDefaultSettings;
    want.Enabled = 3.0f;
    want.LiveTuning = 1.0f;
    want.MaxRollDeg = 9.5f;
    want.Horizon.Max = 0.75f;
    const SettingsRecord saved = ReloadedSettings(
        Write("[Main]\nEnabled=0\nLiveTuning=0\n[Roll]\nMaxRollDeg=9.5\n[Horizon]\nMax=0.75\n")
            .c_str(),
        startup);
    EXPECT_TRUE(SameRecord(saved, want));

    // Garbage converts as it would at start-up: no key found, or a word that reads as 0.
    SettingsRecord defaults = kDefaultSettings;
    defaults.Enabled = 3.0f;
    defaults.LiveTuning = 1.0f;
    EXPECT_TRUE(SameRecord(
        ReloadedSettings(Write("not an ini ]]][[ ===\n\x01\x02\n").c_str(), startup), defaults));
    defaults.MaxRollDeg = 0.0f;
    EXPECT_TRUE(SameRecord(ReloadedSettings(Write("[Roll]\nMaxRollDeg=banana\n").c_str(), startup),
                           defaults));
    // A file that is not there reads as an empty one; the worker never reloads one.
    EXPECT_TRUE(SameRecord(ReloadedSettings((root_ / "missing.ini").string().c_str(), startup),
                           ReloadedSettings(Write("").c_str(), startup)));
}

SettingsRecord Filled(float value) {
    SettingsRecord r;
    float words[sizeof r / sizeof(float)];
    for (float& w : words) w = value;
    std::memcpy(&r, words, sizeof r);
    return r;
}

// Every word of Settings holds the same value: a whole record of Filled.
bool Whole(float* value) {
    float words[sizeof(SettingsRecord) / sizeof(float)];
    std::memcpy(words, &Settings, sizeof words);
    for (float w : words)
        if (std::memcmp(&w, &words[0], sizeof w) != 0) return false;
    *value = words[0];
    return true;
}

TEST(PublishedSettings, TheLatestWholeRecordIsTakenUpOnceAndOnlyThen) {
    const SettingsRecord saved = Settings;
    Settings = kDefaultSettings;
    AdoptPublishedSettings();  // whatever an earlier test left published
    Settings = kDefaultSettings;
    AdoptPublishedSettings();  // nothing new: nothing copied
    EXPECT_TRUE(SameRecord(Settings, kDefaultSettings));

    PublishSettings(Filled(1.0f));
    PublishSettings(Filled(2.0f));
    AdoptPublishedSettings();
    EXPECT_TRUE(SameRecord(Settings, Filled(2.0f)));
    Settings.MaxRollDeg = 7.0f;  // the controllers' record is theirs until the next publish
    AdoptPublishedSettings();
    EXPECT_EQ(Settings.MaxRollDeg, 7.0f);

    // A record still being written (odd sequence) waits for a later update.
    PublishSettings(Filled(3.0f));
    const uint32_t sequence = PublishedSequence;
    PublishedSequence = sequence + 1;
    AdoptPublishedSettings();
    EXPECT_EQ(Settings.MaxRollDeg, 7.0f);
    PublishedSequence = sequence;
    AdoptPublishedSettings();
    EXPECT_TRUE(SameRecord(Settings, Filled(3.0f)));
    Settings = saved;
}

// One thread publishes as fast as it can, the other takes records up as a camera thread does:
// every record taken up is whole, and they only move forward.
TEST(PublishedSettings, ARacingReaderNeverTakesUpATornRecord) {
    const SettingsRecord saved = Settings;
    AdoptPublishedSettings();
    Settings = Filled(0.0f);
    std::atomic<bool> stop{false};
    std::atomic<long> published{0};
    std::thread writer([&] {
        for (long n = 1; !stop.load(std::memory_order_relaxed); ++n) {
            PublishSettings(Filled(static_cast<float>(n)));
            published.store(n, std::memory_order_relaxed);
        }
    });
    long changes = 0, torn = 0, backwards = 0;
    float last = -1.0f;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    while (std::chrono::steady_clock::now() < until || changes < 1000) {
        AdoptPublishedSettings();
        float value;
        if (!Whole(&value)) {
            ++torn;
            continue;
        }
        if (value != last) {
            ++changes;
            if (value < last) ++backwards;
            last = value;
        }
        if (std::chrono::steady_clock::now() > until + std::chrono::seconds(5)) break;
    }
    stop = true;
    writer.join();
    Settings = saved;
    std::printf("publishes=%ld records-taken-up=%ld torn=%ld\n", published.load(), changes, torn);
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(backwards, 0);
    EXPECT_GE(changes, 1000);
}

}  // namespace
