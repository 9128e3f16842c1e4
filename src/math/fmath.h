// Transcendentals of the controllers: evaluated in double from a 32-bit argument and rounded
// back. exp, sin and cos are our own, in plain double arithmetic, so both builds compute the
// same bits (SSE2 in both, no contraction) without the math library's x87 code; each is within
// about half an ulp of double, so the float results are those of a correctly rounded function
// but for vanishingly rare ties. Inlined throughout: on i686 a call would hand its result back
// through the x87 stack.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#define KRV_FMATH_INLINE inline __attribute__((always_inline))

namespace fmath_detail {

KRV_FMATH_INLINE double FromBits(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// 2^k for k in [-1022, 1023].
KRV_FMATH_INLINE double Pow2(int k) {
    return FromBits(static_cast<uint64_t>(k + 1023) << 52);
}

// Nearest integer of a value well inside the int range, by truncation: independent of the
// rounding mode.
KRV_FMATH_INLINE int RoundToInt(double v) {
    return static_cast<int>(v < 0.0 ? v - 0.5 : v + 0.5);
}

// s + e == a + b exactly.
KRV_FMATH_INLINE void TwoSum(double a, double b, double* s, double* e) {
    *s = a + b;
    const double bb = *s - a;
    *e = (a - (*s - bb)) + (b - bb);
}

// ln 2 in two parts; the high one has 32 significant bits, so k * kLn2Hi is exact for |k| < 2^21.
constexpr double kInvLn2 = 0x1.71547652b82fep+0;
constexpr double kLn2Hi = 0x1.62e42fee00000p-1;
constexpr double kLn2Lo = 0x1.a39ef35793c76p-33;

// (e^r - 1 - r) / r^2 on |r| <= ln2/2, Chebyshev fit, error below 2^-61 relative to e^r.
KRV_FMATH_INLINE double ExpTail(double r) {
    const double r2 = r * r, r4 = r2 * r2;
    const double a0 = 0x1.0000000000000p-1 + 0x1.5555555555557p-3 * r;
    const double a1 = 0x1.5555555555556p-5 + 0x1.11111111100dfp-7 * r;
    const double a2 = 0x1.6c16c16c162d6p-10 + 0x1.a01a01abe63b3p-13 * r;
    const double a3 = 0x1.a01a01a6d7883p-16 + 0x1.71de02372bdd3p-19 * r;
    const double a4 = 0x1.27e4db679bec4p-22 + 0x1.af4ddddcf06d6p-26 * r;
    const double b0 = a0 + a1 * r2, b1 = a2 + a3 * r2, b2 = a4 + 0x1.1f72fca58cc92p-29 * r2;
    return b0 + r4 * (b1 + r4 * b2);
}

KRV_FMATH_INLINE double Exp(double x) {
    if (!(x > -746.0)) return x != x ? x + x : 0.0;  // NaN, -inf, or below half the least subnormal
    if (x > 709.8) return FromBits(0x7ff0000000000000u);  // +inf or overflow
    // x = k ln2 + r; x - k*kLn2Hi is exact (Sterbenz), the rounding of r is carried in re.
    const int k = RoundToInt(x * kInvLn2);
    const double hi = x - k * kLn2Hi;
    double r, re;
    TwoSum(hi, -(k * kLn2Lo), &r, &re);
    // e^(r+re) = 1 + r + r^2 tail(r) + re, summed with 1 + r kept exact.
    const double one = 1.0 + r;
    const double y = one + (((1.0 - one) + r) + (r * r * ExpTail(r) + re));
    if (k >= -1022) return k < 1024 ? y * Pow2(k) : y * Pow2(1023) * 2.0;
    return y * Pow2(k + 1022) * 0x1p-1022;  // one rounding into the subnormals
}

// pi/2 in three parts, the first two of 33 significant bits: n times either is exact for n < 2^20.
constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
constexpr double kPiOver2A = 0x1.921fb54400000p+0;
constexpr double kPiOver2B = 0x1.0b4611a600000p-34;
constexpr double kPiOver2C = 0x1.3198a2e037073p-69;
constexpr double kPiOver4 = 0x1.921fb54442d18p-1;
// Up to here the reduction's error stays far below an ulp of the reduced argument; beyond it
// the math library reduces.
constexpr double kReduceLimit = 0x1p20;

// x - n pi/2 as hi + lo with |hi| <= pi/4 (just over at the ends); returns n.
KRV_FMATH_INLINE int ReducePiOver2(double x, double* hi, double* lo) {
    if (std::fabs(x) <= kPiOver4) {
        *hi = x;
        *lo = 0.0;
        return 0;
    }
    const int n = RoundToInt(x * kTwoOverPi);
    const double t = x - n * kPiOver2A;  // exact (Sterbenz)
    double y, e;
    TwoSum(t, -(n * kPiOver2B), &y, &e);
    e -= n * kPiOver2C;
    *hi = y + e;
    *lo = (y - *hi) + e;
    return n;
}

// sin(hi + lo), |hi| <= pi/4, |lo| within half an ulp of hi; Chebyshev fit of
// (sin(y) - y) / y^3 in y^2, error below 2^-57 relative.
KRV_FMATH_INLINE double SinKernel(double hi, double lo) {
    const double z = hi * hi, z2 = z * z, z4 = z2 * z2;
    const double a0 = -0x1.5555555555555p-3 + 0x1.1111111111110p-7 * z;
    const double a1 = -0x1.a01a01a019938p-13 + 0x1.71de3a546095bp-19 * z;
    const double a2 = -0x1.ae645412c560ap-26 + 0x1.61217f0b7ff4ap-33 * z;
    const double p = (a0 + a1 * z2) + z4 * (a2 + -0x1.ab17d404cfcadp-41 * z2);
    return hi + ((z * hi) * p + lo * (1.0 - 0.5 * z));
}

// cos(hi + lo), likewise; hi^2 is formed exactly (Dekker) since its rounding would show in
// 1 - hi^2/2. Chebyshev fit of (cos(y) - 1 + y^2/2) / y^4 in y^2, error below 2^-59.
KRV_FMATH_INLINE double CosKernel(double hi, double lo) {
    const double split = 134217729.0 * hi;  // 2^27 + 1
    const double hh = split - (split - hi), hl = hi - hh;
    const double z = hi * hi;
    const double zLo = ((hh * hh - z) + 2.0 * hh * hl) + hl * hl;
    const double z2 = z * z, z4 = z2 * z2;
    const double a0 = 0x1.5555555555555p-5 + -0x1.6c16c16c16967p-10 * z;
    const double a1 = 0x1.a01a019f4eb01p-16 + -0x1.27e4fa17da09dp-22 * z;
    const double a2 = 0x1.1eeb68e93b525p-29 + -0x1.907da3679638ep-37 * z;
    const double q = (a0 + a1 * z2) + z4 * a2;
    const double hz = 0.5 * z;
    const double w = 1.0 - hz;
    return w + ((((1.0 - w) - hz) - 0.5 * zLo) + (z2 * q - hi * lo));
}

KRV_FMATH_INLINE bool SmallOrUnreduced(double x) {
    const double a = std::fabs(x);
    return !(a >= 0x1p-27 && a <= kReduceLimit);  // NaN too
}

KRV_FMATH_INLINE double Sin(double x) {
    if (SmallOrUnreduced(x)) {
        if (std::fabs(x) < 0x1p-27) return x;
        return x - x == 0.0 ? std::sin(x) : x - x;  // NaN for NaN and inf
    }
    double hi, lo;
    const int n = ReducePiOver2(x, &hi, &lo);
    switch (n & 3) {
        case 0:
            return SinKernel(hi, lo);
        case 1:
            return CosKernel(hi, lo);
        case 2:
            return -SinKernel(hi, lo);
        default:
            return -CosKernel(hi, lo);
    }
}

KRV_FMATH_INLINE double Cos(double x) {
    if (SmallOrUnreduced(x)) {
        if (std::fabs(x) < 0x1p-27) return 1.0;
        return x - x == 0.0 ? std::cos(x) : x - x;
    }
    double hi, lo;
    const int n = ReducePiOver2(x, &hi, &lo);
    switch (n & 3) {
        case 0:
            return CosKernel(hi, lo);
        case 1:
            return -SinKernel(hi, lo);
        case 2:
            return -CosKernel(hi, lo);
        default:
            return SinKernel(hi, lo);
    }
}

// Both from one reduction; the same values as Sin and Cos.
KRV_FMATH_INLINE void SinCos(double x, double* s, double* c) {
    if (SmallOrUnreduced(x)) {
        *s = Sin(x);
        *c = Cos(x);
        return;
    }
    double hi, lo;
    const int n = ReducePiOver2(x, &hi, &lo);
    const double sk = SinKernel(hi, lo), ck = CosKernel(hi, lo);
    switch (n & 3) {
        case 0:
            *s = sk, *c = ck;
            break;
        case 1:
            *s = ck, *c = -sk;
            break;
        case 2:
            *s = -sk, *c = -ck;
            break;
        default:
            *s = -ck, *c = sk;
            break;
    }
}

}  // namespace fmath_detail

KRV_FMATH_INLINE float ExpF(float x) {
    return static_cast<float>(fmath_detail::Exp(x));
}
KRV_FMATH_INLINE float SqrtF(float x) {
    return static_cast<float>(std::sqrt(static_cast<double>(x)));
}
KRV_FMATH_INLINE float SinF(float x) {
    return static_cast<float>(fmath_detail::Sin(x));
}
KRV_FMATH_INLINE float CosF(float x) {
    return static_cast<float>(fmath_detail::Cos(x));
}
KRV_FMATH_INLINE void SinCosF(float x, float* s, float* c) {
    double sd, cd;
    fmath_detail::SinCos(x, &sd, &cd);
    *s = static_cast<float>(sd);
    *c = static_cast<float>(cd);
}

// Degrees to radians as the settings file's Deg keys are converted.
constexpr float kDegToRad = 0.017453292f;
