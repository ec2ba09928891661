// The window's drawing of a refresh whose every row changed (SDL's dummy video driver, its
// software renderer, the window at --scale N), against the floor the bare SDL loop stands on:
// copying a prepared picture of the same size into the same kind of texture and presenting it.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/window/sdl_screen.h"
#include "vpc/vga.h"

namespace intro::host {
namespace {

// Two refreshes that differ in every pixel: noise in one palette of a ramp.
std::vector<vpc::ScanFrame> TwoRefreshes() {
    // The seed lives outside the loop, so the second refresh goes on with the noise where the
    // first ended; seeded anew for each, the two would be identical.
    std::vector<vpc::ScanFrame> frames(2);
    std::uint32_t seed = 12345;
    for (vpc::ScanFrame& f : frames) {
        f.Mode = 0x13;
        f.Palettes.resize(1);
        // Each index gets its own colour, within the DAC's 0..63: red and blue repeat every 64
        // indices, but green has moved on by 16. Index 6 gives 6, 1, 57 and index 70 gives 6, 17,
        // 57.
        for (std::size_t v = 0; v < 256; ++v) {
            f.Palettes[0][v * 3] = static_cast<std::uint8_t>(v % 64);
            f.Palettes[0][v * 3 + 1] = static_cast<std::uint8_t>((v / 4) % 64);
            f.Palettes[0][v * 3 + 2] = static_cast<std::uint8_t>(63 - v % 64);
        }
        for (std::uint8_t& p : f.Pixels) {
            seed = seed * 1664525u + 1013904223u;
            // The top byte is taken because the low bits of such a generator repeat after short
            // periods.
            p = static_cast<std::uint8_t>(seed >> 24);
        }
    }
    return frames;
}

// Holds SDL's video subsystem for one benchmark. The driver is set before the init because SDL
// reads it there. Only a successful init is undone, and copying is barred since a copy would quit
// the subsystem a second time.
class DummyVideo {
  public:
    DummyVideo() {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        up_ = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    }
    ~DummyVideo() {
        if (up_)
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    DummyVideo(const DummyVideo&) = delete;
    DummyVideo& operator=(const DummyVideo&) = delete;
    bool Up() const { return up_; }

  private:
    bool up_ = false;
};

void WindowDrawsChangedRefresh(benchmark::State& state) {
    const DummyVideo video;
    if (!video.Up()) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    const std::vector<vpc::ScanFrame> frames = TwoRefreshes();
    {
        SdlScreen screen;
        screen.Open(static_cast<int>(state.range(0)), false);
        std::size_t n = 0;
        // Shown before the timing starts, so the first timed call, with n = 1, already has a
        // predecessor: it draws frames[1] over frames[0].
        screen.Show(frames[0]);
        for (auto _ : state) {
            ++n;
            screen.Show(frames[n % 2], &frames[(n + 1) % 2]);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(WindowDrawsChangedRefresh)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond);

void BareLoopCopiesPicture(benchmark::State& state) {
    const DummyVideo video;
    if (!video.Up()) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    const int width = SdlScreen::BaseWidth * static_cast<int>(state.range(0));
    const int height = SdlScreen::BaseHeight * static_cast<int>(state.range(0));
    SDL_Window* window = SDL_CreateWindow("bench", 0, 0, width, height, 0);
    SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    // Both formats take 32 bits a pixel, so the same prepared pictures fit either. Matching the
    // window's format spares the software renderer a conversion.
    const Uint32 format = SDL_GetWindowPixelFormat(window) == SDL_PIXELFORMAT_RGB888
                              ? SDL_PIXELFORMAT_RGB888
                              : SDL_PIXELFORMAT_ARGB8888;
    SDL_Texture* texture = SDL_CreateTexture(renderer, format, SDL_TEXTUREACCESS_STREAMING, width, height);
    // SDL gives a texture with an alpha channel blending by default, which would add work per
    // pixel to the plain copy.
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
    const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<std::uint32_t> pictures[2] = {std::vector<std::uint32_t>(pixels, 0xFF102030u),
                                              std::vector<std::uint32_t>(pixels, 0xFF302010u)};
    std::size_t n = 0;
    for (auto _ : state) {
        void* target = nullptr;
        int pitch = 0;
        if (SDL_LockTexture(texture, nullptr, &target, &pitch) == 0) {
            const std::uint32_t* source = pictures[++n % 2].data();
            // Copied row by row, because the pitch is in bytes and may exceed the width times
            // four.
            for (int y = 0; y < height; ++y) {
                std::memcpy(static_cast<std::uint8_t*>(target) + static_cast<std::ptrdiff_t>(y) * pitch,
                            source + static_cast<std::ptrdiff_t>(y) * width,
                            static_cast<std::size_t>(width) * sizeof(std::uint32_t));
            }
            SDL_UnlockTexture(texture);
        }
        SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        SDL_RenderPresent(renderer);
    }
    // The texture goes before its renderer, which would free it too, and the window before the
    // video subsystem, which quits when the function returns.
    SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BareLoopCopiesPicture)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace intro::host
