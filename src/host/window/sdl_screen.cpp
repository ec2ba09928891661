#include "host/window/sdl_screen.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define INTRO_BLEND_AVX2 1
#endif

#include "host/picture/frame_scaler.h"
#include "host/picture/monitor_picture.h"
#include "host/window/sdl_renderer.h"
#include "platform/error.h"

namespace intro::host {

namespace {

// Filter weights add up to a power of two no larger than 2^12, so that a weighted sum of 8-bit
// channels fits in 20 bits.
constexpr int WeightShift = std::countr_zero(static_cast<unsigned>(AxisTap::WeightSum));
static_assert((1 << WeightShift) == AxisTap::WeightSum && WeightShift <= 12);
constexpr int LaneBits = 21;

// An ARGB pixel's red, green and blue in three 21-bit lanes (blue lowest).
constexpr std::uint64_t Spread(std::uint32_t c) {
    return std::uint64_t{c & 0xFFu} | (std::uint64_t{(c >> 8) & 0xFFu} << LaneBits) |
           (std::uint64_t{(c >> 16) & 0xFFu} << (2 * LaneBits));
}
// Half a unit in each lane, so that the shift rounds to nearest.
constexpr std::uint64_t SpreadHalf =
    std::uint64_t{AxisTap::WeightSum / 2} *
    (1u | (std::uint64_t{1} << LaneBits) | (std::uint64_t{1} << (2 * LaneBits)));
// Weighted lanes back to an opaque ARGB pixel.
constexpr std::uint32_t Gather(std::uint64_t sum) {
    const auto lane = [sum](int n) {
        return static_cast<std::uint32_t>((sum >> (n * LaneBits + WeightShift)) & 0xFFu);
    };
    return 0xFF000000u | (lane(2) << 16) | (lane(1) << 8) | lane(0);
}

using LinePointers = std::array<const std::uint32_t*, AxisTap::MaxTaps>;
using LineWeights = std::array<std::uint32_t, AxisTap::MaxTaps>;

#if defined(INTRO_BLEND_AVX2)
// The SSE2 steps below, eight pixels at a time: every instruction works within each 128-bit half,
// so each half is the four-pixel step on its own. Returns how many pixels it blended.
__attribute__((target("avx2"))) std::size_t BlendLinesAvx2(const LinePointers& in, const LineWeights& weights,
                                                           int count, std::uint32_t* out,
                                                           std::size_t length) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i half = _mm256_set1_epi32(AxisTap::WeightSum / 2);
    const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    __m256i pairWeights[AxisTap::MaxTaps / 2] = {zero, zero};
    for (int p = 0; 2 * p < count; ++p) {
        const auto wa = weights[static_cast<std::size_t>(2 * p)];
        const auto wb = 2 * p + 1 < count ? weights[static_cast<std::size_t>(2 * p + 1)] : 0u;
        pairWeights[p] = _mm256_set1_epi32(static_cast<int>(wa | (wb << 16)));
    }
    std::size_t x = 0;
    for (; x + 8 <= length; x += 8) {
        __m256i sum[4] = {half, half, half, half};
        for (int p = 0; 2 * p < count; ++p) {
            const auto i = static_cast<std::size_t>(2 * p);
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in[i] + x));
            const __m256i b = 2 * p + 1 < count
                                  ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in[i + 1] + x))
                                  : zero;
            const __m256i w = pairWeights[p];
            const __m256i low = _mm256_unpacklo_epi8(a, b);
            const __m256i high = _mm256_unpackhi_epi8(a, b);
            sum[0] = _mm256_add_epi32(sum[0], _mm256_madd_epi16(_mm256_unpacklo_epi8(low, zero), w));
            sum[1] = _mm256_add_epi32(sum[1], _mm256_madd_epi16(_mm256_unpackhi_epi8(low, zero), w));
            sum[2] = _mm256_add_epi32(sum[2], _mm256_madd_epi16(_mm256_unpacklo_epi8(high, zero), w));
            sum[3] = _mm256_add_epi32(sum[3], _mm256_madd_epi16(_mm256_unpackhi_epi8(high, zero), w));
        }
        for (auto& v : sum) v = _mm256_srli_epi32(v, WeightShift);
        const __m256i packed =
            _mm256_packus_epi16(_mm256_packs_epi32(sum[0], sum[1]), _mm256_packs_epi32(sum[2], sum[3]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_or_si256(packed, opaque));
    }
    return x;
}

bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2") != 0;
    return has;
}
#endif

// out[x] = the weighted sum of in[0..count-1][x] for `length` pixels, each channel rounded to
// nearest, opaque. The weights add up to at most WeightSum (each lane then stays below 2^20).
void BlendLines(const LinePointers& in, const LineWeights& weights, int count, std::uint32_t* out,
                std::size_t length) {
    std::size_t x = 0;
#if defined(INTRO_BLEND_AVX2)
    if (HasAvx2())
        x = BlendLinesAvx2(in, weights, count, out, length);
#endif
#if defined(__SSE2__)
    // Four pixels a step. The taps go in pairs: the bytes of two lines interleaved and widened to
    // 16-bit words give (a, b) pairs per channel, and one multiply-add per pixel weighs both
    // (products and sums stay below 2^20, well inside the 32-bit results); an odd tap out pairs
    // with a zero weight. The same sums and the same rounding as the lanes below, so the same
    // bytes.
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi32(AxisTap::WeightSum / 2);
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    __m128i pairWeights[AxisTap::MaxTaps / 2] = {zero, zero};
    for (int p = 0; 2 * p < count; ++p) {
        const auto wa = static_cast<std::uint32_t>(weights[static_cast<std::size_t>(2 * p)]);
        const auto wb =
            2 * p + 1 < count ? static_cast<std::uint32_t>(weights[static_cast<std::size_t>(2 * p + 1)]) : 0u;
        pairWeights[p] = _mm_set1_epi32(static_cast<int>(wa | (wb << 16)));
    }
    for (; x + 4 <= length; x += 4) {               // (after the AVX2 steps, at most one)
        __m128i sum[4] = {half, half, half, half};  // a pixel's four channels each
        for (int p = 0; 2 * p < count; ++p) {
            const auto i = static_cast<std::size_t>(2 * p);
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[i] + x));
            const __m128i b =
                2 * p + 1 < count ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[i + 1] + x)) : zero;
            const __m128i w = pairWeights[p];
            const __m128i low = _mm_unpacklo_epi8(a, b);
            const __m128i high = _mm_unpackhi_epi8(a, b);
            sum[0] = _mm_add_epi32(sum[0], _mm_madd_epi16(_mm_unpacklo_epi8(low, zero), w));
            sum[1] = _mm_add_epi32(sum[1], _mm_madd_epi16(_mm_unpackhi_epi8(low, zero), w));
            sum[2] = _mm_add_epi32(sum[2], _mm_madd_epi16(_mm_unpacklo_epi8(high, zero), w));
            sum[3] = _mm_add_epi32(sum[3], _mm_madd_epi16(_mm_unpackhi_epi8(high, zero), w));
        }
        for (auto& v : sum) v = _mm_srli_epi32(v, WeightShift);
        const __m128i packed =
            _mm_packus_epi16(_mm_packs_epi32(sum[0], sum[1]), _mm_packs_epi32(sum[2], sum[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_or_si128(packed, opaque));
    }
#endif
    // Three channels side by side in 21-bit lanes of one 64-bit word, so one multiply weighs all
    // three; each lane holds at most 255 * WeightSum.
    for (; x < length; ++x) {
        std::uint64_t sum = SpreadHalf;
        for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i)
            sum += Spread(in[i][x]) * weights[i];
        out[x] = Gather(sum);
    }
}

}  // namespace

std::uint32_t SdlScreen::Argb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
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
    const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    SDL_ShowCursor(full ? SDL_ENABLE : SDL_DISABLE);
}

// Sizes the texture for the window as it is now; false when there is nothing to draw into.
//
// When the picture's width is a whole multiple of the monitor picture's (the window at its
// --scale size), the texture is the size of the picture on screen: columns are repeated, the
// lines are filtered here, with the same sharp filter the captured videos use, and the renderer
// only copies. Scaling in the renderer costs a software renderer more than the whole intro, and a
// line of the picture mostly equals its neighbour, so most filtered lines are plain copies. Any
// other size is left to the renderer: whole-number enlargement here, smoothing there.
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
    if (exact)
        lineFilter_ = SharpAxis(MonitorHeight, rect_.Height);
    return true;
}

// Raster line r of the refresh into line slot `slot`.
const std::uint32_t* SdlScreen::RasterLine(int raster, std::size_t slot) {
    std::uint32_t* out = lines_.data() + slot * lineLength_;
    walk_.Line(raster, out, textureScaleX_);
    return out;
}

// Whether two refreshes show the same picture: the same mode, pixels and colours on every line.
bool SdlScreen::SamePicture(const vpc::ScanFrame& a, const vpc::ScanFrame& b) {
    return a.Mode == b.Mode && a.Pixels == b.Pixels && a.LinePalette == b.LinePalette &&
           a.Palettes == b.Palettes;
}

void SdlScreen::Show(const vpc::ScanFrame& frame, const vpc::ScanFrame* before) {
    const bool drawnBefore = drawnLast_;
    drawnLast_ = false;
    if (!PrepareTexture())
        return;
    // The refresh whose picture the texture holds, when it is known.
    const vpc::ScanFrame* onScreen = haveFrame_ && drawnBefore ? before : nullptr;
    // A refresh like the one on screen changes nothing (the intro's first seconds are black, and
    // a still page stays still): the window keeps its picture, and Redraw presents it again when
    // the window needs it.
    if (onScreen != nullptr && SamePicture(frame, *onScreen)) {
        drawnLast_ = true;
        return;
    }
    // With the lines filtered here, and the same mode and colours as the picture on screen, only
    // the texture's lines whose taps scan a changed row are drawn again (the text typed on a still
    // page changes a few rows a refresh): the band from the first to the last of them is locked
    // and redrawn, the rest of the texture keeps its picture.
    int firstLine = 0;
    int endLine = textureHeight_;
    if (onScreen != nullptr && textureScaleY_ == 0 && frame.Mode == onScreen->Mode &&
        frame.LinePalette == onScreen->LinePalette && frame.Palettes == onScreen->Palettes) {
        std::array<bool, 200> changedRow{};
        for (std::size_t row = 0; row < changedRow.size(); ++row) {
            changedRow[row] =
                std::memcmp(frame.Pixels.data() + row * 320, onScreen->Pixels.data() + row * 320, 320) != 0;
        }
        firstLine = textureHeight_;
        endLine = 0;
        for (int y = 0; y < textureHeight_; ++y) {
            const AxisTap& tap = lineFilter_.Out[static_cast<std::size_t>(y)];
            for (int t = 0; t < lineFilter_.Taps; ++t) {
                const int row = DisplayedRowOf(tap.First + t);
                if (tap.Weights[static_cast<std::size_t>(t)] != 0 && row >= 0 &&
                    changedRow[static_cast<std::size_t>(row)]) {
                    firstLine = std::min(firstLine, y);
                    endLine = y + 1;
                }
            }
        }
        if (endLine <= firstLine) {  // the changes fall between the lines the filter samples
            drawnLast_ = true;
            return;
        }
    }
    void* pixels = nullptr;
    int pitch = 0;
    const SDL_Rect band{0, firstLine, MonitorWidth * textureScaleX_, endLine - firstLine};
    if (SDL_LockTexture(texture_, &band, &pixels, &pitch) != 0)
        return;
    lineLength_ = static_cast<std::size_t>(MonitorWidth * textureScaleX_);
    lines_.resize(lineLength_ * AxisTap::MaxTaps);
    walk_.Begin(frame);
    const auto rowBytes = lineLength_ * sizeof(std::uint32_t);
    auto* target = static_cast<std::uint8_t*>(pixels);
    // Two raster lines look the same when they scan the same row (or both the border) in the
    // same colours.
    const auto key = [this](int raster) { return walk_.LookOf(raster); };
    if (textureScaleY_ != 0) {
        // Whole-number enlargement only; each raster line is composed once and repeated.
        int composed = -1;
        for (int raster = 0; raster < MonitorHeight; ++raster) {
            if (composed < 0 || key(raster) != key(composed)) {
                RasterLine(raster, 0);
                composed = raster;
            }
            for (int copy = 0; copy < textureScaleY_; ++copy) {
                std::memcpy(target + static_cast<std::ptrdiff_t>(raster * textureScaleY_ + copy) * pitch,
                            lines_.data(), rowBytes);
            }
        }
    } else {
        // Lines filtered to the picture's height. The line store's four slots hold composed raster
        // lines by their look, so that the two scans of a row (and all the border lines) in the
        // same colours are composed once; a line's taps are found or composed before any is read,
        // and a new line takes the slot used longest ago among those this line does not need.
        using Look = std::pair<int, std::size_t>;
        std::array<Look, AxisTap::MaxTaps> held{};
        std::array<int, AxisTap::MaxTaps> lastUse{};
        held.fill({-2, 0});  // no raster line looks like this
        lastUse.fill(-1);
        const auto lines = [&](const std::array<int, AxisTap::MaxTaps>& rasters, int count) {
            std::array<const std::uint32_t*, AxisTap::MaxTaps> in{};
            std::array<bool, AxisTap::MaxTaps> needed{};
            std::array<int, AxisTap::MaxTaps> slotOf{};
            for (int i = 0; i < count; ++i) {
                const auto at = static_cast<std::size_t>(i);
                slotOf[at] = -1;
                for (std::size_t slot = 0; slot < held.size(); ++slot) {
                    if (held[slot] == key(rasters[at])) {
                        slotOf[at] = static_cast<int>(slot);
                        needed[slot] = true;
                    }
                }
            }
            for (int i = 0; i < count; ++i) {
                const auto at = static_cast<std::size_t>(i);
                for (std::size_t slot = 0; slotOf[at] < 0 && slot < held.size(); ++slot) {
                    if (held[slot] == key(rasters[at]))  // composed for an earlier tap of this line
                        slotOf[at] = static_cast<int>(slot);
                }
                if (slotOf[at] < 0) {
                    std::size_t free = 0;
                    int oldest = std::numeric_limits<int>::max();
                    for (std::size_t slot = 0; slot < held.size(); ++slot) {
                        if (!needed[slot] && lastUse[slot] < oldest) {
                            oldest = lastUse[slot];
                            free = slot;
                        }
                    }
                    RasterLine(rasters[at], free);
                    held[free] = key(rasters[at]);
                    needed[free] = true;
                    slotOf[at] = static_cast<int>(free);
                }
                const auto slot = static_cast<std::size_t>(slotOf[at]);
                lastUse[slot] = rasters[at];
                in[at] = lines_.data() + slot * lineLength_;
            }
            return in;
        };
        for (int y = firstLine; y < endLine; ++y) {
            const AxisTap& tap = lineFilter_.Out[static_cast<std::size_t>(y)];
            auto* out =
                reinterpret_cast<std::uint32_t*>(target + static_cast<std::ptrdiff_t>(y - firstLine) * pitch);
            // The taps that count, and whether they all look the same.
            std::array<int, AxisTap::MaxTaps> rasters{};
            std::array<std::uint32_t, AxisTap::MaxTaps> weights{};
            int count = 0;
            bool same = true;
            for (int t = 0; t < lineFilter_.Taps; ++t) {
                const std::uint16_t w = tap.Weights[static_cast<std::size_t>(t)];
                if (w == 0)
                    continue;
                rasters[static_cast<std::size_t>(count)] = tap.First + t;
                weights[static_cast<std::size_t>(count)] = w;
                if (count > 0 && key(tap.First + t) != key(rasters[0]))
                    same = false;
                ++count;
            }
            const std::array<const std::uint32_t*, AxisTap::MaxTaps> in = lines(rasters, same ? 1 : count);
            if (same) {
                std::memcpy(out, in[0], rowBytes);
                continue;
            }
            BlendLines(in, weights, count, out, lineLength_);
        }
    }
    SDL_UnlockTexture(texture_);
    haveFrame_ = true;
    drawnLast_ = true;
    Present();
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
