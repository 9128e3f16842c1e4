// The view-matrix rewrite written with the float Vec3 helpers, one component at a time: what
// the packed one in math/apply_roll.cpp must give bit for bit.
#pragma once

#include <cmath>

#include "math/vec3.h"

namespace scalar {

struct ScalarView {
    bool Usable;
    Vec3 Eye, R0, U0, Z0;
    Vec3 Axis, Level, TargetUp, RollAxis;
    Vec3 Right, LevelUp;
};

constexpr float kMinLength = 1e-6f;

// The world axis nearest to the camera's up; ties go to z, then y, then x.
inline Vec3 ReferenceAxis(Vec3 up) {
    const float ax = std::fabs(up.x), ay = std::fabs(up.y), az = std::fabs(up.z);
    if (az >= ax && az >= ay) return {0.0f, 0.0f, up.z < 0.0f ? -1.0f : 1.0f};
    if (ay >= ax) return {0.0f, up.y < 0.0f ? -1.0f : 1.0f, 0.0f};
    return {up.x < 0.0f ? -1.0f : 1.0f, 0.0f, 0.0f};
}

inline ScalarView ScalarLevelView(const float* m) {
    ScalarView v;
    v.R0 = {m[0], m[4], m[8]};
    v.U0 = {m[1], m[5], m[9]};
    v.Z0 = {m[2], m[6], m[10]};
    v.Usable = IsFinite(v.R0) && IsFinite(v.U0) && IsFinite(v.Z0);
    if (!v.Usable) return v;

    v.Eye = {-(m[0] * m[12] + m[1] * m[13] + m[2] * m[14]),
             -(m[4] * m[12] + m[5] * m[13] + m[6] * m[14]),
             -(m[8] * m[12] + m[9] * m[13] + m[10] * m[14])};
    const Vec3 worldZ{0.0f, 0.0f, 1.0f};

    const Vec3 forward = NormalizeOr(v.Z0 * -1.0f, worldZ, kMinLength);
    v.Axis = ReferenceAxis(v.U0);
    v.Level = NormalizeOr(forward - v.Axis * Dot(v.Axis, forward), worldZ, kMinLength);
    v.TargetUp = NormalizeOr(v.Axis - v.Level * Dot(v.Level, v.Axis), v.U0, kMinLength);
    v.RollAxis = Normalize(v.Level);
    return v;
}

inline void ScalarBlendView(ScalarView& v, float horizonBlend) {
    if (!v.Usable) return;
    const Vec3 u0 = v.U0, level = v.Level;
    // A NaN blend passes through as h; the blended up is then NaN, and NormalizeOr's fallback
    // keeps the host's own up.
    const float h = horizonBlend < 0.65f ? 0.65f : (horizonBlend > 0.95f ? 0.95f : horizonBlend);
    const Vec3 blendedUp = NormalizeOr(u0 * (1.0f - h) + v.TargetUp * h, u0, kMinLength);

    Vec3 right;
    const Vec3 p = Cross(level, blendedUp);
    const float pl = Length(p);
    if (pl > 1e-5f && std::isfinite(pl)) {
        right = p * (1.0f / pl);
    } else {
        Vec3 q = Cross(v.Axis, level);
        if (Length(q) < 1e-5f) q = Cross(Vec3{0.0f, 1.0f, 0.0f}, level);
        right = NormalizeOr(q, v.R0, kMinLength);
    }
    v.Right = right;
    v.LevelUp = NormalizeOr(Cross(right, level), u0, kMinLength);
}

inline void ScalarRollView(float* m, const ScalarView& v, float angle) {
    if (!v.Usable || !std::isfinite(angle)) return;
    // Both axes turn about the same axis by the same angle: one normalisation (made ahead), one
    // sine/cosine.
    Rotation roll;
    roll.k = v.RollAxis;
    SinCosF(angle, &roll.sn, &roll.cs);
    const Vec3 rr = NormalizeOr(Rotate(v.Right, roll), v.R0, kMinLength);
    const Vec3 ur = NormalizeOr(Rotate(v.LevelUp, roll), v.U0, kMinLength);
    const Vec3 zr = NormalizeOr(Cross(rr, ur), v.Z0, kMinLength);

    m[0] = rr.x, m[4] = rr.y, m[8] = rr.z;
    m[1] = ur.x, m[5] = ur.y, m[9] = ur.z;
    m[2] = zr.x, m[6] = zr.y, m[10] = zr.z;
    m[12] = -Dot(v.Eye, rr);
    m[13] = -Dot(v.Eye, ur);
    m[14] = -Dot(v.Eye, zr);
}

inline void ScalarApplyRoll(float* m, float angle, float horizonBlend) {
    if (!std::isfinite(angle)) return;
    ScalarView view = ScalarLevelView(m);
    ScalarBlendView(view, horizonBlend);
    ScalarRollView(m, view, angle);
}

}  // namespace scalar
