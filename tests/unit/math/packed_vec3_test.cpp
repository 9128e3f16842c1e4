// The packed vector arithmetic and the packed view rewrite against the float forms, bit for bit,
// in both builds: over random cameras and the degenerate ones each fallback is for.
#include "math/packed_vec3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "math/apply_roll.h"
#include "math/vec3.h"
#include "scalar_apply_roll.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}
// The same bits, or both not a number (a NaN's payload depends on which operand came first).
bool Same(float a, float b) {
    return Bits(a) == Bits(b) || (std::isnan(a) && std::isnan(b));
}
::testing::AssertionResult Same(Vec3 expected, Vec3 actual) {
    if (Same(expected.x, actual.x) && Same(expected.y, actual.y) && Same(expected.z, actual.z))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "expected (" << expected.x << ", " << expected.y << ", " << expected.z << ") got ("
           << actual.x << ", " << actual.y << ", " << actual.z << ")";
}

// Components of every size a camera and its degenerate cases bring: ordinary, around the
// thresholds 1e-6 and 1e-5, subnormal, large enough for the squares to overflow, zero of both
// signs, infinite and not a number.
float Component(std::mt19937& rng) {
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    switch (rng() % 16) {
        case 0: return unit(rng) * 1e-6f;
        case 1: return unit(rng) * 1e-5f;
        case 2: return unit(rng) * 1e-40f;
        case 3: return unit(rng) * 3e19f;
        case 4: return (rng() & 1) ? 0.0f : -0.0f;
        case 5: return (rng() & 1) ? kInf : -kInf;
        case 6: return kNaN;
        default: return unit(rng) * 10.0f;
    }
}
Vec3 AnyVec3(std::mt19937& rng) {
    return {Component(rng), Component(rng), Component(rng)};
}

TEST(PackedVec3, EveryOperationGivesTheFloatFormsBits) {
    std::mt19937 rng(17);
    for (int i = 0; i < 100000; ++i) {
        const Vec3 a = AnyVec3(rng), b = AnyVec3(rng), f = AnyVec3(rng);
        const float s = Component(rng);
        const P3 pa = Pack(a), pb = Pack(b);
        ASSERT_TRUE(Same(a, Unpack(pa)));
        ASSERT_TRUE(Same(Dot(a, b), Dot(pa, pb))) << i;
        ASSERT_TRUE(Same(Length(a), Length(pa))) << i;
        ASSERT_TRUE(Same(a + b, Unpack(pa + pb))) << i;
        ASSERT_TRUE(Same(a - b, Unpack(pa - pb))) << i;
        ASSERT_TRUE(Same(a * s, Unpack(pa * s))) << i;
        ASSERT_TRUE(Same(Cross(a, b), Unpack(Cross(pa, pb)))) << i;
        ASSERT_EQ(IsFinite(a), IsFinite(pa)) << i;
        ASSERT_TRUE(Same(Normalize(a), Unpack(Normalize(pa)))) << i;
        for (float minLength : {1e-6f, 1e-5f})
            ASSERT_TRUE(Same(NormalizeOr(a, f, minLength), Unpack(NormalizeOr(pa, Pack(f), minLength))))
                << i;
        Rotation r;
        r.k = Normalize(b);
        SinCosF(s, &r.sn, &r.cs);
        const PackedRotation pr{Pack(r.k), r.sn, r.cs};
        ASSERT_TRUE(Same(Rotate(a, r), Unpack(Rotate(pa, pr)))) << i;
    }
}

// A host camera: looking from somewhere at something, its up tilted about the view, sometimes
// pitched straight along a world axis or with a broken column.
void HostMatrix(std::mt19937& rng, float* m) {
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const Vec3 eye{u(rng) * 500.0f, u(rng) * 500.0f, u(rng) * 50.0f};
    Vec3 forward = Normalize({u(rng), u(rng), u(rng) * 0.6f});
    const int kind = rng() % 12;
    if (kind == 0) forward = {0.0f, 0.0f, (rng() & 1) ? 1.0f : -1.0f};  // along the axis
    Vec3 hint{0.0f, 0.0f, 1.0f};
    if (kind == 1) hint = {0.0f, 1.0f, 0.0f};
    if (kind == 2) hint = Normalize({u(rng), u(rng), u(rng)});
    const Vec3 tilt = RotateAboutAxis(hint, forward, u(rng) * 0.5f);
    Vec3 right = Normalize(Cross(forward, tilt));
    Vec3 up = Cross(right, forward);
    Vec3 depth = forward * -1.0f;
    if (kind == 3) depth = {0.0f, 0.0f, 0.0f};
    if (kind == 4) up = up * 1e-7f;
    if (kind == 5) depth = depth * 1e-6f;
    if (kind == 6) up = {0.6f, 0.6f, up.z * 0.1f};  // a tie between two components
    if (kind == 7) right = {Component(rng), Component(rng), Component(rng)};
    const Vec3 cols[3] = {right, up, depth};
    for (int c = 0; c < 3; ++c) {
        m[c] = cols[c].x;
        m[4 + c] = cols[c].y;
        m[8 + c] = cols[c].z;
    }
    m[12] = -Dot(right, eye);
    m[13] = -Dot(up, eye);
    m[14] = -Dot(depth, eye);
    if (kind == 8) m[12 + rng() % 3] = Component(rng);  // the translation is not tested
    if (kind == 9) m[rng() % 11] = Component(rng);
    m[3] = 11.5f, m[7] = -3.25f, m[11] = kNaN, m[15] = 1.0f;
}

TEST(PackedApplyRoll, GivesTheFloatFormsMatrixBitForBit) {
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int i = 0; i < 200000; ++i) {
        float host[16];
        HostMatrix(rng, host);
        const float angle = (rng() % 50 == 0) ? Component(rng) : u(rng) * 0.6f;
        const float blend = (rng() % 50 == 0) ? Component(rng) : 0.5f + u(rng) * 0.6f;
        float packed[16], scalar[16];
        std::memcpy(packed, host, sizeof host);
        std::memcpy(scalar, host, sizeof host);
        ApplyRoll(packed, angle, blend);
        scalar::ScalarApplyRoll(scalar, angle, blend);
        for (int e = 0; e < 16; ++e)
            ASSERT_TRUE(Same(scalar[e], packed[e]))
                << "matrix " << i << " element " << e << ": " << scalar[e] << " against "
                << packed[e];
        // The three steps the control updates call in turn are the same rewrite.
        float steps[16];
        std::memcpy(steps, host, sizeof host);
        LevelledView view = LevelView(steps);
        BlendView(view, blend);
        RollView(steps, view, angle);
        ASSERT_EQ(0, std::memcmp(packed, steps, sizeof steps)) << i;
    }
}

// A vector the host keeps at the very end of its memory: packing it reads its 12 bytes and not
// one more.
TEST(PackedVec3, PackReadsOnlyTheVectorsTwelveBytes) {
#ifdef _WIN32
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const size_t page = info.dwPageSize;
    char* base = static_cast<char*>(
        VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(base, nullptr);
    DWORD old;
    ASSERT_TRUE(VirtualProtect(base + page, page, PAGE_NOACCESS, &old));
#else
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    char* base = static_cast<char*>(
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(base, MAP_FAILED);
    ASSERT_EQ(0, mprotect(base + page, page, PROT_NONE));
#endif
    Vec3* last = reinterpret_cast<Vec3*>(base + page - sizeof(Vec3));
    *last = {1.0f, -2.0f, 3.5f};
    EXPECT_TRUE(Same(*last, Unpack(Pack(*last))));
    Vec3* into = reinterpret_cast<Vec3*>(base + page - 2 * sizeof(Vec3));
    *into = Unpack(Pack(*last) * 2.0f);
    EXPECT_TRUE(Same(Vec3{2.0f, -4.0f, 7.0f}, *into));
    EXPECT_TRUE(Same(Vec3{1.0f, -2.0f, 3.5f}, *last)) << "stored past its 12 bytes";
#ifdef _WIN32
    VirtualFree(base, 0, MEM_RELEASE);
#else
    munmap(base, 2 * page);
#endif
}

}  // namespace
