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

// Everything the next camera update reads, as a replay holds it between rows: the motion, the
// clock's fallback, the tick flags, the view's way between the two views, the settings in force
// with their published and adopted sequence, the keys' choice, and the next frame's number. Two
// replays of one lap that hold the same LapState (SameLapState) give the same bits from there on.
struct LapState {
    SettingsRecord Settings;
    uint32_t PublishedSequence, AdoptedSequence;
    MotionState Motion;
    CounterFallback FallbackA, FallbackB;
    int32_t TickA, TickB;
    float ViewProgress;
    uint32_t ViewSettledKeys;
    uint32_t Keys;  // the key choice the replay's switches made
    size_t Frame;   // the frame the next row is
};

// Bit for bit, field by field (padding never counts): whether a replay may go on from `b` where
// it held `a`. How each update ended (LastPath) is no part of it: no update reads it.
bool SameLapState(const LapState& a, const LapState& b);

// The state a replay with `settings` starts a lap in, at frame 0.
LapState StartupLapState(const SettingsRecord& settings);

// A switch as the replay publishes it: `record` (with its KeyState) before `frame`'s update.
struct PublishedSwitch {
    size_t frame;
    SettingsRecord record;
};

// `switches` in the order a replay meets them (by frame, then as given), each read into the
// record it publishes, the keys counted on from `keys` (and left in it at the end).
std::vector<PublishedSwitch> PublishSwitches(const std::vector<SettingsSwitch>& switches,
                                             const SettingsRecord& startup, uint32_t* keys);

// A piece of a lap replayed away from its start: the start-up state at `frame` with the settings
// the switches before `frame` left in force (`switches` as PublishSwitches gives them), as if
// each had been taken up. Replayed over a warm-up of rows before the piece, it usually comes to
// the state the whole lap's replay holds there; only SameLapState can tell.
LapState WarmStartLapState(const SettingsRecord& startup, size_t frame,
                           const PublishedSwitch* switches, size_t switchCount);

// Rows [0, count) as frames state->Frame on, from *state (left at the end state), publishing
// each switch whose frame falls among them before that frame's update (`switches` in order; the
// others are passed over). `results` and `paths` (either may be null: a warm-up) get a row
// each. False, with `error` naming the frame and *state where that row left it, when the detour
// did not hand the host's own arguments on. Uses the core's globals (the plug-in's own state)
// for the while: one piece at a time per process. No threads, no allocation but the error.
bool ReplayPiece(bool hostA, LapState* state, const TraceRow* rows, size_t count,
                 const PublishedSwitch* switches, size_t switchCount, TraceResult* results,
                 UpdatePath* paths, std::string* error);

// A trace through the detour row by row, from a fresh start with `settings`, so that a lap of any
// length replays in memory that does not grow with it. The core keeps its state in the
// plug-in's own globals; each replay keeps its own copy of them between rows (a LapState), so
// that two can run side by side on one trace (--compare).
class LapReplay {
  public:
    LapReplay(bool hostA, const SettingsRecord& settings,
              std::vector<SettingsSwitch> switches = {});
    // The next row: false, with `error` naming the frame, when the detour did not hand the
    // host's own arguments on to the host routine.
    bool Step(const TraceRow& row, TraceResult* result, UpdatePath* path, std::string* error);
    size_t Frames() const { return own_.Frame; }
    // One more switch, before the frame it names comes (a capture's key mark, met as it is read).
    void AddSwitch(const SettingsSwitch& s);
    const LapState& State() const { return own_; }

  private:
    bool hostA_;
    SettingsRecord startup_;
    std::vector<SettingsSwitch> switches_;
    LapState own_{};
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
