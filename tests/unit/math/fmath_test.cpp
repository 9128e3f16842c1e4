#include "math/fmath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>
#ifndef _WIN32
#include <atomic>
#include <thread>
#endif

// Built natively and for win32 (tests/win/math): the checksums below were taken from the native
// build and must come out the same in both, which is what makes the two builds' floats agree.
// Natively the floats are also held against glibc's double functions rounded to float.

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr double kInfD = std::numeric_limits<double>::infinity();

uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}
float FromBits(uint32_t b) {
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

// Distance in ulps between two doubles of the same sign.
double UlpDistance(double a, double b) {
    int64_t ia, ib;
    std::memcpy(&ia, &a, sizeof ia);
    std::memcpy(&ib, &b, sizeof ib);
    if (ia < 0) ia = INT64_MIN - ia;
    if (ib < 0) ib = INT64_MIN - ib;
    return std::fabs(static_cast<double>(ia - ib));
}

// The arguments the roll controllers give exp: -k*h, k a rate in [0, 1000], h a step.
std::vector<float> ControllerExpArguments() {
    std::vector<float> v;
    for (int ki = 0; ki <= 8000; ++ki) {
        const float k = static_cast<float>(ki) / 8.0f;
        for (int hi = 0; hi < 256; ++hi) {
            const float h = 1.0f / 240.0f + (1.0f / 30.0f - 1.0f / 240.0f) * hi / 255.0f;
            v.push_back(-k * h);
        }
    }
    return v;
}

// Every 4099th bit pattern (NaNs dropped): every binade of both signs.
std::vector<float> SampledFloats() {
    std::vector<float> v;
    for (uint64_t b = 0; b < (1ull << 32); b += 4099) {
        const float f = FromBits(static_cast<uint32_t>(b));
        if (!std::isnan(f)) v.push_back(f);
    }
    return v;
}

// Angles as the rolls and the horizon use them, densely.
std::vector<float> Angles() {
    std::vector<float> v;
    for (int i = -200000; i <= 200000; ++i) v.push_back(static_cast<float>(i) * 2e-5f);
    return v;
}

// Our sin and cos reduce up to 2^20; beyond that the math library does, which differs between
// the builds, so the cross-build checksums leave those out.
std::vector<float> Reduced(std::vector<float> v) {
    std::vector<float> out;
    for (float f : v)
        if (std::fabs(f) <= 0x1p20f) out.push_back(f);
    return out;
}

struct Fn {
    const char* name;
    float (*ours)(float);
    double (*oursD)(double);
    double (*ref)(double);
};
const Fn kExp{"exp", [](float x) { return ExpF(x); }, [](double x) { return fmath_detail::Exp(x); },
              [](double x) { return std::exp(x); }};
const Fn kSin{"sin", [](float x) { return SinF(x); }, [](double x) { return fmath_detail::Sin(x); },
              [](double x) { return std::sin(x); }};
const Fn kCos{"cos", [](float x) { return CosF(x); }, [](double x) { return fmath_detail::Cos(x); },
              [](double x) { return std::cos(x); }};

// FNV-1a over the results' bits, NaNs as one pattern.
uint64_t Checksum(const Fn& fn, const std::vector<float>& xs) {
    uint64_t h = 0xcbf29ce484222325u;
    for (float x : xs) {
        const float y = fn.ours(x);
        uint32_t b = std::isnan(y) ? 0x7fc00000u : Bits(y);
        for (int i = 0; i < 4; ++i, b >>= 8) h = (h ^ (b & 0xffu)) * 0x100000001b3u;
    }
    return h;
}

// How our results stand against the math library's: float results that differ from its double
// function rounded to float (and by how many float ulps at most), and the largest distance of
// the double results from its, in double ulps.
struct Comparison {
    long differences = 0;
    double maxFloatUlps = 0, maxUlps = 0;
    float firstDifferent = 0;
};
Comparison CompareWithLibrary(const Fn& fn, const std::vector<float>& xs) {
    Comparison c;
    for (float x : xs) {
        const double ref = fn.ref(x);
        const float mine = fn.ours(x), theirs = static_cast<float>(ref);
        if (Bits(mine) != Bits(theirs) && !(std::isnan(mine) && std::isnan(theirs))) {
            if (c.differences++ == 0) c.firstDifferent = x;
            c.maxFloatUlps = std::fmax(c.maxFloatUlps, UlpDistance(mine, theirs));
        }
        const double d = fn.oursD(x);
        if (std::isfinite(ref) && ref != 0.0) c.maxUlps = std::fmax(c.maxUlps, UlpDistance(d, ref));
    }
    return c;
}

struct LibraryCase {
    const char* what;
    const Fn& fn;
    std::vector<float> xs;
};
std::vector<LibraryCase> LibraryCases() {
    return {{"exp, controller arguments", kExp, ControllerExpArguments()},
            {"exp, sampled floats", kExp, SampledFloats()},
            {"sin, angles", kSin, Angles()},
            {"sin, sampled floats", kSin, SampledFloats()},
            {"cos, angles", kCos, Angles()},
            {"cos, sampled floats", kCos, SampledFloats()}};
}

void Print(const LibraryCase& c, const Comparison& r) {
    std::printf(
        "%-26s %8zu arguments: %ld float differences (at most %.0f ulp, first at %a), "
        "double results within %.0f ulp of the library's\n",
        c.what, c.xs.size(), r.differences, r.maxFloatUlps, r.firstDifferent, r.maxUlps);
}

TEST(Fmath, SpecialValues) {
    struct Case {
        const char* what;
        float (*f)(float);
        float in, out;
    } cases[] = {
        {"exp NaN", kExp.ours, kNaN, kNaN},
        {"exp +inf", kExp.ours, kInf, kInf},
        {"exp -inf", kExp.ours, -kInf, 0.0f},
        {"exp 0", kExp.ours, 0.0f, 1.0f},
        {"exp -0", kExp.ours, -0.0f, 1.0f},
        {"exp overflows float", kExp.ours, 89.0f, kInf},
        {"exp largest float", kExp.ours, 3.4e38f, kInf},
        {"exp underflows float", kExp.ours, -104.0f, 0.0f},
        {"exp least subnormal float", kExp.ours, -103.2f, FromBits(1)},
        {"exp 1", kExp.ours, 1.0f, 2.7182817f},
        {"sin NaN", kSin.ours, kNaN, kNaN},
        {"sin +inf", kSin.ours, kInf, kNaN},
        {"sin -inf", kSin.ours, -kInf, kNaN},
        {"sin -0", kSin.ours, -0.0f, -0.0f},
        {"sin tiny", kSin.ours, 1e-30f, 1e-30f},
        {"sin least subnormal", kSin.ours, FromBits(0x80000001u), FromBits(0x80000001u)},
        {"sin pi/2", kSin.ours, 1.5707964f, 1.0f},
        {"sin float pi", kSin.ours, 3.1415927f, -8.742278e-08f},
        {"cos NaN", kCos.ours, kNaN, kNaN},
        {"cos inf", kCos.ours, kInf, kNaN},
        {"cos -0", kCos.ours, -0.0f, 1.0f},
        {"cos float pi/2", kCos.ours, 1.5707964f, -4.371139e-08f},
        {"cos float pi", kCos.ours, 3.1415927f, -1.0f},
    };
    for (const Case& c : cases) {
        const float y = c.f(c.in);
        if (std::isnan(c.out)) {
            EXPECT_TRUE(std::isnan(y)) << c.what;
        } else {
            EXPECT_EQ(Bits(c.out), Bits(y)) << c.what << ": " << y;
        }
    }
}

// Double results at the edges of exp's range, where the scaling by 2^k needs care.
TEST(Fmath, ExpRangeEdges) {
    using fmath_detail::Exp;
    EXPECT_EQ(kInfD, Exp(709.79));
    EXPECT_EQ(kInfD, Exp(710.0));
    EXPECT_EQ(0x1.fffffffffff2ap+1023, Exp(0x1.62e42fefa39efp+9));   // just under the overflow
    EXPECT_EQ(0x1.000000000007cp-1022, Exp(-0x1.6232bdd7abcd2p+9));  // near the least normal
    EXPECT_EQ(0x1p-1074, Exp(-745.1));                               // least subnormal
    EXPECT_EQ(0.0, Exp(-745.2));
    EXPECT_EQ(0.0, Exp(-1e300));
    // Subnormal results against the correctly rounded ones.
    const struct {
        double x, expected;
    } subnormals[] = {{-708.5, 0x0.e6cf6d08897acp-1022},
                      {-720.0, 0x0.0000993b4dc95p-1022},
                      {-730.25, 0x0.0000000163111p-1022},
                      {-740.0, 0x0.0000000000055p-1022},
                      {-744.0, 0x0.0000000000002p-1022}};
    for (const auto& c : subnormals) EXPECT_LE(UlpDistance(Exp(c.x), c.expected), 1.0) << c.x;
}

TEST(Fmath, SinCosMatchesSinAndCos) {
    for (const std::vector<float>& xs : {Angles(), SampledFloats()}) {
        long mismatches = 0;
        for (float x : xs) {
            float s, c;
            SinCosF(x, &s, &c);
            const float es = SinF(x), ec = CosF(x);
            if ((Bits(s) != Bits(es) && !(std::isnan(s) && std::isnan(es))) ||
                (Bits(c) != Bits(ec) && !(std::isnan(c) && std::isnan(ec))))
                ++mismatches;
        }
        EXPECT_EQ(0, mismatches);
    }
}

// The quick paths keep their result only when it rounds to float like everything within
// kQuickError of it; that is sound only while their error stays below kQuickError. Measured
// here against the accurate functions on every 61st float of the ranges they serve, with
// half the bound to spare.
TEST(Fmath, QuickPathsWithinTheirBound) {
    using namespace fmath_detail;
    struct Range {
        const char* what;
        float from, to;
        double (*quick)(double);
        double (*accurate)(double);
    } ranges[] = {
        {"exp", -87.0f, 88.0f, [](double x) { return QuickExp(x); }, Exp},
        {"sin", -0x1p20f, 0x1p20f,
         [](double x) {
             int n;
             double r;
             if (!QuickReduce(x, &n, &r)) return Sin(x);
             const double z = r * r;
             const double y = n & 1 ? QuickCosKernel(z, z * z) : QuickSinKernel(r, z, z * z);
             return n & 2 ? -y : y;
         },
         Sin},
        {"cos", -0x1p20f, 0x1p20f,
         [](double x) {
             int n;
             double r;
             if (!QuickReduce(x, &n, &r)) return Cos(x);
             const double z = r * r;
             const double y = n & 1 ? QuickSinKernel(r, z, z * z) : QuickCosKernel(z, z * z);
             return (n + 1) & 2 ? -y : y;
         },
         Cos},
    };
    for (const Range& c : ranges) {
        double worst = 0.0;
        float worstAt = 0.0f;
        long checked = 0;
        for (int sign = -1; sign <= 1; sign += 2) {
            const float end = sign < 0 ? c.from : c.to;
            const uint32_t last = Bits(end) & 0x7fffffffu;
            for (uint32_t b = 0; b <= last; b += 61) {
                const float x = FromBits(b | (sign < 0 ? 0x80000000u : 0u));
                const double ref = c.accurate(x);
                if (ref == 0.0) continue;
                const double err = std::fabs((c.quick(x) - ref) / ref);
                ++checked;
                if (err > worst) worst = err, worstAt = x;
            }
        }
        std::printf("quick %s: %ld arguments, largest relative error 2^%.1f (at %a)\n", c.what,
                    checked, std::log2(worst), worstAt);
        EXPECT_LE(worst, fmath_detail::kQuickError / 2) << c.what << " at " << worstAt;
    }
}

// The quick results are kept only away from float rounding boundaries: at and around one the
// accurate path decides.
TEST(Fmath, QuickCheckRefusesNearMidpoints) {
    using fmath_detail::RoundsLikeItsNeighbours;
    const double one = 1.0, midpoint = 1.0 + 0x1p-24;  // halfway between 1 and the next float
    EXPECT_TRUE(RoundsLikeItsNeighbours(one));
    EXPECT_TRUE(RoundsLikeItsNeighbours(-3.0));
    EXPECT_FALSE(RoundsLikeItsNeighbours(midpoint));
    EXPECT_FALSE(RoundsLikeItsNeighbours(-midpoint));
    EXPECT_FALSE(RoundsLikeItsNeighbours(midpoint * (1.0 + fmath_detail::kQuickError)));
    EXPECT_FALSE(RoundsLikeItsNeighbours(midpoint * (1.0 - fmath_detail::kQuickError)));
    EXPECT_TRUE(RoundsLikeItsNeighbours(midpoint * (1.0 + 64 * fmath_detail::kQuickError)));
    EXPECT_TRUE(RoundsLikeItsNeighbours(midpoint * (1.0 - 64 * fmath_detail::kQuickError)));
}

// The same floats in both builds: checksums of the native build's results.
TEST(Fmath, ChecksumsOfBothBuilds) {
    struct Case {
        const char* what;
        const Fn& fn;
        std::vector<float> xs;
        uint64_t expected;
    } cases[] = {
        {"exp, controller arguments", kExp, ControllerExpArguments(), 0x4acc274576c14519u},
        {"exp, sampled floats", kExp, SampledFloats(), 0x24e1a2e6b8c9ceecu},
        {"sin, angles", kSin, Angles(), 0xafe22388c440d92du},
        {"sin, sampled floats", kSin, Reduced(SampledFloats()), 0xbcdf15299dd66cb5u},
        {"cos, angles", kCos, Angles(), 0xb7a71b6b7c54a82cu},
        {"cos, sampled floats", kCos, Reduced(SampledFloats()), 0x462b0bca25682a5du},
    };
    for (const Case& c : cases) {
        const uint64_t sum = Checksum(c.fn, c.xs);
        EXPECT_EQ(c.expected, sum) << c.what << ": 0x" << std::hex << sum;
    }
}

#ifndef _WIN32
// glibc's double exp, sin and cos are within an ulp: rounded to float they are the reference.
TEST(Fmath, FloatsMatchTheLibrary) {
    for (const LibraryCase& c : LibraryCases()) {
        const Comparison r = CompareWithLibrary(c.fn, c.xs);
        Print(c, r);
        EXPECT_EQ(0, r.differences) << c.what << ", first at " << r.firstDifferent;
        EXPECT_LE(r.maxUlps, 1.0) << c.what;
    }
}

// Every float, on all cores (minutes; run with --gtest_also_run_disabled_tests): the float
// functions against the accurate double ones rounded, and against the library's over the
// arguments the controllers give them (exp of -k h down to -34, roll angles within 0.8).
TEST(Fmath, DISABLED_EveryFloat) {
    std::atomic<long> asBefore{0}, library{0};
    std::vector<std::thread> threads;
    const unsigned n =
        std::thread::hardware_concurrency() ? std::thread::hardware_concurrency() : 2;
    for (unsigned t = 0; t < n; ++t) {
        threads.emplace_back([&, t] {
            long before = 0, lib = 0;
            auto same = [](float a, float b) {
                return Bits(a) == Bits(b) || (std::isnan(a) && std::isnan(b));
            };
            for (uint64_t b = t; b < (1ull << 32); b += n) {
                const float x = FromBits(static_cast<uint32_t>(b));
                const float e = ExpF(x), s = SinF(x), c = CosF(x);
                float sc, cc;
                SinCosF(x, &sc, &cc);
                before += !same(e, static_cast<float>(fmath_detail::Exp(x))) +
                          !same(s, static_cast<float>(fmath_detail::Sin(x))) +
                          !same(c, static_cast<float>(fmath_detail::Cos(x))) + !same(sc, s) +
                          !same(cc, c);
                auto ref = [x](const Fn& fn) { return static_cast<float>(fn.ref(x)); };
                if (x <= 0.0f && x >= -34.0f) lib += !same(e, ref(kExp));
                if (std::fabs(x) <= 0.8f) lib += !same(s, ref(kSin)) + !same(c, ref(kCos));
            }
            asBefore += before;
            library += lib;
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(0, asBefore.load());
    EXPECT_EQ(0, library.load());
}
#else
// mingw's x87 functions are less exact (and reduce large arguments with a short pi): only the
// arguments the controllers use are held to an ulp of float; the rest is shown.
TEST(Fmath, FloatsNearTheLibrary) {
    for (const LibraryCase& c : LibraryCases()) {
        const Comparison r = CompareWithLibrary(c.fn, c.xs);
        Print(c, r);
        if (std::strstr(c.what, "sampled") == nullptr) {
            EXPECT_LE(r.maxFloatUlps, 1.0) << c.what;
        }
    }
}
#endif

}  // namespace
