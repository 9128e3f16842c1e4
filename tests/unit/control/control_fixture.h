// A fresh process state for each test, fake host routines, and a scripted host clock.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>

#include "control/camera_update.h"
#include "control/frame_clock.h"
#include "control/motion_state.h"
#include "control/tick_flag.h"
#include "math/apply_roll.h"
#include "math/fmath.h"
#include "platform/counter_standin.h"
#include "platform/fault_guard_standin.h"
#include "platform/float_env.h"
#include "settings/settings.h"
#include "startup/host_identification.h"

// What FrameClock gets as the host's float environment where a test has no other in mind.
constexpr FloatEnv kStandardEnv{0x027F, 0x1F80};

// The host clock routine the frame clock calls (through the guard) in these tests.
struct FakeHostClock {
    float Value;
    bool Faults;
    int Calls;
};
inline FakeHostClock HostClock;
inline float FakeClockRoutine() {
    ++HostClock.Calls;
    if (HostClock.Faults) RaiseGuardedFault();
    return HostClock.Value;
}

// A pitched host camera (eye (0, -10, 3) looking at the origin, up z): ApplyRoll visibly
// changes it, so an untouched matrix is told apart from a rewritten one.
inline const float kHostMatrix[16] = {1.0f,
                                      0.0f,
                                      0.0f,
                                      0.0f,  //
                                      0.0f,
                                      3.0f / std::sqrt(109.0f),
                                      -10.0f / std::sqrt(109.0f),
                                      0.0f,  //
                                      0.0f,
                                      10.0f / std::sqrt(109.0f),
                                      3.0f / std::sqrt(109.0f),
                                      0.0f,  //
                                      0.0f,
                                      0.0f,
                                      -std::sqrt(109.0f),
                                      1.0f};

struct HostCall {
    int Calls;
    float* Matrix;
    const Vec3* Eye;
    const Vec3* TargetA;
    uint32_t TargetB;
    const Vec3* Up;
};
inline HostCall HostRoutine;
constexpr uint32_t kHostResult = 0xC0FFEE11;

inline uint32_t FakeCameraA(float* matrix, const Vec3* eye, const Vec3* target, const Vec3* up) {
    HostRoutine.Calls++;
    HostRoutine.Matrix = matrix, HostRoutine.Eye = eye, HostRoutine.TargetA = target;
    HostRoutine.Up = up;
    if (matrix != nullptr) std::memcpy(matrix, kHostMatrix, sizeof kHostMatrix);
    return kHostResult;
}
inline void FakeCameraB(float* matrix, const Vec3* eye, uint32_t target, const Vec3* up) {
    HostRoutine.Calls++;
    HostRoutine.Matrix = matrix, HostRoutine.Eye = eye, HostRoutine.TargetB = target;
    HostRoutine.Up = up;
    if (matrix != nullptr) std::memcpy(matrix, kHostMatrix, sizeof kHostMatrix);
}

// Host-relative eye on a circle of radius r about the origin, counter-clockwise seen from +z
// (positive speed) or clockwise (negative).
inline Vec3 OnCircle(float radius, float speed, float time) {
    const double angle = static_cast<double>(speed) / radius * time;
    return {static_cast<float>(radius * std::cos(angle)),
            static_cast<float>(radius * std::sin(angle)), 0.0f};
}

class ControlTest : public ::testing::Test {
  public:
    enum Host { A, B };

  protected:
    void SetUp() override {
        Motion = MotionState{};
        Settings = kDefaultSettings;
        KrvTickFlagA = 0;
        KrvTickFlagB = 0;
        hosta::ClockFallback = CounterFallback{};
        hostb::ClockFallback = CounterFallback{};
        HostClock = FakeHostClock{100.0f, false, 0};
        HostRoutine = HostCall{};
        CurrentProfile.ClockRoutine = reinterpret_cast<HostAddress>(&FakeClockRoutine);
        ScriptCounter(1000, 0);
        hosta::CameraTrampoline = &FakeCameraA;
        hostb::CameraTrampoline = &FakeCameraB;
    }
    void TearDown() override {
        CurrentProfile.ClockRoutine = 0;
        UseRealCounter();
    }

    float matrix[16] = {};
    Vec3 up{0.0f, 0.0f, 1.0f};

    // One host A camera update at host time t after `ticks` raises of the flag.
    UpdatePath CallA(Vec3 eye, float t, int ticks = 1, Vec3 target = {0.0f, 50.0f, 0.0f}) {
        for (int i = 0; i < ticks; ++i) RaiseTick(hosta::TickFlag);
        HostClock.Value = t;
        EXPECT_EQ(hosta::CameraUpdateDetour(matrix, &eye, &target, &up), kHostResult);
        return hosta::LastPath;
    }
    UpdatePath CallB(Vec3 eye, float t, int ticks = 1) {
        for (int i = 0; i < ticks; ++i) RaiseTick(hostb::TickFlag);
        HostClock.Value = t;
        hostb::CameraUpdateDetour(matrix, &eye, 0x1234u, &up);
        return hostb::LastPath;
    }

    UpdatePath Call(Host host, Vec3 eye, float t, int ticks = 1) {
        return host == A ? CallA(eye, t, ticks) : CallB(eye, t, ticks);
    }
    // The calls before the first control update: host A seeds, host B seeds and primes.
    void Start(Host host, Vec3 eye, float t) {
        Call(host, eye, t);
        if (host == B) Call(host, eye, t);
    }
    // Drives the eye round a circle (see OnCircle) at 60 updates a second for `seconds`.
    void DriveCircle(Host host, float radius, float speed, float seconds, float* t,
                     float* maxStep = nullptr) {
        const int frames = static_cast<int>(seconds * 60.0f);
        for (int i = 1; i <= frames; ++i) {
            const float before = Motion.RollAngle;
            *t += 1.0f / 60.0f;
            Call(host, OnCircle(radius, speed, *t - 100.0f), *t);
            if (maxStep != nullptr)
                *maxStep = std::fmax(*maxStep, std::fabs(Motion.RollAngle - before));
        }
    }

    // True when the matrix is the host's, rewritten by ApplyRoll with `angle` and the current
    // HorizonBlend (bit for bit).
    bool RolledBy(float angle) const {
        float expected[16];
        std::memcpy(expected, kHostMatrix, sizeof expected);
        ApplyRoll(expected, angle, Motion.HorizonBlend);
        return std::memcmp(expected, matrix, sizeof expected) == 0;
    }
    bool AsHostBuilt() const { return std::memcmp(kHostMatrix, matrix, sizeof matrix) == 0; }
};

inline bool SameMotion(const MotionState& a, const MotionState& b) {
    return a.Initialized == b.Initialized && a.ClockPrimed == b.ClockPrimed &&
           std::memcmp(&a.LastTime, &b.LastTime,
                       sizeof(MotionState) - offsetof(MotionState, LastTime)) == 0;
}
