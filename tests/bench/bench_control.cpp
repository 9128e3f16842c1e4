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
#include "update_fixture.h"

namespace {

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
    bench::PrepareUpdates();
    float matrix[16];
    const Vec3 up{0.0f, 0.0f, 1.0f};
    const Vec3 target{0.0f, 0.0f, 0.0f};
    bench::WarmUp(flag, update, matrix, target, up);
    const auto start = std::chrono::steady_clock::now();
    bench::TimedUpdates(state, flag, update, matrix, target, up, [](int) {});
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
