#pragma once
// Width in pixels of every glyph of the font, indexed by text code. Codes 0..96 have no glyph and
// measure 0; codes 97..137 are the 41 glyphs in strip order: a..z, the digits 0..9, the full stop,
// colon, exclamation mark, double quotation mark and question mark. The widths add up to 277, the
// used width of the glyph strip. The same table sizes the cells, advances the cursor and measures
// lines, so the font picture's cells must match it.
#include <array>
#include <cstdint>

#include "text/font.h"

namespace intro::assets {

inline constexpr GlyphWidthArray GlyphWidthTable = [] {
    constexpr std::array<std::uint8_t, GlyphCount> glyphs = {
        8, 8, 7, 7, 7, 6, 7, 7, 4, 6, 6, 4, 11, 7, 7, 8, 7, 6, 7, 6, 8, 7, 10, 7, 7, 7,  // a..z
        8, 3, 8, 8, 9, 8, 8, 8, 7, 8,                                                    // 0..9
        2, 3, 4, 4, 7,  // full stop, colon, exclamation mark, double quotation mark, question mark
    };
    GlyphWidthArray table{};
    for (std::size_t g = 0; g < glyphs.size(); ++g)
        table[static_cast<std::size_t>(FirstGlyphCode) + g] = glyphs[g];
    return table;
}();

}  // namespace intro::assets
