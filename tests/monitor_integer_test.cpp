// Integer scaling: whole pixels, the aspect near 4:3, centred.
#include "host/picture/integer_scaling.h"

#include "host/picture/capture_frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

namespace intro::host {
namespace {

constexpr int W = CrtSourceWidth;
constexpr int H = CrtSourceHeight;

// Every raster line and column in colours of its own: red and green's lowest bit say the line,
// blue and green's next bit the column.
std::vector<std::uint8_t> NumberedPicture() {
    std::vector<std::uint8_t> p(static_cast<std::size_t>(W * H * 3));
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            std::uint8_t* px = &p[static_cast<std::size_t>((y * W + x) * 3)];
            px[0] = static_cast<std::uint8_t>(y & 0xFF);
            px[1] = static_cast<std::uint8_t>(1 + (y >> 8) + 2 * (x >> 8));
            px[2] = static_cast<std::uint8_t>(x & 0xFF);
        }
    }
    return p;
}

TEST(IntegerScaling, ScalesForCommonOutputs) {
    struct Case {
        int Width, Height, Across, Down;
    };
    for (const Case& c : {Case{1600, 1200, 5, 6},
                          {1920, 1080, 4, 5},
                          {2560, 1440, 6, 7},
                          {3840, 2160, 8, 10},
                          {1280, 960, 3, 4},
                          {640, 480, 2, 2},
                          {328, 246, 1, 1},
                          {200, 100, 1, 1}}) {
        const IntegerScale s = ChooseIntegerScale(c.Width, c.Height);
        EXPECT_EQ(s.Across, c.Across) << c.Width << "x" << c.Height;
        EXPECT_EQ(s.Down, c.Down) << c.Width << "x" << c.Height;
    }
}

// At each size every picture row covers the same number of output rows and every column the same
// number of columns, the picture is centred, and its aspect is within 5% of 4:3.
TEST(IntegerScaling, EveryRowAndColumnIsTheSameSize) {
    const std::vector<std::uint8_t> picture = NumberedPicture();
    for (const auto& [width, height] : {std::pair{1920, 1080}, {2560, 1440}, {3840, 2160}, {1600, 1200}}) {
        SCOPED_TRACE(testing::Message() << width << "x" << height);
        const IntegerScale s = ChooseIntegerScale(width, height);
        std::vector<std::uint8_t> out(static_cast<std::size_t>(width * height * 3), 77);
        RenderInteger(picture.data(), width, height, s, out.data());
        const auto at = [&](int x, int y) { return &out[static_cast<std::size_t>((y * width + x) * 3)]; };
        // Down the middle column: how many output rows show each displayed row (lines 7..406).
        std::map<int, int> rowsOf;
        int firstLit = -1;
        int lastLit = -1;
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* px = at(width / 2, y);
            if (px[1] == 0) {  // black: outside the picture
                EXPECT_EQ(px[0], 0);
                continue;
            }
            if (firstLit < 0)
                firstLit = y;
            lastLit = y;
            const int line = px[0] + 256 * ((px[1] - 1) & 1);
            if (line >= 7 && line < 407)
                ++rowsOf[(line - 7) / 2];
        }
        ASSERT_EQ(rowsOf.size(), 200u);
        for (const auto& [row, count] : rowsOf) ASSERT_EQ(count, s.Down) << "row " << row;
        // Across the middle row: columns of the 320 displayed pixels.
        std::map<int, int> columnsOf;
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* px = at(x, height / 2);
            if (px[1] == 0)
                continue;
            const int column = px[2] + 256 * ((px[1] - 1) >> 1) - 4;  // less the border's four
            if (column >= 0 && column < 320)
                ++columnsOf[column];
        }
        ASSERT_EQ(columnsOf.size(), 320u);
        for (const auto& [column, count] : columnsOf) ASSERT_EQ(count, s.Across) << "column " << column;
        const double aspect = 320.0 * s.Across / (200.0 * s.Down);
        EXPECT_NEAR(aspect / (4.0 / 3.0), 1.0, 0.05);
        // Centred: the bars above and below differ by a line at most (the picture's own halves
        // differ by one when Down is odd).
        const int above = firstLit;
        const int below = height - 1 - lastLit;
        EXPECT_LE(std::abs(above - below), 1) << above << " above, " << below << " below";
        const PicturePlacement p = IntegerPlacement(width, height, s);
        EXPECT_LE(std::abs(p.X - (width - p.X - p.Width)), 1);
    }
}

// The two scans of a row share its output rows, the first taking the larger half; the border
// lines take the same share, and the picture's first and last lines are there when it fits.
TEST(IntegerScaling, ScansAndBorderLinesShareARowsHeight) {
    for (const int down : {1, 2, 5, 6, 7}) {
        const IntegerScale s{1, down};
        const int height = 207 * down + 10;
        std::map<int, int> linesOf;
        for (int y = 0; y < height; ++y) {
            const int raster = IntegerRasterOf(y, height, s);
            if (raster >= 0)
                ++linesOf[raster];
        }
        EXPECT_EQ(linesOf[7] + linesOf[8], down) << down;
        EXPECT_EQ(linesOf[7], (down + 1) / 2) << down;
        if (down >= 2) {
            EXPECT_EQ(linesOf.begin()->first, 0) << down;
            EXPECT_EQ(linesOf.rbegin()->first, 413) << down;
        }
        int total = 0;
        for (const auto& [raster, count] : linesOf) total += count;
        EXPECT_EQ(total, 207 * down) << down;
    }
}

// A picture drawn at the capture size goes to 4:2:0 with each pixel's own luma and, for each 2 x 2
// block, the chroma of its colours' mean: a block of one colour has that colour's chroma.
TEST(IntegerScaling, DrawnPicturesConvertTo420) {
    constexpr int Width = 38;  // not a multiple of a vector's width
    constexpr int Height = 6;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(Width * Height * 3));
    std::uint32_t state = 99;
    for (int by = 0; by < Height; by += 2) {
        for (int bx = 0; bx < Width; bx += 2) {
            state = state * 1664525u + 1013904223u;
            for (int y = by; y < by + 2; ++y) {
                for (int x = bx; x < bx + 2; ++x) {
                    for (int c = 0; c < 3; ++c)
                        rgb[static_cast<std::size_t>((y * Width + x) * 3 + c)] =
                            static_cast<std::uint8_t>(state >> (8 * c + 3));
                }
            }
        }
    }
    rgb[0] = 255;  // one block no longer of one colour
    std::vector<std::uint8_t> yuv(static_cast<std::size_t>(Width * Height * 3 / 2));
    RgbToYuv420(rgb.data(), Width, Height, yuv.data());
    for (int i = 0; i < Width * Height; ++i) {
        const std::uint8_t* p = &rgb[static_cast<std::size_t>(i * 3)];
        ASSERT_EQ(yuv[static_cast<std::size_t>(i)], RgbToYuv709(p[0], p[1], p[2]).Y) << i;
    }
    for (int by = 0; by < Height / 2; ++by) {
        for (int bx = 0; bx < Width / 2; ++bx) {
            if (by == 0 && bx == 0)
                continue;
            const std::uint8_t* p = &rgb[static_cast<std::size_t>((2 * by * Width + 2 * bx) * 3)];
            const YuvColour c = RgbToYuv709(p[0], p[1], p[2]);
            const auto at = static_cast<std::size_t>(Width * Height + by * Width / 2 + bx);
            EXPECT_NEAR(yuv[at], c.Cb, 1) << bx << "," << by;
            EXPECT_NEAR(yuv[at + Width * Height / 4], c.Cr, 1) << bx << "," << by;
        }
    }
}

}  // namespace
}  // namespace intro::host
