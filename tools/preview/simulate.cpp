/*
 * Replays a scripted drive frame by frame through the real detour of host A or B and records what
 * comes back. Simulate clears the global controller state, then points gFrame at each frame in
 * turn; the detour reaches the fake camera routines through the trampolines, and these and the
 * fake clock read gFrame. Because that state is shared globals, runs must follow one another, not
 * overlap.
 */
#include "simulate.h"

#include <cmath>

#include "control/frame_clock.h"
#include "control/motion_state.h"
#include "control/tick_flag.h"
#include "startup/host_identification.h"

namespace preview {
namespace {

constexpr float kRadToDeg = 57.29577951f;
constexpr uint32_t kHostAResult = 0x600DCA11u;
constexpr uint32_t kHostBThirdArgument = 0x0B0B0B0Bu;

// What the fake host routines and the fake clock see of the current frame.
const Frame* gFrame = nullptr;

uint32_t KRV_CDECL FakeCameraA(float* matrix, const Vec3* eye, const Vec3* target, const Vec3* up) {
    LookAt(matrix, *eye, *target, *up);
    return kHostAResult;
}

// Host B's third argument is opaque to the plug-in; the host knows its own target.
void KRV_CDECL FakeCameraB(float* matrix, const Vec3* eye, uint32_t, const Vec3* up) {
    LookAt(matrix, *eye, gFrame->Target, *up);
}

float KRV_CDECL FakeClock() {
    return static_cast<float>(gFrame->Time);
}

// Motion, clock fallbacks, tick flags and last paths are globals that outlive a run, so without
// this a second run would start from where the first one ended.
void ResetControllers(const SettingsRecord& settings) {
    Settings = settings;
    Motion = {};
    hosta::ClockFallback = {};
    hostb::ClockFallback = {};
    ConsumeTick(hosta::TickFlag);
    ConsumeTick(hostb::TickFlag);
    hosta::LastPath = UpdatePath::None;
    hostb::LastPath = UpdatePath::None;
    hosta::CameraTrampoline = &FakeCameraA;
    hostb::CameraTrampoline = &FakeCameraB;
    CurrentProfile.ClockRoutine = reinterpret_cast<HostAddress>(&FakeClock);
}

float LateralG(const SettingsRecord& s) {
    // The dead zone is a threshold, not an offset: a rate below it counts as 0, one at or above it
    // passes in full.
    const float y = std::fabs(Motion.YawRate) < s.YawDeadzone ? 0.0f : Motion.YawRate;
    return std::fabs(y) * Motion.Speed * s.LatGScale;
}

}  // namespace

const char* HostName(Host host) {
    return host == Host::A ? "A" : "B";
}

void LookAt(float* m, Vec3 eye, Vec3 target, Vec3 up) {
    const Vec3 z = Normalize(eye - target);
    const Vec3 x = Normalize(Cross(up, z));
    const Vec3 y = Cross(z, x);
    const float axes[3][3] = {{x.x, x.y, x.z}, {y.x, y.y, y.z}, {z.x, z.y, z.z}};
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r) m[4 * r + c] = axes[c][r];
        // Minus the eye's projection on each axis, so that the eye itself maps to the origin.
        m[12 + c] = -(axes[c][0] * eye.x + axes[c][1] * eye.y + axes[c][2] * eye.z);
    }
    m[3] = m[7] = m[11] = 0.0f;
    m[15] = 1.0f;
}

float ViewRoll(const float* m) {
    const double ux = m[1], uy = m[5], uz = m[9];
    // Level right = forward x world z, with forward = -depth.
    double rx = -m[6], ry = m[2];
    const double len = std::sqrt(rx * rx + ry * ry);
    // Looking straight up or down leaves no level right to measure against, so the roll is 0; the
    // negated test catches NaN too.
    if (!(len > 1e-9)) return 0.0f;
    rx /= len;
    ry /= len;
    // For a horizontal view with up leaning 30 degrees to the right, this is atan2(0.5, 0.866), or
    // 30 degrees.
    return static_cast<float>(std::atan2(ux * rx + uy * ry, uz));
}

Run Simulate(const Manoeuvre& man, Host host, const SettingsRecord& settings) {
    Run run;
    run.Disabled = settings.Enabled == 0.0f;
    run.Samples.reserve(man.Frames.size());
    ResetControllers(settings);
    // Needs at least one frame. Samples count from here, while the fake clock gives the frame's
    // own time.
    const double t0 = man.Frames.front().Time;
    for (const Frame& f : man.Frames) {
        gFrame = &f;
        float matrix[16];
        const Vec3 eye = f.Eye, target = f.Target, up = f.Up;
        Sample s{};
        s.Time = f.Time - t0;
        if (run.Disabled) {
            // Nothing is hooked: the host's matrix reaches the screen as built.
            LookAt(matrix, eye, target, up);
            s.Path = UpdatePath::None;
            // NAN marks that no blend exists, which 0 would not; the other controller figures stay
            // 0.
            s.Horizon = NAN;
        } else {
            // Raised before the detour call, so that the tick is pending when this frame's update
            // runs.
            if (f.Ticked) RaiseTick(host == Host::A ? hosta::TickFlag : hostb::TickFlag);
            if (host == Host::A) {
                hosta::CameraUpdateDetour(matrix, &eye, &target, &up);
                s.Path = hosta::LastPath;
            } else {
                hostb::CameraUpdateDetour(matrix, &eye, kHostBThirdArgument, &up);
                s.Path = hostb::LastPath;
            }
            s.RollAngleDeg = Motion.RollAngle * kRadToDeg;
            s.Horizon = Motion.HorizonBlend;
            s.LatG = LateralG(Settings);
            s.YawRate = Motion.YawRate;
        }
        s.ViewRollDeg = ViewRoll(matrix) * kRadToDeg;
        run.Samples.push_back(s);
    }
    // The frames belong to the caller, so the pointer must not outlast the run.
    gFrame = nullptr;
    return run;
}

}  // namespace preview
