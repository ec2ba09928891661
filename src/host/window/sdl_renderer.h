#pragma once
// How the window's picture reaches the screen through SDL: the renderer it is drawn with and the
// format of the texture it is copied from. The window and the bare loop it is measured against
// (tools/realtime_cpu) both take them from here, so that they present the same way.
#include <cstdint>

struct SDL_Window;
struct SDL_Renderer;

namespace intro::host {

// SDL's software renderer into the window's own frame buffer when there is no graphics device, or
// when the GL renderer found is carried out by the processor; a vsynced one otherwise (the one
// SDL_RENDER_DRIVER names, when it is set). Null, with SDL_GetError, when none can be made.
SDL_Renderer* CreatePictureRenderer(SDL_Window* window);

// Pictures are 0xFFRRGGBB, which reads the same as ARGB and as RGB with a padding byte: the
// window's own format where it is the latter, so that the renderer copies rows rather than
// converting each pixel; ARGB otherwise.
std::uint32_t PictureTextureFormat(SDL_Window* window);

}  // namespace intro::host
