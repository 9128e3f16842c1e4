// Vectors of three 32-bit floats and the helpers the controllers and ApplyRoll share. Inline:
// they sit on the per-frame path, and a call per normalisation costs as much as its square root.
#pragma once

#include <cmath>

#include "math/fmath.h"

struct Vec3 {
    float x, y, z;
};

inline Vec3 operator+(Vec3 a, Vec3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Vec3 operator-(Vec3 a, Vec3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vec3 operator*(Vec3 a, float s) {
    return {a.x * s, a.y * s, a.z * s};
}
inline float Dot(Vec3 a, Vec3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Vec3 Cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float Length(Vec3 v) {
    return SqrtF(Dot(v, v));
}

inline bool IsFinite(Vec3 v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Unit vector, or (0, 0, 0) when the length is 1e-6 or less or not a number.
inline Vec3 Normalize(Vec3 v) {
    const float length = Length(v);
    if (length > 1e-6f) return v * (1.0f / length);  // false for NaN too
    return {0.0f, 0.0f, 0.0f};
}

// Unit vector, or `fallback` itself (untested) when that is not possible.
inline Vec3 NormalizeOr(Vec3 v, Vec3 fallback, float minLength) {
    const float length = Length(v);
    if (length > minLength && std::isfinite(length)) {
        const Vec3 n = v * (1.0f / length);
        if (IsFinite(n)) return n;
    }
    return fallback;
}

// A rotation's normalised axis and its sine and cosine, for rotating several vectors alike.
struct Rotation {
    Vec3 k;
    float sn, cs;
};
inline Rotation MakeRotation(Vec3 axis, float angle) {
    Rotation r;
    r.k = Normalize(axis);
    SinCosF(angle, &r.sn, &r.cs);
    return r;
}
inline Vec3 Rotate(Vec3 v, const Rotation& r) {
    const float t = Dot(v, r.k) * (1.0f - r.cs);
    return Cross(r.k, v) * r.sn + v * r.cs + r.k * t;
}

// Rodrigues' rotation about `axis` (any length) by `angle` radians, right-handed.
inline Vec3 RotateAboutAxis(Vec3 v, Vec3 axis, float angle) {
    return Rotate(v, MakeRotation(axis, angle));
}

// Clamp to [0, 1]; not-a-number passes through.
inline float Saturate(float x) {
    if (x < 0.0f) return 0.0f;
    if (x > 1.0f) return 1.0f;
    return x;
}
