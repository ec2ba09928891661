/*
 * Checks the pictures, glyph widths and palettes built into the program against fixed facts about
 * their shape and values, then checks that exporting them to disk loses nothing. The picture tests
 * go through Pixel, which turns x and y into an offset in the row-by-row image. The glyph tests
 * first turn the width table into cells with Cells, then ask CellHasInk about rows and columns of
 * each cell. The export tests write into a temporary folder and read the files back, taking the
 * same asset functions as the reference.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "host/output/export_assets.h"
#include "platform/error.h"
#include "support/files.h"
#include "support/png_decode.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using intro::ScreenHeight;
using intro::ScreenWidth;

// Rows lie end to end, so at 320 columns (5, 2) is element 645. Neither coordinate is checked: an
// x of ScreenWidth would read the first pixel of the next row, so callers keep both in range.
std::uint8_t Pixel(const intro::IndexedImage& picture, int x, int y) {
    return picture[static_cast<std::size_t>(y * ScreenWidth + x)];
}

// ---- LogoPicture ----

TEST(LogoPicture, ValuesFitTheHighNibbleAndInkStaysInTheTextureColumns) {
    const intro::IndexedImage& logo = intro::assets::LogoPicture();
    // The bounds start inside out so that the first inked pixel sets all four. On a blank picture
    // they stay that way and right - left is -321, which fails the spread check below although the
    // right and bottom limits would pass.
    int left = ScreenWidth;
    int right = -1;
    int top = ScreenHeight;
    int bottom = -1;
    std::set<int> used;
    for (int y = 0; y < ScreenHeight; ++y) {
        for (int x = 0; x < ScreenWidth; ++x) {
            const int v = Pixel(logo, x, y);
            // A value below 16 fits in four bits. The assertion ends the test at the first bad
            // pixel instead of reporting thousands.
            ASSERT_LT(v, 16) << "at " << x << "," << y;
            if (v != 0) {
                used.insert(v);
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    // Only columns 0..255 reach the rotozoom texture; the figure keeps to the place the scenes'
    // slides and bounces are laid out for.
    EXPECT_GE(left, 44);
    EXPECT_LE(right, 180);
    EXPECT_GE(top, 0);
    EXPECT_LE(bottom, 196);
    EXPECT_GT(right - left, 100) << "the arms should spread across most of that width";
    EXPECT_GT(bottom - top, 180) << "the figure should stand from the top row nearly to the bottom";
    // The hairdo fills more than the upper half of the figure, so no robe colour (8..15) shows
    // there; the robe sits below the head.
    for (int y = top; y <= top + (bottom - top) / 2 + 1; ++y) {
        // The rows run one past the midpoint: with top 0 and bottom 190 they are 0 to 96. Empty
        // pixels are 0 and pass as well.
        for (int x = 0; x < ScreenWidth; ++x) {
            EXPECT_LT(Pixel(logo, x, y), 8) << "robe colour in the hair's rows at " << x << "," << y;
        }
    }
    // Both ramps are in use: browns and skin (1..7) and the robe's magentas (8..15).
    for (int v = 1; v <= 15; ++v) {
        // Zero was never put into the set, so the check starts at 1. A shade that drops out of the
        // picture is named here.
        EXPECT_TRUE(used.count(v) != 0) << "logo colour " << v << " is never used";
    }
}

TEST(LogoPicture, SilhouetteIsOutlinedInTheDarkestShades) {
    // The logo covers the text completely where it is non-zero, so its edge against the empty
    // background must be dark to read over any text colour.
    const intro::IndexedImage& logo = intro::assets::LogoPicture();
    int edgePixels = 0;
    // The outermost rows and columns are left out because each pixel looks at its four neighbours,
    // which must exist. Ink on row 0 is therefore not judged itself, though it still counts as a
    // neighbour of row 1.
    for (int y = 1; y < ScreenHeight - 1; ++y) {
        for (int x = 1; x < ScreenWidth - 1; ++x) {
            const int v = Pixel(logo, x, y);
            if (v == 0) {
                continue;
            }
            // Only the four direct neighbours count; a pixel that touches the background just at a
            // corner is not an edge.
            const bool onEdge = Pixel(logo, x - 1, y) == 0 || Pixel(logo, x + 1, y) == 0 ||
                                Pixel(logo, x, y - 1) == 0 || Pixel(logo, x, y + 1) == 0;
            if (onEdge) {
                ++edgePixels;
                // 7 is the dark end of the browns and 8 the dark end of the magentas, as the
                // palette test's table shows, so each ramp brings its own outline shade.
                EXPECT_TRUE(v == 7 || v == 8) << "edge pixel " << v << " at " << x << "," << y;
            }
        }
    }
    // Without this count a blank picture would pass, since the loop would find no edge to check.
    EXPECT_GT(edgePixels, 400);
}

// ---- TextBackground ----

TEST(TextBackground, FieldCrossedTopToBottomByAnOutlinedBand) {
    const intro::IndexedImage& background = intro::assets::TextBackground();
    int narrowest = ScreenWidth;
    int widest = 0;
    std::set<int> leftEdges;
    for (int y = 0; y < ScreenHeight; ++y) {
        std::vector<int> band;
        for (int x = 0; x < ScreenWidth; ++x) {
            const int v = Pixel(background, x, y);
            ASSERT_TRUE(v == 8 || v == 9 || v == 10) << "value " << v << " at " << x << "," << y;
            if (v != 9) {
                // Columns are added from left to right, so the front and back of the list are the
                // band's two edges. Value 9 is the field; 8 and 10 belong to the band.
                band.push_back(x);
            }
        }
        // This must stop the test, because front() and back() on an empty vector are undefined.
        ASSERT_FALSE(band.empty()) << "row " << y << " has no band";
        const int first = band.front();
        const int last = band.back();
        // The count equals the span only if no column is missing: a band from 120 to 180 needs 61
        // entries, and a single field pixel inside it leaves 60.
        EXPECT_EQ(static_cast<int>(band.size()), last - first + 1) << "band broken on row " << y;
        EXPECT_GE(first, 110) << "row " << y;
        EXPECT_LE(last, 206) << "row " << y;
        EXPECT_EQ(Pixel(background, first, y), 8) << "left edge not black on row " << y;
        EXPECT_EQ(Pixel(background, last, y), 8) << "right edge not black on row " << y;
        EXPECT_EQ(Pixel(background, (first + last) / 2, y), 10) << "band middle on row " << y;
        narrowest = std::min(narrowest, last - first + 1);
        widest = std::max(widest, last - first + 1);
        leftEdges.insert(first);
    }
    EXPECT_GE(narrowest, 56);
    EXPECT_LE(widest, 86);
    // The set keeps distinct columns, so a straight edge would leave one entry however many rows
    // there are.
    EXPECT_GT(leftEdges.size(), 8u) << "the edges should zig-zag, not run straight";
}

// ---- FontPicture and GlyphWidths ----

constexpr char GlyphNames[] = "abcdefghijklmnopqrstuvwxyz0123456789.:!\"?";

// A glyph's place in the font strip: its first column and its width in pixels, counting the blank
// column at the right where the glyph has one.
struct Cell {
    int column = 0;
    int width = 0;
};

// The strip has no table of positions, so each cell begins at the sum of the widths before it.
// Codes 97 to 137 give 41 cells in the order of GlyphNames: index 0 is 'a', and index 26, code
// 123, is '0' and not the ASCII character of that code.
std::vector<Cell> Cells() {
    const auto& widths = intro::assets::GlyphWidths();
    std::vector<Cell> cells;
    int column = 0;
    for (std::size_t code = 97; code <= 137; ++code) {
        cells.push_back({column, widths[code]});
        column += widths[code];
    }
    return cells;
}

// Columns count from the cell's left edge and both ends are included, so a whole cell is 0 to
// width - 1, and passing width would look into the next glyph.
bool CellHasInk(const Cell& cell, int row, int fromColumn, int toColumn) {
    for (int k = fromColumn; k <= toColumn; ++k) {
        if (Pixel(intro::assets::FontPicture(), cell.column + k, row) != 0) {
            return true;
        }
    }
    return false;
}

TEST(GlyphWidths, OnlyTheFontCodesHaveWidthsAndTheyFillTheStrip) {
    const auto& widths = intro::assets::GlyphWidths();
    for (std::size_t code = 0; code < 97; ++code) {
        EXPECT_EQ(widths[code], 0) << "code " << code;
    }
    for (std::size_t code = 97; code <= 137; ++code) {
        EXPECT_GE(widths[code], 2) << "code " << code;
        EXPECT_LE(widths[code], 11) << "code " << code;
    }
    // The sum is taken in int, the type of the initial 0, so it can't wrap at 256. With the last
    // cell starting at 270, the total of 277 makes that cell 7 columns wide.
    EXPECT_EQ(std::accumulate(widths.begin(), widths.end(), 0), 277);
    const std::vector<Cell> cells = Cells();
    EXPECT_EQ(cells[0].column, 0);
    EXPECT_EQ(cells[40].column, 270);
}

TEST(FontPicture, InkIsOneAndLiesOnlyInTheCellsUpperRows) {
    const intro::IndexedImage& font = intro::assets::FontPicture();
    for (int y = 0; y < ScreenHeight; ++y) {
        for (int x = 0; x < ScreenWidth; ++x) {
            const int v = Pixel(font, x, y);
            ASSERT_TRUE(v == 0 || v == 1) << "value " << v << " at " << x << "," << y;
            if (v != 0) {
                // Rows 13 to 21 would overlap the next line at a pitch of 13 rows.
                EXPECT_LE(y, 12) << "ink below the cell's row 12 at " << x << "," << y;
                // The widths add up to 277, so 276 is the last column of the last cell.
                EXPECT_LE(x, 276) << "ink right of the last cell at " << x << "," << y;
            }
        }
    }
}

TEST(FontPicture, EachGlyphKeepsTheRowsAndGapOfItsKind) {
    const std::string descenders = "gjpqy";
    const std::string touchesNextCell = "dfijrv";
    const std::string noAscender = "acegmnopqrsuvwxyz";
    const std::vector<Cell> cells = Cells();
    int blankLastColumns = 0;
    for (std::size_t g = 0; g < cells.size(); ++g) {
        const char name = GlyphNames[g];
        const Cell& cell = cells[g];
        SCOPED_TRACE(std::string("glyph ") + name);
        bool anyInk = false;
        for (int row = 0; row <= 12; ++row) {
            anyInk = anyInk || CellHasInk(cell, row, 0, cell.width - 1);
        }
        EXPECT_TRUE(anyInk);

        bool lastColumnInk = false;
        for (int row = 0; row <= 12; ++row) {
            lastColumnInk = lastColumnInk || CellHasInk(cell, row, cell.width - 1, cell.width - 1);
        }
        // The equality works both ways: the listed letters must ink their last column, and every
        // other glyph must leave it blank as the gap to its neighbour.
        EXPECT_EQ(lastColumnInk, touchesNextCell.find(name) != std::string::npos);
        blankLastColumns += lastColumnInk ? 0 : 1;

        // Descenders reach row 12; nothing else goes below the baseline.
        const bool isDescender = descenders.find(name) != std::string::npos;
        EXPECT_EQ(CellHasInk(cell, 12, 0, cell.width - 1), isDescender);
        // The second condition skips the loop for descenders, which may use rows 10 and 11 freely.
        for (int row = 10; row <= 11 && !isDescender; ++row) {
            EXPECT_FALSE(CellHasInk(cell, row, 0, cell.width - 1)) << "row " << row;
        }
        // Everything but the quotation mark sits on the baseline.
        EXPECT_EQ(CellHasInk(cell, 9, 0, cell.width - 1), name != '"');
        // Small letters without ascenders keep to rows 3 and below.
        if (noAscender.find(name) != std::string::npos) {
            // Letters such as i, j and t are not in the list, nor are digits and punctuation, so
            // their upper rows are not restricted here.
            for (int row = 0; row <= 2; ++row) {
                EXPECT_FALSE(CellHasInk(cell, row, 0, cell.width - 1)) << "row " << row;
            }
            EXPECT_TRUE(CellHasInk(cell, 3, 0, cell.width - 1)) << "x-height top";
        }
    }
    // 41 glyphs less the six that touch the next cell.
    EXPECT_EQ(blankLastColumns, 35);
}

// ---- Palettes ----

TEST(Palettes, HoldTheLayersColoursAndWhiteBeyondEntry15) {
    struct Entry {
        int index;
        std::uint8_t text[3];
        std::uint8_t logo[3];
    };
    const Entry table[] = {
        {0, {0, 0, 0}, {8, 13, 16}},      {1, {63, 63, 63}, {48, 46, 25}},  {2, {46, 24, 22}, {41, 36, 22}},
        {3, {40, 33, 29}, {35, 28, 19}},  {4, {53, 37, 37}, {28, 20, 15}},  {5, {54, 38, 38}, {21, 13, 11}},
        {6, {55, 40, 39}, {14, 8, 8}},    {7, {56, 41, 40}, {8, 4, 4}},     {8, {0, 0, 0}, {11, 0, 8}},
        {9, {20, 5, 19}, {43, 25, 30}},   {10, {12, 14, 17}, {47, 27, 32}}, {11, {45, 30, 16}, {41, 21, 27}},
        {12, {58, 50, 32}, {36, 15, 22}}, {13, {43, 25, 29}, {30, 10, 18}}, {14, {22, 28, 38}, {24, 5, 14}},
        {15, {48, 42, 45}, {17, 2, 11}},
    };
    const intro::Palette& text = intro::assets::TextPalette();
    const intro::Palette& logo = intro::assets::LogoPalette();
    for (const Entry& e : table) {
        for (int c = 0; c < 3; ++c) {
            // Three bytes an entry: component 2 of entry 12 is byte 38.
            const auto at = static_cast<std::size_t>(e.index * 3 + c);
            EXPECT_EQ(text[at], e.text[c]) << "text entry " << e.index << " component " << c;
            EXPECT_EQ(logo[at], e.logo[c]) << "logo entry " << e.index << " component " << c;
        }
    }
    // Byte 48 is where entry 16 begins and 768 is the end of entry 255. Components are six bits
    // wide, so 63 in all three is full white.
    for (std::size_t at = 48; at < 768; ++at) {
        EXPECT_EQ(text[at], 63) << "text byte " << at;
        EXPECT_EQ(logo[at], 63) << "logo byte " << at;
    }
}

// ---- Export ----

class ExportAssetsTest : public ::testing::Test {
  protected:
    static std::vector<std::uint8_t> ReadAll(const fs::path& path) {
        return intro::test_support::ReadFile(path);
    }

    // Must stay declared before dir_, which is initialised from it; members are built in the order
    // of declaration.
    intro::test_support::TempFolder folder_;
    const fs::path dir_ = folder_.Path();
};

// Copies an asset's bytes into the vector type that the file and PNG readers give, so that
// EXPECT_EQ can compare the two directly.
template <typename Bytes>
std::vector<std::uint8_t> AsVector(const Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

TEST_F(ExportAssetsTest, FilesHoldExactlyWhatTheProgramCarries) {
    // The test makes neither "nested" nor "out", so the export has to create both levels.
    ASSERT_NO_THROW(intro::host::ExportAssets(dir_ / "nested" / "out"));
    const fs::path out = dir_ / "nested" / "out";
    namespace a = intro::assets;
    EXPECT_EQ(ReadAll(out / "LogoPicture.raw"), AsVector(a::LogoPicture()));
    EXPECT_EQ(ReadAll(out / "TextBackground.raw"), AsVector(a::TextBackground()));
    EXPECT_EQ(ReadAll(out / "FontPicture.raw"), AsVector(a::FontPicture()));
    EXPECT_EQ(ReadAll(out / "GlyphWidths.bin"), AsVector(a::GlyphWidths()));
    EXPECT_EQ(ReadAll(out / "TextScript.bin"), AsVector(a::TextScript()));
    EXPECT_EQ(ReadAll(out / "TextPalette.bin"), AsVector(a::TextPalette()));
    EXPECT_EQ(ReadAll(out / "LogoPalette.bin"), AsVector(a::LogoPalette()));
    EXPECT_EQ(fs::file_size(out / "LogoPicture.raw"), 64000u);
    EXPECT_EQ(fs::file_size(out / "GlyphWidths.bin"), 138u);
    EXPECT_EQ(fs::file_size(out / "LogoPalette.bin"), 768u);

    struct Shown {
        const char* file;
        const intro::IndexedImage& picture;
        const intro::Palette& palette;
    };
    const Shown shown[] = {
        {"LogoPicture.png", a::LogoPicture(), a::LogoPalette()},
        {"TextBackground.png", a::TextBackground(), a::TextPalette()},
        {"FontPicture.png", a::FontPicture(), a::TextPalette()},
    };
    for (const Shown& s : shown) {
        SCOPED_TRACE(s.file);
        intro::test_support::DecodedPng png;
        ASSERT_TRUE(intro::test_support::DecodePng(out / s.file, png));
        ASSERT_EQ(png.colourType, PNG_COLOR_TYPE_PALETTE);
        ASSERT_EQ(png.bitDepth, 8);
        EXPECT_EQ(png.width, 320u);
        EXPECT_EQ(png.height, 200u);
        EXPECT_EQ(png.pixels, AsVector(s.picture));
        ASSERT_EQ(png.palette.size(), 256u);
        for (std::size_t i = 0; i < 16; ++i) {
            const unsigned red = s.palette[i * 3];
            // Widens six bits to eight by repeating the top two bits at the bottom, so that full
            // scale stays full scale: 63 becomes 252 | 3 = 255, and 20 becomes 80 | 1 = 81.
            EXPECT_EQ(png.palette[i].red, (red << 2) | (red >> 4)) << "entry " << i;
        }
    }
}

TEST_F(ExportAssetsTest, ExportIntoAPlainFileFailsWithAReason) {
    const fs::path blocker = dir_ / "not_a_folder";
    // The stream is a temporary, so the file is written and closed before the export runs.
    std::ofstream(blocker) << "x";
    // Two ways to fail: the target is itself a file, or its parent is.
    for (const fs::path& target : {blocker, blocker / "below"}) {
        try {
            intro::host::ExportAssets(target);
            ADD_FAILURE() << "exported into " << target;
        } catch (const intro::Error& e) {
            const std::string error = e.what();
            // The message has to name the last part of the path asked for, "not_a_folder" or
            // "below", so the user can tell which target failed.
            EXPECT_NE(error.find(target.filename().string()), std::string::npos) << error;
        }
    }
}

}  // namespace
