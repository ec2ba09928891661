// The glyph strip: 41 italic glyphs drawn as text art, one block of 13 rows per glyph, compiled
// into the top rows of the font picture. Each block is as wide as the glyph's advance, so the
// gap to the next letter is part of the drawing.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "assets/assets.h"
#include "assets/font_art.h"
#include "assets/glyph_widths.h"

namespace intro::assets {

namespace {

constexpr std::uint8_t Ink = 1;
constexpr std::size_t FirstGlyph = FirstGlyphCode;  // text code of glyph 0

constexpr IndexedImage PaintFont() {
    IndexedImage picture{};
    std::size_t column = 0;
    for (std::size_t glyph = 0; glyph < FontArtGlyphs; ++glyph) {
        for (std::size_t row = 0; row < FontArtRows; ++row) {
            const std::string_view line = FontArt[glyph * FontArtRows + row];
            for (std::size_t k = 0; k < line.size(); ++k) {
                if (line[k] == '#') {
                    picture[row * ScreenWidth + column + k] = Ink;
                }
            }
        }
        column += FontArt[glyph * FontArtRows].size();
    }
    return picture;
}

// The art's block widths must be the widths the text layout measures with.
constexpr bool ArtMatchesWidthTable() {
    for (std::size_t code = 0; code < GlyphWidthTable.size(); ++code) {
        const bool isGlyph = code >= FirstGlyph && code < FirstGlyph + FontArtGlyphs;
        const std::size_t artWidth = isGlyph ? FontArt[(code - FirstGlyph) * FontArtRows].size() : 0;
        if (artWidth != GlyphWidthTable[code]) {
            return false;
        }
    }
    return true;
}
static_assert(ArtMatchesWidthTable(), "a glyph block's width differs from the glyph width table");

}  // namespace

const IndexedImage& FontPicture() {
    static constexpr IndexedImage picture = PaintFont();
    return picture;
}

const GlyphWidthArray& GlyphWidths() {
    return GlyphWidthTable;
}

}  // namespace intro::assets
