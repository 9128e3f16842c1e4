// A lap replayed in pieces (replay/replay_loop.h): from the state the piece before ended in it
// is the whole replay; from a warm start it comes to the whole replay's state, bit for bit,
// after a warm-up; and the state compare sees every field the next update reads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "replay/replay_loop.h"

namespace {

// A car going round a circle of radius 40 at 25 units/s, a tick before every update.
std::vector<TraceRow> Circle(size_t n) {
    // One row turns the car by 25 / 40 / 60, about 0.0104 rad, so 900 rows cover about 9.4 rad:
    // one and a half laps in 15 seconds.
    std::vector<TraceRow> rows(n);
    for (size_t i = 0; i < n; ++i) {
        const float a = static_cast<float>(i) * (25.0f / 40.0f / 60.0f);
        TraceRow& r = rows[i];
        r = TraceRow{};
        // Time is worked out from the index, not summed, so rounding does not pile up over a long
        // lap; row 60 reads 101.0.
        r.t = 100.0f + static_cast<float>(i) / 60.0f;
        r.tick = 1;
        r.eye = {40.0f * std::cos(a), 40.0f * std::sin(a), 1.5f};
        // The target sits 0.1 rad further round, about 4 units ahead, and 0.5 lower, so the view
        // follows the direction of travel.
        r.target = {40.0f * std::cos(a + 0.1f), 40.0f * std::sin(a + 0.1f), 1.0f};
        r.up = {0.0f, 0.0f, 1.0f};
        // Every row carries this same matrix; it does not turn with the eye.
        const float m[16] = {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1};
        std::memcpy(r.m, m, sizeof m);
    }
    return rows;
}

bool SameResult(const TraceResult& a, const TraceResult& b) {
    // The path is compared as text, so bytes after its terminator do not count. The rest is
    // compared as raw bytes from rollAngle on, which relies on rollAngle directly following path
    // at the front of the record.
    return std::strcmp(a.path, b.path) == 0 &&
           std::memcmp(&a.rollAngle, &b.rollAngle, sizeof(TraceResult) - sizeof(a.path)) == 0;
}

// The parameter is the hostA argument of the replay calls: true replays as host A, false as host
// B.
class LapPiece : public ::testing::TestWithParam<bool> {};

TEST_P(LapPiece, PiecesFromTheStateBeforeAreTheWholeReplay) {
    const bool hostA = GetParam();
    const std::vector<TraceRow> rows = Circle(900);
    std::vector<TraceResult> whole;
    std::string error;
    ASSERT_TRUE(ReplayTrace(rows, hostA, {}, kDefaultSettings, &whole, &error)) << error;
    // One state is handed through all the pieces, each call going on from what the last one left
    // in it.
    LapState state = StartupLapState(kDefaultSettings);
    std::vector<TraceResult> pieces(rows.size());
    std::vector<UpdatePath> paths(rows.size());
    for (size_t from : {size_t(0), size_t(1), size_t(300), size_t(301)}) {
        // The pieces are [0, 1), [1, 300), [300, 301) and [301, 900). Each starts where the last
        // ended, and two hold a single row, so a cut right after the first update and two cuts in
        // a row are both covered.
        const size_t to = from == 301 ? rows.size() : (from == 0 ? 1 : from == 1 ? 300 : 301);
        ASSERT_TRUE(ReplayPiece(hostA, &state, rows.data() + from, to - from, nullptr, 0,
                                pieces.data() + from, paths.data() + from, &error));
    }
    EXPECT_EQ(state.Frame, rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        ASSERT_TRUE(SameResult(pieces[i], whole[i])) << "frame " << i;
}

TEST_P(LapPiece, AWarmStartComesToTheWholeReplaysState) {
    const bool hostA = GetParam();
    const std::vector<TraceRow> rows = Circle(1500);
    std::string error;
    LapState truth = StartupLapState(kDefaultSettings);
    // The reference state: rows 0 to 999 replayed from startup, with no switches and no per-frame
    // results asked for.
    ASSERT_TRUE(
        ReplayPiece(hostA, &truth, rows.data(), 1000, nullptr, 0, nullptr, nullptr, &error));
    // Starts at row 488 and replays 512 rows, so it ends after row 999 just as the reference does.
    // The check before the replay shows that the two states differ until the warm-up has run.
    LapState warm = WarmStartLapState(kDefaultSettings, 1000 - 512, nullptr, 0);
    EXPECT_FALSE(SameLapState(warm, truth));
    ASSERT_TRUE(ReplayPiece(hostA, &warm, rows.data() + 1000 - 512, 512, nullptr, 0, nullptr,
                            nullptr, &error));
    EXPECT_TRUE(SameLapState(warm, truth));
    // Too short a warm-up has not forgotten its start: the compare says so.
    LapState cold = WarmStartLapState(kDefaultSettings, 1000 - 3, nullptr, 0);
    ASSERT_TRUE(
        ReplayPiece(hostA, &cold, rows.data() + 997, 3, nullptr, 0, nullptr, nullptr, &error));
    EXPECT_FALSE(SameLapState(cold, truth));
}

INSTANTIATE_TEST_SUITE_P(BothHosts, LapPiece, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? "HostA" : "HostB";
                         });

TEST(LapPieceSwitches, AWarmStartHoldsTheSettingsTheSwitchesBeforeItLeft) {
    SettingsRecord tuned = kDefaultSettings;
    tuned.MaxRollDeg = 3.0f;
    std::vector<SettingsSwitch> marks(2);
    marks[0].frame = 100;  // the game's view, the INI's settings
    marks[0].key = true;
    // The first switch has the view bit set and one step counted; the second has two steps and the
    // bit clear.
    marks[0].keyState = kKeyGameView + kKeySwitchStep;
    marks[1].frame = 200;  // back
    marks[1].key = true;
    marks[1].keyState = 2 * kKeySwitchStep;
    uint32_t keys = 0;
    const std::vector<PublishedSwitch> published = PublishSwitches(marks, tuned, &keys);
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(keys, 2 * kKeySwitchStep);
    const std::vector<TraceRow> rows = Circle(400);
    std::string error;
    LapState truth = StartupLapState(tuned);
    // 300 rows take the reference past both switches, at frames 100 and 200.
    ASSERT_TRUE(ReplayPiece(true, &truth, rows.data(), 300, published.data(), published.size(),
                            nullptr, nullptr, &error));
    // No row is replayed from this state, so its settings, keys and sequence numbers come from the
    // published list alone. Only those are compared, as the motion has had no warm-up.
    const LapState warm = WarmStartLapState(tuned, 300, published.data(), published.size());
    EXPECT_EQ(std::memcmp(&warm.Settings, &truth.Settings, sizeof warm.Settings), 0);
    EXPECT_EQ(warm.Keys, truth.Keys);
    EXPECT_EQ(warm.PublishedSequence, truth.PublishedSequence);
    EXPECT_EQ(warm.AdoptedSequence, truth.AdoptedSequence);
}

TEST(LapStateCompare, SeesEveryFieldTheNextUpdateReadsAndNoPadding) {
    LapState a, b;
    // Assigning a struct need not copy its padding, so these two fills can survive in the gaps
    // between fields that are otherwise equal.
    std::memset(&a, 0x00, sizeof a);
    std::memset(&b, 0xA5, sizeof b);  // other bytes in the padding
    for (LapState* s : {&a, &b}) {
        *s = StartupLapState(kDefaultSettings);
        // The changes below need a base they really alter: Initialized is true so that one can
        // clear it, and RollAngle is nonzero so that one can flip its sign.
        s->Motion.Initialized = true;
        s->Motion.RollAngle = 0.25f;
        s->FallbackA.CounterStarted = true;
        s->Frame = 7;
    }
    EXPECT_TRUE(SameLapState(a, b));
    using Change = void (*)(LapState*);
    // Each entry alters one field, so the index in a failure message names the field the compare
    // missed.
    const Change changes[] = {
        [](LapState* s) { s->Settings.MaxRollDeg += 1.0f; },
        [](LapState* s) { s->Settings.KeyState += 4; },
        [](LapState* s) { s->PublishedSequence += 2; },
        [](LapState* s) { s->AdoptedSequence += 2; },
        [](LapState* s) { s->Motion.Initialized = false; },
        [](LapState* s) { s->Motion.ClockPrimed = true; },
        [](LapState* s) { s->Motion.LastTime = 1.0f; },
        [](LapState* s) { s->Motion.PrevEye.y = 1.0f; },
        [](LapState* s) { s->Motion.Heading.z = 1.0f; },
        [](LapState* s) { s->Motion.Speed = 1.0f; },
        [](LapState* s) { s->Motion.YawRate = 1.0f; },
        [](LapState* s) { s->Motion.RollTarget = 1.0f; },
        [](LapState* s) { s->Motion.RollAngle = -0.25f; },  // the sign alone
        [](LapState* s) { s->Motion.HorizonBlend = 0.5f; },
        [](LapState* s) { s->FallbackA.CounterStart = 1; },
        [](LapState* s) { s->FallbackB.CounterStarted = true; },
        [](LapState* s) { s->FallbackB.CounterFrequency = 1; },
        [](LapState* s) { s->TickA = 1; },
        [](LapState* s) { s->TickB = 1; },
        [](LapState* s) { s->ViewProgress = 0.5f; },
        [](LapState* s) { s->ViewSettledKeys = 4; },
        [](LapState* s) { s->Keys = 4; },
        [](LapState* s) { s->Frame = 8; },
    };
    for (size_t i = 0; i < sizeof changes / sizeof changes[0]; ++i) {
        // A fresh copy each time: if changes piled up, one that is seen would hide a later one
        // that is not.
        LapState c = a;
        changes[i](&c);
        EXPECT_FALSE(SameLapState(a, c)) << "change " << i;
    }
    // +0 and -0 are other bits: a state holding either goes on differently in a division.
    LapState z = a;
    // A compare with == would miss this, as -0.0f == 0.0f holds.
    z.Motion.YawRate = -0.0f;
    EXPECT_FALSE(SameLapState(a, z));
}

}  // namespace
