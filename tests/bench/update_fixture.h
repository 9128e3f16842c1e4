// What the update benchmarks share: a car lapping a circle at one update per 1/60 s, a fake
// host clock and a fake host camera routine that hands back a fixed matrix.
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

#include "control/camera_update.h"
#include "control/motion_state.h"
#include "control/tick_flag.h"
#include "settings/settings.h"
#include "startup/host_identification.h"

namespace bench {

constexpr int kLapFrames = 480;  // one lap of the circle
constexpr float kFrame = 1.0f / 60.0f;
inline Vec3 Lap[kLapFrames];
inline float Time;
inline const float kHostMatrix[16] = {1, 0,         0,         0, 0, 0.287347f, -0.957826f,  0,
                                      0, 0.957826f, 0.287347f, 0, 0, 0,         -10.440307f, 1};

inline float Clock() {
    return Time;
}
inline uint32_t CameraA(float* m, const Vec3*, const Vec3*, const Vec3*) {
    std::memcpy(m, kHostMatrix, sizeof kHostMatrix);
    return 1;
}
inline void CameraB(float* m, const Vec3*, uint32_t, const Vec3*) {
    std::memcpy(m, kHostMatrix, sizeof kHostMatrix);
}

// Fresh motion state and default settings, the fakes in place of the host's routines.
inline void PrepareUpdates() {
    for (int i = 0; i < kLapFrames; ++i) {
        const double a = 2.0 * M_PI * i / kLapFrames;
        Lap[i] = {static_cast<float>(40.0 * std::cos(a)), static_cast<float>(40.0 * std::sin(a)),
                  1.5f};
    }
    Motion = MotionState{};
    Settings = kDefaultSettings;
    CurrentProfile.ClockRoutine = reinterpret_cast<HostAddress>(&Clock);
    hosta::CameraTrampoline = &CameraA;
    hostb::CameraTrampoline = &CameraB;
    Time = 100.0f;
}

// Start-up and a settled roll, untimed.
template <typename Update>
void WarmUp(volatile int32_t* flag, Update update, float* matrix, const Vec3& target,
            const Vec3& up) {
    for (int i = 0; i < 3 * kLapFrames; ++i) {
        Time += kFrame;
        RaiseTick(flag);
        update(matrix, &Lap[i % kLapFrames], &target, &up);
    }
}

// One ticked update per benchmark iteration; `before(frame)` runs ahead of each.
template <typename Update, typename Before>
void TimedUpdates(benchmark::State& state, volatile int32_t* flag, Update update, float* matrix,
                  const Vec3& target, const Vec3& up, Before before) {
    int frame = 0;
    Time = 100.0f;
    Motion.LastTime = Time - kFrame;
    for (auto _ : state) {
        if (++frame == kLapFrames) {  // keep the clock where a float still resolves 1/60 s
            frame = 0;
            Time = 100.0f;
            Motion.LastTime = Time - kFrame;
        }
        before(frame);
        Time += kFrame;
        RaiseTick(flag);
        update(matrix, &Lap[frame], &target, &up);
        benchmark::DoNotOptimize(matrix);
    }
}

}  // namespace bench
