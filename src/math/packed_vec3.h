// Vec3 arithmetic with x, y, z in the lanes of one SSE register and 0 in the fourth: the same
// operations as vec3.h, each lane computing exactly what the scalar form computes (products and
// sums in the same order, no contraction), so the results are the same bits. A third of the
// instructions and registers: the 32-bit build has only eight XMM registers, and the scalar
// form's three per vector spill there.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "math/fmath.h"
#include "math/vec3.h"

#define KRV_PACKED_INLINE inline __attribute__((always_inline))

// The pointer type of the 8-byte loads and stores: x86's headers ask for the unaligned type,
// WebAssembly's (SSE as wasm SIMD) take the plain one and load at any alignment.
#if defined(__wasm__)
using M128iUnaligned = __m128i;
#else
using M128iUnaligned = __m128i_u;
#endif

// The fourth lane is 0 in every P3 made from finite values; a non-finite scale can leave
// anything there, so nothing reads it: dot products, lengths, the finiteness test and the
// stores take only the first three.
// Made only from a register: with an aggregate, clang's brace elision would let {x, y, z} make a
// P3 as well as a Vec3, and Normalize({x, y, z}) would be ambiguous.
struct P3 {
    P3() = default;
    KRV_PACKED_INLINE P3(__m128 r) : v(r) {}
    __m128 v;
};

namespace packed_detail {

template <int X, int Y, int Z, int W>
KRV_PACKED_INLINE __m128 Shuffle(__m128 a) {
    return _mm_shuffle_ps(a, a, _MM_SHUFFLE(W, Z, Y, X));
}

KRV_PACKED_INLINE float Lane0(__m128 a) {
    return _mm_cvtss_f32(a);
}

}  // namespace packed_detail

// Loads exactly 12 bytes: a vector of the host's may end a page.
KRV_PACKED_INLINE P3 Pack(const Vec3& a) {
    const __m128 xy =
        _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const M128iUnaligned*>(&a.x)));
    return {_mm_movelh_ps(xy, _mm_load_ss(&a.z))};
}
KRV_PACKED_INLINE P3 Pack(float x, float y, float z) {
    return {_mm_setr_ps(x, y, z, 0.0f)};
}
KRV_PACKED_INLINE Vec3 Unpack(P3 a) {
    Vec3 r;
    _mm_storel_epi64(reinterpret_cast<M128iUnaligned*>(&r.x), _mm_castps_si128(a.v));
    _mm_store_ss(&r.z, _mm_movehl_ps(a.v, a.v));
    return r;
}
KRV_PACKED_INLINE float X(P3 a) {
    return packed_detail::Lane0(a.v);
}
KRV_PACKED_INLINE float Y(P3 a) {
    return packed_detail::Lane0(packed_detail::Shuffle<1, 1, 1, 1>(a.v));
}
KRV_PACKED_INLINE float Z(P3 a) {
    return packed_detail::Lane0(_mm_movehl_ps(a.v, a.v));
}

KRV_PACKED_INLINE P3 operator+(P3 a, P3 b) {
    return {_mm_add_ps(a.v, b.v)};
}
KRV_PACKED_INLINE P3 operator-(P3 a, P3 b) {
    return {_mm_sub_ps(a.v, b.v)};
}
// s broadcast from its register (a _mm_set_ss would clear the upper lanes through memory: a
// store and a load on the chain). The fourth lane stays 0 for every finite s.
KRV_PACKED_INLINE P3 operator*(P3 a, float s) {
    return {_mm_mul_ps(a.v, _mm_set1_ps(s))};
}
// Unary minus, as the scalar form's: the sign bits flipped.
KRV_PACKED_INLINE P3 operator-(P3 a) {
    return {_mm_xor_ps(a.v, _mm_setr_ps(-0.0f, -0.0f, -0.0f, 0.0f))};
}

// (a.x b.x + a.y b.y) + a.z b.z, as Dot.
KRV_PACKED_INLINE float Dot(P3 a, P3 b) {
    using namespace packed_detail;
    const __m128 p = _mm_mul_ps(a.v, b.v);
    const __m128 xy = _mm_add_ss(p, Shuffle<1, 1, 1, 1>(p));
    return Lane0(_mm_add_ss(xy, _mm_movehl_ps(p, p)));
}
KRV_PACKED_INLINE P3 Cross(P3 a, P3 b) {
    using namespace packed_detail;
    const __m128 l = _mm_mul_ps(Shuffle<1, 2, 0, 3>(a.v), Shuffle<2, 0, 1, 3>(b.v));
    const __m128 r = _mm_mul_ps(Shuffle<2, 0, 1, 3>(a.v), Shuffle<1, 2, 0, 3>(b.v));
    return {_mm_sub_ps(l, r)};
}
KRV_PACKED_INLINE float Length(P3 a) {
    return SqrtF(Dot(a, a));
}

// No lane of x, y, z infinite or NaN; read from the exponent bits, so no flag is raised.
KRV_PACKED_INLINE bool IsFinite(P3 a) {
    const __m128i exponent = _mm_set1_epi32(0x7f800000);
    const __m128i e = _mm_and_si128(_mm_castps_si128(a.v), exponent);
    return (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(e, exponent))) & 7) == 0;
}

KRV_PACKED_INLINE P3 Normalize(P3 a) {
    const float length = Length(a);
    if (length > 1e-6f) return a * (1.0f / length);
    return {_mm_setzero_ps()};
}
KRV_PACKED_INLINE P3 NormalizeOr(P3 a, P3 fallback, float minLength) {
    const float length = Length(a);
    if (length > minLength && std::isfinite(length)) {
        const P3 n = a * (1.0f / length);
        if (IsFinite(n)) return n;
    }
    return fallback;
}

struct PackedRotation {
    P3 k;
    float sn, cs;
};
// t = (v . k)(1 - cs); (k x v) sn + v cs + k t, as Rotate.
KRV_PACKED_INLINE P3 Rotate(P3 v, const PackedRotation& r) {
    const float t = Dot(v, r.k) * (1.0f - r.cs);
    return Cross(r.k, v) * r.sn + v * r.cs + r.k * t;
}
