// The capture's own share of the work per frame, on one core: a refresh turned into a 4:2:0 video
// frame at the default 1280x960 and at 1920x1440, and into the RGB picture of the PNG frames.
// At 70.086 frames a second, 20 times real time on n worker cores needs about n / 1400 s a frame.
// The CRT monitor's frame at 2880x2160 (the size its captures are made at) beside the sharp one:
// real time on n worker cores needs about n / 70 s a frame, less what the encoder takes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "host/picture/capture_frame.h"
#include "host/picture/crt_model.h"
#include "host/picture/frame_scaler.h"
#include "host/picture/monitor_picture.h"

namespace intro::host {
namespace {

// A refresh with busy pixels and two DAC states (a band in entry 0, as the idle indicator makes).
vpc::ScanFrame BusyRefresh() {
    vpc::ScanFrame frame;
    frame.Mode = 0x13;
    std::uint32_t x = 12345;
    for (auto& p : frame.Pixels) {
        x = x * 1664525u + 1013904223u;
        p = static_cast<std::uint8_t>(x >> 24);
    }
    frame.Palettes.resize(2);
    for (std::size_t i = 0; i < 768; ++i) {
        frame.Palettes[0][i] = static_cast<std::uint8_t>(i % 64);
        frame.Palettes[1][i] = static_cast<std::uint8_t>((i * 7) % 64);
    }
    for (int line = 150; line < 260; ++line) frame.LinePalette[static_cast<std::size_t>(line)] = 1;
    return frame;
}

void BM_CaptureYuvFrame(benchmark::State& state) {
    const vpc::ScanFrame frame = BusyRefresh();
    const CaptureConverter converter(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    CaptureConverter::Scratch scratch;
    std::vector<std::uint8_t> out(converter.FrameBytes());
    for (auto _ : state) {
        converter.ToYuv420(frame, out.data(), scratch);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(out.size()));
}
BENCHMARK(BM_CaptureYuvFrame)->Args({1280, 960})->Args({1920, 1440})->Args({640, 480});

void BM_CaptureRgbFrame(benchmark::State& state) {
    const vpc::ScanFrame frame = BusyRefresh();
    const CaptureConverter converter(1280, 960);
    CaptureConverter::Scratch scratch;
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        converter.ToRgb(frame, out, scratch);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CaptureRgbFrame);

// A refresh to a 4:2:0 frame at 2880x2160 in a look: 0 sharp, 1 the CRT monitor.
void BM_CaptureLookFrame(benchmark::State& state) {
    const vpc::ScanFrame frame = BusyRefresh();
    PictureLook look;
    look.Monitor = state.range(0) == 1 ? MonitorKind::Crt : MonitorKind::Sharp;
    const CaptureConverter converter(2880, 2160, look);
    CaptureConverter::Scratch scratch;
    std::vector<std::uint8_t> out(converter.FrameBytes());
    for (auto _ : state) {
        converter.ToYuv420(frame, out.data(), scratch);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(MonitorName(look.Monitor));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CaptureLookFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The CRT model alone at 2880x2160, a composed monitor picture to RGB, by each kernel that runs
// here (0 plain, 1 spread, 2 avx2).
void BM_CrtFrame(benchmark::State& state) {
    const auto kernel = static_cast<CrtKernel>(state.range(0));
    if (!CrtKernelRuns(kernel)) {
        state.SkipWithError("this kernel does not run here");
        return;
    }
    std::vector<std::uint8_t> picture;
    ComposeMonitorPicture(BusyRefresh(), picture);
    const CrtModel model(2880, 2160, {0, 0, 2880, 2160});
    CrtModel::Scratch scratch;
    std::vector<std::uint8_t> out(std::size_t{2880} * 2160 * 3);
    for (auto _ : state) {
        model.Render(picture.data(), out.data(), scratch, kernel);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(kernel == CrtKernel::Plain ? "plain" : kernel == CrtKernel::Spread ? "spread" : "avx2");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CrtFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace intro::host
