// The toggle key's way between the plug-in's view and the game's own: never a jump, in either
// direction or when the key comes again half way. The controllers run on all the while, so the
// plug-in's view comes back with the motion it would have had.
#pragma once

#include <stdint.h>
#include <string.h>

#include "control/motion_state.h"
#include "settings/settings.h"

// Seconds for the whole way; the weight follows a smoothstep of the time spent, so its steepest
// part moves the view 1.5 / kViewBlendSeconds of the way per second.
constexpr float kViewBlendSeconds = 0.5f;

// How far along the way to the plug-in's view (1) from the game's (0), linear in time. Camera
// thread only.
extern float ViewProgress;
// The KeyState with which the way last ended at the plug-in's view. Camera thread only.
extern uint32_t ViewSettledKeys;

// Whether this update needs the game's matrix kept: the keys chose since the way last ended at
// the plug-in's view (a compare switch passes here once). Off the keys, one compare. Every
// switch counts in KeyState, so a KeyState never comes back while the way is under way.
inline bool ViewSwitching() {
    return Settings.KeyState != ViewSettledKeys;
}

// After the controllers: moves ViewProgress by `dt` (the update's time step, clamped to 0 ..
// 1/30 s) towards the view wanted, then mixes `matrix` (the rewrite) with `game` (the game's
// matrix, as its routine built it) by the smoothstep of the progress.
void MixTowardsWantedView(float* matrix, const float* game, float dt);

// The smoothstep weight of the plug-in's view at `progress` (0..1).
float ViewWeight(float progress);

// Runs `update` (the controllers and the rewrite of `matrix`, returning its path); while a
// key's switch is under way, with the game's matrix kept first and mixed in after.
template <typename Update>
inline auto UpdateWithViewSwitch(float* matrix, Update update) -> decltype(update()) {
    if (!ViewSwitching()) return update();
    float game[16];
    memcpy(game, matrix, sizeof game);
    const float before = Motion.LastTime;
    const auto path = update();
    MixTowardsWantedView(matrix, game, Motion.LastTime - before);
    return path;
}
