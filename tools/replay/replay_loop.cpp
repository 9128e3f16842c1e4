#include "replay/replay_loop.h"

#include <cstring>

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
    record.KeyState = *keys;
    PublishSettings(record);
}

}  // namespace

bool ReplayTrace(const std::vector<TraceRow>& rows, bool hostA,
                 const std::vector<SettingsSwitch>& switches, const SettingsRecord& settings,
                 std::vector<TraceResult>* results, std::string* error,
                 std::vector<UpdatePath>* paths) {
    Settings = settings;
    const SettingsRecord startup = Settings;
    PublishedSequence = 0;
    AdoptedSequence = 0;
    Motion = MotionState{};
    hosta::ClockFallback = CounterFallback{};
    hostb::ClockFallback = CounterFallback{};
    KrvTickFlagA = 0;
    KrvTickFlagB = 0;
    hosta::LastPath = UpdatePath::None;
    hostb::LastPath = UpdatePath::None;
    CurrentProfile.ClockRoutine = reinterpret_cast<HostAddress>(&FakeClock);
    hosta::CameraTrampoline = &FakeCameraA;
    hostb::CameraTrampoline = &FakeCameraB;
    ArgumentsArrived = true;
    ViewProgress = 1.0f;
    ViewSettledKeys = 0;
    uint32_t keys = 0;
    results->reserve(results->size() + rows.size());

    bool ok = true;
    for (size_t frame = 0; frame < rows.size(); ++frame) {
        for (const SettingsSwitch& s : switches)
            if (s.frame == frame) PublishSwitch(s, startup, &keys);
        const TraceRow& row = rows[frame];
        CurrentRow = &row;
        volatile int32_t* flag = hostA ? hosta::TickFlag : hostb::TickFlag;
        for (uint32_t k = 0; k < row.tick; ++k) RaiseTick(flag);
        ScriptedTime = row.t;
        ScriptReplayCounter(frame);

        float matrix[16] = {};
        TraceResult r{};
        UpdatePath path;
        if (hostA) {
            if (hosta::CameraUpdateDetour(matrix, &row.eye, &row.target, &row.up) != kHostAResult)
                ArgumentsArrived = false;
            path = hosta::LastPath;
        } else {
            hostb::CameraUpdateDetour(matrix, &row.eye, kHostBThird, &row.up);
            path = hostb::LastPath;
        }
        if (!ArgumentsArrived) {
            *error = "frame " + std::to_string(frame) + ": the detour altered the host call";
            ok = false;
            break;
        }
        r.path = UpdatePathName(path);
        r.rollAngle = Motion.RollAngle;
        r.rollTarget = Motion.RollTarget;
        r.horizonBlend = Motion.HorizonBlend;
        r.speed = Motion.Speed;
        r.yawRate = Motion.YawRate;
        r.heading = Motion.Heading;
        std::memcpy(r.m, matrix, sizeof matrix);
        results->push_back(r);
        if (paths != nullptr) paths->push_back(path);
    }
    CurrentRow = nullptr;
    ReleaseReplayCounter();
    return ok;
}
