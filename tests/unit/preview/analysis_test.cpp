// The preview's figures and warnings on hand-made roll series, where the right answer is known.
#include "analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace preview {
namespace {

// A steady corner from 1 s to 5 s, exit at 5 s, 60 samples a second over 8 s.
Manoeuvre Corner() {
    // The times here must agree with the ramp below, which starts to roll at 1 s and to unwind at
    // 5 s. The frames are left at their defaults because the roll comes from the separately built
    // series.
    Manoeuvre m;
    m.Id = "corner";
    m.Title = "corner";
    m.Frames.resize(2);
    m.CornerStart = 1.0;
    m.CornerEnd = 5.0;
    m.SteadyCorner = true;
    m.ExitTime = 5.0;
    m.UnwindEnd = NAN;
    return m;
}

// Samples a roll function at 60 Hz, both ends included: i = 480 gives exactly 8 s, so there are
// 481 samples. Lateral g and yaw rate are constant, so only the roll and the horizon factor differ
// between cases.
Run Series(const std::function<float(double)>& rollDeg, float horizon = 0.7f) {
    Run run;
    for (int i = 0; i <= 480; ++i) {
        Sample s{};
        s.Time = i / 60.0;
        s.RollAngleDeg = rollDeg(s.Time);
        // ApplyRoll leaves the host's level matrix alone for a roll that is not a number.
        s.ViewRollDeg = std::isnan(s.RollAngleDeg) ? 0.0f : s.RollAngleDeg;
        s.Horizon = horizon;
        s.LatG = 3.0f;
        s.YawRate = 0.5f;
        // The first two samples are marked as seeded and the rest as ticked.
        s.Path = i < 2 ? UpdatePath::Seed : UpdatePath::Ticked;
        run.Samples.push_back(s);
    }
    return run;
}

// -4 deg reached linearly in 1 s from corner entry, back to 0 linearly in 1 s after the exit.
float Ramp(double t) {
    // The pieces meet without a jump: both formulas give -4 at 2 s and at 5 s, and the last
    // reaches 0 at 6 s.
    if (t < 1.0) return 0.0f;
    if (t < 2.0) return static_cast<float>(-4.0 * (t - 1.0));
    if (t < 5.0) return -4.0f;
    if (t < 6.0) return static_cast<float>(-4.0 * (6.0 - t));
    return 0.0f;
}

// Matches part of a message, so a case need quote only the telling words.
bool HasWarning(const Metrics& m, const std::string& text) {
    for (const std::string& w : m.Warnings)
        if (w.find(text) != std::string::npos) return true;
    return false;
}

TEST(PreviewAnalysis, FiguresOfAWellBehavedCorner) {
    const Metrics m = Analyse(Corner(), Host::B, Series(Ramp), kDefaultSettings);
    EXPECT_NEAR(m.PeakDeg, 4.0f, 1e-4f);
    EXPECT_NEAR(m.SteadyDeg, -4.0f, 1e-4f);
    // 90% of 4 deg is 3.6 deg, which the ramp reaches at 1.9 s, 0.9 s after entry. The tolerance
    // is one sample interval.
    EXPECT_NEAR(m.Rise90, 0.9f, 1.0f / 60.0f);
    EXPECT_NEAR(m.OvershootPct, 0.0f, 1e-3f);
    EXPECT_NEAR(m.Unwind, 0.875f, 1.0f / 60.0f);  // below 0.5 deg once 7/8 of the way down
    EXPECT_FLOAT_EQ(m.HorizonMin, 0.7f);
    // The message is evaluated only if the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(m.Warnings.empty()) << m.Warnings.front();
}

TEST(PreviewAnalysis, MisbehaviourIsFlagged) {
    // Each case spoils one thing and leaves the rest well behaved. The wrong-way case holds +1 deg
    // until 1.5 s and then jumps to the ramp's -2; the oscillation adds a 1 deg sine with a period
    // of about 0.31 s. The last two keep the good roll and hold the horizon factor at one of its
    // limits.
    struct Case {
        const char* Name;
        std::function<float(double)> Roll;
        float Horizon;
        const char* Warning;
    } cases[] = {
        {"wrong way at entry", [](double t) { return t > 1.0 && t < 1.5 ? 1.0f : Ramp(t); }, 0.7f,
         "roll reverses sign in the corner"},
        {"oscillates", [](double t) { return Ramp(t) + (t > 2 ? std::sin(20 * t) : 0.0f); }, 0.7f,
         "roll never settles"},
        {"stays rolled", [](double t) { return t < 2.0 ? Ramp(t) : -4.0f; }, 0.7f,
         "roll never unwinds below 0.5 deg"},
        {"flat", [](double) { return 0.0f; }, 0.7f, "roll never starts"},
        {"not a number", [](double t) { return t > 3 ? NAN : Ramp(t); }, 0.7f,
         "roll is not a number"},
        {"horizon at Min", Ramp, 0.55f, "pinned at Horizon.Min"},
        {"horizon at Max", Ramp, 0.95f, "pinned at Horizon.Max"},
    };
    for (const Case& c : cases) {
        const Metrics m = Analyse(Corner(), Host::B, Series(c.Roll, c.Horizon), kDefaultSettings);
        EXPECT_TRUE(HasWarning(m, c.Warning)) << c.Name;
        // One fault must give one warning: a flat roll, for instance, must not also be reported
        // for its missing rise or settling.
        EXPECT_EQ(m.Warnings.size(), 1u) << c.Name << ": " << m.Warnings.back();
    }
    // Host A has no computed horizon factor to pin.
    EXPECT_TRUE(Analyse(Corner(), Host::A, Series(Ramp, 0.55f), kDefaultSettings).Warnings.empty());
}

TEST(PreviewAnalysis, NeverStartsNamesTheCause) {
    SettingsRecord s = kDefaultSettings;
    // The series holds a constant 3 g, so a threshold of 50 is never reached, and the warning must
    // quote both numbers.
    s.LatGStart = 50.0f;
    const preview::Run flat = Series([](double) { return 0.0f; });
    EXPECT_TRUE(HasWarning(Analyse(Corner(), Host::A, flat, s),
                           "lateral g peaks at 3.00, LatGStart is 50"));
    // Restores the defaults first; otherwise the lateral g threshold would still be 50 and the
    // second cause would not be tested alone.
    s = kDefaultSettings;
    s.RateLimitDeg = 0.0f;
    EXPECT_TRUE(HasWarning(Analyse(Corner(), Host::A, flat, s), "RateLimitDeg is 0"));
}

TEST(PreviewAnalysis, SettingsWarnings) {
    // The defaults must be silent, so that a warning in the cases below can be put down to the one
    // change made.
    EXPECT_TRUE(SettingsWarnings(kDefaultSettings).empty());
    struct Case {
        std::function<void(SettingsRecord&)> Change;
        const char* Warning;
    } cases[] = {
        {[](SettingsRecord& s) { s.LatGFull = s.LatGStart; }, "LatGFull equals LatGStart"},
        {[](SettingsRecord& s) { s.LatGFull = 0.5f; }, "LatGFull below LatGStart"},
        {[](SettingsRecord& s) { s.Horizon.Min = 0.99f; }, "Horizon.Min above Horizon.Max"},
        {[](SettingsRecord& s) { s.UnwindK = NAN; }, "UnwindK is nan"},
        {[](SettingsRecord& s) { s.Horizon.Base = -INFINITY; }, "Horizon.Base is -inf"},
        {[](SettingsRecord& s) { s.Enabled = NAN; },
         "Enabled is nan, not a finite number: the plug-in stays on"},
        {[](SettingsRecord& s) { s.Enabled = -0.0f; }, "Enabled is 0"},
        {[](SettingsRecord& s) { s.MaxRollDeg = 12.0f; }, "host A stops at 8.5 deg"},
        {[](SettingsRecord& s) { s.WindInK = -1.0f; }, "WindInK is negative"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case keeps one change from leaking into the next.
        SettingsRecord s = kDefaultSettings;
        c.Change(s);
        const std::vector<std::string> w = SettingsWarnings(s);
        // Stops the test before front() is called on an empty list.
        ASSERT_FALSE(w.empty()) << c.Warning;
        // Only the first warning is compared, so the expected one must come first, though others
        // may follow it.
        EXPECT_NE(w.front().find(c.Warning), std::string::npos) << w.front();
    }
    // Values the loader passed over are named with the default that stays in use.
    const std::vector<PassedOverSetting> passedOver = {{"Roll", "MaxRollDeg", INFINITY},
                                                       {"Horizon", "Min", NAN}};
    // The record itself holds only defaults here, so both warnings come from the list and keep its
    // order. A Horizon value is named with its section, as Horizon.Min, while MaxRollDeg stands
    // alone.
    const std::vector<std::string> w = SettingsWarnings(kDefaultSettings, passedOver);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], "MaxRollDeg is inf, not a finite number: the plug-in uses the default, 8");
    EXPECT_EQ(w[1], "Horizon.Min is nan, not a finite number: the plug-in uses the default, 0.55");
}

}  // namespace
}  // namespace preview
