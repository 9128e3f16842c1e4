#include <benchmark/benchmark.h>

#include <cmath>

#include "math/apply_roll.h"
#include "math/fmath.h"

namespace {

// A pitched, slightly tilted host view, rewritten as every frame does.
void ApplyRollBench(benchmark::State& state) {
    const float host[16] = {0.999f, 0.0f,  0.04f, 0, 0.01f, 0.28f, -0.96f,  0,
                            -0.04f, 0.96f, 0.28f, 0, 3.0f,  -4.0f, -120.0f, 1};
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

// Our exp, sin and cos against the library's double functions rounded likewise, over arguments
// like the controllers' (exp of -k*h, roll angles); per call.
constexpr int kArgs = 256;
struct Args {
    float exp[kArgs], angle[kArgs];
    Args() {
        for (int i = 0; i < kArgs; ++i) {
            exp[i] = -(i * 3.9f) * (1.0f / 60.0f);
            angle[i] = (i - kArgs / 2) * 0.004f;
        }
    }
};
const Args kArgsTable;

template <typename F>
void PerCall(benchmark::State& state, const float* args, F f) {
    for (auto _ : state) {
        float sum = 0.0f;
        for (int i = 0; i < kArgs; ++i) sum += f(args[i]);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kArgs);
}

float LibExp(float x) {
    return static_cast<float>(std::exp(static_cast<double>(x)));
}
float LibSin(float x) {
    return static_cast<float>(std::sin(static_cast<double>(x)));
}
float LibCos(float x) {
    return static_cast<float>(std::cos(static_cast<double>(x)));
}

void ExpOurs(benchmark::State& s) {
    PerCall(s, kArgsTable.exp, [](float x) { return ExpF(x); });
}
void ExpLibrary(benchmark::State& s) {
    PerCall(s, kArgsTable.exp, LibExp);
}
void SinOurs(benchmark::State& s) {
    PerCall(s, kArgsTable.angle, [](float x) { return SinF(x); });
}
void SinLibrary(benchmark::State& s) {
    PerCall(s, kArgsTable.angle, LibSin);
}
void CosOurs(benchmark::State& s) {
    PerCall(s, kArgsTable.angle, [](float x) { return CosF(x); });
}
void CosLibrary(benchmark::State& s) {
    PerCall(s, kArgsTable.angle, LibCos);
}
void SinCosOurs(benchmark::State& s) {
    PerCall(s, kArgsTable.angle, [](float x) {
        float sn, cs;
        SinCosF(x, &sn, &cs);
        return sn + cs;
    });
}
void SinCosLibrary(benchmark::State& s) {
    PerCall(s, kArgsTable.angle, [](float x) { return LibSin(x) + LibCos(x); });
}
BENCHMARK(ExpOurs)->Name("ExpF");
BENCHMARK(ExpLibrary)->Name("ExpLibrary");
BENCHMARK(SinOurs)->Name("SinF");
BENCHMARK(SinLibrary)->Name("SinLibrary");
BENCHMARK(CosOurs)->Name("CosF");
BENCHMARK(CosLibrary)->Name("CosLibrary");
BENCHMARK(SinCosOurs)->Name("SinCosF");
BENCHMARK(SinCosLibrary)->Name("SinCosLibrary");

}  // namespace
