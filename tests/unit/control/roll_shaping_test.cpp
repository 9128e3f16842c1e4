// What both hosts' controllers share: the weight curve, the goal on a steady circle, the rate
// limit; and where they differ (host A's final limit).
#include <cmath>

#include "control/roll_controller.h"
#include "control_fixture.h"

namespace {

// Drives both hosts' controllers round simulated circles and compares the shared state in Motion
// with values worked out from speed, radius and settings. Start puts the eye on a circle at time
// t, DriveCircle carries on from there and advances t, and the test then reads Motion. As t and
// Motion pass from one drive to the next, a second drive begins with the roll the first one left.
// The weight curve depends on no host and is tested directly.
class RollShapingTest : public ControlTest,
                        public ::testing::WithParamInterface<ControlTest::Host> {};

// About 0.1396 rad. Tests that leave MaxRollDeg alone expect this as full roll, so it has to agree
// with the default setting.
const float kMaxRoll = 8.0f * kDegToRad;

struct WeightCase {
    float start, full;
    float latG;
    float weight;
};

TEST(RollWeight, SmoothStepAndEqualThresholdsAsAStep) {
    Settings = kDefaultSettings;
    // latG = |y| * speed * LatGScale; with y = 1 and LatGScale 0.16 choose the speed.
    const float at2 = 2.0f;
    // Between the thresholds the weight is x * x * (3 - 2x) with x = (latG - start) / (full -
    // start): 3.25 between 1 and 5.5 gives x = 0.5 and weight 0.5. Equal thresholds would make
    // that a division by zero, hence the rows that ask for a step.
    const WeightCase cases[] = {
        {1.0f, 5.5f, 0.5f, 0.0f}, {1.0f, 5.5f, 1.0f, 0.0f}, {1.0f, 5.5f, 3.25f, 0.5f},
        {1.0f, 5.5f, 5.5f, 1.0f}, {1.0f, 5.5f, 9.0f, 1.0f}, {at2, at2, 1.9f, 0.0f},
        {at2, at2, at2, 0.0f},  // not above LatGStart
        {at2, at2, 2.1f, 1.0f},   {0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1e-3f, 1.0f},
    };
    for (const WeightCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ".." << c.full << " at " << c.latG);
        Settings.LatGStart = c.start;
        Settings.LatGFull = c.full;
        // With a scale of 1 and |y| = 1 the speed argument is itself the lateral g of the row.
        Settings.LatGScale = 1.0f;
        for (float y : {1.0f, -1.0f}) EXPECT_FLOAT_EQ(roll::RollWeight(y, c.latG), c.weight);
    }
    // A plain TEST has no fixture to tidy up, and Settings is global: without this the last row's
    // thresholds, both 0, would outlive the test.
    Settings = kDefaultSettings;
}

TEST_P(RollShapingTest, EqualThresholdsNeverPutANaNIntoTheRoll) {
    const Host host = GetParam();
    // The plain formula gives 0 / 0 when the lateral g is exactly 2, and a NaN that entered a
    // filtered value would stay there on every later update.
    Settings.LatGStart = Settings.LatGFull = 2.0f;
    float t = 100.0f;
    Start(host, OnCircle(40.0f, 30.0f, 0.0f), t);
    DriveCircle(host, 40.0f, 30.0f, 6.0f, &t);  // 3.6 g: full roll
    EXPECT_TRUE(std::isfinite(Motion.RollTarget));
    EXPECT_NEAR(Motion.RollTarget, -kMaxRoll, 1e-4);
    EXPECT_NEAR(Motion.RollAngle, -kMaxRoll, 1e-4);
    DriveCircle(host, 40.0f, 10.0f, 6.0f, &t);  // 0.4 g: none
    EXPECT_NEAR(Motion.RollAngle, 0.0f, 1e-4);
    EXPECT_TRUE(RolledBy(Motion.RollAngle));
}

struct CircleCase {
    float radius, speed;  // speed < 0: clockwise
};

TEST_P(RollShapingTest, SteadyCircleSettlesAtTheWeightedGoal) {
    const Host host = GetParam();
    const CircleCase cases[] = {
        {45.0f, 35.0f},   // 4.4 g, left: partial roll to the right (negative)
        {45.0f, -35.0f},  // the same to the right
        {40.0f, -40.0f},  // 6.4 g: full
        {40.0f, 10.0f},   // 0.4 g: below LatGStart
    };
    for (const CircleCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "radius " << c.radius << " speed " << c.speed);
        // gtest runs SetUp once per test, not once per case, so each circle asks for the fixture's
        // starting state itself.
        SetUp();
        float t = 100.0f;
        Start(host, OnCircle(c.radius, c.speed, 0.0f), t);
        DriveCircle(host, c.radius, c.speed, 10.0f, &t);
        const double v = std::fabs(c.speed), yaw = c.speed / c.radius;
        EXPECT_NEAR(Motion.Speed, v, 1e-3 * v);
        EXPECT_NEAR(Motion.YawRate, yaw, 1e-3 * std::fabs(yaw));
        // For radius 45 at 35: yaw 0.778, 35 * 0.778 * 0.16 = 4.36 g, x = 3.36 / 4.5 = 0.746,
        // weight 0.839, so the goal is -6.71 degrees or about -0.117 rad.
        const double x = std::fmin(1.0, std::fmax(0.0, (v * std::fabs(yaw) * 0.16 - 1.0) / 4.5));
        const double goal = (yaw < 0 ? 1.0 : -1.0) * (3.0 - 2.0 * x) * x * x * kMaxRoll;
        EXPECT_NEAR(Motion.RollTarget, goal, 2e-4);
        EXPECT_NEAR(Motion.RollAngle, Motion.RollTarget, 1e-5);
    }
}

TEST_P(RollShapingTest, StraightDrivingUnwindsToZero) {
    const Host host = GetParam();
    float t = 100.0f;
    Start(host, OnCircle(40.0f, 40.0f, 0.0f), t);
    DriveCircle(host, 40.0f, 40.0f, 3.0f, &t);
    // Makes sure there is a roll to unwind; otherwise the zeros below would prove nothing.
    ASSERT_GT(std::fabs(Motion.RollAngle), 0.1f);
    // The clock began at 100, so t - 100 is the time driven, and the straight starts near where
    // the circle ended.
    Vec3 eye = OnCircle(40.0f, 40.0f, t - 100.0f);
    for (int i = 0; i < 300; ++i) {
        t += 1.0f / 60.0f;
        eye.y += 40.0f / 60.0f;
        Call(host, eye, t);
    }
    EXPECT_NEAR(Motion.YawRate, 0.0f, 1e-4);
    EXPECT_NEAR(Motion.RollTarget, 0.0f, 1e-4);
    EXPECT_NEAR(Motion.RollAngle, 0.0f, 1e-4);
}

TEST_P(RollShapingTest, RollChangesAtMostThreeQuartersOfADegreePerSixtiethSecond) {
    const Host host = GetParam();
    float t = 100.0f, maxStep = 0.0f;
    Start(host, OnCircle(40.0f, -40.0f, 0.0f), t);
    DriveCircle(host, 40.0f, -40.0f, 3.0f, &t, &maxStep);  // full right
    DriveCircle(host, 40.0f, 40.0f, 3.0f, &t, &maxStep);   // swing to full left
    // 45 degrees per second, which is 0.75 degrees in one update.
    const float m = 45.0f * kDegToRad / 60.0f;
    EXPECT_LE(maxStep, 0.75f * kDegToRad);
    // Where the limit binds, the step is the unwind share of it.
    EXPECT_NEAR(maxStep, (1.0 - std::exp(-11.0 / 60.0)) * m, 0.01 * m);
}

TEST_P(RollShapingTest, DeadZoneZeroesTheGoalButNotTheStoredTurnRate) {
    const Host host = GetParam();
    for (float deadzone : {0.8f, 0.7f}) {
        SCOPED_TRACE(deadzone);
        SetUp();
        // Set after SetUp, so that a reset there cannot undo it.
        Settings.YawDeadzone = deadzone;
        float t = 100.0f;
        Start(host, OnCircle(40.0f, 30.0f, 0.0f), t);  // 0.75 rad/s
        DriveCircle(host, 40.0f, 30.0f, 4.0f, &t);
        EXPECT_NEAR(Motion.YawRate, 0.75f, 1e-3);
        if (deadzone > 0.75f) {
            EXPECT_NEAR(Motion.RollTarget, 0.0f, 1e-6);  // only the start-up transient left
        } else {
            // By the weight curve 3.6 g is worth about -0.086 rad, so -0.05 shows a real roll
            // without testing its exact size.
            EXPECT_LT(Motion.RollTarget, -0.05f);
        }
    }
}

TEST_P(RollShapingTest, OnlyHostAStopsAtTheFinalLimit) {
    const Host host = GetParam();
    Settings.MaxRollDeg = 20.0f;
    float t = 100.0f;
    Start(host, OnCircle(40.0f, 40.0f, 0.0f), t);
    DriveCircle(host, 40.0f, 40.0f, 8.0f, &t);
    EXPECT_NEAR(Motion.RollTarget, -20.0f * kDegToRad, 1e-4);
    if (host == A) {
        // Exact equality holds only if the angle is set to the limit itself; a filter closing in
        // on it would need a tolerance.
        EXPECT_EQ(Motion.RollAngle, -(8.5f * kDegToRad));
        EXPECT_NEAR(Motion.RollAngle, -0.14835f, 1e-5);
    } else {
        EXPECT_NEAR(Motion.RollAngle, -20.0f * kDegToRad, 1e-4);
    }
    EXPECT_TRUE(RolledBy(Motion.RollAngle));
}

INSTANTIATE_TEST_SUITE_P(BothHosts, RollShapingTest,
                         ::testing::Values(ControlTest::A, ControlTest::B), [](const auto& info) {
                             return info.param == ControlTest::A ? "HostA" : "HostB";
                         });

}  // namespace
