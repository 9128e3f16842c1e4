/*
 * Runs trace rows through a host's camera-update detour, with the host's clock and matrix routines
 * replaced by fakes. Load puts a LapState into the core's globals, StepLoaded runs one row on them
 * and Save takes them back. LapReplay makes that round trip for each row, so that replays can take
 * turns; ReplayPiece makes it once for a run of rows, so nothing else may use the globals
 * meanwhile. The switches due at a frame are published after Load and before that frame's row.
 */
#include "replay/replay_loop.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "control/frame_clock.h"
#include "control/motion_state.h"
#include "control/tick_flag.h"
#include "control/view_blend.h"
#include "settings/published_settings.h"
#include "startup/host_identification.h"

namespace {

// Null except while StepLoaded runs a row. The fakes read through it unchecked, so they may only
// be called from within the detour call.
const TraceRow* CurrentRow = nullptr;
float ScriptedTime = 0.0f;
constexpr uint32_t kHostAResult = 0x4B525641;  // handed back by the fake host A routine
constexpr uint32_t kHostBThird = 0x4B525642;   // host B's opaque third argument
// Set before each row and only cleared during it, so one wrong call is enough to fail the row.
bool ArgumentsArrived = true;

float KRV_CDECL FakeClock() {
    return ScriptedTime;
}

// Addresses are compared, not values: a copy of the eye with equal numbers still counts as an
// altered call.
uint32_t KRV_CDECL FakeCameraA(float* matrix, const Vec3* eye, const Vec3* target, const Vec3* up) {
    if (eye != &CurrentRow->eye || target != &CurrentRow->target || up != &CurrentRow->up)
        ArgumentsArrived = false;
    std::memcpy(matrix, CurrentRow->m, sizeof CurrentRow->m);
    return kHostAResult;
}

void KRV_CDECL FakeCameraB(float* matrix, const Vec3* eye, uint32_t third, const Vec3* up) {
    if (eye != &CurrentRow->eye || third != kHostBThird || up != &CurrentRow->up)
        ArgumentsArrived = false;
    std::memcpy(matrix, CurrentRow->m, sizeof CurrentRow->m);
}

// Unlike ==, this tells 0.0 from -0.0 and finds a NaN equal to the same NaN. Padding bytes would
// be compared too, so T should have none.
template <typename T>
bool SameBits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Keys and Frame have no global behind them; the callers keep those two in the state themselves.
void Load(const LapState& s) {
    Settings = s.Settings;
    PublishedSequence = s.PublishedSequence;
    AdoptedSequence = s.AdoptedSequence;
    Motion = s.Motion;
    hosta::ClockFallback = s.FallbackA;
    hostb::ClockFallback = s.FallbackB;
    KrvTickFlagA = s.TickA;
    KrvTickFlagB = s.TickB;
    ViewProgress = s.ViewProgress;
    ViewSettledKeys = s.ViewSettledKeys;
    // The fakes are put in again on each load, so a replay does not depend on what ran before it.
    CurrentProfile.ClockRoutine = reinterpret_cast<HostAddress>(&FakeClock);
    hosta::CameraTrampoline = &FakeCameraA;
    hostb::CameraTrampoline = &FakeCameraB;
}

// Copies both hosts' fallback and tick flag, whichever host is replayed, and leaves Keys and Frame
// as they are.
void Save(LapState* s) {
    s->Settings = Settings;
    s->PublishedSequence = PublishedSequence;
    s->AdoptedSequence = AdoptedSequence;
    s->Motion = Motion;
    s->FallbackA = hosta::ClockFallback;
    s->FallbackB = hostb::ClockFallback;
    s->TickA = KrvTickFlagA;
    s->TickB = KrvTickFlagB;
    s->ViewProgress = ViewProgress;
    s->ViewSettledKeys = ViewSettledKeys;
}

// One row with the core's globals loaded; false when the detour altered the host call.
bool StepLoaded(bool hostA, size_t frame, const TraceRow& row, TraceResult* r, UpdatePath* path) {
    CurrentRow = &row;
    ArgumentsArrived = true;
    volatile int32_t* flag = hostA ? hosta::TickFlag : hostb::TickFlag;
    // A tick of 0 raises nothing: the update then sees the flag as the row before left it.
    for (uint32_t k = 0; k < row.tick; ++k) RaiseTick(flag);
    ScriptedTime = row.t;
    // Goes by the lap's frame number, not the index within a piece, so that a scripted reading is
    // the same wherever the replay began.
    ScriptReplayCounter(frame);

    float matrix[16] = {};
    if (hostA) {
        // Host A's routine returns a value, and the detour has to hand it back; host B's returns
        // nothing to check.
        if (hosta::CameraUpdateDetour(matrix, &row.eye, &row.target, &row.up) != kHostAResult)
            ArgumentsArrived = false;
        *path = hosta::LastPath;
    } else {
        hostb::CameraUpdateDetour(matrix, &row.eye, kHostBThird, &row.up);
        *path = hostb::LastPath;
    }
    CurrentRow = nullptr;
    // Released before the result is judged, so that a failed row gives the counter back too.
    ReleaseReplayCounter();
    if (!ArgumentsArrived) return false;
    // The motion is read straight from the globals, which hold this row's outcome until the next
    // Load.
    if (r != nullptr) {
        r->path = UpdatePathName(*path);
        r->rollAngle = Motion.RollAngle;
        r->rollTarget = Motion.RollTarget;
        r->horizonBlend = Motion.HorizonBlend;
        r->speed = Motion.Speed;
        r->yawRate = Motion.YawRate;
        r->heading = Motion.Heading;
        std::memcpy(r->m, matrix, sizeof matrix);
    }
    return true;
}

std::string AlteredAt(size_t frame) {
    return "frame " + std::to_string(frame) + ": the detour altered the host call";
}

// A save takes up the file with the keys' choice kept; a key mark sets the choice, with the
// file it names in force.
SettingsRecord SwitchRecord(const SettingsSwitch& s, const SettingsRecord& startup,
                            uint32_t* keys) {
    // A switch without a key leaves *keys alone, so the choice lasts: a key mark with state 1
    // followed by a saved file gives a record with KeyState 1.
    if (s.key) *keys = s.keyState;
    SettingsRecord record = s.file != nullptr ? ReloadedSettings(s.file, startup) : startup;
    record.KeyState = *keys;
    return record;
}

}  // namespace

// A field added to LapState has to be compared here, and one that lives in a global also needs its
// line in Load and Save. Otherwise two states could pass as equal and drift apart later.
bool SameLapState(const LapState& a, const LapState& b) {
    const MotionState &m = a.Motion, &n = b.Motion;
    const auto sameFallback = [](const CounterFallback& x, const CounterFallback& y) {
        return x.CounterStarted == y.CounterStarted && x.CounterFrequency == y.CounterFrequency &&
               x.CounterStart == y.CounterStart;
    };
    return SameBits(a.Settings, b.Settings) && a.PublishedSequence == b.PublishedSequence &&
           a.AdoptedSequence == b.AdoptedSequence && m.Initialized == n.Initialized &&
           m.ClockPrimed == n.ClockPrimed && SameBits(m.LastTime, n.LastTime) &&
           SameBits(m.PrevEye, n.PrevEye) && SameBits(m.Heading, n.Heading) &&
           SameBits(m.Speed, n.Speed) && SameBits(m.YawRate, n.YawRate) &&
           SameBits(m.RollTarget, n.RollTarget) && SameBits(m.RollAngle, n.RollAngle) &&
           SameBits(m.HorizonBlend, n.HorizonBlend) && sameFallback(a.FallbackA, b.FallbackA) &&
           sameFallback(a.FallbackB, b.FallbackB) && a.TickA == b.TickA && a.TickB == b.TickB &&
           SameBits(a.ViewProgress, b.ViewProgress) && a.ViewSettledKeys == b.ViewSettledKeys &&
           a.Keys == b.Keys && a.Frame == b.Frame;
}

LapState StartupLapState(const SettingsRecord& settings) {
    LapState s;
    // Sets the counts, flags, Keys and Frame to zero; the members that start otherwise are
    // assigned after it.
    std::memset(&s, 0, sizeof s);
    s.Settings = settings;
    s.Motion = MotionState{};
    s.FallbackA = s.FallbackB = CounterFallback{};
    s.ViewProgress = 1.0f;
    return s;
}

std::vector<PublishedSwitch> PublishSwitches(const std::vector<SettingsSwitch>& switches,
                                             const SettingsRecord& startup, uint32_t* keys) {
    std::vector<size_t> order(switches.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorted before any record is made, because the key choice passes from one switch to the next
    // in frame order. Frames 5, 2, 5 give the order 1, 0, 2: of two switches on one frame, the
    // later given is published last.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t x, size_t y) { return switches[x].frame < switches[y].frame; });
    std::vector<PublishedSwitch> out;
    out.reserve(order.size());
    for (size_t i : order)
        out.push_back({switches[i].frame, SwitchRecord(switches[i], startup, keys)});
    return out;
}

LapState WarmStartLapState(const SettingsRecord& startup, size_t frame,
                           const PublishedSwitch* switches, size_t switchCount) {
    LapState s = StartupLapState(startup);
    s.Frame = frame;
    // Stops at the first switch not before `frame`, so the list must be sorted. A switch on
    // `frame` itself is left to ReplayPiece, which publishes it.
    for (size_t i = 0; i < switchCount && switches[i].frame < frame; ++i) {
        s.Settings = switches[i].record;
        s.Keys = switches[i].record.KeyState;
        // Each switch counts 2 in both sequences: after three switches both stand at 6, equal as
        // after an adoption.
        s.PublishedSequence = s.AdoptedSequence = s.PublishedSequence + 2;
    }
    return s;
}

bool ReplayPiece(bool hostA, LapState* state, const TraceRow* rows, size_t count,
                 const PublishedSwitch* switches, size_t switchCount, TraceResult* results,
                 UpdatePath* paths, std::string* error) {
    // Switches before the state's frame are skipped, as their settings are expected to be in
    // *state already.
    size_t next = 0;
    while (next < switchCount && switches[next].frame < state->Frame) ++next;
    Load(*state);
    for (size_t i = 0; i < count; ++i) {
        const size_t frame = state->Frame + i;
        for (; next < switchCount && switches[next].frame == frame; ++next) {
            // Save does not write Keys, so the choice is noted in the state here.
            state->Keys = switches[next].record.KeyState;
            PublishSettings(switches[next].record);
        }
        UpdatePath path;
        if (!StepLoaded(hostA, frame, rows[i], results != nullptr ? results + i : nullptr, &path)) {
            Save(state);
            // state->Frame is still the piece's first frame here: starting at 100, a failure at i
            // = 3 is frame 103 and leaves 104.
            state->Frame = frame + 1;
            *error = AlteredAt(frame);
            return false;
        }
        if (paths != nullptr) paths[i] = path;
    }
    Save(state);
    // Moved only after the loop, which counts its frames from the old value.
    state->Frame += count;
    return true;
}

LapReplay::LapReplay(bool hostA, const SettingsRecord& settings,
                     std::vector<SettingsSwitch> switches)
    : hostA_(hostA),
      startup_(settings),
      switches_(std::move(switches)),
      own_(StartupLapState(settings)) {}

// A switch for a frame already stepped past is never published, since Step looks for an exact
// match.
void LapReplay::AddSwitch(const SettingsSwitch& s) {
    switches_.push_back(s);
}

bool LapReplay::Step(const TraceRow& row, TraceResult* r, UpdatePath* path, std::string* error) {
    Load(own_);
    // Counted on even if the row fails, in step with the state saved below.
    const size_t frame = own_.Frame++;
    for (const SettingsSwitch& s : switches_)
        if (s.frame == frame) PublishSettings(SwitchRecord(s, startup_, &own_.Keys));
    *r = TraceResult{};
    const bool arrived = StepLoaded(hostA_, frame, row, r, path);
    // Saved before the failure is reported, so that State() shows what the refused row left.
    Save(&own_);
    if (!arrived) {
        *error = AlteredAt(frame);
        return false;
    }
    return true;
}

bool ReplayTrace(const std::vector<TraceRow>& rows, bool hostA,
                 const std::vector<SettingsSwitch>& switches, const SettingsRecord& settings,
                 std::vector<TraceResult>* results, std::string* error,
                 std::vector<UpdatePath>* paths) {
    LapReplay replay(hostA, settings, switches);
    // Rows are appended to what the caller holds; after a failure those before the failing row
    // stay.
    results->reserve(results->size() + rows.size());
    for (const TraceRow& row : rows) {
        TraceResult r;
        UpdatePath path;
        if (!replay.Step(row, &r, &path, error)) return false;
        results->push_back(r);
        if (paths != nullptr) paths->push_back(path);
    }
    return true;
}
