// A captured lap as the preview's manoeuvre: the roll of the view against whichever world axis
// is up, the lap's clock where the capture's readings cannot be drawn, the spans without ticks.
#include "lap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace preview {
namespace {

// A view looking along `forward` with `world` up, rolled by `deg` (up leaning to the right).
void RolledView(float* m, Vec3 forward, Vec3 world, double deg) {
    const Vec3 right0 = Normalize(Cross(forward, world));
    const Vec3 up0 = Cross(right0, forward);
    const float c = static_cast<float>(std::cos(deg * M_PI / 180.0));
    const float s = static_cast<float>(std::sin(deg * M_PI / 180.0));
    const Vec3 up = up0 * c + right0 * s;
    const Vec3 right = right0 * c - up0 * s;
    const Vec3 depth = forward * -1.0f;
    const Vec3 axes[3] = {right, up, depth};
    for (int col = 0; col < 3; ++col) {
        m[col] = axes[col].x;
        m[4 + col] = axes[col].y;
        m[8 + col] = axes[col].z;
    }
    m[3] = m[7] = m[11] = m[12] = m[13] = m[14] = 0.0f;
    m[15] = 1.0f;
}

TEST(LapViewRoll, MeasuredAgainstTheWorldAxisThatIsUp) {
    const struct {
        Vec3 Forward, World;
        double Deg;
    } cases[] = {
        {{1, 0, 0}, {0, 0, 1}, 6.5},  {{0.6f, 0.8f, 0}, {0, 0, 1}, -3.0},
        {{0, 0, -1}, {0, 1, 0}, 4.0}, {{0.8f, 0, -0.6f}, {0, 1, 0}, -7.25},
        {{0, 1, 0}, {1, 0, 0}, 2.0},  {{1, 0, 0}, {0, -1, 0}, 5.0},
        {{1, 0, 0}, {0, 0, 1}, 0.0},
    };
    for (const auto& c : cases) {
        float m[16];
        RolledView(m, c.Forward, c.World, c.Deg);
        EXPECT_NEAR(ViewRollAbout(m, c.World) * 180.0 / M_PI, c.Deg, 1e-4)
            << c.World.x << " " << c.World.y << " " << c.World.z;
        // With z up it is the scripted drives' measure.
        if (c.World.z == 1.0f) {
            EXPECT_FLOAT_EQ(ViewRollAbout(m, c.World), ViewRoll(m));
        }
    }
    // Looking straight along the world's up there is no roll to measure.
    float m[16];
    RolledView(m, {0, 0, 1}, {0, 1, 0}, 0.0);
    EXPECT_EQ(ViewRollAbout(m, {0, 0, 1}), 0.0f);
}

TraceRow Row(float t, uint32_t tick) {
    TraceRow r{};
    r.t = t;
    r.tick = tick;
    r.up = {0, 0, 1};
    return r;
}

TEST(LapManoeuvre, ClockFromTheFirstRowAndSpansWithoutTicks) {
    Lap lap;
    lap.Path = "C:\\games\\krv/laps\\my lap.csv";
    lap.Which = Host::B;
    // 0-0.5 s ticked, 0.5-1.0 s without ticks (marked), 1.0-1.1 s ticked, 1.1-1.2 s without
    // (too short to mark), then ticked to 2.0 s, and the lap ends without ticks for 0.5 s.
    for (int i = 0; i <= 150; ++i) {
        const double t = i / 60.0;
        const bool quiet = (t >= 0.5 && t < 1.0) || (t >= 1.1 && t < 1.2) || t > 2.0;
        lap.Rows.push_back(Row(static_cast<float>(120.0 + t), quiet ? 0 : 1));
    }
    Manoeuvre m = LapManoeuvre(lap);
    EXPECT_EQ(m.Title, "lap my lap.csv");
    EXPECT_FALSE(m.ForHostA);
    EXPECT_TRUE(m.ForHostB);
    EXPECT_TRUE(std::isnan(m.CornerStart) && std::isnan(m.ExitTime));
    ASSERT_EQ(m.Frames.size(), lap.Rows.size());
    EXPECT_EQ(m.Frames.front().Time, 0.0);
    EXPECT_NEAR(m.Frames.back().Time, 2.5, 1e-4);
    ASSERT_EQ(m.Marks.size(), 2u);
    EXPECT_NEAR(m.Marks[0].From, 0.5, 1e-4);
    EXPECT_NEAR(m.Marks[0].To, 1.0, 1e-4);
    EXPECT_NEAR(m.Marks[1].From, 2.0 + 1 / 60.0, 1e-4);
    EXPECT_NEAR(m.Marks[1].To, 2.5, 1e-4);

    // Readings that cannot be drawn: not a number first, then backwards. Each such frame is a
    // 60 Hz frame after the one before; the clock picks up again where it is ahead.
    lap.Rows = {Row(NAN, 1),   Row(50.0f, 1),    Row(50.5f, 1),
                Row(49.0f, 1), Row(INFINITY, 1), Row(51.0f, 1)};
    m = LapManoeuvre(lap);
    const double f = 1 / 60.0;
    const double expected[] = {0.0, f, f + 0.5, f + 0.5 + f, f + 0.5 + 2 * f, f + 1.0};
    ASSERT_EQ(m.Frames.size(), 6u);
    for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(m.Frames[i].Time, expected[i], 1e-6) << i;
}

// Readings that are no drive's time: each counted by its kind and drawn a frame after the one
// before, so that the lap's clock stays that of its frames however the readings run.
TEST(LapClock, ReadingsThatAreNoDrivesTimeAreCountedAndKeptAFrameApart) {
    const double f = 1 / 60.0;
    const struct {
        std::vector<float> Readings;
        std::vector<double> Times;
        size_t NotFinite, OutOfRange, Backwards, Leaps;
    } cases[] = {
        {{100.0f, 100.5f, 101.0f}, {0, 0.5, 1.0}, 0, 0, 0, 0},
        // A leap of the clock far ahead: the lap goes on from there.
        {{100.0f, 1e6f, 1e6f + 0.5f, 1e6f + 1.0f}, {0, f, f + 0.5, f + 1.0}, 0, 0, 0, 1},
        {{100.0f, 1e9f, 1e9f + 64.0f, 100.5f}, {0, f, 2 * f, 0.5}, 0, 2, 0, 0},
        {{100.0f, 5000.0f, 5000.5f}, {0, f, f + 0.5}, 0, 0, 0, 1},
        {{5000.0f, 100.0f, 100.5f}, {0, f, f + 0.5}, 0, 0, 0, 1},
        {{100.0f, 3e38f, INFINITY, -INFINITY, NAN, 100.5f},
         {0, f, 2 * f, 3 * f, 4 * f, 0.5},
         3,
         1,
         0,
         0},
        {{100.0f, 0.0f, -5.0f, 1e7f, 100.5f}, {0, f, 2 * f, 3 * f, 0.5}, 0, 3, 0, 0},
        {{100.0f, 101.0f, 100.5f, 101.5f}, {0, 1.0, 1.0 + f, 1.5}, 0, 0, 1, 0},
    };
    for (const auto& c : cases) {
        LapClock clock;
        for (size_t i = 0; i < c.Readings.size(); ++i)
            EXPECT_NEAR(clock.Next(Row(c.Readings[i], 1)), c.Times[i], 1e-3)
                << "reading " << i << " of " << c.Readings.size();
        EXPECT_EQ(clock.NotFinite, c.NotFinite);
        EXPECT_EQ(clock.OutOfRange, c.OutOfRange);
        EXPECT_EQ(clock.Backwards, c.Backwards);
        EXPECT_EQ(clock.Leaps, c.Leaps);
        EXPECT_EQ(clock.Report().empty(), !clock.Irregular());
    }
    // A lap of ever more spans without ticks keeps a bounded number of marks, over the whole lap.
    LapClock clock;
    for (int i = 0; i < 200000; ++i) clock.Next(Row(120.0f + i / 60.0f, (i / 30) % 2));
    clock.End();
    EXPECT_LE(clock.Marks.size(), LapClock::kMostMarks);
    EXPECT_EQ(clock.Marks.front().From, 0.0);
    EXPECT_GT(clock.Marks.back().To, clock.Last - 1.0);
}

// A lap counted in pieces (the tuner's workers each count one, handed the clock as bytes) comes
// to every time, count and mark of one clock over the whole lap, wherever it is cut; bytes no
// clock saved are refused.
TEST(LapClock, SavedAndLoadedAtEveryCutCountsAsOneClock) {
    std::vector<TraceRow> rows;
    for (int i = 0; i < 3000; ++i) {
        float t = 120.0f + i / 60.0f;
        if (i == 700) t = 3.0f;             // back
        if (i == 1500) t = 90000.0f;        // a leap
        if (i == 1600) t = NAN;
        rows.push_back(Row(t, (i / 40) % 3 != 0));  // spans without ticks, over the cuts
    }
    LapClock whole;
    std::vector<double> want;
    for (const TraceRow& r : rows) want.push_back(whole.Next(r));
    whole.End();
    for (size_t cut : {1, 7, 40, 41, 999, 2999}) {
        std::vector<double> got;
        std::string carried;
        for (size_t from = 0; from < rows.size(); from += cut) {
            LapClock piece;
            if (from > 0) {
                ASSERT_TRUE(piece.Load(carried)) << cut;
            }
            for (size_t i = from; i < std::min(rows.size(), from + cut); ++i)
                got.push_back(piece.Next(rows[i]));
            carried = piece.Save();
        }
        LapClock last;
        ASSERT_TRUE(last.Load(carried));
        last.End();
        EXPECT_EQ(got, want) << "cut every " << cut;
        EXPECT_EQ(last.Frames, whole.Frames);
        EXPECT_EQ(last.Report(), whole.Report());
        ASSERT_EQ(last.Marks.size(), whole.Marks.size()) << cut;
        for (size_t m = 0; m < whole.Marks.size(); ++m) {
            EXPECT_EQ(last.Marks[m].From, whole.Marks[m].From);
            EXPECT_EQ(last.Marks[m].To, whole.Marks[m].To);
        }
    }
    LapClock refused;
    const std::string saved = whole.Save();
    for (const std::string& bad : {std::string(), saved.substr(0, saved.size() - 1), saved + "x"})
        EXPECT_FALSE(refused.Load(bad));
}

// However long the lap, the digest stays within its spans, in time order, and keeps the lowest
// and highest roll and horizon factor exactly, wherever they came.
TEST(SampleDigest, BoundedAndKeepsEveryPeak) {
    for (const int frames : {10, 5000, 1000000}) {
        SampleDigest digest;
        for (int i = 0; i < frames; ++i) {
            Sample x{};
            x.Time = i / 60.0;
            x.ViewRollDeg = static_cast<float>(std::sin(i * 0.01));
            x.Horizon = 0.8f;
            x.Path = UpdatePath::Ticked;
            if (i == frames * 3 / 7) x.ViewRollDeg = 9.25f;
            if (i == frames * 5 / 7) x.ViewRollDeg = -7.5f;
            if (i == frames / 3) x.Horizon = 0.61f;
            if (i == frames / 2) x.ViewRollDeg = NAN;
            digest.Add(x);
        }
        const std::vector<Sample> kept = digest.Samples();
        EXPECT_LE(kept.size(), 6 * SampleDigest::kMostSpans);
        float lo = INFINITY, hi = -INFINITY, hz = INFINITY;
        for (size_t i = 0; i < kept.size(); ++i) {
            if (i > 0) {
                EXPECT_LE(kept[i - 1].Time, kept[i].Time);
            }
            if (std::isfinite(kept[i].ViewRollDeg)) {
                lo = std::min(lo, kept[i].ViewRollDeg);
                hi = std::max(hi, kept[i].ViewRollDeg);
            }
            hz = std::min(hz, kept[i].Horizon);
        }
        EXPECT_EQ(hi, 9.25f) << frames;
        EXPECT_EQ(lo, -7.5f) << frames;
        EXPECT_EQ(hz, 0.61f) << frames;
        EXPECT_EQ(kept.front().Time, 0.0);
        EXPECT_EQ(kept.back().Time, (frames - 1) / 60.0);
        if (frames == 10) {
            EXPECT_EQ(kept.size(), 10u);  // a short lap: every frame
        }
    }
}

}  // namespace
}  // namespace preview
