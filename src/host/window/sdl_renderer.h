#pragma once
// How the window's picture reaches the screen through SDL: the renderer it is drawn with and the
// format of the texture it is copied from. The window and the bare loop it is measured against
// (tools/realtime_cpu) both take them from here, so that they present the same way.
#include <SDL.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace intro::host {

// SDL's software renderer into the window's own frame buffer when there is no graphics device, or
// when the GL renderer found is carried out by the processor; a vsynced one otherwise (the one
// SDL_RENDER_DRIVER names, when it is set). Null, with SDL_GetError, when none can be made.
SDL_Renderer* CreatePictureRenderer(SDL_Window* window);

// Pictures are 0xFFRRGGBB, which reads the same as ARGB and as RGB with a padding byte: the
// window's own format where it is the latter, so that the renderer copies rows rather than
// converting each pixel; ARGB otherwise.
std::uint32_t PictureTextureFormat(SDL_Window* window);

// Of a display's modes, the one at the VGA's rate (70 Hz) and the desktop's size, with its depth
// where there is a choice: the index into modes, or none.
std::optional<std::size_t> VgaRateMode(const std::vector<SDL_DisplayMode>& modes,
                                       const SDL_DisplayMode& desktop);

// Full screen on or off. On: in the display's 70 Hz mode at the desktop's size where it has one
// (each of the VGA's refreshes is then shown once), else at the desktop's own mode.
void SetFullscreen(SDL_Window* window, bool on);

}  // namespace intro::host
