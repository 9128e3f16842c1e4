/*
 * Static storage starts zeroed, so the first update finds Initialized false.
 */
#include "control/motion_state.h"

MotionState Motion;
