#pragma once
// The picture a VGA monitor showed of mode 0x13, on a screen of today: the reference that the
// captures use and that the shader (crt_shader.h) follows.
//
// The monitor's picture (328 x 414 raster lines: border, and each of the 200 rows scanned twice)
// is drawn by three electron beams, one a colour, line after line. Each beam line's light falls off
// across the line as a Gaussian whose width grows with the beam's current, that is with the line's
// brightness, so dark lines leave gaps between them and bright ones fill them (and a little more).
// Along the line each pixel is the beam switched on for one pixel's time, spread a little by the
// spot's width. The glass carries an aperture grille whose stripes lie on the output's own
// columns, red, green and blue in turn; some of the light of bright areas is scattered in the
// glass (halation) as a wide glow. The light is the DAC's voltage through the tube's gamma, and
// is written out in sRGB.
//
// In numbers, for output pixel (x, y) of a picture placed at (X0, Y0) with size PW x PH:
//   u = (x - X0 + 1/2) 328 / PW,  v = (y - Y0 + 1/2) 414 / PH       (source pixels, beam lines)
//   L(c) = (c / 255)^Gamma                                           (light of a DAC value)
//   s(L) = SigmaDark + (SigmaBright - SigmaDark) L                   (the beam's width, in lines)
//   beam = sum over lines n = floor(v) - 1 .. floor(v) + 1 and columns i = floor(u) - 1 .. + 1 of
//          L(p[n][i]) g(v - n - 1/2; s(L)) b(u - i)
//   g(d; s) = exp(-d^2 / (2 s^2)) / (s sqrt(2 pi)),  b(t) = Phi(t / SigmaAlong) - Phi((t - 1) / SigmaAlong)
//   mask = 1 on the channel whose stripe column (x - X0) mod 3 is, MaskDim on the others, times
//          3 / (1 + 2 MaskDim) so that a flat area keeps its brightness
//   out = sRGB((1 - Halation) beam mask + Halation halo(x, y)), clipped at white
// The halo is the picture's light averaged over cells of 4 x 6 source pixels (82 x 69 cells) and
// blurred by a Gaussian of HaloSigma cells, read bilinearly at the output pixel's place.
//
// The reference computes all this in integers from tables built once for a size (table_math.h),
// so the same picture always gives the same bytes.
#include <array>
#include <cstdint>
#include <vector>

namespace intro::host {

// The monitor picture the model draws (host/files/monitor_picture.h).
inline constexpr int CrtSourceWidth = 328;
inline constexpr int CrtSourceHeight = 414;

// The model's constants, the same for the reference and the shader.
struct CrtConstants {
    static constexpr double Gamma = 2.4;         // the tube's light from the DAC's voltage
    static constexpr double SigmaDark = 0.22;    // a dim line's beam, in line pitches
    static constexpr double SigmaBright = 0.40;  // a line at full brightness
    static constexpr double SigmaAlong = 0.30;   // the spot's spread along the line, in pixels
    static constexpr double MaskDim = 0.55;      // what a stripe passes of the other colours
    static constexpr double Halation = 0.10;     // the share of light scattered in the glass
    static constexpr double HaloSigma = 2.0;     // the glow's width, in halo cells
    static constexpr int HaloCellWidth = 4;      // source pixels
    static constexpr int HaloCellHeight = 6;     // beam lines
    static constexpr int HaloWidth = CrtSourceWidth / HaloCellWidth;     // 82
    static constexpr int HaloHeight = CrtSourceHeight / HaloCellHeight;  // 69
    static constexpr int HaloRadius = 6;                                 // cells the blur reaches each way
};
static_assert(CrtSourceWidth % CrtConstants::HaloCellWidth == 0);
static_assert(CrtSourceHeight % CrtConstants::HaloCellHeight == 0);

// Light in the model's fixed point: 1.0 (white) is LightOne.
inline constexpr int LightOne = 16384;

// Where the monitor's picture lies in the output, in output pixels; it may reach past the
// output's edges (those parts are not drawn).
struct PicturePlacement {
    int X = 0;
    int Y = 0;
    int Width = 0;
    int Height = 0;
};

// The light of each of a picture's pixels, (c / 255)^Gamma with LightOne for white, red, green and
// blue interleaved: what the shader reads.
void CrtLight(const std::uint8_t* picture, std::vector<std::uint16_t>& light);

// The halo of a picture: HaloWidth x HaloHeight cells of light (LightOne is white), red, green
// and blue interleaved. The shader reads the same numbers. work: the sums on the way, kept by the
// caller so that a picture a refresh allocates nothing.
void CrtHalo(const std::uint8_t* picture, std::vector<std::uint16_t>& halo, std::vector<std::int32_t>& work);
// The same with the sums in storage of the calling thread's own, kept from call to call.
void CrtHalo(const std::uint8_t* picture, std::vector<std::uint16_t>& halo);

// The ways of drawing a row's output pixels; all give the same bytes.
enum class CrtKernel {
    Plain,   // a pixel at a time, its taps looked up
    Spread,  // each source pixel spread over the output columns it reaches, in vector code
    Avx2,    // eight output columns a step, their taps gathered by byte shuffles (AVX2)
    Vector,  // the fastest of those that run here: Avx2, else Spread
};
// Whether Render can run the kernel on this build and processor (all but Avx2 always can).
bool CrtKernelRuns(CrtKernel kernel);

class CrtModel {
  public:
    // An output of width x height with the picture placed there. Throws std::invalid_argument for
    // a placement smaller than the picture or an empty output.
    CrtModel(int width, int height, PicturePlacement placement);

    int Width() const { return width_; }
    int Height() const { return height_; }
    const PicturePlacement& Placement() const { return place_; }

    // What a Render works in; it keeps its size from one picture to the next.
    struct Scratch {
        std::vector<std::uint16_t> Halo;
        std::vector<std::int32_t> HaloWork;
        std::vector<std::int32_t> Beam;                  // one output row's light at the source columns
        std::vector<std::int32_t> Glow;                  // one output row's halo at the halo columns
        std::vector<std::int32_t> Along, GlowAt, Light;  // at the output columns, a channel a plane
        std::vector<std::int16_t> Planes;                // Beam and Glow a channel a plane, for Avx2
        std::vector<std::uint8_t> Row;                   // one row's RGB, on its way to planes
    };
    // picture: CrtSourceWidth x CrtSourceHeight 8-bit R'G'B' (rows packed). out: Width() x
    // Height() 8-bit sRGB, rows packed. Throws std::invalid_argument for a kernel that does not
    // run here.
    void Render(const std::uint8_t* picture, std::uint8_t* out, Scratch& scratch,
                CrtKernel kernel = CrtKernel::Vector) const;
    // The same picture a band of rows at a time, as three planes of 8-bit sRGB (red, green,
    // blue): Prepare once for the picture, then RenderBand for rows [first, end), row y going to
    // planes[c] + (y - first) * stride. The same bytes as Render.
    void Prepare(const std::uint8_t* picture, Scratch& scratch) const;
    void RenderBand(const std::uint8_t* picture, int first, int end,
                    const std::array<std::uint8_t*, 3>& planes, std::size_t stride, Scratch& scratch,
                    CrtKernel kernel = CrtKernel::Vector) const;

    // Where one source's light goes along a row: for each source (a padded source pixel, a halo
    // cell) the first output column it reaches (from the first drawn), how many, and their weights.
    struct Spread {
        std::vector<int> Start;
        std::vector<int> Length;
        std::vector<std::size_t> Offset;
        std::vector<std::int16_t> Weights;
    };

  private:
    struct Column {
        int First = 0;  // the first of three source columns, in the padded row (see Render)
        std::array<std::int32_t, 3> Weights{};
        int HaloFirst = 0;
        std::int32_t HaloWeight = 0;  // of HaloFirst + 1, in 1/4096
        int Stripe = 0;
    };
    struct Row {
        int First = 0;  // the first of three beam lines (may lie outside the picture)
        int Table = 0;  // which of tables_ holds its lines' light for each DAC value
        int HaloFirst = 0;
        std::int32_t HaloWeight = 0;
    };
    void LightPlanes(const std::uint8_t* picture, const Row& row, const std::uint16_t* halo,
                     std::int16_t* beam, std::int16_t* glow) const;
    void Pixel(const Column& column, const std::int32_t* beam, const std::int32_t* glow,
               std::uint8_t* to) const;
    void RowPlain(const std::int32_t* beam, const std::int32_t* glow, std::uint8_t* to) const;
    void RowSpread(const std::int32_t* beam, const std::int32_t* glow, std::uint8_t* to,
                   Scratch& scratch) const;
    // Where rows go: RGB rows of the whole output, or planes from the band's first row.
    struct Target {
        std::uint8_t* Rgb = nullptr;
        std::uint8_t* const* Planes = nullptr;
        std::size_t Stride = 0;
    };
    static CrtKernel Resolved(CrtKernel kernel);
    void RenderRows(const std::uint8_t* picture, int first, int end, Target target, Scratch& scratch,
                    CrtKernel kernel) const;

  public:
    // Eight output columns, from the first drawn, as the Avx2 kernel takes them: in each half of
    // four, where their taps' window of eight source values begins, the byte shuffles that pick
    // each column's taps out of it, and the taps' weights in pairs of 16-bit words.
    struct alignas(32) Block {
        std::array<std::uint8_t, 32> AlongPair{};  // (first tap, second tap) of each column
        std::array<std::uint8_t, 32> AlongLast{};  // (third tap, nothing)
        std::array<std::uint8_t, 32> HaloPair{};   // (halo cell, the next)
        std::array<std::int16_t, 16> AlongPairWeights{};
        std::array<std::int16_t, 16> AlongLastWeights{};
        std::array<std::int16_t, 16> HaloWeights{};
        std::array<std::array<std::int32_t, 8>, 3> Gain{};  // by channel
        std::array<std::int32_t, 2> Source{};               // the windows' first padded source pixel
        std::array<std::int32_t, 2> Cell{};                 // ... and first halo cell
    };

  private:
    // Light of each of the three lines of a row phase, for each 8-bit value.
    using LineTable = std::array<std::array<std::uint16_t, 256>, 3>;

    int width_;
    int height_;
    PicturePlacement place_;
    int firstColumn_ = 0;  // the output columns and rows the picture covers
    int endColumn_ = 0;
    int firstRow_ = 0;
    int endRow_ = 0;
    std::vector<Column> columns_;  // from firstColumn_
    std::vector<Row> rows_;        // from firstRow_
    std::vector<LineTable> tables_;
    std::array<std::array<std::int32_t, 3>, 3> stripeGain_{};  // [stripe][channel], 1/4096
    std::int32_t haloGain_ = 0;                                // 1/4096
    std::vector<std::uint8_t> encode_;  // light (0..2 LightOne) to sRGB, 4 bytes to spare
    Spread alongSpread_;
    Spread haloSpread_;
    std::array<std::vector<std::int32_t>, 3> gainOf_;  // each output column's gain, by channel
    std::vector<Block> blocks_;
};

}  // namespace intro::host
