/*
 * Drives hostb::CameraUpdateDetour through CallB, where the first call seeds Motion, the second
 * primes the clock and later ones measure a step in time and place. Start makes the first two
 * calls. The step then decides between Held, Jump and a full update, and the tick flag only
 * decides whether that full update writes the roll into the matrix (Ticked) or decays it
 * (Unticked). Tests compare LastPath, Motion, the flag and the matrix, which the fake host routine
 * refills at every call.
 */
#include <cmath>

#include "control_fixture.h"

namespace {

using HostBTest = ControlTest;

constexpr Vec3 kStart{10.0f, 20.0f, 1.0f};

TEST_F(HostBTest, FirstTwoCallsSeedAndPrimeWithoutTouchingTheMatrix) {
    RaiseTick(hostb::TickFlag);
    EXPECT_EQ(CallB(kStart, 100.0f, 0), UpdatePath::Seed);
    EXPECT_EQ(HostRoutine.Calls, 1);
    EXPECT_EQ(HostRoutine.TargetB, 0x1234u);
    EXPECT_EQ(KrvTickFlagB, 0);
    // Seeding does not read the clock, which is why LastTime is still 0 below.
    EXPECT_EQ(HostClock.Calls, 0);
    EXPECT_TRUE(AsHostBuilt());
    EXPECT_EQ(Motion.Heading.z, 1.0f);
    EXPECT_EQ(Motion.HorizonBlend, 1.0f);
    EXPECT_EQ(Motion.LastTime, 0.0f);
    EXPECT_FALSE(Motion.ClockPrimed);

    const Vec3 second{11.0f, 20.0f, 1.0f};
    // Measured from LastTime 0 this would be a step of 100.5 s and be held; priming records the
    // reading and the eye without judging the step.
    EXPECT_EQ(CallB(second, 100.5f), UpdatePath::Prime);
    EXPECT_TRUE(AsHostBuilt());
    EXPECT_EQ(Motion.LastTime, 100.5f);
    EXPECT_EQ(Motion.PrevEye.x, 11.0f);
    EXPECT_TRUE(Motion.ClockPrimed);
    EXPECT_EQ(KrvTickFlagB, 0);

    EXPECT_EQ(CallB({11.5f, 20.0f, 1.0f}, 100.52f), UpdatePath::Ticked);
    EXPECT_TRUE(RolledBy(Motion.RollAngle));
}

TEST_F(HostBTest, NullEyeOrUpPassesStraightThrough) {
    Start(B, kStart, 100.0f);
    RaiseTick(hostb::TickFlag);
    const MotionState before = Motion;
    const int clockCalls = HostClock.Calls;
    Vec3 eye = kStart, upv{0.0f, 0.0f, 1.0f};
    for (auto [e, u] : {std::pair<const Vec3*, const Vec3*>{nullptr, &upv}, {&eye, nullptr}}) {
        HostRoutine = HostCall{};
        // Called directly because CallB takes the eye by value and cannot pass null.
        hostb::CameraUpdateDetour(matrix, e, 77u, u);
        EXPECT_EQ(hostb::LastPath, UpdatePath::Pass);
        EXPECT_EQ(HostRoutine.Calls, 1);
        EXPECT_EQ(HostRoutine.Eye, e);
        EXPECT_EQ(HostRoutine.TargetB, 77u);
        EXPECT_EQ(HostRoutine.Up, u);
        EXPECT_TRUE(AsHostBuilt());
    }
    EXPECT_TRUE(SameMotion(Motion, before));
    EXPECT_EQ(KrvTickFlagB, 1);  // left for the next real update
    EXPECT_EQ(HostClock.Calls, clockCalls);
    // The third argument is never tested: 0 is an ordinary call.
    hostb::CameraUpdateDetour(matrix, &eye, 0u, &upv);
    EXPECT_EQ(hostb::LastPath, UpdatePath::Held);  // same clock reading: dt 0
}

TEST_F(HostBTest, HeldCallLeavesMatrixAndStateButClearsTheFlag) {
    for (float dt : {0.0f, -1.0f, 0.6f}) {
        SCOPED_TRACE(dt);
        SetUp();
        Start(B, kStart, 100.0f);
        MotionState expected = Motion;
        EXPECT_EQ(CallB({kStart.x + 5.0f, kStart.y, kStart.z}, 100.0f + dt, 1), UpdatePath::Held);
        EXPECT_EQ(KrvTickFlagB, 0);
        EXPECT_TRUE(AsHostBuilt());
        expected.LastTime = 100.0f + dt;
        EXPECT_TRUE(SameMotion(Motion, expected));  // PrevEye not updated either
    }
}

TEST_F(HostBTest, GroundMoveAboveSixtyResets) {
    struct Case {
        Vec3 move;
        UpdatePath path;
    };
    // Only the part of the move across the up vector counts: exactly 60 is an ordinary step, the
    // next float above it a jump, and 500 straight up is no jump.
    const Case cases[] = {
        {{60.0f, 0.0f, 0.0f}, UpdatePath::Ticked},
        {{std::nextafter(60.0f, 100.0f), 0.0f, 0.0f}, UpdatePath::Jump},
        {{0.0f, -61.0f, 0.0f}, UpdatePath::Jump},
        {{0.0f, 0.0f, 500.0f}, UpdatePath::Ticked},  // along the up vector only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.move.x + c.move.y + c.move.z);
        SetUp();
        Start(B, kStart, 100.0f);
        float t = 100.0f;
        Vec3 eye = kStart;
        for (int i = 0; i < 20; ++i) {  // build some speed, turn and roll
            t += 1.0f / 60.0f;
            eye = eye + Vec3{0.4f, 0.02f * i, 0.0f};
            CallB(eye, t);
        }
        // Set by hand so that the jump visibly clears the roll while HorizonBlend keeps its 0.7.
        Motion.RollAngle = 0.05f;
        Motion.HorizonBlend = 0.7f;
        t += 1.0f / 60.0f;
        const Vec3 jumped = eye + c.move;
        EXPECT_EQ(CallB(jumped, t), c.path);
        EXPECT_EQ(KrvTickFlagB, 0);
        EXPECT_EQ(Motion.PrevEye.x, jumped.x);
        EXPECT_EQ(Motion.LastTime, t);
        if (c.path == UpdatePath::Jump) {
            EXPECT_TRUE(AsHostBuilt());
            EXPECT_EQ(Motion.Heading.x, 0.0f);
            EXPECT_EQ(Motion.Heading.z, 1.0f);
            EXPECT_EQ(Motion.Speed, 0.0f);
            EXPECT_EQ(Motion.YawRate, 0.0f);
            EXPECT_EQ(Motion.RollTarget, 0.0f);
            EXPECT_EQ(Motion.RollAngle, 0.0f);
            EXPECT_EQ(Motion.HorizonBlend, 0.7f);
        } else {
            EXPECT_TRUE(RolledBy(Motion.RollAngle));
        }
    }
}

// The 1.98 s step is held, which leaves PrevEye at +0.5 but moves LastTime on to 102.0. The last
// call is then a usable step of 0.02 s over 80 - 0.5 = 79.5, above 60; from the held eye it would
// be only 40.
TEST_F(HostBTest, PauseThenLongMoveEndsInAJump) {
    Start(B, kStart, 100.0f);
    CallB(kStart + Vec3{0.5f, 0.0f, 0.0f}, 100.02f);
    EXPECT_EQ(CallB(kStart + Vec3{40.0f, 0.0f, 0.0f}, 102.0f), UpdatePath::Held);
    // Measured from the last recorded eye, not from the held call's.
    EXPECT_EQ(CallB(kStart + Vec3{80.0f, 0.0f, 0.0f}, 102.02f), UpdatePath::Jump);
}

// Both runs are identical up to the last call, so the roll before the decay is the same and the
// ratio is the decay alone: exp(-6 * 1/30) = exp(-0.2) = 0.8187.
TEST_F(HostBTest, UntickedUpdateRunsEverythingThenDecaysTheRoll) {
    MotionState ticked{}, unticked{};
    for (MotionState* result : {&ticked, &unticked}) {
        SetUp();
        float t = 100.0f;
        Start(B, OnCircle(40.0f, 40.0f, 0.0f), t);
        DriveCircle(B, 40.0f, 40.0f, 2.0f, &t);
        t += 0.04f;  // h = 1/30
        const UpdatePath path =
            CallB(OnCircle(40.0f, 40.0f, t - 100.0f), t, result == &ticked ? 1 : 0);
        EXPECT_EQ(path, result == &ticked ? UpdatePath::Ticked : UpdatePath::Unticked);
        EXPECT_EQ(AsHostBuilt(), result == &unticked);
        *result = Motion;
    }
    EXPECT_NE(ticked.RollAngle, 0.0f);
    EXPECT_NEAR(unticked.RollAngle / ticked.RollAngle, 0.8187, 1e-4);
    EXPECT_NEAR(unticked.RollAngle / ticked.RollAngle, std::exp(-6.0 / 30.0), 1e-6);
    // With the roll made equal, the comparison covers the remaining fields.
    unticked.RollAngle = ticked.RollAngle;
    EXPECT_TRUE(SameMotion(ticked, unticked));  // heading, speed, turn rate, goal, horizon
}

// One straight control update with h = 1/30 after a chosen state.
class HostBPresetTest : public ControlTest {
  protected:
    float t = 100.0f;
    void StartAlongX() {
        Start(B, kStart, t);
        // Seeding leaves the heading at (0, 0, 1); with it set along x, the steps below go
        // straight on and add no turn.
        Motion.Heading = {1.0f, 0.0f, 0.0f};
    }
    UpdatePath StepAlongX(float speed) {
        // 0.04 s is cut to h = 1/30, so a move of speed / 30 is measured as `speed`.
        t += 0.04f;
        const Vec3 eye = Motion.PrevEye + Vec3{speed / 30.0f, 0.0f, 0.0f};
        return CallB(eye, t);
    }
};

TEST_F(HostBPresetTest, TurnRateFloorZeroesTheStoredValue) {
    // YawRate decays by exp(-8/30) = 0.766 on a straight step.
    struct Case {
        float before;
        bool kept;
    };
    // 0.0196 decays to 0.01501 and stays, 0.0194 to 0.01486 and becomes 0, so the floor lies
    // between them; the negative case shows it is applied to the magnitude.
    for (const Case& c : {Case{0.0196f, true}, Case{0.0194f, false}, Case{-0.0194f, false}}) {
        SCOPED_TRACE(c.before);
        SetUp();
        StartAlongX();
        Motion.YawRate = c.before;
        StepAlongX(20.0f);
        if (c.kept) {
            EXPECT_NEAR(Motion.YawRate, c.before * std::exp(-8.0 / 30.0), 1e-6);
        } else {
            EXPECT_EQ(Motion.YawRate, 0.0f);
        }
    }
}

TEST_F(HostBPresetTest, HorizonBlendFromTurnRateAndSpeed) {
    struct Case {
        float yawRate, speed;  // before the update; the eye moves along x at `speed`
        float blend;
    };
    // From a base of 0.92, a turn rate of 1 takes off 0.45 and a speed of 100 adds 0.12; together
    // 0.92 - 0.45 + 0.12 = 0.59, inside the limits 0.55 and 0.95.
    const Case cases[] = {
        {0.0f, 0.0f, 0.92f},
        {1.0f, 0.0f, 0.55f},    // q = 0.47, raised to Horizon.Min
        {0.0f, 100.0f, 0.95f},  // q = 1.04, lowered to Horizon.Max
        {1.0f, 100.0f, 0.59f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blend);
        SetUp();
        StartAlongX();
        Motion.YawRate = c.yawRate;
        // Starting at the speed the step will measure keeps the speed estimate from shifting
        // during the update.
        Motion.Speed = c.speed;
        EXPECT_EQ(StepAlongX(c.speed), UpdatePath::Ticked);
        EXPECT_GE(std::fabs(Motion.YawRate), c.yawRate * 0.1f);
        EXPECT_NEAR(Motion.HorizonBlend, c.blend, 1e-6);
    }
}

struct FlagCase {
    const char* name;
    int startCalls;  // calls before the one under test
    float dt;
    Vec3 move;
    int ticks;
    UpdatePath path;
};

// A null eye or up is the exception and has its own test: there the flag stays raised.
TEST_F(HostBTest, FlagIsConsumedOnEveryPath) {
    const FlagCase cases[] = {
        {"seed", 0, 0.0f, {}, 1, UpdatePath::Seed},
        {"prime", 1, 0.0f, {}, 1, UpdatePath::Prime},
        {"held", 2, 0.0f, {}, 1, UpdatePath::Held},
        {"jump", 2, 0.02f, {70.0f, 0.0f, 0.0f}, 1, UpdatePath::Jump},
        {"ticked", 2, 0.02f, {1.0f, 0.0f, 0.0f}, 1, UpdatePath::Ticked},
        {"unticked", 2, 0.02f, {1.0f, 0.0f, 0.0f}, 0, UpdatePath::Unticked},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        for (int i = 0; i < c.startCalls; ++i) CallB(kStart, 100.0f, 0);
        RaiseTick(hostb::TickFlag);  // raised before the host routine runs...
        if (c.ticks == 0) ConsumeTick(hostb::TickFlag);
        EXPECT_EQ(CallB(kStart + c.move, 100.0f + c.dt, 0), c.path);
        EXPECT_EQ(KrvTickFlagB, 0);  // ...and cleared after it, whatever the path
    }
}

}  // namespace
