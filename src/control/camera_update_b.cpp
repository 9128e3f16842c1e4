// Host B: two calls to start, a reset after a jump of the eye, a horizon factor from turn rate
// and speed, and the matrix rotated only on ticked control updates.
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

namespace hostb {

CameraRoutine CameraTrampoline = nullptr;
UpdatePath LastPath = UpdatePath::None;

namespace {

constexpr float kJumpLimit = 60.0f;
constexpr float kTurnRateFloor = 0.015f;
constexpr float kHorizonFullYaw = 0.1f;
constexpr float kHorizonFullSpeed = 35.0f;
constexpr float kUntickedDecayK = 6.0f;
constexpr Vec3 kSeedHeading{0.0f, 0.0f, 1.0f};

void ResetMotion(MotionState& s) {
    s.Heading = kSeedHeading;
    s.Speed = 0.0f;
    s.YawRate = 0.0f;
    s.RollTarget = 0.0f;
    s.RollAngle = 0.0f;
}

float HorizonFactor(float y, float speed) {
    const HorizonSettings& hz = Settings.Horizon;
    const float q = hz.Base - Saturate(std::fabs(y) / kHorizonFullYaw) * hz.YawK +
                    Saturate(speed / kHorizonFullSpeed) * hz.SpeedK;
    return q < hz.Min ? hz.Min : (hz.Max < q ? hz.Max : q);
}

UpdatePath Update(MotionState& s, float* matrix, const Vec3* eyeArg, const Vec3* up, bool ticked,
                  const FloatEnv& host) {
    if (!s.Initialized) {
        ResetMotion(s);
        s.PrevEye = *eyeArg;
        s.HorizonBlend = 1.0f;
        s.ClockPrimed = false;
        s.Initialized = true;
        return UpdatePath::Seed;
    }

    const float t = FrameClock(host);
    if (!s.ClockPrimed) {
        s.LastTime = t;
        s.PrevEye = *eyeArg;
        s.ClockPrimed = true;
        return UpdatePath::Prime;
    }

    const float dt = t - s.LastTime;
    s.LastTime = t;
    if (roll::StepRejected(dt)) return UpdatePath::Held;
    const float h = roll::ClampStep(dt);

    const P3 u = roll::GroundNormal(Pack(*up));
    const P3 g = roll::GroundDisplacement(s, Pack(*eyeArg), u);
    const float dist = Length(g);
    if (dist > kJumpLimit) {
        ResetMotion(s);
        return UpdatePath::Jump;
    }

    // The levelled view waits for neither the blend nor the roll: started first, it runs beside
    // the controller (and is left unused on an unticked update).
    LevelledView view = LevelView(matrix);
    roll::TrackMotion(s, g, dist, u, h);
    if (std::fabs(s.YawRate) < kTurnRateFloor) s.YawRate = 0.0f;
    const float y = roll::DeadZoned(s.YawRate);
    s.RollAngle = roll::ShapeRoll(s, y, h);
    s.HorizonBlend = HorizonFactor(y, s.Speed);

    if (ticked) {
        BlendView(view, s.HorizonBlend);
        RollView(matrix, view, s.RollAngle);
        return UpdatePath::Ticked;
    }
    s.RollAngle = roll::Smooth(s.RollAngle, 0.0f, roll::Smoothing(kUntickedDecayK, h));
    return UpdatePath::Unticked;
}

}  // namespace

void KRV_CDECL CameraUpdateDetour(float* matrix, const Vec3* eye, uint32_t target, const Vec3* up) {
    AdoptPublishedSettings();  // a reloaded file takes effect here, motion state carried on
    // A null eye or up is passed straight through, touching nothing (not even the tick), as
    // host A does; `target` is no pointer here and is never looked at.
    if (eye == nullptr || up == nullptr) {
        LastPath = UpdatePath::Pass;
        CameraTrampoline(matrix, eye, target, up);
        return;
    }
    CameraTrampoline(matrix, eye, target, up);
    CaptureUpdate(matrix, eye, nullptr, up, TickFlag);  // off: one load and a branch
    const bool ticked = ConsumeTick(TickFlag);
    const FloatEnv host = EnterStandardFloatEnv();
    LastPath =
        UpdateWithViewSwitch(matrix, [&] { return Update(Motion, matrix, eye, up, ticked, host); });
    CaptureUpdateDone();
    LeaveFloatEnv(host);
}

}  // namespace hostb
