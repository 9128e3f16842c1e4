// The controllers' memory from one camera update to the next; one instance, zero at load.
#pragma once

#include "math/vec3.h"

struct MotionState {
    bool Initialized;
    bool ClockPrimed;  // host B only
    float LastTime;
    Vec3 PrevEye;
    Vec3 Heading;
    float Speed;
    float YawRate;
    float RollTarget;
    float RollAngle;
    float HorizonBlend;
};

extern MotionState Motion;
