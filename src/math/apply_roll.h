// The rewrite of the host's view matrix: level the view, pull the up towards the world axis
// nearest to it, roll about the level view direction, keep the eye.
#pragma once

#include "math/packed_vec3.h"
#include "math/vec3.h"

// matrix: 16 floats, right/up/depth axes as columns (e0 e4 e8 / e1 e5 e9 / e2 e6 e10), the
// translation in e12..e14. Either rewrites the axes and translation or leaves all 16 untouched
// (non-finite angle or axis element). horizonBlend is the controller's HorizonBlend.
void ApplyRoll(float* matrix, float angle, float horizonBlend);

// ApplyRoll in three steps, for a caller that can start the first before it knows the horizon
// blend and the angle: the levelled view (the normalisations that need neither), the up pulled
// towards the reference axis by the blend, then the roll. The control updates start the first
// before their controller runs, so that the two long chains of dependent square roots and
// divisions overlap. LevelView, BlendView and RollView in turn are ApplyRoll, bit for bit.
struct LevelledView {
    bool Usable;  // the nine axis elements are finite
    P3 Eye, R0, U0, Z0;
    P3 Axis, Level, TargetUp, RollAxis;  // RollAxis: Level normalised once more, as Rotate wants
    P3 Right, LevelUp;                   // from BlendView
};
LevelledView LevelView(const float* matrix);
void BlendView(LevelledView& view, float horizonBlend);
void RollView(float* matrix, const LevelledView& view, float angle);

// The view `weight` of the way from the game's own matrix `game` to the rewritten `matrix`
// (0: the game's, 1: the rewrite), into `matrix`: the back and right axes interpolated and made
// orthonormal again, the up from them, the eye kept where the game put it. Exact at 0 and 1;
// a non-finite axis in either leaves the game's matrix.
void MixWithGameView(float* matrix, const float* game, float weight);
