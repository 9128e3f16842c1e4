// What the update benchmarks share: a car lapping a circle at one update per 1/60 s (or standing
// where it stopped after the lap), a fake host clock and a fake host camera routine that hands
// back a fixed matrix.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include "control/camera_update.h"
#include "control/motion_state.h"
#include "control/tick_flag.h"
#include "settings/settings.h"
#include "startup/host_identification.h"
#include "../common/fake_host.h"

namespace bench {

constexpr int kLapFrames = 480;  // one lap of the circle
constexpr float kFrame = 1.0f / 60.0f;
inline Vec3 Lap[kLapFrames];
inline Vec3 Stopped[kLapFrames];  // the car at rest where the lap ended
using fake_host::kHostMatrix;
using fake_host::Time;

// Fresh motion state and default settings, the fakes in place of the host's routines.
inline void PrepareUpdates() {
    for (int i = 0; i < kLapFrames; ++i) {
        const double a = 2.0 * M_PI * i / kLapFrames;
        Lap[i] = {static_cast<float>(40.0 * std::cos(a)), static_cast<float>(40.0 * std::sin(a)),
                  1.5f};
        Stopped[i] = {40.0f, 0.0f, 1.5f};
    }
    Motion = MotionState{};
    Settings = kDefaultSettings;
    CurrentProfile.ClockRoutine = reinterpret_cast<HostAddress>(&fake_host::Clock);
    hosta::CameraTrampoline = &fake_host::CameraA;
    hostb::CameraTrampoline = &fake_host::CameraB;
    Time = 100.0f;
}

// Ticked updates, one per frame, on a course of kLapFrames eyes taken round and round.
template <typename Update>
struct Updates {
    volatile int32_t* flag;
    Update update;
    float* matrix;
    const Vec3& target;
    const Vec3& up;
    const Vec3* course = Lap;
    int frame = 0;

    // Start-up and a settled roll on the lap, untimed.
    void WarmUp() {
        for (int i = 0; i < 3 * kLapFrames; ++i) {
            Time += kFrame;
            RaiseTick(flag);
            update(matrix, &Lap[i % kLapFrames], &target, &up);
        }
    }
    // The car stops where the lap ended and stands for `seconds`, the filters decaying; the
    // updates from then on are those of the car at rest.
    void Stop(int seconds) {
        course = Stopped;
        Restart();
        for (int i = 0; i < seconds * 60; ++i) Step([](int) {});
    }
    // The clock back to where a float still resolves 1/60 s.
    void Restart() {
        frame = 0;
        Time = 100.0f;
        Motion.LastTime = Time - kFrame;
    }
    // One update; `before(frame)` runs ahead of it.
    template <typename Before>
    void Step(Before before) {
        if (++frame == kLapFrames) Restart();
        before(frame);
        Time += kFrame;
        RaiseTick(flag);
        update(matrix, &course[frame], &target, &up);
        benchmark::DoNotOptimize(matrix);
    }
    // Seconds per update over `n` updates.
    double SecondsPerUpdate(int n) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) Step([](int) {});
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / n;
    }
};

template <typename Update>
Updates<Update> MakeUpdates(volatile int32_t* flag, Update update, float* matrix,
                            const Vec3& target, const Vec3& up) {
    return Updates<Update>{flag, update, matrix, target, up};
}

// One update per benchmark iteration; `before(frame)` runs ahead of each.
template <typename Update, typename Before>
void TimedUpdates(benchmark::State& state, Updates<Update>& updates, Before before) {
    updates.Restart();
    for (auto _ : state) updates.Step(before);
}

}  // namespace bench
