// The toggle key's blend between the plug-in's view and the game's: exact at both ends, no step
// larger than the smoothstep allows, a reversal half way without a jump, and the eye kept.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "control/view_blend.h"
#include "math/apply_roll.h"
#include "settings/settings.h"
#include "simulate.h"

namespace {

Vec3 Back(const float* m) {
    return Vec3{m[2], m[6], m[10]};
}
Vec3 Right(const float* m) {
    return Vec3{m[0], m[4], m[8]};
}
Vec3 Eye(const float* m) {
    const Vec3 r{m[0], m[4], m[8]}, u{m[1], m[5], m[9]}, b{m[2], m[6], m[10]};
    return (r * m[12] + u * m[13] + b * m[14]) * -1.0f;
}
float AngleBetween(Vec3 a, Vec3 b) {
    const float c = Dot(a, b) / (Length(a) * Length(b));
    return std::acos(c > 1.0f ? 1.0f : (c < -1.0f ? -1.0f : c));
}

// The game's view (pitched down a little) and a plug-in's (level, rolled): 9 degrees apart.
struct Views {
    float game[16], own[16];
    Views() {
        const Vec3 eye{12.0f, -40.0f, 3.5f};
        // The hosts' own look-at.
        preview::LookAt(game, eye, eye + Vec3{0.3f, 1.0f, -0.08f}, Vec3{0.0f, 0.0f, 1.0f});
        preview::LookAt(own, eye, eye + Vec3{0.3f, 1.0f, 0.0f},
                        Normalize(Vec3{0.12f, -0.036f, 1.0f}));  // rolled about 7 degrees
    }
};

bool SameBits(const float* a, const float* b) {
    return std::memcmp(a, b, 16 * sizeof(float)) == 0;
}

class ViewBlend : public ::testing::Test {
  protected:
    void SetUp() override {
        Settings = kDefaultSettings;
        ViewProgress = 1.0f;
        ViewSettledKeys = 0;
    }
    void TearDown() override {
        Settings = kDefaultSettings;
        ViewProgress = 1.0f;
        ViewSettledKeys = 0;
    }
    // One update: the rewrite mixed with the game's matrix.
    void Step(float dt, float* out) {
        std::memcpy(out, v.own, sizeof v.own);
        MixTowardsWantedView(out, v.game, dt);
    }
    Views v;
};

TEST_F(ViewBlend, ExactAtBothEndsAndTheEyeKept) {
    const struct {
        float weight;
        const char* want;  // "game", "own" or "between"
    } cases[] = {{0.0f, "game"},    {-0.5f, "game"},    {1.0f, "own"},      {2.0f, "own"},
                 {0.5f, "between"}, {1e-6f, "between"}, {0.999f, "between"}};
    for (const auto& c : cases) {
        float m[16];
        std::memcpy(m, v.own, sizeof m);
        MixWithGameView(m, v.game, c.weight);
        if (std::strcmp(c.want, "game") == 0) {
            EXPECT_TRUE(SameBits(m, v.game)) << c.weight;
        } else if (std::strcmp(c.want, "own") == 0) {
            EXPECT_TRUE(SameBits(m, v.own)) << c.weight;
        } else {
            const Vec3 e = Eye(m), want = Eye(v.game);
            EXPECT_NEAR(e.x, want.x, 1e-3f) << c.weight;
            EXPECT_NEAR(e.y, want.y, 1e-3f) << c.weight;
            EXPECT_NEAR(e.z, want.z, 1e-3f) << c.weight;
            EXPECT_NEAR(Length(Back(m)), 1.0f, 1e-5f) << c.weight;
            EXPECT_NEAR(Dot(Back(m), Right(m)), 0.0f, 1e-5f) << c.weight;
        }
    }
    // A game matrix that cannot be mixed: the game's, as it is.
    float bad[16];
    std::memcpy(bad, v.game, sizeof bad);
    bad[6] = NAN;
    float m[16];
    std::memcpy(m, v.own, sizeof m);
    MixWithGameView(m, bad, 0.5f);
    EXPECT_EQ(std::memcmp(m, bad, sizeof m), 0);
}

// Off, half way back on, off again, and on: every step within the smoothstep's steepest slope of
// the way between the two views, and each end reached exactly.
TEST_F(ViewBlend, NoStepBeyondTheBlend) {
    const float dt = 1.0f / 60.0f;
    const float apart =
        AngleBetween(Back(v.game), Back(v.own)) + AngleBetween(Right(v.game), Right(v.own));
    const float bound = 1.5f * dt / kViewBlendSeconds * apart * 1.05f + 1e-5f;
    const struct {
        uint32_t keys;
        int updates;
        const char* endsAt;  // "game", "own" or "between"
    } phases[] = {{kKeyGameView + kKeySwitchStep, 40, "game"},
                  {2 * kKeySwitchStep, 12, "between"},
                  {kKeyGameView + 3 * kKeySwitchStep, 5, "between"},
                  {4 * kKeySwitchStep, 60, "own"}};
    float prev[16];
    std::memcpy(prev, v.own, sizeof prev);
    float worst = 0.0f;
    int n = 0;
    for (const auto& p : phases) {
        Settings.KeyState = p.keys;
        float m[16];
        for (int i = 0; i < p.updates; ++i, ++n) {
            Step(dt, m);
            const float step =
                AngleBetween(Back(prev), Back(m)) + AngleBetween(Right(prev), Right(m));
            worst = step > worst ? step : worst;
            EXPECT_LE(step, bound) << "update " << n;
            std::memcpy(prev, m, sizeof prev);
        }
        if (std::strcmp(p.endsAt, "game") == 0) {
            EXPECT_TRUE(SameBits(prev, v.game)) << n;
        }
        if (std::strcmp(p.endsAt, "own") == 0) {
            EXPECT_TRUE(SameBits(prev, v.own)) << n;
        }
        if (std::strcmp(p.endsAt, "between") == 0) {
            EXPECT_FALSE(SameBits(prev, v.game)) << n;
            EXPECT_FALSE(SameBits(prev, v.own)) << n;
        }
    }
    EXPECT_GT(worst, bound * 0.5f);  // the bound is near what the blend does, not slack
    EXPECT_EQ(ViewProgress, 1.0f);
    EXPECT_FALSE(ViewSwitching());
}

// The way is timed by the update's clamped step: a long pause moves it by 1/30 s at most, a
// step the clock rejects (none, or negative) not at all.
TEST_F(ViewBlend, ProgressByTheClampedStep) {
    Settings.KeyState = kKeyGameView + kKeySwitchStep;
    const struct {
        float dt;
        float progress;
    } cases[] = {{1.0f / 60.0f, 1.0f - (1.0f / 60.0f) / kViewBlendSeconds},
                 {5.0f, 1.0f - (1.0f / 30.0f) / kViewBlendSeconds},
                 {0.0f, 1.0f},
                 {-0.1f, 1.0f},
                 {NAN, 1.0f}};
    for (const auto& c : cases) {
        ViewProgress = 1.0f;
        float m[16];
        Step(c.dt, m);
        EXPECT_FLOAT_EQ(ViewProgress, c.progress) << c.dt;
    }
}

}  // namespace
