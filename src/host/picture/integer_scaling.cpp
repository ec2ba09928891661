/*
 * Finds whole-number repeat counts for the picture's columns and rows and draws it centred with
 * them. A scale from ChooseIntegerScale goes to IntegerPlacement for the rectangle, and
 * RenderInteger asks IntegerRasterOf which source line each output row shows. Both derive the
 * vertical position from the same height and scale, so the two must be given matching values.
 */
#include "host/picture/integer_scaling.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace intro::host {

namespace {

constexpr int PictureColumns = 320;
constexpr int PictureRows = 200;
constexpr int BorderLines = (CrtSourceHeight - 2 * PictureRows) / 2;  // 7

// Division in C++ truncates towards zero; this rounds down, so a picture larger than the output is
// centred by the same rule as a smaller one: -5 halves to -3, not -2.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// How far 320 a : 200 d is from 4:3, as a share: |(320 a * 3) / (200 d * 4) - 1|, in millionths.
std::int64_t AspectError(int across, int down) {
    const std::int64_t wide = std::int64_t{PictureColumns} * across * 3;
    const std::int64_t high = std::int64_t{PictureRows} * down * 4;
    const std::int64_t diff = wide > high ? wide - high : high - wide;
    return diff * 1'000'000 / high;
}

// The top of the displayed rows, in output rows from the top of the placement.
int DisplayedTop(IntegerScale scale) {
    // An odd product rounds down, leaving the spare row below the picture: at Down 5, 17 border
    // rows above and 18 below.
    return BorderLines * scale.Down / 2;
}

}  // namespace

IntegerScale ChooseIntegerScale(int width, int height) {
    constexpr std::int64_t Tolerance = 50'000;  // 5%
    const int mostAcross = std::max(1, width / PictureColumns);
    const int mostDown = std::max(1, height / PictureRows);
    IntegerScale nearest;
    std::int64_t nearestError = -1;
    // Tallest first, so the first scale within tolerance wins even if a smaller one is nearer 4:3.
    // At 1920x1080, Down 5 with Across 4 compares 3840 with 4000, an error of 40000, and is taken.
    for (int down = mostDown; down >= 1; --down) {
        // The widths nearest 4:3 for this height: 320 a / 200 d = 4/3 at a = 5 d / 6.
        IntegerScale best{0, down};
        std::int64_t bestError = -1;
        for (const int across : {5 * down / 6, 5 * down / 6 + 1}) {
            // At Down 1 the first candidate is 0, which the clamp lifts to 1.
            const int a = std::clamp(across, 1, mostAcross);
            const std::int64_t error = AspectError(a, down);
            if (bestError < 0 || error < bestError) {
                best.Across = a;
                bestError = error;
            }
        }
        if (bestError <= Tolerance)
            return best;
        // The strict comparison keeps the larger scale on a tie: at 800x600, Down 3 and Down 2
        // both miss by 200000, so 2 x 3 stays.
        if (nearestError < 0 || bestError < nearestError) {
            nearest = best;
            nearestError = bestError;
        }
    }
    return nearest;
}

PicturePlacement IntegerPlacement(int width, int height, IntegerScale scale) {
    PicturePlacement p;
    p.Width = CrtSourceWidth * scale.Across;
    p.Height = CrtSourceHeight / 2 * scale.Down;
    p.X = static_cast<int>(FloorDiv(width - p.Width, 2));
    p.Y = static_cast<int>(FloorDiv(height - p.Height, 2));
    return p;
}

int IntegerRasterOf(int y, int height, IntegerScale scale) {
    // Only Y is read from this placement, so the width passed does not matter.
    const PicturePlacement p = IntegerPlacement(1, height, scale);
    const int top = p.Y + DisplayedTop(scale);
    const int rel = y - top;
    const int d = scale.Down;
    if (rel >= 0 && rel < PictureRows * d) {
        const int row = rel / d;
        const int within = rel % d;
        // At Down 5, rows 0 to 2 of a group show the first scan, 3 and 4 the second; at Down 1
        // only first scans appear.
        return BorderLines + 2 * row + (2 * within >= d + (d % 2) ? 1 : 0);
    }
    // The border: DisplayedTop rows above, the rest of the placement's rows below.
    if (rel < 0) {
        const int k = -rel - 1;  // rows above the first displayed one
        return k < DisplayedTop(scale) ? BorderLines - 1 - 2 * k / d : -1;
    }
    const int k = rel - PictureRows * d;
    return k < BorderLines * d - DisplayedTop(scale) ? BorderLines + 2 * PictureRows + 2 * k / d : -1;
}

void RenderInteger(const std::uint8_t* picture, int width, int height, IntegerScale scale,
                   std::uint8_t* out) {
    const PicturePlacement p = IntegerPlacement(width, height, scale);
    const auto rowBytes = static_cast<std::size_t>(width) * 3;
    const int first = std::clamp(p.X, 0, width);
    const int end = std::clamp(p.X + p.Width, first, width);
    // Columns outside [first, end) are never written, so the side bars stay black in every copy.
    std::vector<std::uint8_t> line(rowBytes, 0);
    int made = -1;  // the raster line `line` holds
    for (int y = 0; y < height; ++y) {
        std::uint8_t* to = out + static_cast<std::size_t>(y) * rowBytes;
        const int raster = IntegerRasterOf(y, height, scale);
        if (raster < 0) {
            std::memset(to, 0, rowBytes);
            continue;
        }
        if (raster != made) {
            const std::uint8_t* from = picture + static_cast<std::size_t>(raster) * CrtSourceWidth * 3;
            for (int x = first; x < end; ++x) {
                const int column = (x - p.X) / scale.Across;
                std::memcpy(line.data() + static_cast<std::size_t>(x) * 3, from + column * 3, 3);
            }
            made = raster;
        }
        std::memcpy(to, line.data(), rowBytes);
    }
}

}  // namespace intro::host
