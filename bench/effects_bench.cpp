// The effects' per-frame cost, each beside a baseline that moves the same bytes without the
// effect: 64,000 bytes of one buffer ORed with another into a third.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gfx/image.h"
#include "gfx/palette.h"
#include "gfx/rotozoom.h"
#include "gfx/text_page.h"
#include "gfx/wobble.h"

namespace intro {
namespace {

// A deterministic picture with values 0..15 everywhere, so no fetch is trivially zero.
IndexedImage PatternPicture(std::uint32_t seed) {
    IndexedImage picture{};
    std::uint32_t x = seed;
    for (auto& b : picture) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 28);
    }
    return picture;
}

void FillPage(TextPage& page) {
    const IndexedImage text = PatternPicture(7);
    for (std::size_t i = 0; i < text.size(); ++i) page.Page()[i] = text[i];
}

// The baseline's loop has a place of its own, at the start of a 64-byte block, unrolled. Inlined
// into the benchmark it moved with the code around it, and where its six instructions straddled
// a 64-byte boundary the baseline took twice as long (2.2 against 4.5 us in two builds of the same
// source), which made every ratio to it a matter of the build.
__attribute__((noinline, aligned(64))) void OrBuffers(const std::uint8_t* __restrict a,
                                                      const std::uint8_t* __restrict b,
                                                      std::uint8_t* __restrict out) {
#pragma GCC unroll 4
    for (int i = 0; i < ScreenBytes; ++i) out[i] = static_cast<std::uint8_t>(a[i] | b[i]);
}

void BM_FrameBaseline(benchmark::State& state) {
    const IndexedImage a = PatternPicture(1);
    const IndexedImage b = PatternPicture(2);
    std::vector<std::uint8_t> out(ScreenBytes);
    for (auto _ : state) {
        OrBuffers(a.data(), b.data(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * ScreenBytes);
}
BENCHMARK(BM_FrameBaseline);

void BM_ComposeFullAmplitude(benchmark::State& state) {
    TextPage page;
    FillPage(page);
    LogoPlane plane;
    BuildLogoPlane(plane, PatternPicture(3));
    plane.LogoViewOffset = -100 - 960 * 40;
    WobbleState wobble;
    wobble.WobbleAmplitude = 2048;
    wobble.WobbleBasePhases = {100, 900, 2000, 3100};
    std::vector<std::uint8_t> screen(ScreenBytes);
    for (auto _ : state) {
        DrawLogoPlaneFrame(plane, wobble, page, screen.data());
        benchmark::DoNotOptimize(screen.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * ScreenBytes);
}
BENCHMARK(BM_ComposeFullAmplitude);

// Zoom 65,536 lies before the wrap of the scale products, 8,388,608 after it.
void BM_RotozoomFrame(benchmark::State& state) {
    TextPage page;
    FillPage(page);
    Rotozoomer roto;
    BuildRotoTexture(roto, PatternPicture(4));
    RotoState roto_state;
    roto_state.RotoAngle = 300;
    roto_state.RotoZoom = static_cast<std::int32_t>(state.range(0));
    WobbleState wobble;
    wobble.WobbleAmplitude = 1024;
    std::vector<std::uint8_t> screen(ScreenBytes);
    for (auto _ : state) {
        DrawRotozoomFrame(roto, roto_state, wobble, page, screen.data());
        benchmark::DoNotOptimize(screen.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * ScreenBytes);
}
BENCHMARK(BM_RotozoomFrame)->Arg(65536)->Arg(8388608);

// The frames the intro draws, in turn: frame k has angle k mod 4096 and zoom k(k+1)/2, as the
// scene's counters give them. Range 0 takes the frames before the wrap of the scale products
// (zoom up to 3,303,820), range 1 those after it, up to the scene's last frame.
void BM_RotozoomFrameSweep(benchmark::State& state) {
    TextPage page;
    FillPage(page);
    Rotozoomer roto;
    BuildRotoTexture(roto, PatternPicture(4));
    WobbleState wobble;
    std::vector<std::uint8_t> screen(ScreenBytes);
    const bool afterWrap = state.range(0) != 0;
    const std::uint32_t first = afterWrap ? 2571 : 1;
    const std::uint32_t last = afterWrap ? 6129 : 2570;
    std::uint32_t k = first;
    for (auto _ : state) {
        RotoState roto_state;
        roto_state.RotoAngle = k & 4095u;
        roto_state.RotoZoom = static_cast<std::int32_t>(k * (k + 1) / 2);
        wobble.WobbleAmplitude = static_cast<std::int32_t>((k * 64) % 2112);
        DrawRotozoomFrame(roto, roto_state, wobble, page, screen.data());
        benchmark::DoNotOptimize(screen.data());
        benchmark::ClobberMemory();
        k = k == last ? first : k + 1;
    }
    state.SetLabel(afterWrap ? "after the wrap" : "before the wrap");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * ScreenBytes);
}
BENCHMARK(BM_RotozoomFrameSweep)->Arg(0)->Arg(1)->MinTime(1.0);

// The texture map alone, by each kernel (0 plain, 1 the one the program uses, 2 portable, 3 AVX2,
// 4 AVX-512), at three geometries: zoom 0 reads one texel for every pixel, zoom 65,536 (before
// the wrap) walks the texture in small steps, zoom 8,388,608 (after it) jumps across the texture
// from pixel to pixel. Equal times say that the fetches' order costs nothing and the map is bound
// by the work per pixel.
void BM_RotozoomMapOnly(benchmark::State& state) {
    constexpr RotoMapKernel Kernels[] = {RotoMapKernel::Plain, RotoMapKernel::Vector, RotoMapKernel::Portable,
                                         RotoMapKernel::Avx2, RotoMapKernel::Avx512};
    constexpr const char* Names[] = {"plain", "vector", "portable", "avx2", "avx512"};
    const auto index = static_cast<std::size_t>(state.range(0));
    const RotoMapKernel kernel = Kernels[index];
    if (!RotoMapKernelRuns(kernel)) {
        state.SkipWithError("this kernel does not run on this processor");
        return;
    }
    Rotozoomer roto;
    BuildRotoTexture(roto, PatternPicture(4));
    const RotoGeometry geometry = ComputeRotoGeometry(300, static_cast<std::int32_t>(state.range(1)));
    for (auto _ : state) {
        MapRotoTexture(roto, geometry, kernel);
        benchmark::DoNotOptimize(roto.RotoBuffer.data());
        benchmark::ClobberMemory();
    }
    const RotoMapKernel chosen = ChosenRotoMapKernel();
    state.SetLabel(kernel == RotoMapKernel::Vector
                       ? std::string("vector = ") + Names[static_cast<std::size_t>(chosen)]
                       : std::string(Names[index]));
}
BENCHMARK(BM_RotozoomMapOnly)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 65536, 8388608}});

void BM_PaletteBaseline(benchmark::State& state) {
    const IndexedImage a = PatternPicture(5);
    const IndexedImage b = PatternPicture(6);
    std::vector<std::uint8_t> out(PaletteBytes);
    for (auto _ : state) {
        for (int i = 0; i < PaletteBytes; ++i)
            out[static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(a[static_cast<std::size_t>(i)] | b[static_cast<std::size_t>(i)]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PaletteBaseline);

void BM_MixPalettes(benchmark::State& state) {
    LayeredPalettes palettes;
    Palette text{};
    Palette logo{};
    for (std::size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<std::uint8_t>(i % 64);
        logo[i] = static_cast<std::uint8_t>((i * 7) % 64);
    }
    BuildLayeredPalettes(palettes, text, logo);
    palettes.PaletteWeightA = 100;
    palettes.PaletteWeightB = 156;
    for (auto _ : state) {
        MixPalettes(palettes);
        benchmark::DoNotOptimize(palettes.MixedPalette.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MixPalettes);

}  // namespace
}  // namespace intro
