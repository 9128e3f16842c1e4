// Transcendentals of the controllers: evaluated in double from a 32-bit argument and rounded
// back. exp, sin and cos are our own, in plain double arithmetic, so both builds compute the
// same bits (SSE2 in both, no contraction) without the math library's x87 code; each is within
// about half an ulp of double, so the float results are those of a correctly rounded function
// but for vanishingly rare ties. Inlined throughout: on i686 a call would hand its result back
// through the x87 stack.
//
// The float functions first try short polynomials good to 2^-36 and keep that result only when
// no float rounding boundary lies within the error: then the accurate double function rounds to
// the same float, so the results are those of the accurate functions, only sooner. About one
// argument in a thousand takes the accurate path.
#pragma once

#include <emmintrin.h>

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

// |x| by clearing the sign bit in an SSE register: for doubles, i686 code would go through the
// x87 stack otherwise.
KRV_FMATH_INLINE double Abs(double x) {
    return _mm_cvtsd_f64(_mm_andnot_pd(_mm_set_sd(-0.0), _mm_set_sd(x)));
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
    if (Abs(x) <= kPiOver4) {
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
    const double a = Abs(x);
    return !(a >= 0x1p-27 && a <= kReduceLimit);  // NaN too
}

KRV_FMATH_INLINE double Sin(double x) {
    if (SmallOrUnreduced(x)) {
        if (Abs(x) < 0x1p-27) return x;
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
        if (Abs(x) < 0x1p-27) return 1.0;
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

// --- The quick float paths.

// Relative error of the quick results below, with room to spare (the tests measure it); the
// accurate functions add at most 2^-52.
constexpr double kQuickError = 0x1p-36;
// Bits 0..28 of a double are those its rounding to float drops; a float rounding boundary (a
// midpoint) has exactly 0x10000000 there. Within kQuickError of y lie at most this many doubles
// on either side (doubles of a binade are spaced at least 2^-53 |y|).
constexpr uint32_t kMidpoint = 0x10000000u;
constexpr uint32_t kMidpointMargin = (1u << 18) + 64u;  // (2^-36 + 2^-52) 2^54, rounded up
static_assert(kQuickError == 0x1p-36, "kMidpointMargin is derived from 2^-36");

// True when no double within the quick error of y rounds differently to float from y itself.
// Only for y whose float is normal.
KRV_FMATH_INLINE bool RoundsLikeItsNeighbours(double y) {
    const uint32_t low = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_castpd_si128(_mm_set_sd(y))));
    return (low & 0x1fffffffu) - (kMidpoint - kMidpointMargin) > 2u * kMidpointMargin;
}

// Adding it rounds a double below 2^51 to an integer, held in the low bits.
constexpr double kRoundShifter = 0x1.8p52;

// 2^f for |f| <= 1/2 (just over), within 2^-38.8: Chebyshev interpolation of (2^f - 1) / f,
// evaluated by Estrin's scheme for a short dependency chain.
KRV_FMATH_INLINE double QuickExp2Kernel(double f) {
    const double f2 = f * f, f4 = f2 * f2, f8 = f4 * f4;
    const double p01 = 1.0 + 0x1.62e42fef9cb88p-1 * f;
    const double p23 = 0x1.ebfbdff82a6f5p-3 + 0x1.c6b08da761307p-5 * f;
    const double p45 = 0x1.3b2ab70ae9b8ep-7 + 0x1.5d87750bb25c0p-10 * f;
    const double p67 = 0x1.4308c6ca5cd4ap-13 + 0x1.00c1552eaeb61p-16 * f;
    return ((p01 + f2 * p23) + f8 * 0x1.63b35413335edp-20) + f4 * (p45 + f2 * p67);
}

// e^x for x in [-87, 88] (a float result that is normal), within kQuickError: 2^k 2^f with
// x/ln2 = k + f. Rounding x/ln2 costs at most 2^-46 of the result, far below the kernel's.
// Arguments whose k is 0, as the controllers' mostly are, skip the reduction.
KRV_FMATH_INLINE double QuickExp(double x) {
    const double u = x * kInvLn2;
    if (Abs(u) < 0.5) return QuickExp2Kernel(u);
    const double t = u + kRoundShifter;
    const double e = QuickExp2Kernel(u - (t - kRoundShifter));  // exact difference
    // 2^k from t's low bits, without leaving the SSE registers.
    const __m128i k = _mm_add_epi64(_mm_castpd_si128(_mm_set_sd(t)), _mm_cvtsi32_si128(1023));
    return e * _mm_cvtsd_f64(_mm_castsi128_pd(_mm_slli_epi64(k, 52)));
}

// sin r and cos r for |r| <= pi/4 (just over at the ends), within kQuickError. Chebyshev
// interpolations of (sin r - r) / r^3 (error 2^-45.7) and (cos r - 1 + r^2/2) / r^4 (2^-39.6)
// in r^2.
KRV_FMATH_INLINE double QuickSinKernel(double r, double z, double z2) {
    const double a0 = -0x1.5555555555163p-3 + 0x1.1111110fd1ab0p-7 * z;
    const double a1 = -0x1.a019fd95f614bp-13 + 0x1.71d9a5fc73e8ap-19 * z;
    const double p = a0 + z2 * (a1 + -0x1.aa26818c524d0p-26 * z2);
    return r + (r * z) * p;
}
KRV_FMATH_INLINE double QuickCosKernel(double z, double z2) {
    const double a0 = 0x1.55555555023f6p-5 + -0x1.6c16bf522c0d2p-10 * z;
    const double a1 = 0x1.a015c0ce2f31bp-16 + -0x1.25231c9485436p-22 * z;
    return (1.0 - 0.5 * z) + z2 * (a0 + z2 * a1);
}

// The quadrant and the reduced argument for the quick paths (its low part, within 2^-53 of
// it, is left out); false where the accurate functions take other ways (tiny, huge, NaN, inf).
KRV_FMATH_INLINE bool QuickReduce(double x, int* n, double* r) {
    if (SmallOrUnreduced(x)) return false;
    double lo;
    *n = ReducePiOver2(x, r, &lo);
    return true;
}

// The accurate paths, out of line: rarely taken, and kept out of the callers' registers.
// Results go through memory, not the x87 stack of an i686 return.
__attribute__((noinline, cold)) inline void AccurateExpF(float x, float* y) {
    *y = static_cast<float>(Exp(x));
}
__attribute__((noinline, cold)) inline void AccurateSinF(float x, float* y) {
    *y = static_cast<float>(Sin(x));
}
__attribute__((noinline, cold)) inline void AccurateCosF(float x, float* y) {
    *y = static_cast<float>(Cos(x));
}
__attribute__((noinline, cold)) inline void AccurateSinCosF(float x, float* s, float* c) {
    double sd, cd;
    SinCos(x, &sd, &cd);
    *s = static_cast<float>(sd);
    *c = static_cast<float>(cd);
}

}  // namespace fmath_detail

KRV_FMATH_INLINE float ExpF(float x) {
    using namespace fmath_detail;
    const double xd = x;
    if (__builtin_expect(xd >= -87.0 && xd <= 88.0, 1)) {
        const double y = QuickExp(xd);
        if (__builtin_expect(RoundsLikeItsNeighbours(y), 1)) return static_cast<float>(y);
    }
    float y;
    AccurateExpF(x, &y);
    return y;
}
// Rounding the double square root to float gives the correctly rounded float square root
// (53 >= 2 * 24 + 2 bits), which is what sqrtss computes directly. Written out, since the
// intrinsic would first clear the register's upper lanes and the library call sets errno.
// In WebAssembly f32.sqrt is the same correctly rounded operation, and sets no errno.
KRV_FMATH_INLINE float SqrtF(float x) {
#if defined(__wasm__)
    return __builtin_sqrtf(x);
#else
    asm("sqrtss %0, %0" : "+x"(x));
    return x;
#endif
}
KRV_FMATH_INLINE float SinF(float x) {
    using namespace fmath_detail;
    int n;
    double r;
    if (__builtin_expect(QuickReduce(x, &n, &r), 1)) {
        const double z = r * r, z2 = z * z;
        double y = n & 1 ? QuickCosKernel(z, z2) : QuickSinKernel(r, z, z2);
        if (n & 2) y = -y;
        if (__builtin_expect(RoundsLikeItsNeighbours(y), 1)) return static_cast<float>(y);
    }
    float y;
    AccurateSinF(x, &y);
    return y;
}
KRV_FMATH_INLINE float CosF(float x) {
    using namespace fmath_detail;
    int n;
    double r;
    if (__builtin_expect(QuickReduce(x, &n, &r), 1)) {
        const double z = r * r, z2 = z * z;
        double y = n & 1 ? QuickSinKernel(r, z, z2) : QuickCosKernel(z, z2);
        if ((n + 1) & 2) y = -y;
        if (__builtin_expect(RoundsLikeItsNeighbours(y), 1)) return static_cast<float>(y);
    }
    float y;
    AccurateCosF(x, &y);
    return y;
}
// Both from one reduction; the same values as SinF and CosF.
KRV_FMATH_INLINE void SinCosF(float x, float* s, float* c) {
    using namespace fmath_detail;
    int n;
    double r;
    if (__builtin_expect(QuickReduce(x, &n, &r), 1)) {
        const double z = r * r, z2 = z * z;
        const double sk = QuickSinKernel(r, z, z2), ck = QuickCosKernel(z, z2);
        double sy = n & 1 ? ck : sk, cy = n & 1 ? sk : ck;
        if (n & 2) sy = -sy;
        if ((n + 1) & 2) cy = -cy;
        if (__builtin_expect(RoundsLikeItsNeighbours(sy) && RoundsLikeItsNeighbours(cy), 1)) {
            *s = static_cast<float>(sy);
            *c = static_cast<float>(cy);
            return;
        }
    }
    AccurateSinCosF(x, s, c);
}

// Degrees to radians as the settings file's Deg keys are converted.
constexpr float kDegToRad = 0.017453292f;
