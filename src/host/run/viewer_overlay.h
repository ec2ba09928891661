#pragma once
// The viewer's pictures over the intro's: the on-screen display after a control and the help
// card. A host draws the overlay over the picture it shows, never into the VGA's memory, so the
// run, its logs, screenshots and captures never see it. Text is drawn in a small bitmap font of
// the viewer's own (5 x 7 pixels in a 6 x 9 cell), capitals, digits and a few signs.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/run/viewer.h"

namespace intro::host {

struct ViewerOverlay {
    // The picture with its border, as the window shows it at scale 1.
    static constexpr int Width = 328;
    static constexpr int Height = 246;
    // 0xAARRGGBB, rows packed; alpha 0 where the picture shows through.
    std::vector<std::uint32_t> Argb = std::vector<std::uint32_t>(static_cast<std::size_t>(Width * Height));
};

// Draws what is up for `status` (the display, the help card) into the overlay, cleared first.
// False when nothing is up, and the overlay is all clear.
bool DrawViewerOverlay(const ViewerStatus& status, ViewerOverlay& overlay);

// The intro's time as m:ss.cc.
std::string FormatIntroTime(vpc::Time t);

// The rows of a glyph (bit 4 is the leftmost column); a blank for characters the font lacks.
// Small letters are drawn as capitals.
const std::uint8_t* GlyphRows(char c);

}  // namespace intro::host
