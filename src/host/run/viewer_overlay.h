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

// A caption line up on the screen: its text and where its line stands on the 320x200 page (the top
// row of its glyph cells, the column of the middle of its glyphs). Drawn over its line, in the
// overlay's font, on a shaded strip.
struct OverlayCaption {
    std::string Text;
    std::int32_t Row = 0;
    std::int32_t Centre = 0;
    friend bool operator==(const OverlayCaption&, const OverlayCaption&) = default;
};

// The photosensitivity measure (tools/flash_measure) finds more than three flashes in one second
// twice in the run, both in the rotozoomer: as its plane folds back at about 1:10, and as it
// shears into streaks at the end, about 1:58. The window warns of it in its first seconds, and so
// does the page before it starts.
inline constexpr bool PhotosensitivityWarningDue = true;
inline constexpr const char* PhotosensitivityWarning[] = {
    "PHOTOSENSITIVITY WARNING",
    "THE PICTURE FLICKERS TWICE, AT ABOUT",
    "1:10 AND AT 1:58: MORE THAN THREE",
    "FLASHES IN ONE SECOND",
};

// Draws what is up into the overlay, cleared first: the captions, the warning, and over them what
// is up for `status` (the display, the help card). False when nothing is up, and the overlay is
// all clear.
bool DrawViewerOverlay(const ViewerStatus& status, ViewerOverlay& overlay,
                       const std::vector<OverlayCaption>& captions = {}, bool warning = false);

// The intro's time as m:ss.cc.
std::string FormatIntroTime(vpc::Time t);

// The rows of a glyph (bit 4 is the leftmost column); a blank for characters the font lacks.
// Small letters are drawn as capitals.
const std::uint8_t* GlyphRows(char c);

}  // namespace intro::host
