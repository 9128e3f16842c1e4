#include <benchmark/benchmark.h>

#include <cmath>

#include "math/apply_roll.h"

namespace {

// A pitched, slightly tilted host view, rewritten as every frame does.
void ApplyRollBench(benchmark::State& state) {
    const float host[16] = {0.999f, 0.0f, 0.04f, 0, 0.01f, 0.28f, -0.96f, 0, -0.04f, 0.96f, 0.28f, 0,
                            3.0f,   -4.0f, -120.0f, 1};
    float m[16];
    float angle = 0.05f;
    for (auto _ : state) {
        for (int i = 0; i < 16; ++i) m[i] = host[i];
        benchmark::DoNotOptimize(m);
        ApplyRoll(m, angle, 0.8f);
        benchmark::DoNotOptimize(m);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(ApplyRollBench)->Name("ApplyRoll");

}  // namespace
