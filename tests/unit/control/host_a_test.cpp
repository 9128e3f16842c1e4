/*
 * Drives hosta::CameraUpdateDetour through the fixture's CallA, which raises the tick flag, sets
 * the host clock and makes one camera call. Each test begins with a call that seeds Motion; later
 * calls with valid pointers take the Held, Release or Control path, depending on the time step,
 * the flag and the eye. Some tests overwrite Motion fields between calls to give the next update a
 * known start. The fake host routine refills the matrix at every call, so a roll shows as a
 * difference from kHostMatrix.
 */
#include <cmath>

#include "control_fixture.h"

namespace {

using HostATest = ControlTest;

constexpr Vec3 kStart{10.0f, 20.0f, 1.0f};

TEST_F(HostATest, NullPointerPassesStraightThrough) {
    CallA(kStart, 100.0f, 0);
    RaiseTick(hosta::TickFlag);
    const MotionState before = Motion;
    const int clockCalls = HostClock.Calls;
    Vec3 eye = kStart, target{0.0f, 0.0f, 0.0f}, upv{0.0f, 0.0f, 1.0f};
    struct Case {
        const Vec3 *eye, *target, *up;
    };
    for (const Case& c :
         {Case{nullptr, &target, &upv}, Case{&eye, nullptr, &upv}, Case{&eye, &target, nullptr}}) {
        HostRoutine = HostCall{};
        EXPECT_EQ(hosta::CameraUpdateDetour(matrix, c.eye, c.target, c.up), kHostResult);
        EXPECT_EQ(hosta::LastPath, UpdatePath::Pass);
        EXPECT_EQ(HostRoutine.Calls, 1);
        EXPECT_EQ(HostRoutine.Matrix, matrix);
        EXPECT_EQ(HostRoutine.Eye, c.eye);
        EXPECT_EQ(HostRoutine.TargetA, c.target);
        EXPECT_EQ(HostRoutine.Up, c.up);
        EXPECT_TRUE(AsHostBuilt());
    }
    EXPECT_TRUE(SameMotion(Motion, before));
    EXPECT_EQ(KrvTickFlagA, 1);
    EXPECT_EQ(HostClock.Calls, clockCalls);
}

TEST_F(HostATest, FirstCallSeedsLevelsAndLeavesTheTick) {
    RaiseTick(hosta::TickFlag);
    const Vec3 target{10.0f, 24.0f, 4.0f};
    EXPECT_EQ(CallA(kStart, 100.0f, 0, target), UpdatePath::Seed);
    EXPECT_EQ(HostRoutine.Calls, 1);
    EXPECT_TRUE(Motion.Initialized);
    EXPECT_EQ(Motion.HorizonBlend, 1.0f);
    EXPECT_EQ(Motion.LastTime, 100.0f);
    // Target minus eye is (0, 4, 3) with length 5, hence the unit heading (0, 0.8, 0.6).
    EXPECT_FLOAT_EQ(Motion.Heading.y, 0.8f);
    EXPECT_FLOAT_EQ(Motion.Heading.z, 0.6f);
    EXPECT_EQ(Motion.PrevEye.x, kStart.x);
    EXPECT_TRUE(RolledBy(0.0f));
    EXPECT_FALSE(AsHostBuilt());  // angle 0 still levels the pitched view
    EXPECT_EQ(KrvTickFlagA, 1);
}

// A direction of length zero cannot be normalised; the heading must come out as zeros rather than
// NaN.
TEST_F(HostATest, SeedingTowardsTheEyeItselfGivesZeroHeading) {
    CallA(kStart, 100.0f, 1, kStart);
    EXPECT_EQ(Motion.Heading.x, 0.0f);
    EXPECT_EQ(Motion.Heading.y, 0.0f);
    EXPECT_EQ(Motion.Heading.z, 0.0f);
    // The first control update with motion sets the heading to the direction of motion.
    CallA({10.0f, 21.0f, 1.0f}, 100.02f);
    EXPECT_FLOAT_EQ(Motion.Heading.y, 1.0f);
    EXPECT_EQ(Motion.YawRate, 0.0f);
}

struct StepCase {
    float dt;
    bool held;
    float clampedTo;  // the step h the release decay runs with; 0: the step itself
};

// A step is used when it is above 0 and no more than 0.5 s, then limited to the range 1/240 to
// 1/30: 0.001 is raised to 1/240, 0.034 lowered to 1/30 and 0.02 kept. The rest are held.
TEST_F(HostATest, TimeStepIsHeldOrClamped) {
    const StepCase cases[] = {
        {0.5f, false, 1.0f / 30.0f},
        {0.0f, true, 0.0f},
        {-0.2f, true, 0.0f},
        {0.5001f, true, 0.0f},
        {0.001f, false, 1.0f / 240.0f},
        {0.02f, false, 0.0f},
        {0.034f, false, 1.0f / 30.0f},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.dt);
        SetUp();
        CallA(kStart, 100.0f, 0);
        Motion.RollAngle = 0.1f;
        const MotionState before = Motion;
        const Vec3 moved{kStart.x + 1.0f, kStart.y, kStart.z};
        // A held call leaves a raised flag raised; otherwise no tick makes it a release update.
        const UpdatePath path = CallA(moved, 100.0f + c.dt, c.held ? 1 : 0);
        EXPECT_EQ(Motion.LastTime, 100.0f + c.dt);
        if (c.held) {
            EXPECT_EQ(path, UpdatePath::Held);
            EXPECT_EQ(KrvTickFlagA, 1);
            // Only LastTime may move on a held call: PrevEye stays at kStart though the eye went 1
            // along x, and the next step counts from the rejected reading.
            MotionState expected = before;
            expected.LastTime = Motion.LastTime;
            EXPECT_TRUE(SameMotion(Motion, expected));
            EXPECT_TRUE(RolledBy(0.1f));
        } else {
            EXPECT_EQ(path, UpdatePath::Release);
            // Near 100, floats lie about 7.6e-6 apart, so the step is recomputed through the same
            // rounding the clock value had, not taken from c.dt.
            const float h = c.clampedTo != 0.0f ? c.clampedTo : (100.0f + c.dt) - 100.0f;
            EXPECT_NEAR(Motion.RollAngle, 0.1 * std::exp(-2.5 * h), 1e-7);
            EXPECT_EQ(Motion.PrevEye.x, moved.x);
        }
    }
}

TEST_F(HostATest, ReleaseDecaysOnlyTheRoll) {
    CallA(kStart, 100.0f, 0);
    // All four values are non-zero, so a release that also decayed the goal, speed or turn rate
    // would fail the comparison below.
    Motion.RollAngle = 0.12f;
    Motion.RollTarget = -0.05f;
    Motion.Speed = 20.0f;
    Motion.YawRate = 0.3f;
    float t = 100.0f;
    Vec3 eye = kStart;
    for (int i = 0; i < 5; ++i) {
        const float before = Motion.RollAngle;
        MotionState expected = Motion;
        t += 0.04f;  // clamped to h = 1/30
        eye.x += 0.7f;
        EXPECT_EQ(CallA(eye, t, 0), UpdatePath::Release);
        EXPECT_NEAR(Motion.RollAngle / before, std::exp(-2.5 / 30.0), 1e-6);
        EXPECT_NEAR(Motion.RollAngle / before, 0.92004, 1e-5);
        expected.RollAngle = Motion.RollAngle;
        expected.LastTime = t;
        expected.PrevEye = eye;
        EXPECT_TRUE(SameMotion(Motion, expected));
        EXPECT_TRUE(RolledBy(Motion.RollAngle));
    }
}

// The origin test is per component, not by length: (9e-5, -9e-5, 0) is about 1.27e-4 long yet
// still counts as the origin, while one component of 1e-4 is enough to leave it.
TEST_F(HostATest, EyeAtOriginReleasesEvenWhenTicked) {
    CallA(kStart, 100.0f);
    Motion.RollAngle = 0.1f;
    struct Case {
        Vec3 eye;
        bool atOrigin;
    };
    const Case cases[] = {
        {{0.0f, 0.0f, 0.0f}, true},
        {{9e-5f, -9e-5f, 0.0f}, true},
        {{1e-4f, 0.0f, 0.0f}, false},
        {{0.0f, 0.0f, -1e-4f}, false},
    };
    float t = 100.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.eye.x + c.eye.z);
        Motion.PrevEye = kStart;
        t += 0.02f;
        const UpdatePath path = CallA(c.eye, t, 1);
        EXPECT_EQ(KrvTickFlagA, 0);  // consumed either way
        if (c.atOrigin) {
            EXPECT_EQ(path, UpdatePath::Release);
            EXPECT_EQ(Motion.PrevEye.x, kStart.x);  // the last position away from the origin
            EXPECT_EQ(Motion.PrevEye.y, kStart.y);
        } else {
            EXPECT_EQ(path, UpdatePath::Control);
            EXPECT_EQ(Motion.PrevEye.x, c.eye.x);
        }
    }
}

TEST_F(HostATest, ControlUpdateCallsInOrderAndReturnsTheHostResult) {
    CallA(kStart, 100.0f);
    const int clockCalls = HostClock.Calls;
    EXPECT_EQ(CallA({kStart.x, kStart.y + 0.5f, kStart.z}, 100.016f, 2), UpdatePath::Control);
    EXPECT_EQ(HostRoutine.Calls, 2);
    EXPECT_EQ(HostClock.Calls, clockCalls + 1);
    EXPECT_EQ(KrvTickFlagA, 0);
    EXPECT_TRUE(RolledBy(Motion.RollAngle));
    EXPECT_EQ(Motion.HorizonBlend, 1.0f);
}

TEST_F(HostATest, DegenerateUpFallsBackToWorldZ) {
    // Same drive with up (0, 0, 1) and with a vanishing up: identical motion estimate.
    MotionState withZ{}, withTiny{};
    for (MotionState* result : {&withZ, &withTiny}) {
        SetUp();
        // Normalised, the tiny vector would tilt the up axis 45 degrees towards x and change the
        // estimate, so equal motion shows it was replaced.
        up = result == &withZ ? Vec3{0.0f, 0.0f, 1.0f} : Vec3{5e-5f, 0.0f, 5e-5f};
        for (int i = 0; i <= 30; ++i) CallA(OnCircle(40.0f, 30.0f, i / 60.0f), 100.0f + i / 60.0f);
        *result = Motion;
    }
    EXPECT_TRUE(SameMotion(withZ, withTiny));
    // Rules out two equal but idle runs; the circle itself turns at 30 / 40 = 0.75 rad/s.
    EXPECT_GT(withZ.YawRate, 0.3f);
}

TEST_F(HostATest, ClockJumpingBetweenSourcesHoldsTheRoll) {
    CallA(kStart, 100.0f);
    CallA(kStart, 100.02f);
    Motion.RollAngle = 0.05f;
    HostClock.Faults = true;  // fallback starts at 0: a step back
    EXPECT_EQ(CallA(kStart, 100.04f), UpdatePath::Held);
    HostClock.Faults = false;  // host again: a step of 100 s
    EXPECT_EQ(CallA(kStart, 100.06f), UpdatePath::Held);
    EXPECT_EQ(Motion.RollAngle, 0.05f);
    // Two held calls each raised the flag and it still reads 1: raises do not add up.
    EXPECT_EQ(KrvTickFlagA, 1);
    // Both held calls stored their readings, so this step is 0.02 s from 100.06 and is used again.
    EXPECT_EQ(CallA(kStart, 100.08f), UpdatePath::Control);
}

}  // namespace
