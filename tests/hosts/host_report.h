// What the simulated host reports of the plug-in's start-up: the error box it caught, which
// routines are hooked and what host A reads through its redirect site.
#pragma once

#include "kit_fail.h"

// The hooked routines' first bytes as the image has them, taken before anything loads.
struct Pristine {
    unsigned char bytes[4][5];
};
Pristine TakePristine();
// Either host's camera routine no longer starts as it did.
bool CameraInstalled(const Pristine& p);

// MessageBoxA records the first box instead of showing it; false when it cannot be patched.
bool RecordBoxes();

// Prints the box:, hooks: and redirect: lines and the box's own checks.
void PrintStartupReport(const Pristine& p, const KitFail* kitFail);
