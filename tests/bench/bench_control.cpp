// One control-path camera update per host (ticked, moving on a circle, ApplyRoll included, a
// trivial fake host routine and host clock), and the same with the car at rest after the lap
// (Settled), against floors of the bare calls such an update has to make: 5 exp, 15 sqrt, 2 sin,
// 2 cos. Three floors: ours one after another (floor_ns), the math library's double functions
// from floats one after another (lib_chain_ns, the one to beat: goal lib_chain_ratio <= 1.1), and
// the library's with every call independent of the others (lib_indep_ns). The ratios compare
// the best of interleaved blocks (update_best_ns against each floor); the end of the run prints
// them once more (floor_summary.h).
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
#include "floor_summary.h"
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

// Seconds per call of a floor over `n` calls.
template <float (*Floor)(float)>
double FloorSecondsPerCall(int n) {
    float x = 0.5f;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
        benchmark::DoNotOptimize(x);
        x = Floor(x);
        benchmark::DoNotOptimize(x);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / n;
}

// The update against the floors: rounds of a block of updates followed by a block of each floor,
// keeping each one's best block. A shared machine's load comes and goes: blocks close together
// meet the same machine, and the best block of each is its speed undisturbed, so the ratios do
// not depend on what the neighbours did while one or the other ran.
constexpr int kRounds = 15;
constexpr int kBlock = 2000;

template <typename Updates>
void CompareWithFloors(benchmark::State& state, const char* name, Updates& updates) {
    double update = 1e9, ours = 1e9, libChain = 1e9, libIndependent = 1e9;
    updates.Restart();
    for (int round = 0; round < kRounds; ++round) {
        update = std::fmin(update, updates.SecondsPerUpdate(kBlock));
        ours = std::fmin(ours, FloorSecondsPerCall<ChainedCalls<OurCalls>>(kBlock));
        libChain = std::fmin(libChain, FloorSecondsPerCall<ChainedCalls<LibraryCalls>>(kBlock));
        libIndependent =
            std::fmin(libIndependent, FloorSecondsPerCall<IndependentCalls<LibraryCalls>>(kBlock));
    }
    state.counters["update_best_ns"] = 1e9 * update;
    state.counters["floor_ns"] = 1e9 * ours;
    state.counters["ratio"] = update / ours;
    state.counters["lib_chain_ns"] = 1e9 * libChain;
    state.counters["lib_chain_ratio"] = update / libChain;
    state.counters["lib_indep_ns"] = 1e9 * libIndependent;
    state.counters["lib_indep_ratio"] = update / libIndependent;
    bench::RecordFloorRatio(name, 1e9 * update, 1e9 * libChain);
}

// Ticked control-path updates round the lap, or (settled) of the car standing still after it
// for five minutes, every filter decayed: the case that ran in subnormal arithmetic once.
template <typename Update>
void RunControlUpdates(benchmark::State& state, const char* name, bool settled, UpdatePath expected,
                       const UpdatePath* last, volatile int32_t* flag, Update update) {
    bench::PrepareUpdates();
    float matrix[16];
    const Vec3 up{0.0f, 0.0f, 1.0f};
    const Vec3 target{0.0f, 0.0f, 0.0f};
    auto updates = bench::MakeUpdates(flag, update, matrix, target, up);
    updates.WarmUp();
    if (settled) updates.Stop(300);
    bench::TimedUpdates(state, updates, [](int) {});
    if (*last != expected || (!settled && !(std::fabs(Motion.RollAngle) > 0.05f))) {
        state.SkipWithError("the updates did not run the ticked control path");
        return;
    }
    // A car at rest whose roll has not come to exactly 0 is still timed, so that the ratio shows
    // what the decay in subnormals costs.
    if (settled && !(Motion.RollAngle == 0.0f && Motion.Speed == 0.0f))
        state.SetLabel("NOT settled to a roll of exactly 0");
    CompareWithFloors(state, name, updates);
}

template <bool Settled>
void ControlUpdateA(benchmark::State& state) {
    RunControlUpdates(state, Settled ? "ControlUpdateASettled" : "ControlUpdateA", Settled,
                      UpdatePath::Control, &hosta::LastPath, hosta::TickFlag,
                      [](float* m, const Vec3* eye, const Vec3* target, const Vec3* up) {
                          hosta::CameraUpdateDetour(m, eye, target, up);
                      });
}
BENCHMARK(ControlUpdateA<false>)->Name("ControlUpdateA");
BENCHMARK(ControlUpdateA<true>)->Name("ControlUpdateASettled");

template <bool Settled>
void ControlUpdateB(benchmark::State& state) {
    RunControlUpdates(state, Settled ? "ControlUpdateBSettled" : "ControlUpdateB", Settled,
                      UpdatePath::Ticked, &hostb::LastPath, hostb::TickFlag,
                      [](float* m, const Vec3* eye, const Vec3*, const Vec3* up) {
                          hostb::CameraUpdateDetour(m, eye, 0u, up);
                      });
}
BENCHMARK(ControlUpdateB<false>)->Name("ControlUpdateB");
BENCHMARK(ControlUpdateB<true>)->Name("ControlUpdateBSettled");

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
