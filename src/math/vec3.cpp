/*
 * Measures, normalises and rotates three-float vectors, and clamps a scalar. Both normalisers
 * divide by Length, and RotateAboutAxis gets its axis from Normalize.
 */
#include "math/vec3.h"

#include <cmath>

#include "math/fmath.h"

float Length(Vec3 v) { return SqrtF(Dot(v, v)); }

bool IsFinite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

Vec3 Normalize(Vec3 v) {
    const float length = Length(v);
    if (length > 1e-6f) {  // false for NaN too
        const float r = 1.0f / length;
        return v * r;
    }
    return {0.0f, 0.0f, 0.0f};
}

Vec3 NormalizeOr(Vec3 v, Vec3 fallback, float minLength) {
    const float length = Length(v);
    if (length > minLength && std::isfinite(length)) {
        const Vec3 n = v * (1.0f / length);
        // A negative minLength lets a zero vector get here, where 0 * (1 / 0) is not a number.
        if (IsFinite(n)) return n;
    }
    return fallback;
}

Vec3 RotateAboutAxis(Vec3 v, Vec3 axis, float angle) {
    const Vec3 k = Normalize(axis);
    const float sn = SinF(angle);
    const float cs = CosF(angle);
    const float t = Dot(v, k) * (1.0f - cs);
    // When k is the zero vector, only v * cs remains.
    return Cross(k, v) * sn + v * cs + k * t;
}

float Saturate(float x) {
    if (x < 0.0f) return 0.0f;
    if (x > 1.0f) return 1.0f;
    return x;
}
