// Whole runs of the silent intro on the virtual PC, headless.
#include <benchmark/benchmark.h>

#include <memory>

#include "driver/intro.h"
#include "platform/hardware.h"
#include "timing/frame_tick.h"
#include "timing/frame_timer.h"
#include "vpc/machine.h"

namespace intro {
namespace {

// The whole intro, every frame drawn, every tick run: order 1 to order 32, row 60.
void BM_WholeSilentRun(benchmark::State& state) {
    for (auto _ : state) {
        vpc::Machine machine;
        platform::Hardware hw(machine);
        Intro run(hw, EmbeddedTextAssets());
        run.Run();
        benchmark::DoNotOptimize(run.FramesDrawn());
    }
    state.counters["virtual_s"] = 120.3;
}
BENCHMARK(BM_WholeSilentRun)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The machine and the clockwork alone: the frame timer locked to the retrace and the frame tick
// with its scenes over the same 8,433 ticks, with the foreground idling between retraces.
void BM_MachineAndClockworkOnly(benchmark::State& state) {
    for (auto _ : state) {
        vpc::Machine machine;
        platform::Hardware hw(machine);
        auto s = std::make_unique<IntroState>();
        s->NoSoundFlag = 1;
        FrameTimer timer(hw, [&] { FrameTick(*s); });
        hw.EnableInterrupts();
        timer.InstallFrameTimer();
        timer.CalibrateFrameTimer();
        while (!(s->Music.Order >= 32 && s->Music.Row >= 60)) hw.WaitForRetraceEnd();
        timer.RemoveFrameTimer();
        benchmark::DoNotOptimize(timer.State().TicksRun);
    }
}
BENCHMARK(BM_MachineAndClockworkOnly)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
}  // namespace intro
