#pragma once
// The wobble compositor and the logo plane: the text page, shifted line by line by four cosines
// scaled by WobbleAmplitude, ORed with a logo layer and written to the screen.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gfx/image.h"
#include "gfx/text_page.h"

namespace intro {

struct WobbleState {
    std::int32_t WobbleAmplitude = 0;                 // 0..2048, a multiple of 64
    std::array<std::uint32_t, 4> WobbleBasePhases{};  // B1..B4, 12-bit angles
};

// 960x600 canvas with the logo (values times 16) in its centre cell and zeros around it.
struct LogoPlane {
    static constexpr int Width = 960;
    static constexpr int Height = 600;
    static constexpr int Bytes = Width * Height;               // 576,000
    static constexpr int CentreReference = 200 * Width + 320;  // 192,320

    std::vector<std::uint8_t> Plane;        // empty until BuildLogoPlane
    std::int32_t LogoViewOffset = -192210;  // x + 960 * y of the view's top-left corner
};

// Obtains the plane, clears it and copies the logo (each value times 16) into the centre cell.
void BuildLogoPlane(LogoPlane& plane, const IndexedImage& logoPicture);

// Where each screen line takes its 320 text bytes from, as offsets from TextPage::Page(): the
// line's own row moved by the wobble's shifts for that line.
using WobbleLineSources = std::array<std::ptrdiff_t, ScreenHeight>;
WobbleLineSources WobbledLineSources(const WobbleState& wobble);

// Writes all 64,000 bytes of screen: TextPage shifted by the wobble, ORed with the logo layer
// (320x200 bytes, multiples of 16, rows logoStride bytes apart).
void ComposeWobbledFrame(const WobbleState& wobble, const TextPage& page, const std::uint8_t* logoLayer,
                         int logoStride, std::uint8_t* screen);

// ComposeWobbledFrame over the 320x200 view of the plane at LogoViewOffset.
void DrawLogoPlaneFrame(const LogoPlane& plane, const WobbleState& wobble, const TextPage& page,
                        std::uint8_t* screen);

}  // namespace intro
