// Host A: banking from the eye's ground motion, held on a bad step, released without ticks.
#include <string.h>

#include <cmath>

#include "capture/capture.h"
#include "control/camera_update.h"
#include "control/frame_clock.h"
#include "control/motion_state.h"
#include "control/roll_controller.h"
#include "control/tick_flag.h"
#include "control/view_blend.h"
#include "math/apply_roll.h"
#include "platform/float_env.h"
#include "settings/published_settings.h"
#include "settings/settings.h"

namespace hosta {

CameraRoutine CameraTrampoline = nullptr;
UpdatePath LastPath = UpdatePath::None;

namespace {

bool AtOrigin(Vec3 eye) {
    return std::fabs(eye.x) < 1e-4f && std::fabs(eye.y) < 1e-4f && std::fabs(eye.z) < 1e-4f;
}

void Seed(MotionState& s, Vec3 eye, Vec3 target, float t) {
    s.Heading = Normalize(target - eye);
    s.Speed = 0.0f;
    s.YawRate = 0.0f;
    s.RollTarget = 0.0f;
    s.RollAngle = 0.0f;
    s.PrevEye = eye;
    s.LastTime = t;
    s.HorizonBlend = 1.0f;
    s.Initialized = true;
}

// Everything after the host routine and the clock; returns how the update ended.
UpdatePath Update(MotionState& s, float* matrix, const Vec3* eyeArg, const Vec3* target,
                  const Vec3* up, float t) {
    if (!s.Initialized) {
        Seed(s, *eyeArg, *target, t);
        ApplyRoll(matrix, 0.0f, s.HorizonBlend);
        return UpdatePath::Seed;
    }

    const float dt = t - s.LastTime;
    s.LastTime = t;
    if (roll::StepRejected(dt)) {
        ApplyRoll(matrix, s.RollAngle, s.HorizonBlend);
        return UpdatePath::Held;
    }
    const float h = roll::ClampStep(dt);

    const Vec3 eye = *eyeArg;
    const bool atOrigin = AtOrigin(eye);
    const bool ticked = ConsumeTick(TickFlag);  // consumed even when the eye is at the origin
    if (!ticked || atOrigin) {
        s.RollAngle = roll::Smooth(s.RollAngle, 0.0f, roll::Smoothing(Settings.ReleaseK, h));
        if (!atOrigin) s.PrevEye = eye;
        ApplyRoll(matrix, s.RollAngle, s.HorizonBlend);
        return UpdatePath::Release;
    }

    // The levelled view waits for neither the roll nor (fixed here) the blend: started first, it
    // runs beside the controller.
    LevelledView view = LevelView(matrix);
    BlendView(view, s.HorizonBlend);
    const P3 u = roll::GroundNormal(Pack(*up));
    const P3 g = roll::GroundDisplacement(s, Pack(eye), u);
    roll::TrackMotion(s, g, Length(g), u, h);
    const float y = roll::DeadZoned(s.YawRate);
    const float r = roll::ShapeRoll(s, y, h);

    const float limit = Settings.RollClampDeg * kDegToRad;
    s.RollAngle = r < -limit ? -limit : (limit < r ? limit : r);
    RollView(matrix, view, s.RollAngle);
    return UpdatePath::Control;
}

}  // namespace

uint32_t KRV_CDECL CameraUpdateDetour(float* matrix, const Vec3* eye, const Vec3* target,
                                      const Vec3* up) {
    AdoptPublishedSettings();  // a reloaded file takes effect here, motion state carried on
    if (eye == nullptr || target == nullptr || up == nullptr) {
        LastPath = UpdatePath::Pass;
        return CameraTrampoline(matrix, eye, target, up);
    }
    const uint32_t result = CameraTrampoline(matrix, eye, target, up);
    CaptureUpdate(matrix, eye, target, up, TickFlag);  // off: one load and a branch
    const FloatEnv host = EnterStandardFloatEnv();
    const float t = FrameClock(host);
    LastPath =
        UpdateWithViewSwitch(matrix, [&] { return Update(Motion, matrix, eye, target, up, t); });
    CaptureUpdateDone();
    LeaveFloatEnv(host);
    return result;
}

}  // namespace hosta
