#pragma once
// Integer scaling: every column of the 320 x 200 picture repeated a whole number of times across,
// every row a whole number of times down, with the aspect as near the monitor's 4:3 as whole
// numbers allow, centred, the border around it as far as it fits. Where the output is not a
// multiple of the picture this leaves bars; in return no pixel is wider or taller than another.
#include <cstdint>

#include "host/picture/crt_model.h"

namespace intro::host {

struct IntegerScale {
    int Across = 1;  // output columns for each column of the picture
    int Down = 1;    // output rows for each of its 200 rows (two raster lines)
};

// The largest scale for an output of width x height whose aspect, 320 Across : 200 Down, lies
// within 5% of 4:3 (1600x1200: 5 x 6; 1920x1080: 4 x 5); when none does, the nearest to 4:3 of
// the largest. Both at least 1 (the picture is then cropped).
IntegerScale ChooseIntegerScale(int width, int height);

// Where the monitor's picture (328 x 414 with its border) lies in the output at that scale,
// centred: 328 Across wide, 207 Down high. It may reach past the output's edges.
PicturePlacement IntegerPlacement(int width, int height, IntegerScale scale);

// The raster line (0..413) that output row y shows, or -1 for none: each of the 200 rows covers
// Down output rows, the first half of them (rounded up) its first scan, and the border lines
// around them take the same share.
int IntegerRasterOf(int y, int height, IntegerScale scale);

// The monitor picture (CrtSourceWidth x CrtSourceHeight 8-bit RGB) at that scale into out
// (width x height 8-bit RGB, black outside the picture).
void RenderInteger(const std::uint8_t* picture, int width, int height, IntegerScale scale, std::uint8_t* out);

}  // namespace intro::host
