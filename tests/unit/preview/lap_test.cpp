// A captured lap as the preview's manoeuvre: the roll of the view against whichever world axis
// is up, the lap's clock where the capture's readings cannot be drawn, the spans without ticks.
#include "lap.h"

#include <gtest/gtest.h>

#include <cmath>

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

}  // namespace
}  // namespace preview
