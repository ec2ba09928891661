// The floor for the window's cost: a bare SDL program that shows a picture of the window's size
// 70 times a second the way the window does (a streaming texture of the picture's size in the
// window's format, filled through SDL_LockTexture, copied opaque over the whole window by the
// renderer, presented), reading events between frames and sleeping until the next one. It draws
// nothing itself: it copies one of two prepared pictures, so that every frame changes.
//
// Usage: bare_sdl_loop [--scale N] [--seconds S]   (the renderer is chosen as the window chooses it)
#include <SDL.h>

#include <time.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/window/sdl_renderer.h"

namespace {

constexpr int BaseWidth = 328;   // the picture with its border, as at --scale 1
constexpr int BaseHeight = 246;  // 4:3
constexpr std::int64_t FrameNs = 1'000'000'000LL * 449 * 900 / 28'322'000;  // 70.086 Hz

std::int64_t NowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

void SleepUntil(std::int64_t ns) {
    timespec t{};
    t.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    t.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) != 0) {
    }
}

int Fail(const char* what) {
    std::fprintf(stderr, "bare_sdl_loop: %s: %s\n", what, SDL_GetError());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    int scale = 1;
    double seconds = 30;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--scale") {
            scale = std::clamp(std::atoi(argv[i + 1]), 1, 16);
        } else if (option == "--seconds") {
            seconds = std::atof(argv[i + 1]);
        } else {
            std::fprintf(stderr, "usage: bare_sdl_loop [--scale N] [--seconds S]\n");
            return 2;
        }
    }
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
        return Fail("SDL_Init");
    const int width = BaseWidth * scale;
    const int height = BaseHeight * scale;
    SDL_Window* window = SDL_CreateWindow("bare SDL loop", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                          width, height, SDL_WINDOW_RESIZABLE);
    if (window == nullptr)
        return Fail("SDL_CreateWindow");
    // The renderer and the texture's format are the window's own (host/window/sdl_renderer.h);
    // the texture is opaque and copied over the whole window without a clear, as the window's.
    SDL_Renderer* renderer = intro::host::CreatePictureRenderer(window);
    if (renderer == nullptr)
        return Fail("SDL_CreateRenderer");
    SDL_Texture* texture = SDL_CreateTexture(renderer, intro::host::PictureTextureFormat(window),
                                             SDL_TEXTUREACCESS_STREAMING, width, height);
    if (texture == nullptr)
        return Fail("SDL_CreateTexture");
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);

    const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<std::uint32_t> pictures[2] = {std::vector<std::uint32_t>(pixels),
                                              std::vector<std::uint32_t>(pixels)};
    for (std::size_t i = 0; i < pixels; ++i) {
        pictures[0][i] = 0xFF000000u | static_cast<std::uint32_t>(i * 2654435761u >> 8);
        pictures[1][i] = 0xFF000000u | static_cast<std::uint32_t>(i * 40503u);
    }

    const std::int64_t start = NowNs();
    const auto frames = static_cast<std::int64_t>(seconds * 1e9 / static_cast<double>(FrameNs));
    bool quit = false;
    for (std::int64_t n = 0; n < frames && !quit; ++n) {
        SDL_Event event;
        while (SDL_PollEvent(&event) != 0) {
            if (event.type == SDL_QUIT)
                quit = true;
        }
        void* target = nullptr;
        int pitch = 0;
        if (SDL_LockTexture(texture, nullptr, &target, &pitch) == 0) {
            const std::uint32_t* source = pictures[n % 2].data();
            for (int y = 0; y < height; ++y) {
                std::memcpy(static_cast<std::uint8_t*>(target) + static_cast<std::ptrdiff_t>(y) * pitch,
                            source + static_cast<std::ptrdiff_t>(y) * width,
                            static_cast<std::size_t>(width) * sizeof(std::uint32_t));
            }
            SDL_UnlockTexture(texture);
        }
        SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        SDL_RenderPresent(renderer);
        SleepUntil(start + (n + 1) * FrameNs);
    }
    SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
