// The viewer's seek: a fresh run that goes flat out to the target, with the sound card and the
// music as in the window, until the host would begin to show it. Against it, the whole run of
// the same kind flat out (the same work to the end).
#include <benchmark/benchmark.h>

#include <string>

#include "host/run/run.h"
#include "host/run/scene_timeline.h"
#include "host/run/viewer.h"
#include "vpc/clock.h"

#ifndef INTRO_BENCH_MODULE
#error "INTRO_BENCH_MODULE names the soundtrack the benchmark plays"
#endif

namespace intro::host {
namespace {

// Takes a run as the window would (the refreshes and the sound) and ends it where it is shown.
class SeekHost final : public ViewerHost {
  public:
    struct Shown final : RunHost {
        Viewer* viewer = nullptr;
        Needs Wants() const override { return {.Refreshes = true, .Sound = true}; }
        void OnStart() override { viewer->Stop(); }
    };
    RunHost& Segment(Run&, vpc::Time) override { return shown; }
    Shown shown;
};

RunSettings WithSound(bool sound) {
    RunSettings settings;
    settings.Sound = sound;
    settings.ModuleFile = INTRO_BENCH_MODULE;
    return settings;
}

void SeekTo(benchmark::State& state, bool sound, vpc::Time target) {
    for (auto _ : state) {
        Viewer viewer(WithSound(sound), target, {});
        SeekHost host;
        host.shown.viewer = &viewer;
        viewer.Play(host);
        benchmark::DoNotOptimize(viewer.Runs());
    }
    state.counters["target_s"] = vpc::TimeToSeconds(target);
}

// To one second before the end, to the middle, and near the start.
void BM_SeekToTheLastSecond(benchmark::State& state) {
    const bool sound = state.range(0) != 0;
    const SceneTimeline timeline = MeasureSceneTimeline(sound, INTRO_BENCH_MODULE);
    SeekTo(state, sound, timeline.End - vpc::UnitsPerSecond);
}
BENCHMARK(BM_SeekToTheLastSecond)->Arg(1)->Arg(0)->ArgName("sound")->Unit(benchmark::kMillisecond);

void BM_SeekTo(benchmark::State& state) {
    SeekTo(state, true, state.range(0) * vpc::UnitsPerSecond);
}
BENCHMARK(BM_SeekTo)->Arg(10)->Arg(60)->ArgName("seconds")->Unit(benchmark::kMillisecond);

// The baseline: the whole run of the same kind, flat out, the window's outputs taken.
void BM_WholeRunFlatOut(benchmark::State& state) {
    const bool sound = state.range(0) != 0;
    const bool refreshes = state.range(1) != 0;
    for (auto _ : state) {
        struct Takes final : RunHost {
            bool refreshes = true;
            Needs Wants() const override { return {.Refreshes = refreshes, .Sound = true}; }
        } host;
        host.refreshes = refreshes;
        Run run(WithSound(sound));
        run.Play(host);
        benchmark::DoNotOptimize(run.FramesDrawn());
    }
}
BENCHMARK(BM_WholeRunFlatOut)
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({1, 0})
    ->ArgNames({"sound", "refreshes"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace intro::host
