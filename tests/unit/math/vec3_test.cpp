/*
 * Pins what the float vector helpers return for ordinary input and for zero, tiny, overflowing,
 * infinite and NaN input. The tests share no state beyond the constants. Most vectors are compared
 * component by component for exact equality, while rotations by a nonzero angle about a real axis
 * get a tolerance for rounding in the sine and cosine.
 */
#include "math/vec3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Same float, NaN matching NaN.
void ExpectSame(float expected, float actual, const char* what) {
    // NaN compares unequal even to itself, so it needs its own branch.
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << what;
    } else {
        EXPECT_EQ(expected, actual) << what;
    }
}

void ExpectSame(Vec3 e, Vec3 a, const char* what) {
    ExpectSame(e.x, a.x, what);
    ExpectSame(e.y, a.y, what);
    ExpectSame(e.z, a.z, what);
}

TEST(Vec3, NormalizeCases) {
    struct Case {
        const char* what;
        Vec3 in, out;
    } cases[] = {
        {"3-4-5", {3, 4, 0}, {0.6f, 0.8f, 0}},
        {"zero", {0, 0, 0}, {0, 0, 0}},
        {"length exactly 1e-6", {1e-6f, 0, 0}, {0, 0, 0}},
        {"just above 1e-6", {2e-6f, 0, 0}, {1, 0, 0}},
        {"NaN component", {kNaN, 1, 0}, {0, 0, 0}},
        {"infinite component", {kInf, 1, 0}, {kNaN, 0, 0}},
        {"overflowing square", {3e38f, 3e38f, 0}, {0, 0, 0}},
    };
    // An infinite length scales by 1 / inf = 0, so finite components become 0 but inf * 0 becomes
    // NaN.
    for (const Case& c : cases) ExpectSame(c.out, Normalize(c.in), c.what);
}

TEST(Vec3, NormalizeOrReturnsFallbackItself) {
    const Vec3 fallback{2, 3, 4};  // deliberately not unit length
    const Vec3 degenerate[] = {
        {0, 0, 0}, {1e-6f, 0, 0}, {kInf, 0, 0}, {kNaN, 0, 0}, {3e38f, 3e38f, 0}};
    // Unlike plain normalising, infinite and overflowing input must also give the fallback,
    // unscaled.
    for (const Vec3& v : degenerate)
        ExpectSame(fallback, NormalizeOr(v, fallback, 1e-6f), "degenerate");
    ExpectSame(Vec3{0, 0, 1}, NormalizeOr({0, 0, 5}, fallback, 1e-6f), "usable");
}

TEST(Vec3, RotateAboutAxis) {
    const float halfPi = 1.5707964f;
    // The axis has length 5, so this also requires it to be normalised first.
    const Vec3 r = RotateAboutAxis({1, 0, 0}, {0, 0, 5}, halfPi);
    EXPECT_NEAR(r.x, 0, 1e-6);
    EXPECT_NEAR(r.y, 1, 1e-6);
    EXPECT_NEAR(r.z, 0, 1e-6);
    ExpectSame(Vec3{0.3f, -2, 7}, RotateAboutAxis({0.3f, -2, 7}, {1, 2, 3}, 0), "angle 0");
    const float c = std::cos(0.7f);
    const Vec3 v{1, 2, 3};
    // With no axis only the cosine term of the rotation is left.
    ExpectSame(v * static_cast<float>(std::cos(0.7)), RotateAboutAxis(v, {0, 0, 0}, 0.7f),
               "zero axis");
    EXPECT_NEAR(RotateAboutAxis(v, {0, 0, 0}, 0.7f).x, c, 1e-6);
}

TEST(Vec3, SaturateAndIsFinite) {
    EXPECT_EQ(0.0f, Saturate(-0.5f));
    EXPECT_EQ(0.25f, Saturate(0.25f));
    EXPECT_EQ(1.0f, Saturate(1.5f));
    // NaN passes through the clamp.
    EXPECT_TRUE(std::isnan(Saturate(kNaN)));
    EXPECT_FALSE(IsFinite({1, kInf, 0}));
    EXPECT_FALSE(IsFinite({kNaN, 0, 0}));
    EXPECT_FALSE(IsFinite({0, 0, -kInf}));
    EXPECT_TRUE(IsFinite({0, 0, 0}));
}

}  // namespace
