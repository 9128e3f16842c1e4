// The steps both hosts' roll controllers share: time step, ground motion, roll shaping.
// Float arithmetic in the order written; exp and sqrt in double from the float (math/fmath.h).
#pragma once

#include <cmath>

#include "control/motion_state.h"
#include "math/fmath.h"
#include "math/packed_vec3.h"
#include "math/vec3.h"
#include "settings/settings.h"

namespace roll {

constexpr float kLongestStep = 0.5f;
constexpr float kShortestH = 1.0f / 240.0f;
constexpr float kLongestH = 1.0f / 30.0f;

// Smoothing factor of rate k over the step h: value += Smoothing(k, h) * (goal - value).
inline float Smoothing(float k, float h) {
    return 1.0f - ExpF(-k * h);
}

// A state that has decayed below this is exactly 0. Left alone, a decay towards 0 ends in the
// subnormals and stays there (a few units of the last place times 1 - a rounds back to itself),
// and every later step then computes with subnormals, many times slower. 1e-12 is far below
// anything the state resolves at its working size (a float resolves 6e-8 of 1) and high enough
// that products of two or three such states stay normal.
constexpr float kSettled = 1e-12f;

inline float Settled(float x) {
    return std::fabs(x) < kSettled ? 0.0f : x;
}
// Lane by lane, as the float form (the fourth lane is 0 and stays so).
inline P3 Settled(P3 v) {
    const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), v.v);
    return {_mm_and_ps(v.v, _mm_cmpnlt_ps(magnitude, _mm_set1_ps(kSettled)))};
}

// One smoothing step with the factor a = Smoothing(k, h), settled.
inline float Smooth(float value, float goal, float a) {
    return Settled(value + a * (goal - value));
}

inline bool StepRejected(float dt) {
    return dt <= 0.0f || dt > kLongestStep;
}

inline float ClampStep(float dt) {
    if (dt < kShortestH) return kShortestH;
    return dt < kLongestH ? dt : kLongestH;
}

// The host's up, normalised; world z when it is shorter than 1e-4 (or not a number).
inline P3 GroundNormal(P3 up) {
    const float length = Length(up);
    // Same float result as Normalize(up): the length is above 1e-6 here.
    if (length >= 1e-4f) return up * (1.0f / length);
    return Pack(0.0f, 0.0f, 1.0f);
}

// The eye's displacement since PrevEye with its part along u removed; PrevEye follows the eye.
inline P3 GroundDisplacement(MotionState& s, P3 eye, P3 u) {
    const P3 d = eye - Pack(s.PrevEye);
    s.PrevEye = Unpack(eye);
    return d - u * Dot(d, u);
}

// Heading, Speed and YawRate from one step's ground displacement g of length dist.
inline void TrackMotion(MotionState& s, P3 g, float dist, P3 u, float h) {
    const float v = dist / h;
    // A step too long for a float (an eye thrown across the world) counts as no motion: an
    // infinite speed would turn into NaN at the next decay and stay in the state for good.
    if (dist > 0.001f && v > 0.01f && std::isfinite(v)) {
        const P3 old = Pack(s.Heading);
        const float a10 = Smoothing(10.0f, h);
        const P3 heading = Settled(Normalize(g * (a10 * (1.0f / dist)) + old * (1.0f - a10)));
        s.Heading = Unpack(heading);
        s.Speed = Smooth(s.Speed, v, Smoothing(6.0f, h));
        const float raw = Dot(Cross(old, heading), u) / h;
        s.YawRate = Smooth(s.YawRate, raw, Smoothing(8.0f, h));
    } else {
        const float a6 = Smoothing(6.0f, h);
        s.Speed = Smooth(s.Speed, 0.0f, a6);
        s.YawRate = Smooth(s.YawRate, 0.0f, a6);
    }
}

// Turn rate after the dead zone; the stored YawRate is left as it is.
inline float DeadZoned(float yawRate) {
    return std::fabs(yawRate) < Settings.YawDeadzone ? 0.0f : yawRate;
}

// Roll weight from the lateral g: a smooth step from LatGStart to LatGFull. Equal thresholds
// make it a plain step (1 above LatGStart, else 0) instead of 0/0, which would leave a NaN in
// RollTarget for the rest of the game.
inline float RollWeight(float y, float speed) {
    const float latG = std::fabs(y) * speed * Settings.LatGScale;
    float s;
    if (Settings.LatGFull == Settings.LatGStart) {
        s = latG > Settings.LatGStart ? 1.0f : 0.0f;
    } else {
        s = Saturate((latG - Settings.LatGStart) / (Settings.LatGFull - Settings.LatGStart));
    }
    return (3.0f - 2.0f * s) * (s * s);
}

// RollTarget towards the goal, then the rate-limited, wind-in/unwind-smoothed roll (returned,
// not stored: host A clamps it first).
inline float ShapeRoll(MotionState& s, float y, float h) {
    const float w = RollWeight(y, s.Speed);
    const float sgn = y < 0.0f ? 1.0f : (y > 0.0f ? -1.0f : 0.0f);
    const float goal = sgn * w * (Settings.MaxRollDeg * kDegToRad);
    s.RollTarget = Smooth(s.RollTarget, goal, Smoothing(Settings.CmdResponse, h));

    const float m = Settings.RateLimitDeg * kDegToRad * h;
    const float e = s.RollTarget - s.RollAngle;
    const float step = e < -m ? -m : (m < e ? m : e);
    const float c = s.RollAngle + step;
    // Both factors ahead of the choice: they wait only for h, and the roll's chain does not wait
    // for an exponential.
    const float windIn = Smoothing(Settings.WindInK, h), unwind = Smoothing(Settings.UnwindK, h);
    return Smooth(s.RollAngle, c, std::fabs(c) > std::fabs(s.RollAngle) ? windIn : unwind);
}

}  // namespace roll
