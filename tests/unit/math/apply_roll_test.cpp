#include "math/apply_roll.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "math/vec3.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr double kPi = 3.14159265358979323846;

struct View {
    float m[16];
    Vec3 Right() const { return {m[0], m[4], m[8]}; }
    Vec3 Up() const { return {m[1], m[5], m[9]}; }
    Vec3 Depth() const { return {m[2], m[6], m[10]}; }
    Vec3 Translation() const { return {m[12], m[13], m[14]}; }
    Vec3 Eye() const {
        return {-(m[0] * m[12] + m[1] * m[13] + m[2] * m[14]),
                -(m[4] * m[12] + m[5] * m[13] + m[6] * m[14]),
                -(m[8] * m[12] + m[9] * m[13] + m[10] * m[14])};
    }
};

// A host matrix from its axes and eye, with recognisable values in the untouched slots.
View MakeView(Vec3 right, Vec3 up, Vec3 depth, Vec3 eye) {
    View v{};
    const Vec3 cols[3] = {right, up, depth};
    for (int c = 0; c < 3; ++c) {
        v.m[c] = cols[c].x;
        v.m[4 + c] = cols[c].y;
        v.m[8 + c] = cols[c].z;
    }
    v.m[12] = -Dot(right, eye);
    v.m[13] = -Dot(up, eye);
    v.m[14] = -Dot(depth, eye);
    v.m[3] = 11.5f, v.m[7] = -3.25f, v.m[11] = kNaN, v.m[15] = 1.0f;
    return v;
}

// Host view looking from eye at target with an up hint, as a look-at routine builds it.
View LookAt(Vec3 eye, Vec3 target, Vec3 upHint) {
    const Vec3 forward = Normalize(target - eye);
    const Vec3 right = Normalize(Cross(forward, upHint));
    const Vec3 up = Cross(right, forward);
    return MakeView(right, up, forward * -1.0f, eye);
}

void ExpectNear(Vec3 e, Vec3 a, float tol, const char* what) {
    EXPECT_NEAR(e.x, a.x, tol) << what;
    EXPECT_NEAR(e.y, a.y, tol) << what;
    EXPECT_NEAR(e.z, a.z, tol) << what;
}

// The worked examples: a camera 10 units behind and 3 above the origin, looking down at it.
TEST(ApplyRoll, PitchedCameraIsLevelledAndRolled) {
    struct Case {
        float angle;
        Vec3 right, up, depth, translation;
    };
    const float s = std::sin(0.2f), c = std::cos(0.2f);
    const Case cases[] = {
        {0.0f, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}, {0, -3, -10}},
        {0.2f, {c, 0, -s}, {s, 0, c}, {0, -1, 0}, {3 * s, -3 * c, -10}},
    };
    const float r = std::sqrt(109.0f);
    for (const Case& k : cases) {
        View v =
            MakeView({1, 0, 0}, Vec3{0, 3, 10} * (1 / r), Vec3{0, -10, 3} * (1 / r), {0, -10, 3});
        ExpectNear({0, 0, -r}, v.Translation(), 1e-5f, "input translation");
        ApplyRoll(v.m, k.angle, 1.0f);
        ExpectNear(k.right, v.Right(), 1e-6f, "right");
        ExpectNear(k.up, v.Up(), 1e-6f, "up");
        ExpectNear(k.depth, v.Depth(), 1e-6f, "depth");
        ExpectNear(k.translation, v.Translation(), 1e-5f, "translation");
    }
}

// A level camera looking along +y whose host up is tilted 10 degrees about the view direction.
TEST(ApplyRoll, HorizonBlendSetsHowMuchOfTheHostTiltRemains) {
    struct Case {
        float blend;
        double tiltDeg;  // approximate, as the worked examples give it
    } cases[] = {{1.0f, 0.5}, {0.95f, 0.5}, {0.8f, 2.0}, {0.65f, 3.5}, {0.2f, 3.5}, {kNaN, 10.0}};
    const double tilt = 10.0 * kPi / 180.0;
    for (const Case& k : cases) {
        const Vec3 up{float(std::sin(tilt)), 0, float(std::cos(tilt))};
        const Vec3 right{float(std::cos(tilt)), 0, float(-std::sin(tilt))};
        View v = MakeView(right, up, {0, -1, 0}, {5, 6, 7});
        ApplyRoll(v.m, 0.0f, k.blend);
        const double got = std::atan2(v.Up().x, v.Up().z) * 180.0 / kPi;
        if (std::isnan(k.blend)) {
            EXPECT_NEAR(got, 10.0, 1e-4) << "NaN blend keeps the host's up";
        } else {
            const double h = k.blend < 0.65f ? 0.65 : std::fmin(0.95, k.blend);
            const double expected =
                std::atan((1 - h) * std::sin(tilt) / ((1 - h) * std::cos(tilt) + h)) * 180 / kPi;
            EXPECT_NEAR(got, expected, 1e-4) << k.blend;
            EXPECT_NEAR(got, k.tiltDeg, 0.05) << k.blend;
        }
        ExpectNear({5, 6, 7}, v.Eye(), 1e-5f, "eye kept");
    }
}

TEST(ApplyRoll, NonFiniteInputLeavesAllSixteenUntouched) {
    const View base = LookAt({1, 2, 3}, {4, 9, 2}, {0, 0, 1});
    const int axisElements[] = {0, 4, 8, 1, 5, 9, 2, 6, 10};
    for (int e : axisElements) {
        for (float bad : {kNaN, kInf, -kInf}) {
            View v = base;
            v.m[e] = bad;
            const View before = v;
            ApplyRoll(v.m, 0.1f, 1.0f);
            EXPECT_EQ(0, std::memcmp(before.m, v.m, sizeof v.m)) << "element " << e;
        }
    }
    for (float angle : {kNaN, kInf, -kInf}) {
        View v = base;
        ApplyRoll(v.m, angle, 1.0f);
        EXPECT_EQ(0, std::memcmp(base.m, v.m, sizeof v.m)) << "angle " << angle;
    }
}

TEST(ApplyRoll, LevelCameraOnAnAxisComesOutUnchanged) {
    for (float blend : {0.0f, 0.65f, 0.9f, 1.0f, kNaN}) {
        View v = MakeView({1, 0, 0}, {0, 0, 1}, {0, -1, 0}, {3, -4, 5});
        const View before = v;
        ApplyRoll(v.m, 0.0f, blend);
        for (int i : {0, 1, 2, 4, 5, 6, 8, 9, 10}) EXPECT_EQ(before.m[i], v.m[i]) << i;
        ExpectNear(before.Translation(), v.Translation(), 1e-6f, "translation");
    }
}

// The reference axis shows in the level forward: the depth axis loses its part along it.
TEST(ApplyRoll, ReferenceAxisTies) {
    struct Case {
        const char* what;
        Vec3 up;
        Vec3 levelDepth;  // expected written depth column
        Vec3 writtenUp;   // expected up, angle 0, blend 1 (ignored when zero)
    };
    const float k = 1 / std::sqrt(2.0f);
    const Case cases[] = {
        {"|y| = |z| >= |x| picks z", {0.2f, -0.6f, 0.6f}, {-k, -k, 0}, {0, 0, 0}},
        {"|x| = |y| > |z| picks y", {0.5f, -0.5f, 0.1f}, {-k, 0, -k}, {0, 0, 0}},
        {"|x| largest picks x", {-0.9f, 0.1f, 0.1f}, {0, -k, -k}, {0, 0, 0}},
        {"all zero picks +z", {0, 0, 0}, {-k, -k, 0}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        View v = MakeView({1, 0, 0}, c.up, Vec3{-1, -1, -1} * (1 / std::sqrt(3.0f)), {0, 0, 0});
        ApplyRoll(v.m, 0.0f, 1.0f);
        ExpectNear(c.levelDepth, v.Depth(), 1e-6f, c.what);
        if (Dot(c.writtenUp, c.writtenUp) > 0) ExpectNear(c.writtenUp, v.Up(), 1e-6f, c.what);
    }
}

TEST(ApplyRoll, ZeroDepthColumnStillGivesAnOrthonormalMatrix) {
    View v = MakeView({1, 0, 0}, {0, 0, 1}, {0, 0, 0}, {1, 2, 3});
    ApplyRoll(v.m, 0.3f, 0.8f);
    const Vec3 r = v.Right(), u = v.Up(), z = v.Depth();
    EXPECT_NEAR(1, Dot(r, r), 1e-6);
    EXPECT_NEAR(1, Dot(u, u), 1e-6);
    EXPECT_NEAR(1, Dot(z, z), 1e-6);
    EXPECT_NEAR(0, Dot(r, u), 1e-6);
    ExpectNear({0, 0, -1}, z, 1e-6f, "depth is the fallback forward reversed");
}

// Over many host views: orthonormal axes, depth = -(level forward), eye kept, positive angles
// turn the up towards the right, and the four unused elements never change.
TEST(ApplyRoll, PropertiesOverRandomViews) {
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> pos(-500, 500), dir(-1, 1), ang(-0.3f, 0.3f),
        blend(0, 1.2f);
    for (int i = 0; i < 5000; ++i) {
        const Vec3 eye{pos(rng), pos(rng), pos(rng)};
        const Vec3 target = eye + Vec3{dir(rng), dir(rng), dir(rng) * 0.5f} * 50;
        const Vec3 hint = Normalize(Vec3{dir(rng) * 0.2f, dir(rng) * 0.2f, 1});
        View v = LookAt(eye, target, hint);
        const View before = v;
        const float angle = ang(rng), b = blend(rng);
        View level = v;
        ApplyRoll(level.m, 0.0f, b);
        ApplyRoll(v.m, angle, b);
        const Vec3 r = v.Right(), u = v.Up(), z = v.Depth();
        ASSERT_NEAR(1, Dot(r, r), 1e-5) << i;
        ASSERT_NEAR(1, Dot(u, u), 1e-5) << i;
        ASSERT_NEAR(1, Dot(z, z), 1e-5) << i;
        ASSERT_NEAR(0, Dot(r, u), 1e-5) << i;
        ASSERT_NEAR(0, Dot(r, z), 1e-5) << i;
        ASSERT_NEAR(0, Dot(u, z), 1e-5) << i;
        ExpectNear(Cross(r, u), z, 1e-5f, "right-handed");
        const Vec3 u0 = before.Up();
        if (std::fabs(u0.z) >= std::fabs(u0.x) && std::fabs(u0.z) >= std::fabs(u0.y)) {
            ASSERT_NEAR(0, z.z, 1e-5) << "depth is level against the z axis";
        }
        const Vec3 e = v.Eye();
        ASSERT_NEAR(0, Length(e - eye) / Length(eye), 1e-5) << i;
        for (int k : {3, 7, 11, 15}) ASSERT_EQ(0, std::memcmp(&before.m[k], &v.m[k], 4)) << k;
        // A positive angle turns the up axis towards the right axis.
        const float cs = std::cos(angle), sn = std::sin(angle);
        ExpectNear(level.Up() * cs + level.Right() * sn, u, 1e-5f, "rolled up");
        ExpectNear(level.Right() * cs - level.Up() * sn, r, 1e-5f, "rolled right");
    }
}

}  // namespace

namespace {

constexpr uint32_t kDenormalFlag = 0x02, kUnderflowFlag = 0x10;

// MXCSR's sticky flags raised by one ApplyRoll, the others cleared before it.
uint32_t FlagsRaisedBy(View v, float angle, float blend) {
    uint32_t mxcsr;
    asm volatile("stmxcsr %0" : "=m"(mxcsr));
    const uint32_t cleared = mxcsr & ~0x3Fu;
    asm volatile("ldmxcsr %0" : : "m"(cleared) : "memory");
    ApplyRoll(v.m, angle, blend);
    uint32_t after;
    asm volatile("stmxcsr %0" : "=m"(after) : : "memory");
    asm volatile("ldmxcsr %0" : : "m"(mxcsr));
    return after & 0x3Fu;
}

// The rewrite never computes with subnormals for the roll angles the controllers hand it (0,
// or at least 1e-12 in magnitude, up to the final limit), on chase views, a view exactly on the
// axes, views within a hair of level (the rotation of a near-identity matrix) and random views.
TEST(ApplyRoll, NoSubnormalArithmeticForControllerAngles) {
    std::vector<std::pair<const char*, View>> views = {
        {"pitched chase view", LookAt({0, -10, 3}, {0, 0, 0}, {0, 0, 1})},
        {"level on the axes", MakeView({1, 0, 0}, {0, 0, 1}, {0, -1, 0}, {5, 6, 7})},
        {"tilted by 1e-7", LookAt({3, 4, 1}, {3, 60, 1}, Normalize({1e-7f, 0, 1}))},
        {"pitched by 1e-6", LookAt({0, 0, 1}, {0, 100, 1.0001f}, {0, 0, 1})},
        {"host B, y up", LookAt({20, 1.5f, -7}, {20, 1, 40}, {0, 1, 0})},
    };
    std::mt19937 rng(777);
    std::uniform_real_distribution<float> pos(-500, 500), dir(-1, 1);
    for (int i = 0; i < 200; ++i) {
        const Vec3 eye{pos(rng), pos(rng), pos(rng)};
        const Vec3 target = eye + Vec3{dir(rng), dir(rng), dir(rng) * 0.5f} * 50;
        views.push_back({"random", LookAt(eye, target, Normalize({dir(rng) * 0.2f, 0.1f, 1}))});
    }
    const float angles[] = {0.0f, 1e-12f, -1e-12f, 3e-9f, 0.05f, -0.14835f, 0.35f};
    for (const auto& [what, view] : views) {
        for (float angle : angles) {
            for (float blend : {0.55f, 0.92f, 1.0f}) {
                const uint32_t flags = FlagsRaisedBy(view, angle, blend);
                ASSERT_EQ(flags & (kDenormalFlag | kUnderflowFlag), 0u)
                    << what << ", angle " << angle << ", blend " << blend << ": flags " << flags;
            }
        }
    }
}

}  // namespace
