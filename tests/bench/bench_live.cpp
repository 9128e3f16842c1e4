// What live tuning costs a camera update: one control-path update per host (ticked, on a
// circle, ApplyRoll included), with LiveTuning 0 (nothing is ever published: the detour's check
// finds the sequence unchanged), LiveTuning 1 between saves (the same check), and LiveTuning 1
// with a save taken up on every update (the worst: each update also copies a whole record).
// Beside them, the check and the copy alone.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

#include "control/camera_update.h"
#include "control/motion_state.h"
#include "control/tick_flag.h"
#include "settings/published_settings.h"
#include "settings/settings.h"
#include "startup/host_identification.h"
#include "update_fixture.h"

namespace {

enum Mode { kOff, kOnIdle, kOnEveryUpdate };

void Prepare() {
    bench::PrepareUpdates();
    AdoptPublishedSettings();  // whatever an earlier benchmark published
    Settings = kDefaultSettings;
}

template <typename Update>
void RunLiveUpdates(benchmark::State& state, UpdatePath expected, const UpdatePath* last,
                    volatile int32_t* flag, Update update) {
    const Mode mode = static_cast<Mode>(state.range(0));
    Prepare();
    SettingsRecord saves[2] = {kDefaultSettings, kDefaultSettings};
    saves[0].LiveTuning = saves[1].LiveTuning = 1.0f;
    saves[1].MaxRollDeg = 8.5f;  // two saves that differ a little, taken up in turn
    if (mode != kOff) Settings.LiveTuning = 1.0f;
    float matrix[16];
    const Vec3 up{0.0f, 0.0f, 1.0f};
    const Vec3 target{0.0f, 0.0f, 0.0f};
    auto updates = bench::MakeUpdates(flag, update, matrix, target, up);
    updates.WarmUp();
    bench::TimedUpdates(state, updates, [&](int frame) {
        if (mode == kOnEveryUpdate) PublishSettings(saves[frame & 1]);
    });
    if (*last != expected || !(std::fabs(Motion.RollAngle) > 0.05f) ||
        (mode == kOnEveryUpdate && AdoptedSequence != PublishedSequence)) {
        state.SkipWithError("the updates did not run the ticked control path");
    }
    Settings = kDefaultSettings;
}

void LiveArgs(benchmark::internal::Benchmark* b) {
    b->ArgName("mode")->Arg(kOff)->Arg(kOnIdle)->Arg(kOnEveryUpdate);
}

void LiveUpdateA(benchmark::State& state) {
    RunLiveUpdates(state, UpdatePath::Control, &hosta::LastPath, hosta::TickFlag,
                   [](float* m, const Vec3* eye, const Vec3* target, const Vec3* up) {
                       hosta::CameraUpdateDetour(m, eye, target, up);
                   });
}
BENCHMARK(LiveUpdateA)->Apply(LiveArgs);

void LiveUpdateB(benchmark::State& state) {
    RunLiveUpdates(state, UpdatePath::Ticked, &hostb::LastPath, hostb::TickFlag,
                   [](float* m, const Vec3* eye, const Vec3*, const Vec3* up) {
                       hostb::CameraUpdateDetour(m, eye, 0u, up);
                   });
}
BENCHMARK(LiveUpdateB)->Apply(LiveArgs);

// The detour's check alone, with nothing new published.
void LiveCheck(benchmark::State& state) {
    AdoptPublishedSettings();
    for (auto _ : state) {
        AdoptPublishedSettings();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(LiveCheck);

// One hand-over: the worker's publish and the camera side's copy.
void LivePublishAndTakeUp(benchmark::State& state) {
    SettingsRecord r = kDefaultSettings;
    for (auto _ : state) {
        r.MaxRollDeg += 1.0f;
        PublishSettings(r);
        AdoptPublishedSettings();
        benchmark::ClobberMemory();
    }
    Settings = kDefaultSettings;
}
BENCHMARK(LivePublishAndTakeUp);

}  // namespace
