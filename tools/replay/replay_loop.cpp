/*
 * Runs trace rows through one host's camera-update detour with the host's clock and camera routine
 * faked. Step loads this replay's copy of the core's globals, applies the switches due, raises the
 * ticks, sets the clock and counter, calls the detour and saves the globals back. The fakes read
 * CurrentRow and ScriptedTime, which Step sets just before the call, so replays may alternate row
 * by row but no two Steps may overlap. ReplayTrace loops over Step and stops at the first failure.
 */
#include "replay/replay_loop.h"

#include <cstring>
#include <utility>

#include "control/frame_clock.h"
#include "control/motion_state.h"
#include "control/tick_flag.h"
#include "control/view_blend.h"
#include "settings/published_settings.h"
#include "startup/host_identification.h"

namespace {

const TraceRow* CurrentRow = nullptr;
float ScriptedTime = 0.0f;
constexpr uint32_t kHostAResult = 0x4B525641;  // handed back by the fake host A routine
constexpr uint32_t kHostBThird = 0x4B525642;   // host B's opaque third argument
bool ArgumentsArrived = true;

float KRV_CDECL FakeClock() {
    return ScriptedTime;
}

uint32_t KRV_CDECL FakeCameraA(float* matrix, const Vec3* eye, const Vec3* target, const Vec3* up) {
    // Addresses are compared, not values: a detour that passed on copies of the vectors would
    // count as altering the call, even with equal numbers in them.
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

// A save takes up the file with the keys' choice kept; a key mark sets the choice, with the
// file it names in force.
void PublishSwitch(const SettingsSwitch& s, const SettingsRecord& startup, uint32_t* keys) {
    if (s.key) *keys = s.keyState;
    SettingsRecord record = s.file != nullptr ? ReloadedSettings(s.file, startup) : startup;
    // Set after the record is built, so it replaces the KeyState that came with the file or the
    // startup settings. Until a key mark has come, that is 0.
    record.KeyState = *keys;
    PublishSettings(record);
}

}  // namespace

LapReplay::LapReplay(bool hostA, const SettingsRecord& settings,
                     std::vector<SettingsSwitch> switches)
    : hostA_(hostA), startup_(settings), switches_(std::move(switches)) {
    own_.Settings = settings;
    own_.PublishedSequence = own_.AdoptedSequence = 0;
    own_.Motion = MotionState{};
    own_.FallbackA = own_.FallbackB = CounterFallback{};
    own_.TickA = own_.TickB = 0;
    own_.PathA = own_.PathB = UpdatePath::None;
    own_.ViewProgress = 1.0f;
    own_.ViewSettledKeys = 0;
    own_.Keys = 0;
}

void LapReplay::AddSwitch(const SettingsSwitch& s) {
    switches_.push_back(s);
}

void LapReplay::Load() const {
    Settings = own_.Settings;
    PublishedSequence = own_.PublishedSequence;
    AdoptedSequence = own_.AdoptedSequence;
    Motion = own_.Motion;
    hosta::ClockFallback = own_.FallbackA;
    hostb::ClockFallback = own_.FallbackB;
    KrvTickFlagA = own_.TickA;
    KrvTickFlagB = own_.TickB;
    hosta::LastPath = own_.PathA;
    hostb::LastPath = own_.PathB;
    ViewProgress = own_.ViewProgress;
    ViewSettledKeys = own_.ViewSettledKeys;
    CurrentProfile.ClockRoutine = reinterpret_cast<HostAddress>(&FakeClock);
    hosta::CameraTrampoline = &FakeCameraA;
    hostb::CameraTrampoline = &FakeCameraB;
}

// The mirror of Load: core state added to one must be added to the other, or replays that take
// turns would see each other's values. Keys is in neither, since PublishSwitch writes it straight
// into own_.
void LapReplay::Save() {
    own_.Settings = Settings;
    own_.PublishedSequence = PublishedSequence;
    own_.AdoptedSequence = AdoptedSequence;
    own_.Motion = Motion;
    own_.FallbackA = hosta::ClockFallback;
    own_.FallbackB = hostb::ClockFallback;
    own_.TickA = KrvTickFlagA;
    own_.TickB = KrvTickFlagB;
    own_.PathA = hosta::LastPath;
    own_.PathB = hostb::LastPath;
    own_.ViewProgress = ViewProgress;
    own_.ViewSettledKeys = ViewSettledKeys;
}

bool LapReplay::Step(const TraceRow& row, TraceResult* r, UpdatePath* path, std::string* error) {
    Load();
    const size_t frame = frame_++;
    // The test is for equality, so a switch added for a frame already stepped through has no
    // effect. Several for one frame are published in list order.
    for (const SettingsSwitch& s : switches_)
        if (s.frame == frame) PublishSwitch(s, startup_, &own_.Keys);
    CurrentRow = &row;
    ArgumentsArrived = true;
    volatile int32_t* flag = hostA_ ? hosta::TickFlag : hostb::TickFlag;
    for (uint32_t k = 0; k < row.tick; ++k) RaiseTick(flag);
    ScriptedTime = row.t;
    ScriptReplayCounter(frame);

    float matrix[16] = {};
    *r = TraceResult{};
    if (hostA_) {
        if (hosta::CameraUpdateDetour(matrix, &row.eye, &row.target, &row.up) != kHostAResult)
            ArgumentsArrived = false;
        *path = hosta::LastPath;
    } else {
        hostb::CameraUpdateDetour(matrix, &row.eye, kHostBThird, &row.up);
        *path = hostb::LastPath;
    }
    CurrentRow = nullptr;
    ReleaseReplayCounter();
    // Saved before the check below, so a failed row still moves the replay's state and frame
    // number on.
    Save();
    if (!ArgumentsArrived) {
        *error = "frame " + std::to_string(frame) + ": the detour altered the host call";
        return false;
    }
    r->path = UpdatePathName(*path);
    r->rollAngle = own_.Motion.RollAngle;
    r->rollTarget = own_.Motion.RollTarget;
    r->horizonBlend = own_.Motion.HorizonBlend;
    r->speed = own_.Motion.Speed;
    r->yawRate = own_.Motion.YawRate;
    r->heading = own_.Motion.Heading;
    std::memcpy(r->m, matrix, sizeof matrix);
    return true;
}

bool ReplayTrace(const std::vector<TraceRow>& rows, bool hostA,
                 const std::vector<SettingsSwitch>& switches, const SettingsRecord& settings,
                 std::vector<TraceResult>* results, std::string* error,
                 std::vector<UpdatePath>* paths) {
    LapReplay replay(hostA, settings, switches);
    results->reserve(results->size() + rows.size());
    for (const TraceRow& row : rows) {
        TraceResult r;
        UpdatePath path;
        // Results of the rows before the failed one stay in the caller's vectors.
        if (!replay.Step(row, &r, &path, error)) return false;
        results->push_back(r);
        if (paths != nullptr) paths->push_back(path);
    }
    return true;
}
