// Vectors of three 32-bit floats and the helpers the controllers and ApplyRoll share.
#pragma once

struct Vec3 {
    float x, y, z;
};

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 Cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Length(Vec3 v);

bool IsFinite(Vec3 v);
// Unit vector, or (0, 0, 0) when the length is 1e-6 or less or not a number.
Vec3 Normalize(Vec3 v);
// Unit vector, or `fallback` itself (untested) when that is not possible.
Vec3 NormalizeOr(Vec3 v, Vec3 fallback, float minLength);
// Rodrigues' rotation about `axis` (any length) by `angle` radians, right-handed.
Vec3 RotateAboutAxis(Vec3 v, Vec3 axis, float angle);
// Clamp to [0, 1]; not-a-number passes through.
float Saturate(float x);
