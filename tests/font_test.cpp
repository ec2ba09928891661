/*
 * Checks how script bytes become glyph codes, how wide each code is, and how its cell is copied
 * from the font strip onto a text page. A byte first goes through MapTextCode; the resulting code
 * picks a width from the shared table, and the widths in turn fix the strip column its cell starts
 * at. The drawing tests build their own strips, so every pixel that should land on the page can be
 * computed, and each one draws on new pages because ink stays where it was put.
 */
#include "text/font.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <string_view>
#include <vector>

#include "assets/glyph_widths.h"
#include "text/script_encoding.h"

namespace intro {
namespace {

const GlyphWidthArray& Widths() {
    return assets::GlyphWidthTable;
}

// A strip in which every column carries one ink pixel, in row (column % 22): a drawn cell shows
// exactly which strip columns it was read from, and all 22 of its rows are read.
std::unique_ptr<IndexedImage> ColumnCodedFont() {
    auto font = std::make_unique<IndexedImage>();
    // No cell is wider than 11 columns, so within one cell no two columns share a row.
    for (int c = 0; c < ScreenWidth; ++c)
        (*font)[static_cast<std::size_t>((c % GlyphStripRows) * ScreenWidth + c)] = 1;
    return font;
}

std::uint8_t& At(TextPage& page, int row, int column) {
    return page.Page()[row * ScreenWidth + column];
}

// Looks at the bytes before and after the page proper, where a cell drawn out of bounds would
// leave ink that a check of the page alone would miss.
bool MarginsAreZero(const TextPage& page) {
    const auto& s = page.Storage();
    const auto before = s.begin() + TextPage::MarginBytes;
    const auto after = s.end() - TextPage::MarginBytes;
    return std::all_of(s.begin(), before, [](std::uint8_t v) { return v == 0; }) &&
           std::all_of(after, s.end(), [](std::uint8_t v) { return v == 0; });
}

TEST(Font, MapTextCode) {
    struct Case {
        int byte;
        int code;
    };
    // Bytes '0' to '=' move up by 75: 48 becomes 123 and 61 becomes 136. Their neighbours '/' and
    // '>' stay as they are, and so do 123 and 136 themselves, so two bytes can give the same code.
    const Case cases[] = {
        {'0', 123}, {'9', 132}, {':', 133}, {';', 134}, {'<', 135}, {'=', 136}, {'/', '/'},
        {'>', '>'}, {'a', 97},  {'z', 122}, {123, 123}, {136, 136}, {137, 137}, {12, 12},
        {13, 13},   {32, 32},   {64, 64},   {'A', 'A'}, {0, 0},     {255, 255},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MapTextCode(static_cast<std::uint8_t>(c.byte)), c.code) << "byte " << c.byte;
    }
    // Byte 137 is the only way to the question mark.
    for (int b = 0; b < 256; ++b) {
        if (b != 137) {
            EXPECT_NE(MapTextCode(static_cast<std::uint8_t>(b)), 137) << "byte " << b;
        }
    }
}

TEST(Font, WidthTableAndStripColumns) {
    const GlyphWidthArray& w = Widths();
    EXPECT_TRUE(std::all_of(w.begin(), w.begin() + FirstGlyphCode, [](std::uint8_t v) { return v == 0; }));
    EXPECT_TRUE(
        std::all_of(w.begin() + FirstGlyphCode, w.end(), [](std::uint8_t v) { return v >= 2 && v <= 11; }));
    // A glyph starts where the widths before it end: 'a' is 8 wide, so 'b' starts at column 8.
    // Entry 41 is one past the last glyph, which makes the question mark 277 - 270 = 7 wide.
    struct Case {
        int glyph;
        int column;
    };
    // a, b, m, z, digit 0, digit 1, full stop, colon, '!', '"', question mark, end of the strip.
    const Case cases[] = {{0, 0},    {1, 8},    {12, 77},  {25, 175}, {26, 182}, {27, 190},
                          {36, 257}, {37, 259}, {38, 262}, {39, 266}, {40, 270}, {41, 277}};
    for (const Case& c : cases) EXPECT_EQ(GlyphColumn(w, c.glyph), c.column) << "glyph " << c.glyph;
    // GlyphWidth takes a character code, while GlyphColumn above takes an index counted from
    // FirstGlyphCode.
    EXPECT_EQ(GlyphWidth(w, 133), 2);  // ':' is a two-pixel full stop
    EXPECT_EQ(GlyphWidth(w, 134), 3);  // ';' a three-pixel colon
    EXPECT_EQ(GlyphWidth(w, 200), 0);  // past the table: no glyph
}

TEST(Font, TimeMeasuresAsItsGlyphs) {
    // "09:30" in the script shows as 09.30: 8 + 8 + 2 + 8 + 8.
    const std::vector<std::uint8_t> time = {'0', '9', ':', '3', '0'};
    // The bytes go in unmapped. Digits and ':' have zero width in the table under their own codes,
    // so the sum is 34 only if measuring maps them first.
    EXPECT_EQ(MeasureScriptLine(time, Widths(), 0), 34);
}

TEST(Font, DrawsTheCellOfItsStripColumns) {
    const auto font = ColumnCodedFont();
    // Mapped characters and the direct codes 123..137 draw the same glyphs.
    const int codes[] = {'a', 'm', 'z', MapTextCode('0'), 123, MapTextCode(':'), 133, MapTextCode('='), 137};
    for (const int code : codes) {
        auto page = std::make_unique<TextPage>();
        const int row0 = 20;
        const int col0 = 100;
        const std::int32_t w =
            DrawGlyph(*page, *font, Widths(), static_cast<std::uint8_t>(code), row0 * ScreenWidth + col0);
        ASSERT_EQ(w, Widths()[static_cast<std::size_t>(code)]) << "code " << code;
        const int strip = GlyphColumn(Widths(), code - FirstGlyphCode);
        int ink = 0;
        for (int r = 0; r < ScreenHeight; ++r) {
            for (int c = 0; c < ScreenWidth; ++c) {
                const bool inCell = r >= row0 && r < row0 + GlyphStripRows && c >= col0 && c < col0 + w;
                // For 'm' the strip column is 77, so its first pixel is in cell row 77 % 22 = 11,
                // page row 31, and its eleventh in cell row 21, page row 41.
                const bool expected = inCell && (r - row0) == (strip + c - col0) % GlyphStripRows;
                ASSERT_EQ(At(*page, r, c), expected ? 1 : 0)
                    << "code " << code << " row " << r << " col " << c;
                ink += expected;
            }
        }
        EXPECT_EQ(ink, w) << "code " << code;
    }
}

TEST(Font, InkReplacesAndZerosLeaveThePage) {
    // Glyph 'a' (strip columns 0..7) inked on a checkerboard within rows 0..12.
    auto font = std::make_unique<IndexedImage>();
    for (int r = 0; r < 13; ++r)
        for (int k = 0; k < 8; ++k)
            (*font)[static_cast<std::size_t>(r * ScreenWidth + k)] = (r + k) % 2 == 0 ? 1 : 0;
    auto page = std::make_unique<TextPage>();
    // The background runs through 8, 9 and 10, never 0 or 1, so a pixel left alone, one
    // overwritten with ink and one wiped by a strip zero all look different. Combining the bits
    // instead of replacing them would show too: 1 on 8 would give 9.
    for (int i = 0; i < ScreenBytes; ++i) page->Page()[i] = static_cast<std::uint8_t>(8 + i % 3);

    const int cursor = 40 * ScreenWidth + 50;
    DrawGlyph(*page, *font, Widths(), 'a', cursor);
    for (int r = 0; r < GlyphStripRows; ++r) {
        for (int k = 0; k < 8; ++k) {
            const int i = cursor + r * ScreenWidth + k;
            const int expected = r < 13 && (r + k) % 2 == 0 ? 1 : 8 + i % 3;
            EXPECT_EQ(page->Page()[i], expected) << "row " << r << " col " << k;
        }
    }
    // The same glyph one pixel to the right adds its ink: the cells overlap into solid ink.
    DrawGlyph(*page, *font, Widths(), 'a', cursor + 1);
    // The second drawing reads strip column k - 1 at page column k, so it inks just the squares
    // the first left open. Columns 0 and 8 are covered by one drawing only and stay out of the
    // loop.
    for (int r = 0; r < 13; ++r)
        for (int k = 1; k < 8; ++k) EXPECT_EQ(page->Page()[cursor + r * ScreenWidth + k], 1) << r << "," << k;
    EXPECT_EQ(page->Page()[cursor + 13 * ScreenWidth + 3], 8 + (cursor + 13 * ScreenWidth + 3) % 3);
}

TEST(Font, CellsStayOnThePage) {
    auto font = std::make_unique<IndexedImage>();
    std::fill(font->begin(), font->begin() + GlyphStripRows * ScreenWidth, std::uint8_t{1});
    struct Case {
        const char* what;
        std::uint8_t code;
        std::int32_t cursor;
        std::int32_t width;
        int inked;
    };
    const int lastRow = ScreenHeight - GlyphStripRows;  // 178: the lowest row a cell fits from
    // The width comes back even when the cell is not drawn; only a code without a glyph gives 0. A
    // cell is drawn whole or not at all. The first case ends on the page's very last byte: row 178
    // + 21 = 199, column 312 + 7 = 319.
    const Case cases[] = {
        {"fits at the bottom right", 'a', lastRow * ScreenWidth + ScreenWidth - 8, 8, 8 * GlyphStripRows},
        {"one row too low", 'a', (lastRow + 1) * ScreenWidth, 8, 0},
        {"before the page", 'a', -1, 8, 0},
        {"far past the page", 'm', 1 << 30, 11, 0},
        {"no glyph: byte 0", 0, 0, 0, 0},
        {"no glyph: upper case", 'A', 0, 0, 0},
        {"no glyph: below the letters", 96, 0, 0, 0},
        {"no glyph: past the question mark", 138, 0, 0, 0},
        {"no glyph: 255", 255, 0, 0, 0},
    };
    for (const Case& c : cases) {
        auto page = std::make_unique<TextPage>();
        EXPECT_EQ(DrawGlyph(*page, *font, Widths(), c.code, c.cursor), c.width) << c.what;
        const auto& s = page->Storage();
        // The strip is solid ink, so a drawn 'a' leaves 8 * 22 = 176 ones. The count takes in the
        // margins as well as the page.
        EXPECT_EQ(std::count(s.begin(), s.end(), 1), c.inked) << c.what;
        EXPECT_TRUE(MarginsAreZero(*page)) << c.what;
    }
}

TEST(Font, CellPastTheRightEdgeContinuesOneRowLower) {
    auto font = std::make_unique<IndexedImage>();
    std::fill(font->begin(), font->begin() + GlyphStripRows * ScreenWidth, std::uint8_t{1});
    auto page = std::make_unique<TextPage>();
    // The page is one run of bytes, so the eighth pixel falls at 10 * 320 + 316 + 7 = 11 * 320 +
    // 3, which is row 11, column 3.
    DrawGlyph(*page, *font, Widths(), 'a', 10 * ScreenWidth + 316);  // 8 wide: columns 316..319, then 0..3
    EXPECT_EQ(At(*page, 10, 316), 1);
    EXPECT_EQ(At(*page, 10, 319), 1);
    EXPECT_EQ(At(*page, 11, 3), 1);
    EXPECT_EQ(At(*page, 11, 4), 0);
    EXPECT_EQ(At(*page, 10, 3), 0);
}

}  // namespace
}  // namespace intro
