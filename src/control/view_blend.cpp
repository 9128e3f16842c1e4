/*
 * Steps a shared linear progress towards whichever view the keys want, then mixes the matrices by
 * its smoothstep.
 */
#include "control/view_blend.h"

#include "math/apply_roll.h"

float ViewProgress = 1.0f;
uint32_t ViewSettledKeys = 0;

float ViewWeight(float p) {
    return p * p * (3.0f - 2.0f * p);
}

void MixTowardsWantedView(float* matrix, const float* game, float dt) {
    const float step = dt > 0.0f ? (dt < 1.0f / 30.0f ? dt : 1.0f / 30.0f) : 0.0f;
    const float goal = (Settings.KeyState & kKeyGameView) != 0 ? 0.0f : 1.0f;
    const float move = step / kViewBlendSeconds;
    float p = ViewProgress;
    // Lands on goal exactly, so the equality test below can succeed; a 1/60 s step moves p by
    // 1/30.
    p = goal > p ? (p + move < goal ? p + move : goal) : (p - move > goal ? p - move : goal);
    ViewProgress = p;
    if (p == 1.0f && goal == 1.0f) ViewSettledKeys = Settings.KeyState;
    MixWithGameView(matrix, game, ViewWeight(p));
}
