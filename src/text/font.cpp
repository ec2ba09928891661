/*
 * Copies one glyph from its strip in the font picture onto the text page, skipping zero bytes, and
 * returns the width by which the caller moves its cursor.
 */
#include "text/font.h"

namespace intro {

std::int32_t DrawGlyph(TextPage& page, const IndexedImage& fontPicture, const GlyphWidthArray& widths,
                       std::uint8_t textCode, std::int32_t cursor) {
    // Must precede the lookup, as the width table ends at code 137.
    if (!HasGlyph(textCode))
        return 0;
    const std::int32_t width = widths[textCode];
    const std::int32_t column = GlyphColumn(widths, textCode - FirstGlyphCode);
    // The cell's last byte lies 21 rows and width - 1 columns past the cursor.
    const std::int64_t cellEnd = std::int64_t{cursor} + (GlyphStripRows - 1) * ScreenWidth + width;
    // cellEnd is one past the last byte, so equality still fits; 64 bits keep a huge cursor from
    // overflowing.
    if (cursor < 0 || cellEnd > ScreenBytes)
        return width;

    std::uint8_t* target = page.Page() + cursor;
    for (int r = 0; r < GlyphStripRows; ++r) {
        const std::uint8_t* source = fontPicture.data() + r * ScreenWidth + column;
        std::uint8_t* row = target + r * ScreenWidth;
        for (int k = 0; k < width; ++k) {
            if (source[k] != 0)
                row[k] = source[k];
        }
    }
    return width;
}

}  // namespace intro
