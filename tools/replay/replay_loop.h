// The one loop that puts a trace through the core's camera-update detour of a host: ./run replay
// prints what came out, the preview draws it.
//
// Per row: the tick detour's raise happens `tick` times, the fake host clock returns `t`, the
// fake camera-matrix routine writes the row's matrix, and the detour runs as in the plug-in.
// Readings the frame clock rejects fall back to the performance counter, scripted natively as in
// `replay --wine` (ScriptedCounterAt), so that the output depends on the trace alone; a Windows
// build (the shipped preview) has the real counter there.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "control/camera_update.h"
#include "replay/trace.h"
#include "settings/settings.h"

// Before the update of `frame`, the settings of `file` as the plug-in takes up a file saved while
// the game runs (LiveTuning): read from the defaults, Enabled and LiveTuning kept, the motion
// state carrying on.
struct SettingsSwitch {
    size_t frame;
    const char* file;
    // A key of the player's as a capture marks it (TraceKeyMark): `keyState` as the plug-in's
    // KeyState, with `file` the settings then in force (null: those the replay started with).
    bool key = false;
    uint32_t keyState = 0;
};

// The whole trace from a fresh start with `settings`: one result per row, and with `paths` how
// each update ended. False, with `error` naming the frame, when the detour did not hand the
// host's own arguments on to the host routine.
bool ReplayTrace(const std::vector<TraceRow>& rows, bool hostA,
                 const std::vector<SettingsSwitch>& switches, const SettingsRecord& settings,
                 std::vector<TraceResult>* results, std::string* error,
                 std::vector<UpdatePath>* paths = nullptr);

// The frame clock's fallback counter during a replay (replay_counter_*.cpp).
void ScriptReplayCounter(size_t row);
void ReleaseReplayCounter();
