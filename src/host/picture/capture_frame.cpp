/*
 * Turns the monitor's picture into frames of the capture size, either as planar 4:2:0 YUV with
 * BT.709 colours or as packed RGB. Without a look, YUV output is converted to full-size Y, Cb and
 * Cr planes first and then scaled, with chroma going straight to half size. With a look, the
 * picture is drawn in RGB at the capture size and converted afterwards, in bands for the CRT
 * model. The converter keeps only sizes and scaling tables; the working buffers are in the
 * caller's Scratch and are reused from frame to frame.
 */
#include "host/picture/capture_frame.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

#include "host/picture/monitor_picture.h"

namespace intro::host {

namespace {

int CheckedSize(int size, int low, int high, const char* what) {
    // Odd sizes are refused because 4:2:0 stores one chroma sample for each 2 x 2 block, and the
    // code below halves both sizes without a remainder.
    if (size < low || size > high || size % 2 != 0) {
        throw std::invalid_argument(std::string("capture ") + what + " must be even and from " +
                                    std::to_string(low) + " to " + std::to_string(high) + ", got " +
                                    std::to_string(size));
    }
    return size;
}

constexpr std::uint8_t ClampByte(int v) {
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// The BT.709 matrix scaled to the limited range, in 1/256 steps. Luma is of one pixel; the chroma
// is of a sum of 2^(shift - 8) pixels (one, or a 2 x 2 block), rounded once.
constexpr int Luma709(int r, int g, int b) {
    // White gives (220 * 255 + 128) >> 8 = 219, plus 16 makes 235; black gives 16. The 128 is half
    // a step, for rounding.
    return ((47 * r + 157 * g + 16 * b + 128) >> 8) + 16;
}
constexpr int Cb709(int r, int g, int b, int shift) {
    // A shift of 8 is for one pixel and 10 for the sum of four, which divides by four in the same
    // step. Full blue gives 112 + 128 = 240 either way: 255 with shift 8, or a sum of 1020 with
    // shift 10. The sum can be negative, and the right shift then rounds down, so adding half
    // still rounds to nearest.
    return ((-26 * r - 87 * g + 112 * b + (1 << (shift - 1))) >> shift) + 128;
}
constexpr int Cr709(int r, int g, int b, int shift) {
    // The three weights add up to zero, so every grey gives exactly 128.
    return ((112 * r - 102 * g - 10 * b + (1 << (shift - 1))) >> shift) + 128;
}

}  // namespace

YuvColour RgbToYuv709(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return {ClampByte(Luma709(r, g, b)), ClampByte(Cb709(r, g, b, 8)), ClampByte(Cr709(r, g, b, 8))};
}

CaptureConverter::CaptureConverter(int width, int height, PictureLook look)
    : width_(CheckedSize(width, MinCaptureWidth, MaxCaptureWidth, "width")),
      height_(CheckedSize(height, MinCaptureHeight, MaxCaptureHeight, "height")),
      luma_(MonitorWidth, MonitorHeight, width, height),
      chromaColumns_(SharpAxisHalved(MonitorWidth, width / 2)),
      chromaRows_(SharpAxisHalved(MonitorHeight, height / 2)) {
    // Looks draw from a picture of the CRT source size, and they are handed the composed monitor
    // picture unscaled, so the two sizes have to agree.
    static_assert(MonitorWidth == CrtSourceWidth && MonitorHeight == CrtSourceHeight);
    // A plain look leaves look_ empty, and the conversions take that as the sign to use the sharp
    // scaler.
    if (!look.Plain())
        look_.emplace(look, width_, height_);
}

namespace {

#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__) && !defined(__clang__)
// Each marked function is built twice, for AVX2 and for the base processor, and the loader picks
// one at start, which needs ELF. The loops use whole numbers only, so both give the same bytes.
#define INTRO_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define INTRO_VECTOR_CLONES
#endif

// RgbToYuv709's luma for `count` pixels; it lies in 16..235, so it needs no clamping. The loops
// here are plain so that the compiler makes vector code of them.
INTRO_VECTOR_CLONES void LumaOf(const std::uint8_t* rgb, std::size_t count, std::uint8_t* y) {
    for (std::size_t i = 0; i < count; ++i) {
        const int r = rgb[i * 3];
        const int g = rgb[i * 3 + 1];
        const int b = rgb[i * 3 + 2];
        y[i] = static_cast<std::uint8_t>(Luma709(r, g, b));
    }
}

// The chroma of each 2 x 2 block of two rows: RgbToYuv709's matrix on the four pixels' sums,
// rounded once.
INTRO_VECTOR_CLONES void ChromaOf(const std::uint8_t* a, const std::uint8_t* b, std::size_t pairs,
                                  std::uint8_t* cb, std::uint8_t* cr) {
    for (std::size_t x = 0; x < pairs; ++x) {
        // Two RGB pixels take six bytes: the left one starts at this offset and the right one
        // three bytes later, in both rows.
        const std::size_t at = x * 6;
        const int r = a[at] + a[at + 3] + b[at] + b[at + 3];
        const int g = a[at + 1] + a[at + 4] + b[at + 1] + b[at + 4];
        const int bl = a[at + 2] + a[at + 5] + b[at + 2] + b[at + 5];
        cb[x] = static_cast<std::uint8_t>(std::clamp(Cb709(r, g, bl, 10), 0, 255));
        cr[x] = static_cast<std::uint8_t>(std::clamp(Cr709(r, g, bl, 10), 0, 255));
    }
}

// The same two from planes of red, green and blue.
INTRO_VECTOR_CLONES void LumaOfPlanes(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b,
                                      std::size_t count, std::uint8_t* y) {
    for (std::size_t i = 0; i < count; ++i) y[i] = static_cast<std::uint8_t>(Luma709(r[i], g[i], b[i]));
}

// Each channel's 2 x 2 sums go first into a row of their own, so that every loop is one the
// compiler makes vector code of.
INTRO_VECTOR_CLONES void PairSums(const std::uint8_t* __restrict a, const std::uint8_t* __restrict b,
                                  std::size_t pairs, std::uint16_t* __restrict sum) {
    // A sum reaches 4 * 255 = 1020, too much for a byte, hence the 16-bit row.
    for (std::size_t x = 0; x < pairs; ++x)
        sum[x] = static_cast<std::uint16_t>(a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1]);
}

// The rows must not overlap: __restrict promises this to the compiler, which may then reorder
// loads and stores.
INTRO_VECTOR_CLONES void ChromaOfSums(const std::uint16_t* __restrict r, const std::uint16_t* __restrict g,
                                      const std::uint16_t* __restrict b, std::size_t pairs,
                                      std::uint8_t* __restrict cb, std::uint8_t* __restrict cr) {
    for (std::size_t x = 0; x < pairs; ++x) {
        cb[x] = static_cast<std::uint8_t>(std::clamp(Cb709(r[x], g[x], b[x], 10), 0, 255));
        cr[x] = static_cast<std::uint8_t>(std::clamp(Cr709(r[x], g[x], b[x], 10), 0, 255));
    }
}

// The CRT model's picture straight to 4:2:0, a band of rows at a time as planes, so that the
// picture at the capture size is never held whole: the same bytes as drawing it as RGB and
// converting that.
constexpr int BandRows = 16;
// An even band keeps both rows of every 2 x 2 block in the same band, so chroma never needs a row
// from the band before.
static_assert(BandRows % 2 == 0);

// Writes the same plane layout as RgbToYuv420. Each band is rendered as three colour planes, then
// taken two rows at a time: two rows of luma and one of chroma.
void CrtToYuv420(const CrtModel& crt, const std::uint8_t* picture, std::uint8_t* out,
                 CaptureConverter::Scratch& scratch) {
    const auto w = static_cast<std::size_t>(crt.Width());
    const int height = crt.Height();
    std::uint8_t* luma = out;
    std::uint8_t* cb = luma + w * static_cast<std::size_t>(height);
    std::uint8_t* cr = cb + w * static_cast<std::size_t>(height) / 4;
    // Room for three planes of BandRows rows, one after the other. The size depends only on the
    // width, so later frames reuse the memory.
    scratch.Band.resize(3 * BandRows * w);
    const std::array<std::uint8_t*, 3> planes{scratch.Band.data(), scratch.Band.data() + BandRows * w,
                                              scratch.Band.data() + 2 * BandRows * w};
    // Three rows of w / 2 sums; the third starts at w, which is twice w / 2 because the width is
    // even.
    scratch.Sums.resize(3 * (w / 2));
    const std::array<std::uint16_t*, 3> sums{scratch.Sums.data(), scratch.Sums.data() + w / 2,
                                             scratch.Sums.data() + w};
    // Done once per picture, ahead of the bands, which all draw with the same scratch state.
    crt.Prepare(picture, scratch.Look.Crt);
    for (int first = 0; first < height; first += BandRows) {
        // The last band may be shorter: at a height of 1080 it starts at row 1072 and has 8 rows.
        // An even height leaves it even too, so the second row of each pair exists.
        const int end = std::min(height, first + BandRows);
        crt.RenderBand(picture, first, end, planes, w, scratch.Look.Crt);
        for (int y = first; y < end; y += 2) {
            // Rows are counted from the band's start in the planes, but from the picture's start
            // in the output.
            const auto at = static_cast<std::size_t>(y - first) * w;
            const std::array<const std::uint8_t*, 3> top{planes[0] + at, planes[1] + at, planes[2] + at};
            const std::array<const std::uint8_t*, 3> next{top[0] + w, top[1] + w, top[2] + w};
            LumaOfPlanes(top[0], top[1], top[2], w, luma + static_cast<std::size_t>(y) * w);
            LumaOfPlanes(next[0], next[1], next[2], w, luma + static_cast<std::size_t>(y + 1) * w);
            // Rows 6 and 7 share chroma row 3.
            const std::size_t chroma = static_cast<std::size_t>(y / 2) * (w / 2);
            for (std::size_t c = 0; c < 3; ++c) PairSums(top[c], next[c], w / 2, sums[c]);
            ChromaOfSums(sums[0], sums[1], sums[2], w / 2, cb + chroma, cr + chroma);
        }
    }
}

}  // namespace

// Expects packed RGB with an even width and height, which it does not check. The output is all
// luma, then Cb, then Cr, each chroma plane a quarter of the luma: for 640 x 480, Cb starts at
// 307200, Cr at 384000, and the end is at 460800.
void RgbToYuv420(const std::uint8_t* rgb, int width, int height, std::uint8_t* out) {
    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    std::uint8_t* cb = out + w * h;
    std::uint8_t* cr = cb + w * h / 4;
    LumaOf(rgb, w * h, out);
    for (std::size_t row = 0; row < h; row += 2) {
        const std::uint8_t* a = rgb + row * w * 3;
        ChromaOf(a, a + w * 3, w / 2, cb + (row / 2) * (w / 2), cr + (row / 2) * (w / 2));
    }
}

std::size_t CaptureConverter::FrameBytes() const {
    const std::size_t luma = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
    // One and a half bytes a pixel; out must have at least this much room in both YUV conversions.
    return luma + luma / 2;
}

// The converter itself is not changed, but scratch is overwritten, so calls running at the same
// time need a Scratch and an output each.
void CaptureConverter::ToYuv420(const vpc::ScanFrame& frame, std::uint8_t* out, Scratch& scratch) const {
    // A look works on RGB, so the whole monitor picture is composed first and takes the same path
    // as a picture handed in.
    if (look_) {
        ComposeMonitorPicture(frame, scratch.Rgb);
        PictureToYuv420(scratch.Rgb.data(), out, scratch);
        return;
    }
    const std::size_t pixels = static_cast<std::size_t>(MonitorWidth) * MonitorHeight;
    scratch.Y.resize(pixels);
    scratch.Cb.resize(pixels);
    scratch.Cr.resize(pixels);
    // Lines arrive already as YUV, so this path holds no RGB picture.
    MonitorLines<YuvColour> lines(RgbToYuv709);
    lines.Begin(frame);
    std::array<YuvColour, MonitorWidth> line{};
    for (int raster = 0; raster < MonitorHeight; ++raster) {
        lines.Line(raster, line.data());
        const std::size_t base = static_cast<std::size_t>(raster) * MonitorWidth;
        for (std::size_t x = 0; x < line.size(); ++x) {
            // Split into planes because luma and chroma are scaled by different tables.
            scratch.Y[base + x] = line[x].Y;
            scratch.Cb[base + x] = line[x].Cb;
            scratch.Cr[base + x] = line[x].Cr;
        }
    }
    ScaleYuvPlanes(out, scratch);
}

// Takes a packed RGB picture of the monitor's size, not the capture's. There are three ways
// through: CRT model in bands, another look drawn whole, or no look and the sharp scaler.
void CaptureConverter::PictureToYuv420(const std::uint8_t* picture, std::uint8_t* out,
                                       Scratch& scratch) const {
    if (look_ && look_->Crt() != nullptr) {
        CrtToYuv420(*look_->Crt(), picture, out, scratch);
        return;
    }
    if (look_) {
        scratch.Drawn.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 3);
        look_->Render(picture, scratch.Drawn.data(), scratch.Look);
        RgbToYuv420(scratch.Drawn.data(), width_, height_, out);
        return;
    }
    const std::size_t pixels = static_cast<std::size_t>(MonitorWidth) * MonitorHeight;
    scratch.Y.resize(pixels);
    scratch.Cb.resize(pixels);
    scratch.Cr.resize(pixels);
    // Colours are converted before scaling, as in ToYuv420, so the scaler blends YUV values rather
    // than RGB.
    for (std::size_t i = 0; i < pixels; ++i) {
        const YuvColour c = RgbToYuv709(picture[i * 3], picture[i * 3 + 1], picture[i * 3 + 2]);
        scratch.Y[i] = c.Y;
        scratch.Cb[i] = c.Cb;
        scratch.Cr[i] = c.Cr;
    }
    ScaleYuvPlanes(out, scratch);
}

// Expects all three scratch planes filled at the monitor's full size. The chroma tables scale and
// halve in one pass, so chroma is not first enlarged and then averaged.
void CaptureConverter::ScaleYuvPlanes(std::uint8_t* out, Scratch& scratch) const {
    const std::size_t luma = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
    ScaleWith(luma_.Columns(), luma_.Rows(), 1, scratch.Y.data(), out, scratch.Rows);
    ScaleWith(chromaColumns_, chromaRows_, 1, scratch.Cb.data(), out + luma, scratch.Rows);
    ScaleWith(chromaColumns_, chromaRows_, 1, scratch.Cr.data(), out + luma + luma / 4, scratch.Rows);
}

void CaptureConverter::ToRgb(const vpc::ScanFrame& frame, std::vector<std::uint8_t>& rgb,
                             Scratch& scratch) const {
    ComposeMonitorPicture(frame, scratch.Rgb);
    PictureToRgb(scratch.Rgb.data(), rgb, scratch);
}

void CaptureConverter::PictureToRgb(const std::uint8_t* picture, std::vector<std::uint8_t>& rgb,
                                    Scratch& scratch) const {
    // Resized on each call, so a vector kept between frames is not allocated again.
    rgb.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 3);
    if (look_) {
        look_->Render(picture, rgb.data(), scratch.Look);
        return;
    }
    // The luma tables serve here too, since they map the monitor to the full capture size; the 3
    // is for interleaved channels.
    ScaleWith(luma_.Columns(), luma_.Rows(), 3, picture, rgb.data(), scratch.Rows);
}

// Weighted mean of monitor-sized RGB pictures, byte by byte. Each picture needs a weight at the
// same index, and the weights must add up to weightSum, which must be above zero; a larger total
// could pass 255 and lose its high bits in the cast.
void MixPictures(const std::vector<const std::uint8_t*>& pictures, const std::vector<int>& weights,
                 int weightSum, std::vector<std::uint8_t>& out) {
    const std::size_t bytes = static_cast<std::size_t>(MonitorWidth) * MonitorHeight * 3;
    out.resize(bytes);
    const auto half = static_cast<unsigned>(weightSum / 2);
    const auto sum = static_cast<unsigned>(weightSum);
    for (std::size_t i = 0; i < bytes; ++i) {
        // Starting at half the divisor rounds to nearest: 100 and 201 with weights 1 and 1 give (1
        // + 301) / 2 = 151.
        unsigned total = half;
        for (std::size_t p = 0; p < pictures.size(); ++p)
            total += unsigned{pictures[p][i]} * static_cast<unsigned>(weights[p]);
        out[i] = static_cast<std::uint8_t>(total / sum);
    }
}

}  // namespace intro::host
