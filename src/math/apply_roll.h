// The rewrite of the host's view matrix: level the view, pull the up towards the world axis
// nearest to it, roll about the level view direction, keep the eye.
#pragma once

// matrix: 16 floats, right/up/depth axes as columns (e0 e4 e8 / e1 e5 e9 / e2 e6 e10), the
// translation in e12..e14. Either rewrites the axes and translation or leaves all 16 untouched
// (non-finite angle or axis element). horizonBlend is the controller's HorizonBlend.
void ApplyRoll(float* matrix, float angle, float horizonBlend);
