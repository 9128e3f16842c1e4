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
// like the controllers' (exp of -k*h, roll angles); per call. Independent: every call on its own
// argument (throughput). Chain: each call's argument waits for the previous result (latency;
// the multiply and add that carry the dependency are in both).
// ExpArgs: rates up to 1000 over a 1/60 s step; StepArgs: the shipped settings' rates (up to
// 10 or so) over steps from 1/240 to 1/30 s, where exp needs no reduction.
constexpr int kArgs = 256;
float ExpArgs[kArgs], StepArgs[kArgs], AngleArgs[kArgs];
const bool kArgsReady = [] {
    for (int i = 0; i < kArgs; ++i) {
        ExpArgs[i] = -(i * 3.9f) * (1.0f / 60.0f);
        const float h = 1.0f / 240.0f + (1.0f / 30.0f - 1.0f / 240.0f) * (i % 16) / 15.0f;
        StepArgs[i] = -(1.0f + 0.6f * (i / 16)) * h;
        AngleArgs[i] = (i - kArgs / 2) * 0.004f;
    }
    return true;
}();

template <float (*F)(float), const float* Args>
void Independent(benchmark::State& state) {
    float out[kArgs];
    for (auto _ : state) {
        for (int i = 0; i < kArgs; ++i) out[i] = F(Args[i]);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kArgs);
}

template <float (*F)(float), const float* Args>
void Chain(benchmark::State& state) {
    float y = 0.0f;
    for (auto _ : state) {
        for (int i = 0; i < kArgs; ++i) y = F(Args[i] + y * 0.0f);
        benchmark::DoNotOptimize(y);
    }
    state.SetItemsProcessed(state.iterations() * kArgs);
}

float OursExp(float x) {
    return ExpF(x);
}
float OursSin(float x) {
    return SinF(x);
}
float OursCos(float x) {
    return CosF(x);
}
float OursSinCos(float x) {
    float sn, cs;
    SinCosF(x, &sn, &cs);
    return sn + cs;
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
float LibSinCos(float x) {
    return LibSin(x) + LibCos(x);
}

#define KRV_MATH_BENCH(name, f, args)            \
    BENCHMARK(Independent<f, args>)->Name(name); \
    BENCHMARK(Chain<f, args>)->Name(name "Chain")
KRV_MATH_BENCH("ExpF", OursExp, ExpArgs);
KRV_MATH_BENCH("ExpLibrary", LibExp, ExpArgs);
KRV_MATH_BENCH("ExpFStep", OursExp, StepArgs);
KRV_MATH_BENCH("ExpLibraryStep", LibExp, StepArgs);
KRV_MATH_BENCH("SinF", OursSin, AngleArgs);
KRV_MATH_BENCH("SinLibrary", LibSin, AngleArgs);
KRV_MATH_BENCH("CosF", OursCos, AngleArgs);
KRV_MATH_BENCH("CosLibrary", LibCos, AngleArgs);
KRV_MATH_BENCH("SinCosF", OursSinCos, AngleArgs);
KRV_MATH_BENCH("SinCosLibrary", LibSinCos, AngleArgs);

}  // namespace
