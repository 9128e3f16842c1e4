// What the load entry settles before the worker starts, while the loader still holds the
// process as it was when it loaded us (Windows only).
#pragma once

#include "platform/platform.h"

// One copy of the plug-in per process: true for the first copy to ask (it keeps the claim for
// the life of the process), false for every later one, which must then stay inert and silent.
// Two copies arise from a second file (beside the exe and in scripts\) or a second loader.
bool ClaimThisProcess();

// Fixes where the settings file is, the first that holds KRV.CameraMod.ini of:
//   1. the folder of the plug-in's own file (`self`),
//   2. the folder of the game's exe,
//   3. the current folder as it is now, during the load.
// Loaders that set the current folder to each plug-in's folder while they load it (and back
// after) leave it anywhere by the time the worker reads, so it is asked once, here, and every
// later reader (the load, the live-tuning watcher, the log, the capture's and CompareFile's
// relative names) follows the path fixed: in full (SetSettingsFileWide) and for the profile
// reader as an ANSI name of the same file (SetSettingsFilePath). With none found the path is
// the one beside the plug-in all the same, never a relative name: the defaults hold.
void FixSettingsPlace(HMODULE self);

enum class SettingsPlace {
    NotFixed,
    Found,
    NoneFound,
    // Found, but the ANSI profile reader has no name for it (a folder the code page cannot
    // spell on a volume without short names): it is not read, the defaults hold.
    FoundNoAnsiName,
};
SettingsPlace SettingsPlaceFixed();
