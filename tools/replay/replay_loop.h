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
#include "control/frame_clock.h"
#include "control/motion_state.h"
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

// A trace through the detour row by row, from a fresh start with `settings`, so that a lap of any
// length replays in memory that does not grow with it. The core keeps its state in the
// plug-in's own globals; each replay keeps its own copy of them between rows, so that two can
// run side by side on one trace (--compare). Switches go through the one published record, so
// only one replay at a time may have them.
class LapReplay {
  public:
    LapReplay(bool hostA, const SettingsRecord& settings,
              std::vector<SettingsSwitch> switches = {});
    // The next row: false, with `error` naming the frame, when the detour did not hand the
    // host's own arguments on to the host routine.
    bool Step(const TraceRow& row, TraceResult* result, UpdatePath* path, std::string* error);
    size_t Frames() const { return frame_; }
    // One more switch, before the frame it names comes (a capture's key mark, met as it is read).
    void AddSwitch(const SettingsSwitch& s);

  private:
    struct CoreState {
        SettingsRecord Settings;
        uint32_t PublishedSequence, AdoptedSequence;
        MotionState Motion;
        CounterFallback FallbackA, FallbackB;
        int32_t TickA, TickB;
        UpdatePath PathA, PathB;
        float ViewProgress;
        uint32_t ViewSettledKeys;
        uint32_t Keys;  // the key choice the replay's switches made
    };
    void Load() const;
    void Save();
    bool hostA_;
    SettingsRecord startup_;
    std::vector<SettingsSwitch> switches_;
    size_t frame_ = 0;
    CoreState own_{};
};

// The whole trace, held: one result per row, and with `paths` how each update ended. For the
// tests and tools that hold short traces; ReplayTrace and LapReplay give the same results.
bool ReplayTrace(const std::vector<TraceRow>& rows, bool hostA,
                 const std::vector<SettingsSwitch>& switches, const SettingsRecord& settings,
                 std::vector<TraceResult>* results, std::string* error,
                 std::vector<UpdatePath>* paths = nullptr);

// The frame clock's fallback counter during a replay (replay_counter_*.cpp).
void ScriptReplayCounter(size_t row);
void ReleaseReplayCounter();
