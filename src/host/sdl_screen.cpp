/*
 * Shows VGA frames in an SDL window, keeping 4:3 whatever the window's shape. Show expands a frame
 * line by line into a streaming texture enlarged by whole factors, and Present scales that into
 * the letterbox rectangle. PrepareTexture sets the rectangle, the texture and its factors from the
 * present window size, so it must succeed before they are used. The texture keeps the last frame,
 * which lets Redraw repaint without a new one. Open has to succeed first.
 */
#include "host/sdl_screen.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "host/monitor_picture.h"
#include "host/png_writer.h"

namespace intro::host {

// The shapes are compared by cross-multiplying in 64 bits, which cannot overflow. 1920 x 1080 is
// wider than 4:3 (5760 against 4320): it gets the full height, a width of 1440 and X = 240. 1000 x
// 1000 gets 1000 x 750 with Y = 125.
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

// Rounds target / source up: 320 to 1000 gives 1319 / 320 = 4. The enlarged texture is then at
// least as large as the target, so the linear filter only shrinks it and softens little more than
// the pixel edges.
int SharpPrescale(int source, int target) {
    if (source <= 0 || target <= source)
        return 1;
    return (target + source - 1) / source;
}

// The reverse order of creation: a texture belongs to its renderer and the renderer to its window.
// The null checks cover an Open that failed halfway.
SdlScreen::~SdlScreen() {
    if (texture_ != nullptr)
        SDL_DestroyTexture(texture_);
    if (renderer_ != nullptr)
        SDL_DestroyRenderer(renderer_);
    if (window_ != nullptr)
        SDL_DestroyWindow(window_);
}

bool SdlScreen::Open(int scale, bool fullscreen, std::string& error) {
    const int factor = std::clamp(scale, 1, 16);
    Uint32 flags = SDL_WINDOW_RESIZABLE;
    if (fullscreen)
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    window_ = SDL_CreateWindow("intro", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, BaseWidth * factor,
                               BaseHeight * factor, flags);
    if (window_ == nullptr) {
        error = SDL_GetError();
        return false;
    }
    // A renderer tied to the display's refresh is tried first, then any; what it really does is
    // read back below into vsync_.
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_PRESENTVSYNC);
    if (renderer_ == nullptr)
        renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (renderer_ == nullptr) {
        error = SDL_GetError();
        return false;
    }
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer_, &info) == 0)
        vsync_ = (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
    SDL_ShowCursor(fullscreen ? SDL_DISABLE : SDL_ENABLE);
    // Black until the first refresh arrives.
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderPresent(renderer_);
    return true;
}

// 0 means unknown, whether the query fails or SDL reports no rate.
int SdlScreen::RefreshRate() const {
    SDL_DisplayMode mode{};
    if (SDL_GetWindowDisplayMode(window_, &mode) != 0)
        return 0;
    return std::max(0, mode.refresh_rate);
}

std::uint32_t SdlScreen::WindowId() const {
    return SDL_GetWindowID(window_);
}

void SdlScreen::ToggleFullscreen() {
    const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    SDL_ShowCursor(full ? SDL_ENABLE : SDL_DISABLE);
}

// Sizes the texture for the window as it is now; false when there is nothing to draw into.
bool SdlScreen::PrepareTexture() {
    int width = 0;
    int height = 0;
    if (SDL_GetRendererOutputSize(renderer_, &width, &height) != 0)
        return false;
    rect_ = LetterboxRect(width, height);
    if (rect_.Width == 0)
        return false;
    const int sx = SharpPrescale(MonitorWidth, rect_.Width);
    const int sy = SharpPrescale(MonitorHeight, rect_.Height);
    // A resize that leaves both factors alike keeps the texture and its picture; only rect_
    // changes.
    if (texture_ != nullptr && sx == textureScaleX_ && sy == textureScaleY_)
        return true;
    if (texture_ != nullptr)
        SDL_DestroyTexture(texture_);
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                 MonitorWidth * sx, MonitorHeight * sy);
    if (texture_ == nullptr)
        return false;
    SDL_SetTextureScaleMode(texture_, SDL_ScaleModeLinear);
    textureScaleX_ = sx;
    textureScaleY_ = sy;
    return true;
}

// One raster line into line_: the border in entry 0, then the displayed row (none for a border
// line), each pixel repeated sx times.
void SdlScreen::ComposeLine(const std::uint8_t* row, const std::array<std::uint32_t, 256>& colours, int sx) {
    // fill_n returns the end of what it wrote, so the three parts join up. line_ must already hold
    // MonitorWidth * sx entries, which Show sees to.
    std::uint32_t* out = line_.data();
    const std::uint32_t border = colours[0];
    out = std::fill_n(out, MonitorBorderPixels * sx, border);
    if (row == nullptr) {
        out = std::fill_n(out, 320 * sx, border);
    } else if (sx == 1) {
        for (int x = 0; x < 320; ++x) out[x] = colours[row[x]];
        out += 320;
    } else {
        for (int x = 0; x < 320; ++x) out = std::fill_n(out, sx, colours[row[x]]);
    }
    std::fill_n(out, MonitorBorderPixels * sx, border);
}

void SdlScreen::Show(const vpc::ScanFrame& frame) {
    if (!PrepareTexture())
        return;
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(texture_, nullptr, &pixels, &pitch) != 0)
        return;
    const int sx = textureScaleX_;
    const int sy = textureScaleY_;
    const auto rowPixels = static_cast<std::size_t>(MonitorWidth * sx);
    line_.resize(rowPixels);
    std::array<std::uint32_t, 256> colours{};
    // One past the last palette, so the first line of a graphics frame finds no match and loads
    // its colours.
    std::size_t coloursOf = frame.Palettes.size();  // which palette `colours` holds
    const bool graphics = frame.Mode == 0x13;       // text memory is not modelled: text mode is black
    if (!graphics)
        std::fill(line_.begin(), line_.end(), 0xFF000000u);
    int lineRow = -2;  // the displayed row line_ holds, -1 for a border line
    for (int raster = 0; raster < MonitorHeight; ++raster) {
        if (graphics) {
            const std::size_t which = frame.LinePalette[static_cast<std::size_t>(raster)];
            // Rasters 7 and 8 show row 0, 405 and 406 row 199; the lines before and after are
            // border.
            const int row = raster >= vpc::BorderLines && raster < vpc::BorderLines + 400
                                ? (raster - vpc::BorderLines) / 2
                                : -1;
            // Each row is scanned twice; the second scan only needs work when the colours changed.
            if (which != coloursOf || row != lineRow) {
                if (which != coloursOf) {
                    const vpc::Dac& dac = frame.Palettes[which];
                    for (std::size_t v = 0; v < colours.size(); ++v) {
                        colours[v] = 0xFF000000u | (std::uint32_t{WidenDacValue(dac[v * 3])} << 16) |
                                     (std::uint32_t{WidenDacValue(dac[v * 3 + 1])} << 8) |
                                     std::uint32_t{WidenDacValue(dac[v * 3 + 2])};
                    }
                    coloursOf = which;
                }
                ComposeLine(row >= 0 ? frame.Pixels.data() + static_cast<std::ptrdiff_t>(row) * 320 : nullptr,
                            colours, sx);
                lineRow = row;
            }
        }
        // The pitch may be wider than a row, so targets are addressed by it: with sy = 3, raster
        // 10 fills texture rows 30 to 32. Text mode writes its rows too, because a locked texture
        // need not hold its old pixels.
        for (int copy = 0; copy < sy; ++copy) {
            auto* target =
                static_cast<std::uint8_t*>(pixels) + static_cast<std::ptrdiff_t>(raster * sy + copy) * pitch;
            std::memcpy(target, line_.data(), rowPixels * sizeof(std::uint32_t));
        }
    }
    SDL_UnlockTexture(texture_);
    haveFrame_ = true;
    Present();
}

void SdlScreen::Redraw() {
    if (!haveFrame_)
        return;
    // Taken before PrepareTexture, which overwrites them, to tell below whether the factors
    // changed.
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

// Clears the whole window first, since the back buffer is undefined after a present and the bars
// beside the picture could show leftovers. With vsync the last call may wait for the display.
void SdlScreen::Present() {
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    const SDL_Rect dest{rect_.X, rect_.Y, rect_.Width, rect_.Height};
    SDL_RenderCopy(renderer_, texture_, nullptr, &dest);
    SDL_RenderPresent(renderer_);
}

}  // namespace intro::host
