// Calls the host's clock routine so that no fault inside it ever reaches the host.
#pragma once

#include "platform/platform.h"

// Calls the no-argument routine at `routine`, narrowing its floating-point result to a 32-bit
// float in *result. False when the call faulted (*result is then unspecified). After a stack
// overflow the stack's guard page is put back, so that the next overflow is caught as well.
// win32: structured exception handling (fault_guard_win.cpp); native: a stand-in
// (fault_guard_standin.cpp).
bool CallClockGuarded(HostAddress routine, float* result);
