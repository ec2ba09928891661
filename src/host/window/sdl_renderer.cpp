#include "host/window/sdl_renderer.h"

#include <SDL.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

namespace intro::host {

namespace {

// Whether the renderer is GL carried out by a software rasteriser (Mesa's llvmpipe, softpipe).
bool RasterisesOnTheProcessor(SDL_Renderer* renderer) {
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer, &info) != 0 || info.name == nullptr)
        return false;
    const std::string name = info.name;
    if (name.rfind("opengl", 0) != 0)
        return false;
    using GetString = const unsigned char* (*)(unsigned int);
    const auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    if (getString == nullptr)
        return false;
    constexpr unsigned int GlRenderer = 0x1F01;
    const unsigned char* text = getString(GlRenderer);
    if (text == nullptr)
        return false;
    const std::string rasteriser(reinterpret_cast<const char*>(text));
    for (const char* soft : {"llvmpipe", "softpipe", "Software Rasterizer", "swrast"}) {
        if (rasteriser.find(soft) != std::string::npos)
            return true;
    }
    return false;
}

// Whether this machine has a graphics device GL could run on. Without one, GL would only be Mesa
// rasterising on the processor, and merely loading it to find that out costs tens of megabytes.
bool HasGraphicsDevice() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
        if (entry.path().filename().string().rfind("renderD", 0) == 0)
            return true;
    }
    return std::filesystem::exists("/dev/nvidiactl", error);
}

}  // namespace

SDL_Renderer* CreatePictureRenderer(SDL_Window* window) {
    // The software renderer draws into the window's own frame buffer (shared memory on X11),
    // not into one more texture of a GL renderer.
    SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
    const bool driverChosen = SDL_GetHint(SDL_HINT_RENDER_DRIVER) != nullptr;
    SDL_Renderer* renderer = nullptr;
    if (!driverChosen && !HasGraphicsDevice())
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    if (renderer == nullptr)
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_PRESENTVSYNC);
    if (renderer == nullptr)
        renderer = SDL_CreateRenderer(window, -1, 0);
    if (renderer != nullptr && !driverChosen && RasterisesOnTheProcessor(renderer)) {
        // GL drawn by the processor (as on a virtual display) costs far more than SDL's own
        // software renderer for the same picture.
        SDL_DestroyRenderer(renderer);
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    }
    return renderer;
}

std::uint32_t PictureTextureFormat(SDL_Window* window) {
    return SDL_GetWindowPixelFormat(window) == SDL_PIXELFORMAT_RGB888 ? SDL_PIXELFORMAT_RGB888
                                                                      : SDL_PIXELFORMAT_ARGB8888;
}

std::optional<std::size_t> VgaRateMode(const std::vector<SDL_DisplayMode>& modes,
                                       const SDL_DisplayMode& desktop) {
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < modes.size(); ++i) {
        const SDL_DisplayMode& m = modes[i];
        if (m.w != desktop.w || m.h != desktop.h || m.refresh_rate != 70)
            continue;
        if (!found || (m.format == desktop.format && modes[*found].format != desktop.format))
            found = i;
    }
    return found;
}

void SetFullscreen(SDL_Window* window, bool on) {
    if (!on) {
        SDL_SetWindowFullscreen(window, 0);
        return;
    }
    const int display = SDL_GetWindowDisplayIndex(window);
    SDL_DisplayMode desktop{};
    if (display >= 0 && SDL_GetDesktopDisplayMode(display, &desktop) == 0) {
        std::vector<SDL_DisplayMode> modes(
            static_cast<std::size_t>(std::max(0, SDL_GetNumDisplayModes(display))));
        for (std::size_t i = 0; i < modes.size(); ++i)
            SDL_GetDisplayMode(display, static_cast<int>(i), &modes[i]);
        if (const std::optional<std::size_t> at = VgaRateMode(modes, desktop)) {
            if (SDL_SetWindowDisplayMode(window, &modes[*at]) == 0 &&
                SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN) == 0)
                return;
        }
    }
    SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
}

}  // namespace intro::host
