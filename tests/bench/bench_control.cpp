// One control-path camera update per host (ticked, moving on a circle, ApplyRoll included, a
// trivial fake host routine and host clock), against floors of the bare calls such an update has
// to make: 5 exp, 15 sqrt, 2 sin, 2 cos. Three floors: ours one after another (floor_ns), the
// math library's double functions from floats one after another (lib_chain_ns, the one to beat),
// and the library's with every call independent of the others (lib_indep_ns).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include "control/camera_update.h"
#include "control/frame_clock.h"
#include "control/motion_state.h"
#include "control/tick_flag.h"
#include "math/fmath.h"
#include "settings/settings.h"
#include "startup/host_identification.h"

namespace {

constexpr int kLapFrames = 480;  // one lap of the circle, one update per 1/60 s
constexpr float kFrame = 1.0f / 60.0f;
Vec3 Lap[kLapFrames];
float BenchTime;
const float kHostMatrix[16] = {1, 0,         0,         0, 0, 0.287347f, -0.957826f,  0,
                               0, 0.957826f, 0.287347f, 0, 0, 0,         -10.440307f, 1};

float BenchClock() {
    return BenchTime;
}
uint32_t BenchCameraA(float* m, const Vec3*, const Vec3*, const Vec3*) {
    std::memcpy(m, kHostMatrix, sizeof kHostMatrix);
    return 1;
}
void BenchCameraB(float* m, const Vec3*, uint32_t, const Vec3*) {
    std::memcpy(m, kHostMatrix, sizeof kHostMatrix);
}

void Prepare() {
    for (int i = 0; i < kLapFrames; ++i) {
        const double a = 2.0 * M_PI * i / kLapFrames;
        Lap[i] = {static_cast<float>(40.0 * std::cos(a)), static_cast<float>(40.0 * std::sin(a)),
                  1.5f};
    }
    Motion = MotionState{};
    Settings = kDefaultSettings;
    CurrentProfile.ClockRoutine = reinterpret_cast<HostAddress>(&BenchClock);
    hosta::CameraTrampoline = &BenchCameraA;
    hostb::CameraTrampoline = &BenchCameraB;
    BenchTime = 100.0f;
}

struct OurCalls {
    static float Exp(float x) { return ExpF(x); }
    static float Sqrt(float x) { return SqrtF(x); }
    static float Sin(float x) { return SinF(x); }
    static float Cos(float x) { return CosF(x); }
};
struct LibraryCalls {
    static float Exp(float x) { return static_cast<float>(std::exp(static_cast<double>(x))); }
    static float Sqrt(float x) { return static_cast<float>(std::sqrt(static_cast<double>(x))); }
    static float Sin(float x) { return static_cast<float>(std::sin(static_cast<double>(x))); }
    static float Cos(float x) { return static_cast<float>(std::cos(static_cast<double>(x))); }
};

// The update's transcendental calls, each fed by the one before, as in the update.
template <typename Calls>
float ChainedCalls(float x) {
    for (int i = 0; i < 5; ++i) x = Calls::Exp(-x * 0.25f);
    for (int i = 0; i < 15; ++i) x = Calls::Sqrt(x + 1.0f);
    for (int i = 0; i < 2; ++i) x = Calls::Sin(x) + Calls::Cos(x);
    return x;
}

// The same calls on arguments of their own, not waiting for each other (x is the same in every
// update; hidden from the compiler so that nothing is computed ahead).
template <typename Calls>
float IndependentCalls(float x) {
    float e[5], q[15], s[2], c[2];
    for (int i = 0; i < 5; ++i) e[i] = Calls::Exp(-0.1f * x * static_cast<float>(i + 1));
    for (int i = 0; i < 15; ++i) q[i] = Calls::Sqrt(x + 0.1f * static_cast<float>(i));
    for (int i = 0; i < 2; ++i) {
        s[i] = Calls::Sin(0.2f * x * static_cast<float>(i + 1));
        c[i] = Calls::Cos(0.2f * x * static_cast<float>(i + 1));
    }
    benchmark::DoNotOptimize(e);
    benchmark::DoNotOptimize(q);
    benchmark::DoNotOptimize(s);
    benchmark::DoNotOptimize(c);
    return x;
}

template <float (*Floor)(float)>
double FloorSeconds(int64_t iterations) {
    float x = 0.5f;
    const auto start = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < iterations; ++i) {
        benchmark::DoNotOptimize(x);
        x = Floor(x);
        benchmark::DoNotOptimize(x);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <typename Update>
void RunControlUpdates(benchmark::State& state, UpdatePath expected, const UpdatePath* last,
                       volatile int32_t* flag, Update update) {
    Prepare();
    float matrix[16];
    const Vec3 up{0.0f, 0.0f, 1.0f};
    const Vec3 target{0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 3 * kLapFrames; ++i) {  // start-up and a settled roll
        BenchTime += kFrame;
        RaiseTick(flag);
        update(matrix, &Lap[i % kLapFrames], &target, &up);
    }
    int frame = 0;
    BenchTime = 100.0f;
    Motion.LastTime = BenchTime - kFrame;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (++frame == kLapFrames) {  // keep the clock where a float still resolves 1/60 s
            frame = 0;
            BenchTime = 100.0f;
            Motion.LastTime = BenchTime - kFrame;
        }
        BenchTime += kFrame;
        RaiseTick(flag);
        update(matrix, &Lap[frame], &target, &up);
        benchmark::DoNotOptimize(matrix);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (*last != expected || !(std::fabs(Motion.RollAngle) > 0.05f)) {
        state.SkipWithError("the updates did not run the ticked control path");
        return;
    }
    const double n = static_cast<double>(state.iterations());
    const double floor = FloorSeconds<ChainedCalls<OurCalls>>(state.iterations());
    const double libChain = FloorSeconds<ChainedCalls<LibraryCalls>>(state.iterations());
    const double libIndependent = FloorSeconds<IndependentCalls<LibraryCalls>>(state.iterations());
    state.counters["floor_ns"] = 1e9 * floor / n;
    state.counters["ratio"] = seconds / floor;
    state.counters["lib_chain_ns"] = 1e9 * libChain / n;
    state.counters["lib_chain_ratio"] = seconds / libChain;
    state.counters["lib_indep_ns"] = 1e9 * libIndependent / n;
    state.counters["lib_indep_ratio"] = seconds / libIndependent;
}

void ControlUpdateA(benchmark::State& state) {
    RunControlUpdates(state, UpdatePath::Control, &hosta::LastPath, hosta::TickFlag,
                      [](float* m, const Vec3* eye, const Vec3* target, const Vec3* up) {
                          hosta::CameraUpdateDetour(m, eye, target, up);
                      });
}
BENCHMARK(ControlUpdateA);

void ControlUpdateB(benchmark::State& state) {
    RunControlUpdates(state, UpdatePath::Ticked, &hostb::LastPath, hostb::TickFlag,
                      [](float* m, const Vec3* eye, const Vec3*, const Vec3* up) {
                          hostb::CameraUpdateDetour(m, eye, 0u, up);
                      });
}
BENCHMARK(ControlUpdateB);

template <float (*Floor)(float)>
void ControlUpdateFloor(benchmark::State& state) {
    float x = 0.5f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(x);
        x = Floor(x);
        benchmark::DoNotOptimize(x);
    }
}
BENCHMARK(ControlUpdateFloor<ChainedCalls<OurCalls>>)->Name("ControlUpdateFloor");
BENCHMARK(ControlUpdateFloor<IndependentCalls<OurCalls>>)->Name("ControlUpdateFloorIndependent");
BENCHMARK(ControlUpdateFloor<ChainedCalls<LibraryCalls>>)->Name("ControlUpdateFloorLibrary");
BENCHMARK(ControlUpdateFloor<IndependentCalls<LibraryCalls>>)
    ->Name("ControlUpdateFloorLibraryIndependent");

}  // namespace
