#include "host/window/sdl_screen.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "host/picture/frame_scaler.h"
#include "host/picture/monitor_picture.h"
#include "host/window/sdl_renderer.h"
#include "platform/error.h"

namespace intro::host {

std::uint32_t SdlScreen::PictureLines::Argb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return 0xFF000000u | (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | std::uint32_t{b};
}

ScreenRect LetterboxRect(int width, int height) {
    ScreenRect r;
    if (width <= 0 || height <= 0)
        return r;
    if (std::int64_t{width} * 3 >= std::int64_t{height} * 4) {
        r.Height = height;
        r.Width = static_cast<int>(std::int64_t{height} * 4 / 3);
    } else {
        r.Width = width;
        r.Height = static_cast<int>(std::int64_t{width} * 3 / 4);
    }
    r.X = (width - r.Width) / 2;
    r.Y = (height - r.Height) / 2;
    return r;
}

int SharpPrescale(int source, int target) {
    if (source <= 0 || target <= source)
        return 1;
    return (target + source - 1) / source;
}

SdlScreen::~SdlScreen() {
    if (overlay_ != nullptr)
        SDL_DestroyTexture(overlay_);
    if (texture_ != nullptr)
        SDL_DestroyTexture(texture_);
    if (renderer_ != nullptr)
        SDL_DestroyRenderer(renderer_);
    if (window_ != nullptr)
        SDL_DestroyWindow(window_);
}

void SdlScreen::Open(int scale, bool fullscreen) {
    const int factor = std::clamp(scale, 1, 16);
    Uint32 flags = SDL_WINDOW_RESIZABLE;
    if (fullscreen)
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    window_ = SDL_CreateWindow("Tidewater", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               BaseWidth * factor, BaseHeight * factor, flags);
    if (window_ == nullptr)
        throw Error(SDL_GetError());
    renderer_ = CreatePictureRenderer(window_);
    if (renderer_ == nullptr)
        throw Error(SDL_GetError());
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer_, &info) == 0)
        vsync_ = (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
    SDL_ShowCursor(fullscreen ? SDL_DISABLE : SDL_ENABLE);
    if (fullscreen)
        SetFullscreen(window_, true);  // at 70 Hz where the display can
    // Black until the first refresh arrives.
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderPresent(renderer_);
}

int SdlScreen::RefreshRate() const {
    SDL_DisplayMode mode{};
    if (SDL_GetWindowDisplayMode(window_, &mode) != 0)
        return 0;
    return std::max(0, mode.refresh_rate);
}

void SdlScreen::ToggleFullscreen() {
    const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0;
    SetFullscreen(window_, !full);
    SDL_ShowCursor(full ? SDL_ENABLE : SDL_DISABLE);
}

// Sizes the texture for the window as it is now; false when there is nothing to draw into.
//
// When the picture's width is a whole multiple of the monitor picture's (the window at its
// --scale size), the texture is the size of the picture on screen: columns are repeated, the
// lines are filtered here by the sharp scaler the captured videos use, and the renderer only
// copies. Scaling in the renderer costs a software renderer more than the whole intro, and a line
// of the picture mostly equals its neighbour, so most filtered lines are plain copies. Any other
// size is left to the renderer: whole-number enlargement here (the scaler repeating lines),
// smoothing there.
bool SdlScreen::PrepareTexture() {
    int width = 0;
    int height = 0;
    if (SDL_GetRendererOutputSize(renderer_, &width, &height) != 0)
        return false;
    rect_ = LetterboxRect(width, height);
    if (rect_.Width < 4 || rect_.Height < 4)
        return false;
    const bool exact = rect_.Width % MonitorWidth == 0;
    const int sx = exact ? rect_.Width / MonitorWidth : SharpPrescale(MonitorWidth, rect_.Width);
    const int sy = exact ? 0 : SharpPrescale(MonitorHeight, rect_.Height);
    const int textureHeight = exact ? rect_.Height : MonitorHeight * sy;
    if (texture_ != nullptr && sx == textureScaleX_ && sy == textureScaleY_ &&
        textureHeight == textureHeight_) {
        return true;
    }
    if (texture_ != nullptr)
        SDL_DestroyTexture(texture_);
    haveFrame_ = false;  // a new texture holds no picture yet
    texture_ = SDL_CreateTexture(renderer_, PictureTextureFormat(window_), SDL_TEXTUREACCESS_STREAMING,
                                 MonitorWidth * sx, textureHeight);
    if (texture_ == nullptr)
        return false;
    SDL_SetTextureScaleMode(texture_, SDL_ScaleModeLinear);
    // The picture is opaque: copied, not blended (SDL blends a texture with an alpha channel
    // unless told otherwise, which costs a software renderer a pass over every pixel).
    SDL_SetTextureBlendMode(texture_, SDL_BLENDMODE_NONE);
    textureScaleX_ = sx;
    textureScaleY_ = sy;
    textureHeight_ = textureHeight;
    lines_ = LineScaler(exact ? SharpAxis(MonitorHeight, rect_.Height) : RepeatAxis(MonitorHeight, sy),
                        static_cast<std::size_t>(MonitorWidth * sx), kernel_);
    return true;
}

void SdlScreen::PictureLines::Begin(const vpc::ScanFrame& frame, int repeat) {
    walk_.Begin(frame);
    repeat_ = repeat;
}

// Whether two refreshes show the same picture: the same mode, pixels and colours on every line.
bool SdlScreen::SamePicture(const vpc::ScanFrame& a, const vpc::ScanFrame& b) {
    return a.Mode == b.Mode && a.Pixels == b.Pixels && a.LinePalette == b.LinePalette &&
           a.Palettes == b.Palettes;
}

// The texture's lines a refresh changes. With the same mode and colours as the refresh on
// screen, only the lines whose taps scan a changed row are drawn again (the text typed on a still
// page changes a few rows a refresh): the band from the first to the last of them.
SdlScreen::Plan SdlScreen::PlanLines(const vpc::ScanFrame& frame, const vpc::ScanFrame* onScreen) const {
    if (onScreen == nullptr || frame.Mode != onScreen->Mode || frame.LinePalette != onScreen->LinePalette ||
        frame.Palettes != onScreen->Palettes) {
        return {0, textureHeight_};
    }
    std::array<bool, 200> changedRow{};
    for (std::size_t row = 0; row < changedRow.size(); ++row) {
        changedRow[row] =
            std::memcmp(frame.Pixels.data() + row * 320, onScreen->Pixels.data() + row * 320, 320) != 0;
    }
    const auto [first, end] = lines_.Band([&changedRow](int raster) {
        const int row = DisplayedRowOf(raster);
        return row >= 0 && changedRow[static_cast<std::size_t>(row)];
    });
    return {first, end};
}

// The planned lines of the refresh into the texture; false when it could not be locked.
bool SdlScreen::ComposeLines(const vpc::ScanFrame& frame, const Plan& plan) {
    void* pixels = nullptr;
    int pitch = 0;
    const SDL_Rect band{0, plan.First, MonitorWidth * textureScaleX_, plan.End - plan.First};
    if (SDL_LockTexture(texture_, &band, &pixels, &pitch) != 0)
        return false;
    picture_.Begin(frame, textureScaleX_);
    lines_.Scale(picture_, plan.First, plan.End, static_cast<std::uint8_t*>(pixels), pitch);
    SDL_UnlockTexture(texture_);
    return true;
}

bool SdlScreen::Show(const vpc::ScanFrame& frame, const vpc::ScanFrame* before) {
    const bool drawnBefore = drawnLast_;
    drawnLast_ = false;
    if (!PrepareTexture())
        return false;
    // The refresh whose picture the texture holds, when it is known.
    const vpc::ScanFrame* onScreen = haveFrame_ && drawnBefore ? before : nullptr;
    // A refresh like the one on screen changes nothing (the intro's first seconds are black, and
    // a still page stays still): the window keeps its picture, and Redraw presents it again when
    // the window needs it. Nor do changes that fall between the lines the filter samples.
    if (onScreen != nullptr && SamePicture(frame, *onScreen)) {
        drawnLast_ = true;
        return false;
    }
    const Plan plan = PlanLines(frame, onScreen);
    if (plan.End <= plan.First) {
        drawnLast_ = true;
        return false;
    }
    if (!ComposeLines(frame, plan))
        return false;
    haveFrame_ = true;
    drawnLast_ = true;
    Present();
    return true;
}

void SdlScreen::Redraw() {
    if (!haveFrame_)
        return;
    const int sx = textureScaleX_;
    const int sy = textureScaleY_;
    if (!PrepareTexture())
        return;
    // A new window size that needed a new texture leaves it empty: the picture returns with the
    // next refresh.
    if (sx != textureScaleX_ || sy != textureScaleY_) {
        haveFrame_ = false;
        return;
    }
    Present();
}

void SdlScreen::SetOverlay(const ViewerOverlay* overlay) {
    overlayUp_ = false;
    if (overlay == nullptr || renderer_ == nullptr)
        return;
    if (overlay_ == nullptr) {
        overlay_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                     ViewerOverlay::Width, ViewerOverlay::Height);
        if (overlay_ == nullptr)
            return;
        SDL_SetTextureBlendMode(overlay_, SDL_BLENDMODE_BLEND);
        SDL_SetTextureScaleMode(overlay_, SDL_ScaleModeNearest);  // the font's pixels stay square
    }
    if (SDL_UpdateTexture(overlay_, nullptr, overlay->Argb.data(),
                          ViewerOverlay::Width * static_cast<int>(sizeof(std::uint32_t))) == 0)
        overlayUp_ = true;
}

// The picture, and the overlay over it, into the renderer.
void SdlScreen::Compose(bool withOverlay) {
    // The bars beside a picture that does not fill the window are black; a picture that fills it
    // covers every pixel with an opaque copy, so nothing needs clearing first.
    int width = 0;
    int height = 0;
    if (rect_.X != 0 || rect_.Y != 0 || SDL_GetRendererOutputSize(renderer_, &width, &height) != 0 ||
        width != rect_.Width || height != rect_.Height) {
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
    }
    const SDL_Rect dest{rect_.X, rect_.Y, rect_.Width, rect_.Height};
    SDL_RenderCopy(renderer_, texture_, nullptr, &dest);
    if (withOverlay && overlayUp_)
        SDL_RenderCopy(renderer_, overlay_, nullptr, &dest);
}

std::vector<std::uint8_t> SdlScreen::ReadPicture(bool withOverlay) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(rect_.Width) *
                                  static_cast<std::size_t>(rect_.Height) * 3);
    if (!haveFrame_ || rgb.empty())
        return {};
    Compose(withOverlay);
    const SDL_Rect dest{rect_.X, rect_.Y, rect_.Width, rect_.Height};
    if (SDL_RenderReadPixels(renderer_, &dest, SDL_PIXELFORMAT_RGB24, rgb.data(), rect_.Width * 3) != 0)
        return {};
    return rgb;
}

void SdlScreen::Present() {
    Compose(true);
    SDL_RenderPresent(renderer_);
}

}  // namespace intro::host
