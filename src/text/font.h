#pragma once
// The glyph font: 41 proportional glyphs side by side in the top 22 rows of the font picture,
// selected by text code and sized by the glyph width table.
#include <array>
#include <cstdint>

#include "gfx/image.h"
#include "gfx/text_page.h"

namespace intro {

inline constexpr int FirstGlyphCode = 97;  // 'a', glyph 0
inline constexpr int GlyphCount = 41;
inline constexpr int LastGlyphCode = FirstGlyphCode + GlyphCount - 1;  // 137, the question mark

// Glyph widths by text code, up to the last code with a glyph (138 entries).
using GlyphWidthArray = std::array<std::uint8_t, LastGlyphCode + 1>;
inline constexpr int GlyphStripRows = 22;  // rows 0..21 of the font picture

// Text code of a script byte: '0'..'9', ':', ';', '<' and '=' (48..61) are raised by 75 onto the
// digit and punctuation glyphs (123..136); every other byte is its own code. So ':' shows as a
// full stop, ';' as a colon, '<' as '!', '=' as '"'; only byte 137 reaches the question mark
// (Font.MapTextCode).
constexpr std::uint8_t MapTextCode(std::uint8_t byte) {
    return byte >= 48 && byte <= 61 ? static_cast<std::uint8_t>(byte + 75) : byte;
}

constexpr bool HasGlyph(std::uint8_t textCode) {
    return textCode >= FirstGlyphCode && textCode <= LastGlyphCode;
}

// Width of a text code; codes past the end of the table (138..255) have no glyph and measure 0.
constexpr std::int32_t GlyphWidth(const GlyphWidthArray& widths, std::uint8_t textCode) {
    return textCode < widths.size() ? widths[textCode] : 0;
}

// First strip column of glyph g (0..40): the widths of glyphs 0..g-1 added up.
constexpr std::int32_t GlyphColumn(const GlyphWidthArray& widths, int glyph) {
    std::int32_t column = 0;
    for (int g = 0; g < glyph; ++g) column += widths[static_cast<std::size_t>(FirstGlyphCode + g)];
    return column;
}

// Draws the cell of textCode into the page proper with its top-left corner at byte offset cursor
// (row * 320 + column) and gives back the glyph's width. Ink replaces what is there, zeros leave
// the page untouched; a cell that runs past column 319 goes on at the left of the next row, as
// the cursor is a plain offset (Font.CellPastTheRightEdgeContinuesOneRowLower). A code without a glyph draws
// nothing and gives 0. A cell that would reach outside the page proper is not drawn (its width is still given
// back), so a bad script can never write the margins or beyond.
std::int32_t DrawGlyph(TextPage& page, const IndexedImage& fontPicture, const GlyphWidthArray& widths,
                       std::uint8_t textCode, std::int32_t cursor);

}  // namespace intro
