// ApplyRoll on any 16 floats, angle and horizon blend. Either nothing is written (non-finite
// angle or axis) or the written axes are finite and orthonormal, the depth axis is the level
// forward reversed, the eye stays where it was, and e3, e7, e11, e15 never change.
#include <cfloat>
#include <cmath>
#include <initializer_list>

#include "fuzz_check.h"
#include "math/apply_roll.h"

namespace {

constexpr double kTolerance = 1e-5;

struct V {
    double x, y, z;
};
V Column(const float* m, int c) {
    return {m[c], m[4 + c], m[8 + c]};
}
double Dot(V a, V b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
V Cross(V a, V b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
V Sub(V a, V b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
V Scale(V a, double s) {
    return {a.x * s, a.y * s, a.z * s};
}
double Len(V a) {
    return std::sqrt(Dot(a, a));
}
double MaxDiff(V a, V b) {
    return std::fmax(std::fabs(a.x - b.x), std::fmax(std::fabs(a.y - b.y), std::fabs(a.z - b.z)));
}

// The eye a matrix encodes, E = -(e12 R + e13 U + e14 Z), in double.
V Eye(const float* m) {
    return {-(double(m[0]) * m[12] + double(m[1]) * m[13] + double(m[2]) * m[14]),
            -(double(m[4]) * m[12] + double(m[5]) * m[13] + double(m[6]) * m[14]),
            -(double(m[8]) * m[12] + double(m[9]) * m[13] + double(m[10]) * m[14])};
}
// The size of the terms the eye sums, which bounds the rounding of its float form.
double EyeTerms(const float* m) {
    double s = 0;
    for (int row = 0; row < 3; ++row)
        for (int k = 0; k < 3; ++k) s += std::fabs(double(m[4 * row + k]) * m[12 + k]);
    return s;
}

// The world axis nearest to the up column, ties to z, then y, then x.
V ReferenceAxis(V u) {
    const double ax = std::fabs(u.x), ay = std::fabs(u.y), az = std::fabs(u.z);
    if (az >= ax && az >= ay) return {0, 0, u.z < 0 ? -1.0 : 1.0};
    if (ay >= ax) return {0, u.y < 0 ? -1.0 : 1.0, 0};
    return {u.x < 0 ? -1.0 : 1.0, 0, 0};
}

// The level forward, when the input decides it clearly (false near a fallback threshold,
// where float rounding may go either way, or where levelling is ill-conditioned).
bool LevelForward(const float* m, V* level) {
    const V z0 = Column(m, 2);
    const double zl = Len(z0);
    V f;
    const double big = std::sqrt(double(FLT_MAX));  // float squares overflow above this
    if (zl < 0.5e-6 || zl > 2 * big) {
        f = {0, 0, 1};
    } else if (zl < 2e-6 || zl > 0.5 * big) {
        return false;
    } else {
        f = Scale(z0, -1 / zl);
    }
    const V a = ReferenceAxis(Column(m, 1));
    const V perp = Sub(f, Scale(a, Dot(a, f)));
    const double pl = Len(perp);
    if (pl < 0.5e-6) {
        *level = {0, 0, 1};
        return true;
    }
    if (pl < 0.05) return false;
    *level = Scale(perp, 1 / pl);
    return true;
}

// A camera built from angles and an eye, so the fuzzer reaches ordinary matrices quickly.
void BuildCamera(FuzzBytes& in, float* m) {
    const double yaw = in.FiniteFloat(), pitch = in.FiniteFloat(), tilt = in.FiniteFloat();
    const V e{in.FiniteFloat(), in.FiniteFloat(), in.FiniteFloat()};
    const V f{std::cos(pitch) * std::cos(yaw), std::cos(pitch) * std::sin(yaw), std::sin(pitch)};
    V r = Cross(f, {0, 0, 1});
    if (Len(r) < 1e-9) r = {1, 0, 0};
    r = Scale(r, 1 / Len(r));
    V u = Cross(r, f);
    const V rt = Sub(Scale(r, std::cos(tilt)), Scale(u, std::sin(tilt)));
    const V ut = Sub(Scale(u, std::cos(tilt)), Scale(r, -std::sin(tilt)));
    const V z = Scale(f, -1);
    const V axes[3] = {rt, ut, z};
    for (int c = 0; c < 3; ++c) {
        m[c] = float(axes[c].x), m[4 + c] = float(axes[c].y), m[8 + c] = float(axes[c].z);
        m[12 + c] = float(-Dot(e, axes[c]));
    }
    m[3] = m[7] = m[11] = 0.0f;
    m[15] = 1.0f;
    // Then a few elements overwritten with anything at all.
    for (int n = in.U8() % 4; n > 0; --n) m[in.U8() % 16] = in.RawFloat();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBytes in{data, size};
    float m[16];
    if (in.U8() & 1) {
        BuildCamera(in, m);
    } else {
        for (float& v : m) v = in.RawFloat();
    }
    const float angle = in.RawFloat();
    const float blend = in.RawFloat();

    float before[16];
    std::memcpy(before, m, sizeof m);
    ApplyRoll(m, angle, blend);

    bool axesFinite = std::isfinite(angle);
    for (int i : {0, 1, 2, 4, 5, 6, 8, 9, 10}) axesFinite = axesFinite && std::isfinite(before[i]);
    if (!axesFinite) {
        KRV_FUZZ_CHECK(std::memcmp(before, m, sizeof m) == 0, "non-finite input was rewritten");
        return 0;
    }
    for (int i : {3, 7, 11, 15}) KRV_FUZZ_CHECK(SameBits(before[i], m[i]), "e%d changed", i);
    for (int i : {0, 1, 2, 4, 5, 6, 8, 9, 10})
        KRV_FUZZ_CHECK(std::isfinite(m[i]), "written axis element e%d = %g", i, double(m[i]));

    const V r = Column(m, 0), u = Column(m, 1), z = Column(m, 2);
    KRV_FUZZ_CHECK(std::fabs(Len(r) - 1) <= kTolerance, "|right| = %.9g", Len(r));
    KRV_FUZZ_CHECK(std::fabs(Len(u) - 1) <= kTolerance, "|up| = %.9g", Len(u));
    KRV_FUZZ_CHECK(std::fabs(Len(z) - 1) <= kTolerance, "|depth| = %.9g", Len(z));
    KRV_FUZZ_CHECK(std::fabs(Dot(r, u)) <= kTolerance, "right . up = %.9g", Dot(r, u));
    KRV_FUZZ_CHECK(std::fabs(Dot(r, z)) <= kTolerance, "right . depth = %.9g", Dot(r, z));
    KRV_FUZZ_CHECK(std::fabs(Dot(u, z)) <= kTolerance, "up . depth = %.9g", Dot(u, z));
    KRV_FUZZ_CHECK(MaxDiff(z, Cross(r, u)) <= kTolerance, "depth is not right x up");

    V level;
    if (LevelForward(before, &level))
        KRV_FUZZ_CHECK(MaxDiff(z, Scale(level, -1)) <= kTolerance,
                       "depth (%.7g %.7g %.7g) is not the level forward reversed (%.7g %.7g %.7g)",
                       z.x, z.y, z.z, -level.x, -level.y, -level.z);

    // The eye, for finite translations whose eye (and its re-encoding) stays in float range.
    const bool translationFinite =
        std::isfinite(before[12]) && std::isfinite(before[13]) && std::isfinite(before[14]);
    const V eye = Eye(before);
    const double terms = EyeTerms(before);
    if (translationFinite && terms < 1e37) {
        for (int i : {12, 13, 14})
            KRV_FUZZ_CHECK(std::isfinite(m[i]), "translation e%d = %g for a finite eye", i,
                           double(m[i]));
        const double slack = kTolerance * Len(eye) + 8 * double(FLT_EPSILON) * terms + 1e-30;
        KRV_FUZZ_CHECK(MaxDiff(Eye(m), eye) <= slack,
                       "eye (%.9g %.9g %.9g) became (%.9g %.9g %.9g)", eye.x, eye.y, eye.z,
                       Eye(m).x, Eye(m).y, Eye(m).z);
    }
    return 0;
}
