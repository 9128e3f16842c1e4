#include "math/apply_roll.h"

#include <cmath>

#include "math/packed_vec3.h"

namespace {

constexpr float kMinLength = 1e-6f;

// The world axis nearest to the camera's up; ties go to z, then y, then x.
P3 ReferenceAxis(P3 u) {
    const float ux = X(u), uy = Y(u), uz = Z(u);
    const float ax = std::fabs(ux), ay = std::fabs(uy), az = std::fabs(uz);
    if (az >= ax && az >= ay) return Pack(0.0f, 0.0f, uz < 0.0f ? -1.0f : 1.0f);
    if (ay >= ax) return Pack(0.0f, uy < 0.0f ? -1.0f : 1.0f, 0.0f);
    return Pack(ux < 0.0f ? -1.0f : 1.0f, 0.0f, 0.0f);
}

// Rows of three floats from the first three lanes of each column; e3, e7, e11 and e15 are never
// written.
void StoreRow(float* row, __m128 r) {
    _mm_storel_epi64(reinterpret_cast<M128iUnaligned*>(row), _mm_castps_si128(r));
    _mm_store_ss(row + 2, _mm_movehl_ps(r, r));
}

}  // namespace

LevelledView LevelView(const float* m) {
    LevelledView v;
    // The columns from the rows; e3, e7 and e11 are only moved about, never computed with.
    const __m128 zero = _mm_setzero_ps();
    const __m128 r0 = _mm_loadu_ps(m), r1 = _mm_loadu_ps(m + 4), r2 = _mm_loadu_ps(m + 8);
    const __m128 t0 = _mm_unpacklo_ps(r0, r1), t1 = _mm_unpackhi_ps(r0, r1);
    const __m128 t2 = _mm_unpacklo_ps(r2, zero), t3 = _mm_unpackhi_ps(r2, zero);
    v.R0 = {_mm_movelh_ps(t0, t2)};
    v.U0 = {_mm_movehl_ps(t2, t0)};
    v.Z0 = {_mm_movelh_ps(t1, t3)};
    v.Usable = IsFinite(v.R0) && IsFinite(v.U0) && IsFinite(v.Z0);
    if (!v.Usable) return v;

    // E = -(e12 R0 + e13 U0 + e14 Z0): lane by lane the sums of the eye's definition.
    v.Eye = -(v.R0 * m[12] + v.U0 * m[13] + v.Z0 * m[14]);
    const P3 worldZ = Pack(0.0f, 0.0f, 1.0f);

    const P3 forward = NormalizeOr(v.Z0 * -1.0f, worldZ, kMinLength);
    v.Axis = ReferenceAxis(v.U0);
    v.Level = NormalizeOr(forward - v.Axis * Dot(v.Axis, forward), worldZ, kMinLength);
    v.TargetUp = NormalizeOr(v.Axis - v.Level * Dot(v.Level, v.Axis), v.U0, kMinLength);
    v.RollAxis = Normalize(v.Level);
    return v;
}

void BlendView(LevelledView& v, float horizonBlend) {
    if (!v.Usable) return;
    const P3 u0 = v.U0, level = v.Level;
    // A NaN blend passes through as h; the blended up is then NaN, and NormalizeOr's fallback
    // keeps the host's own up.
    const float h = horizonBlend < 0.65f ? 0.65f : (horizonBlend > 0.95f ? 0.95f : horizonBlend);
    const P3 blendedUp = NormalizeOr(u0 * (1.0f - h) + v.TargetUp * h, u0, kMinLength);

    P3 right;
    const P3 p = Cross(level, blendedUp);
    const float pl = Length(p);
    if (pl > 1e-5f && std::isfinite(pl)) {
        right = p * (1.0f / pl);
    } else {
        P3 q = Cross(v.Axis, level);
        if (Length(q) < 1e-5f) q = Cross(Pack(0.0f, 1.0f, 0.0f), level);
        right = NormalizeOr(q, v.R0, kMinLength);
    }
    v.Right = right;
    v.LevelUp = NormalizeOr(Cross(right, level), u0, kMinLength);
}

void RollView(float* m, const LevelledView& v, float angle) {
    if (!v.Usable || !std::isfinite(angle)) return;
    // Both axes turn about the same axis by the same angle: one normalisation (made ahead), one
    // sine/cosine.
    PackedRotation roll;
    roll.k = v.RollAxis;
    SinCosF(angle, &roll.sn, &roll.cs);
    const P3 rr = NormalizeOr(Rotate(v.Right, roll), v.R0, kMinLength);
    const P3 ur = NormalizeOr(Rotate(v.LevelUp, roll), v.U0, kMinLength);
    const P3 zr = NormalizeOr(Cross(rr, ur), v.Z0, kMinLength);

    // The matrix's rows (rr.x ur.x zr.x), (rr.y ur.y zr.y), (rr.z ur.z zr.z), and the
    // translation -(E . rr, E . ur, E . zr) as E.x row0 + E.y row1 + E.z row2, the same sums.
    const __m128 zero = _mm_setzero_ps();
    const __m128 t0 = _mm_unpacklo_ps(rr.v, ur.v), t1 = _mm_unpackhi_ps(rr.v, ur.v);
    const __m128 t2 = _mm_unpacklo_ps(zr.v, zero), t3 = _mm_unpackhi_ps(zr.v, zero);
    const P3 row0{_mm_movelh_ps(t0, t2)}, row1{_mm_movehl_ps(t2, t0)}, row2{_mm_movelh_ps(t1, t3)};
    const P3 translation = -(row0 * X(v.Eye) + row1 * Y(v.Eye) + row2 * Z(v.Eye));
    StoreRow(m, row0.v);
    StoreRow(m + 4, row1.v);
    StoreRow(m + 8, row2.v);
    StoreRow(m + 12, translation.v);
}

void ApplyRoll(float* m, float angle, float horizonBlend) {
    if (!std::isfinite(angle)) return;
    LevelledView view = LevelView(m);
    BlendView(view, horizonBlend);
    RollView(m, view, angle);
}

namespace {

Vec3 Column(const float* m, int c) {
    return Vec3{m[c], m[4 + c], m[8 + c]};
}

Vec3 Lerp(Vec3 a, Vec3 b, float w) {
    return a + (b - a) * w;
}

}  // namespace

void MixWithGameView(float* m, const float* game, float weight) {
    if (!(weight < 1.0f)) return;
    const Vec3 gr = Column(game, 0), gu = Column(game, 1), gb = Column(game, 2);
    const Vec3 mr = Column(m, 0), mb = Column(m, 2);
    if (!(weight > 0.0f) || !IsFinite(gr) || !IsFinite(gu) || !IsFinite(gb) || !IsFinite(mr) ||
        !IsFinite(mb)) {
        for (int i = 0; i < 16; ++i) m[i] = game[i];
        return;
    }
    const Vec3 eye = (gr * game[12] + gu * game[13] + gb * game[14]) * -1.0f;
    const Vec3 back = NormalizeOr(Lerp(gb, mb, weight), gb, kMinLength);
    const Vec3 r = Lerp(gr, mr, weight);
    const Vec3 right = NormalizeOr(r - back * Dot(r, back), gr, kMinLength);
    const Vec3 up = Cross(back, right);
    const Vec3 axes[3] = {right, up, back};
    for (int c = 0; c < 3; ++c) {
        m[c] = axes[c].x;
        m[4 + c] = axes[c].y;
        m[8 + c] = axes[c].z;
        m[12 + c] = -Dot(eye, axes[c]);
    }
    m[3] = game[3];
    m[7] = game[7];
    m[11] = game[11];
    m[15] = game[15];
}
