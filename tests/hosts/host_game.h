// The simulated game's frames once the plug-in has loaded: ticks, then the camera, frame after
// frame, each checked, with the options' unload, kill and held threads on the way.
#pragma once

#include <windows.h>

#include <vector>

#include "host_drive.h"
#include "host_loop.h"

// `before`: the process's threads before the plug-in loaded (the others are the plug-in's).
void RunFrames(Loop& L, const std::vector<Row>& rows, HMODULE plugin,
               const std::vector<DWORD>& before);
