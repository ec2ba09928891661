/*
 * Draws a small RGB picture as a CRT monitor would show it, at a chosen output size: beam lines of
 * varying width, a striped colour mask and a soft halo round bright parts. The constructor turns
 * the size and placement into weights, tables and gains, so drawing is integer arithmetic on
 * 12-bit fixed-point weights. For a picture, Prepare first blurs its halo into the scratch;
 * RenderRows then blackens the border, gathers the beam light and halo of a row, and hands them to
 * a kernel. Render does both steps, while RenderBand relies on Prepare having been run with the
 * same picture and scratch. The kernels round at the same points, so they agree byte for byte.
 */
#include "host/picture/crt_model.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <span>
#include <stdexcept>
#include <string>

#include "host/picture/table_math.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// Only says that the intrinsics can be compiled; whether the processor has AVX2 is asked at run
// time in CrtKernelRuns.
#define INTRO_CRT_AVX2 1
#endif

namespace intro::host {

namespace {

using C = CrtConstants;
constexpr double SqrtTwoPi = 2.50662827463100050242;
// WeightOne is 1 << WeightShift, so the two must change together. Products are brought back by
// adding WeightOne / 2 and shifting: 1000 at weight 1024 is (1024000 + 2048) >> 12 = 250.
constexpr int WeightOne = 4096;  // filter weights and gains
constexpr int WeightShift = 12;
constexpr int Channels = 3;

// Division in C++ truncates towards zero, which would put positions just left of the grid into
// cell 0. Here -1 / 4096 gives -1, so the remainder taken from it is never negative.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

std::int32_t Round(double v) {
    return static_cast<std::int32_t>(v >= 0 ? v + 0.5 : v - 0.5);
}

// The light of each 8-bit value.
double LightOf(int value) {
    return table_math::Pow(value / 255.0, C::Gamma);
}

const std::array<std::uint16_t, 256>& LightTable() {
    // Filled at the first call only; initialisation of a local static makes other threads wait
    // until the table is complete.
    static const std::array<std::uint16_t, 256> table = [] {
        std::array<std::uint16_t, 256> t{};
        for (int v = 0; v < 256; ++v)
            t[static_cast<std::size_t>(v)] = static_cast<std::uint16_t>(Round(LightOf(v) * LightOne));
        return t;
    }();
    return table;
}

// Light (LightOne is white) to an 8-bit sRGB value.
double SrgbOf(double light) {
    // Both the argument and the result are fractions of white, 0 to 1; the caller scales by 255.
    // Near black the curve is a straight line, since the power branch would fall to -0.055 at
    // zero.
    if (light <= 0.0031308)
        return 12.92 * light;
    return 1.055 * table_math::Pow(light, 1.0 / 2.4) - 0.055;
}

// Where the centre of output pixel `at` (counted from the placement's edge) of a placement of
// `size` pixels lies in a grid of `cells`, less `half` of a cell, in 1/`unit` steps.
std::int64_t GridPosition(int at, int size, int cells, std::int64_t unit, bool lessHalf) {
    // Everything is doubled so that the half pixel and the half cell stay whole numbers. For
    // output pixel 0 of 656 over 328 cells with a unit of 65536 this is 328 * 65536, and dividing
    // by 1312 gives 16384, a quarter of a cell. The product outgrows 32 bits at ordinary sizes,
    // hence the 64-bit types.
    const std::int64_t twice = (2 * std::int64_t{at} + 1) * cells * unit - (lessHalf ? size * unit : 0);
    return FloorDiv(twice, 2 * std::int64_t{size});
}

// A halo grid position: the first cell and the weight of the next, clamped to the grid.
void HaloTap(int at, int size, int cells, int& first, std::int32_t& weight) {
    // With half a cell taken off, whole numbers fall on cell centres, which is what blending two
    // neighbours needs. A q of 6144 is cell 1 with weight 2048: half of cell 1 and half of cell 2.
    const std::int64_t q = GridPosition(at, size, cells, WeightOne, true);
    std::int64_t cell = FloorDiv(q, WeightOne);
    std::int64_t w = q - cell * WeightOne;
    // Output pixels outside the first or last cell centre take that cell alone. The right end is
    // written as cell cells - 2 with the full weight on the next, so readers may fetch first + 1
    // without a bounds check; this needs a grid of at least two cells.
    if (cell < 0) {
        cell = 0;
        w = 0;
    } else if (cell >= cells - 1) {
        cell = cells - 2;
        w = WeightOne;
    }
    first = static_cast<int>(cell);
    weight = static_cast<std::int32_t>(w);
}

// The blur's weights, adding up to WeightOne.
std::array<std::int32_t, 2 * C::HaloRadius + 1> HaloKernel() {
    std::array<double, 2 * C::HaloRadius + 1> g{};
    double sum = 0;
    for (int j = -C::HaloRadius; j <= C::HaloRadius; ++j) {
        g[static_cast<std::size_t>(j + C::HaloRadius)] =
            table_math::Exp(-(j * j) / (2 * C::HaloSigma * C::HaloSigma));
        sum += g[static_cast<std::size_t>(j + C::HaloRadius)];
    }
    std::array<std::int32_t, 2 * C::HaloRadius + 1> k{};
    std::int32_t total = 0;
    for (std::size_t i = 0; i < k.size(); ++i) {
        k[i] = Round(g[i] / sum * WeightOne);
        total += k[i];
    }
    // Rounding the weights one by one can leave the total a little off WeightOne. The centre takes
    // the difference, so an evenly lit area keeps its exact brightness through the blur.
    k[C::HaloRadius] += WeightOne - total;
    return k;
}

}  // namespace

// Expects CrtSourceWidth x CrtSourceHeight RGB pixels without gaps between the lines, and gives
// linear light in the same interleaved order.
void CrtLight(const std::uint8_t* picture, std::vector<std::uint16_t>& light) {
    const auto& table = LightTable();
    const std::size_t count = std::size_t{CrtSourceWidth} * CrtSourceHeight * Channels;
    light.resize(count);
    for (std::size_t i = 0; i < count; ++i) light[i] = table[picture[i]];
}

void CrtHalo(const std::uint8_t* picture, std::vector<std::uint16_t>& halo, std::vector<std::int32_t>& work) {
    // The steps are to average the source into coarse cells, blur along x and then blur along y.
    // Two one-dimensional passes cost 2 * (2 * HaloRadius + 1) products a value instead of the
    // square of that width.
    static const auto kernel = HaloKernel();
    const auto& light = LightTable();
    constexpr int W = C::HaloWidth;
    constexpr int H = C::HaloHeight;
    constexpr int cellPixels = C::HaloCellWidth * C::HaloCellHeight;
    constexpr auto cellCount = static_cast<std::size_t>(W * H * Channels);
    // One buffer serves both stages: the cell sums in the first half, the result of the row blur
    // in the second. It must be zeroed on each call because the cells are accumulated with +=.
    work.assign(2 * cellCount, 0);
    const std::span<std::int32_t> cells(work.data(), cellCount);
    for (int y = 0; y < CrtSourceHeight; ++y) {
        const std::uint8_t* line = picture + static_cast<std::ptrdiff_t>(y) * CrtSourceWidth * Channels;
        // Rows of source pixels that share a cell row add to the same place, the integer division
        // choosing the cell. The grid therefore has to cover the whole source, or these writes
        // would leave the buffer.
        std::int32_t* row = cells.data() + static_cast<std::ptrdiff_t>(y / C::HaloCellHeight) * W * Channels;
        for (int x = 0; x < CrtSourceWidth; ++x) {
            for (int c = 0; c < Channels; ++c)
                row[(x / C::HaloCellWidth) * Channels + c] += light[line[x * Channels + c]];
        }
    }
    // Sums become rounded means, which brings the values back to at most LightOne before the
    // weights multiply them.
    for (auto& v : cells) v = (v + cellPixels / 2) / cellPixels;
    // The blur, along the rows and then down the columns; beyond the picture the glass is dark.
    const std::span<std::int32_t> across(work.data() + cellCount, cellCount);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            for (int c = 0; c < Channels; ++c) {
                // Starting at half a unit makes the final shift round to nearest instead of down.
                std::int32_t sum = WeightOne / 2;
                for (int j = -C::HaloRadius; j <= C::HaloRadius; ++j) {
                    const int at = x + j;
                    // Taps off the grid are dropped without rescaling the others, so the halo
                    // fades towards the picture's edges.
                    if (at >= 0 && at < W)
                        sum += kernel[static_cast<std::size_t>(j + C::HaloRadius)] *
                               cells[static_cast<std::size_t>((y * W + at) * Channels + c)];
                }
                across[static_cast<std::size_t>((y * W + x) * Channels + c)] = sum >> WeightShift;
            }
        }
    }
    halo.resize(cellCount);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            for (int c = 0; c < Channels; ++c) {
                std::int32_t sum = WeightOne / 2;
                for (int j = -C::HaloRadius; j <= C::HaloRadius; ++j) {
                    const int at = y + j;
                    if (at >= 0 && at < H)
                        sum += kernel[static_cast<std::size_t>(j + C::HaloRadius)] *
                               across[static_cast<std::size_t>((at * W + x) * Channels + c)];
                }
                halo[static_cast<std::size_t>((y * W + x) * Channels + c)] =
                    static_cast<std::uint16_t>(sum >> WeightShift);
            }
        }
    }
}

void CrtHalo(const std::uint8_t* picture, std::vector<std::uint16_t>& halo) {
    // Kept between calls to avoid allocating again, with one buffer a thread so that concurrent
    // calls do not share it.
    thread_local std::vector<std::int32_t> work;
    CrtHalo(picture, halo, work);
}

CrtModel::CrtModel(int width, int height, PicturePlacement placement)
    : width_(width), height_(height), place_(placement) {
    // The steps below build on one another: spreads, per-column gains and blocks read columns_,
    // and the gains and blocks also need stripeGain_, so their order matters. Drawing later only
    // reads these members.
    if (width < 1 || height < 1)
        throw std::invalid_argument("an empty output for the monitor's picture");
    // At least one output pixel a source pixel is what keeps four neighbouring columns within the
    // window of eight source values that the blocks below depend on.
    if (placement.Width < CrtSourceWidth || placement.Height < CrtSourceHeight) {
        throw std::invalid_argument("the monitor's picture needs at least " + std::to_string(CrtSourceWidth) +
                                    "x" + std::to_string(CrtSourceHeight) + " output pixels, got " +
                                    std::to_string(placement.Width) + "x" + std::to_string(placement.Height));
    }
    // A placement may hang over the output's edges; only its visible part gets columns and rows.
    // With X = -10, Width = 656 and an output 640 wide, columns 0 to 639 are kept, and column 0 is
    // placement pixel 10. A placement wholly outside gives an empty range, because the end is
    // clamped to no less than the start.
    firstColumn_ = std::clamp(place_.X, 0, width_);
    endColumn_ = std::clamp(place_.X + place_.Width, firstColumn_, width_);
    firstRow_ = std::clamp(place_.Y, 0, height_);
    endRow_ = std::clamp(place_.Y + place_.Height, firstRow_, height_);

    // Along a line: each pixel's share of an output column's centre.
    const auto along = [](double t) {
        // The beam's spot is a Gaussian, and a source pixel covers the unit interval, so its share
        // is the difference of the normal distribution at its two edges. t is the distance of the
        // output centre from the pixel's left edge.
        return table_math::NormalCdf(t / C::SigmaAlong) - table_math::NormalCdf((t - 1) / C::SigmaAlong);
    };
    constexpr std::int64_t PhaseOne = 1 << 16;
    for (int x = firstColumn_; x < endColumn_; ++x) {
        const int at = x - place_.X;
        // Half a cell is not taken off here, so the whole part names the source pixel that
        // contains the centre. The visible range keeps at from being negative, and plain division
        // and remainder are enough.
        const std::int64_t q = GridPosition(at, place_.Width, CrtSourceWidth, PhaseOne, false);
        const auto pixel = static_cast<int>(q / PhaseOne);
        const double frac = static_cast<double>(q % PhaseOne) / PhaseOne;
        Column column;
        column.First = pixel;  // source column pixel - 1 in a row with one pixel of padding
        std::int32_t sum = 0;
        // The taps are the pixel before, the pixel itself and the pixel after. With frac = 0.25
        // their t values are 1.25, 0.25 and -0.75.
        for (int k = 0; k < 3; ++k) {
            column.Weights[static_cast<std::size_t>(k)] = Round(along(frac + 1 - k) * WeightOne);
            sum += column.Weights[static_cast<std::size_t>(k)];
        }
        column.Weights[1] += WeightOne - sum;  // a flat line stays as bright as it is
        HaloTap(at, place_.Width, C::HaloWidth, column.HaloFirst, column.HaloWeight);
        // Counted from the placement's edge, not the output's, so the mask moves with the picture
        // and cropping does not shift its colours.
        column.Stripe = at % 3;
        columns_.push_back(column);
    }

    // Rows that fall at the same fraction of a source line share one table, as the tables are
    // costly to build. At twice a source height of 414 the fractions are only 0.25 and 0.75, so
    // two tables serve all 828 rows.
    std::map<std::int64_t, int> tableOfPhase;
    for (int y = firstRow_; y < endRow_; ++y) {
        const int at = y - place_.Y;
        const std::int64_t q = GridPosition(at, place_.Height, CrtSourceHeight, PhaseOne, false);
        Row row;
        // The line above the one holding the centre. It is -1 at the picture's top, and the last
        // of the three lines can lie past the bottom; the row loops skip such lines.
        row.First = static_cast<int>(q / PhaseOne) - 1;
        const std::int64_t phase = q % PhaseOne;
        // The index offered is the place push_back will fill. If the phase is already known,
        // emplace leaves the stored index alone and no table is added.
        const auto [it, added] = tableOfPhase.emplace(phase, static_cast<int>(tables_.size()));
        if (added) {
            const double frac = static_cast<double>(phase) / PhaseOne;
            LineTable table{};
            for (int k = 0; k < 3; ++k) {
                // Distance from the row to the centre of line First + k, in source lines. With
                // frac = 0.25 it is 0.75, -0.25 and -1.25.
                const double d = frac + 0.5 - k;
                for (int v = 0; v < 256; ++v) {
                    const double light = LightOf(v);
                    // The spot's width depends on the brightness, which is why there is an entry
                    // for each 8-bit value and not one weight a line. Dividing by s * SqrtTwoPi
                    // keeps the Gaussian's area at the pixel's light, so a change of width moves
                    // light about without adding any.
                    const double s = C::SigmaDark + (C::SigmaBright - C::SigmaDark) * light;
                    const double beam = light * table_math::Exp(-d * d / (2 * s * s)) / (s * SqrtTwoPi);
                    table[static_cast<std::size_t>(k)][static_cast<std::size_t>(v)] =
                        static_cast<std::uint16_t>(Round(beam * LightOne));
                }
            }
            tables_.push_back(table);
        }
        row.Table = it->second;
        HaloTap(at, place_.Height, C::HaloHeight, row.HaloFirst, row.HaloWeight);
        rows_.push_back(row);
    }

    // A channel is at full strength on one stripe in three and at MaskDim on the other two, a mean
    // of (1 + 2 * MaskDim) / 3. Dividing by that mean restores the average brightness: a MaskDim
    // of 0.5 would give a factor of 1.5. The part held back by 1 - Halation is what haloGain_
    // returns through the blurred light.
    const double gain = (1 - C::Halation) * 3 / (1 + 2 * C::MaskDim);
    for (int stripe = 0; stripe < 3; ++stripe) {
        for (int c = 0; c < Channels; ++c) {
            stripeGain_[static_cast<std::size_t>(stripe)][static_cast<std::size_t>(c)] =
                Round(WeightOne * gain * (stripe == c ? 1.0 : C::MaskDim));
        }
    }
    haloGain_ = Round(WeightOne * C::Halation);
    // The runs of output columns each padded source pixel and each halo cell reach.
    const auto spreadOf = [&](int sources, auto tapsOf) {
        std::vector<std::vector<std::pair<int, std::int32_t>>> reach(static_cast<std::size_t>(sources));
        for (std::size_t x = 0; x < columns_.size(); ++x) {
            for (const auto& [source, weight] : tapsOf(columns_[x]))
                reach[static_cast<std::size_t>(source)].emplace_back(static_cast<int>(x), weight);
        }
        Spread spread;
        for (const auto& taps : reach) {
            // Columns are visited in rising order, so the first and last taps bound the run. At
            // twice the width, uncropped, padded pixel 2 is reached by columns 0 to 5: start 0,
            // length 6. A source that cropping leaves without a column gets length 0.
            const int start = taps.empty() ? 0 : taps.front().first;
            const int length = taps.empty() ? 0 : taps.back().first - start + 1;
            spread.Start.push_back(start);
            spread.Length.push_back(length);
            spread.Offset.push_back(spread.Weights.size());
            // The runs lie end to end in one array, with Offset marking where each begins. The new
            // part starts at zero because the weights are added into it.
            spread.Weights.resize(spread.Weights.size() + static_cast<std::size_t>(length), 0);
            for (const auto& [x, weight] : taps)
                spread.Weights[spread.Offset.back() + static_cast<std::size_t>(x - start)] +=
                    static_cast<std::int16_t>(weight);
        }
        return spread;
    };
    // The two extra sources are the dark padding pixels at either end of a line, which the
    // outermost columns still tap.
    alongSpread_ = spreadOf(CrtSourceWidth + 2, [](const Column& column) {
        return std::array<std::pair<int, std::int32_t>, 3>{{{column.First, column.Weights[0]},
                                                            {column.First + 1, column.Weights[1]},
                                                            {column.First + 2, column.Weights[2]}}};
    });
    haloSpread_ = spreadOf(C::HaloWidth, [](const Column& column) {
        return std::array<std::pair<int, std::int32_t>, 2>{
            {{column.HaloFirst, WeightOne - column.HaloWeight}, {column.HaloFirst + 1, column.HaloWeight}}};
    });
    // The stripe gains laid out column by column for each channel, so that MixLight can walk them
    // in step with its sums.
    for (std::size_t c = 0; c < 3; ++c) {
        for (const Column& column : columns_)
            gainOf_[c].push_back(stripeGain_[static_cast<std::size_t>(column.Stripe)][c]);
    }
    encode_.resize(2 * LightOne + 4);  // the vector kernel reads four bytes at each
    // Light may exceed LightOne because the mask's gain on a lit stripe can be above one. The
    // table runs to 2 * LightOne - 1, the value the kernels clamp to, and its upper half is plain
    // 255.
    for (int l = 0; l < 2 * LightOne; ++l) {
        const double v = l >= LightOne ? 255.0 : SrgbOf(static_cast<double>(l) / LightOne) * 255.0;
        encode_[static_cast<std::size_t>(l)] = static_cast<std::uint8_t>(std::min(255, Round(v)));
    }

    // The Avx2 kernel multiplies 16-bit words: a row's light at a source pixel (at most three
    // lines' worth, about 1.1 LightOne) and the halo (at most LightOne) must fit in one.
    for (const LineTable& table : tables_) {
        // The sum of the three lines' largest entries bounds what any mix of pixels can give, so
        // checking it here means LightPlanes can narrow to 16 bits without testing its sums.
        int most = 0;
        for (const auto& line : table) most += *std::max_element(line.begin(), line.end());
        if (most > INT16_MAX)
            throw std::logic_error("the CRT model's beam light does not fit its vector kernel");
    }
    const auto count = static_cast<int>(columns_.size());
    // Eight columns a block, in two halves of four, because the AVX2 byte shuffle works inside
    // 128-bit halves and cannot fetch from the other one.
    for (int first = 0; first < count; first += 8) {
        Block block;
        for (int half = 0; half < 2; ++half) {
            const auto column = [&](int j) {
                // A short last block repeats the final column, which keeps its shuffles and window
                // valid; RowAvx2 writes out only the columns that exist.
                return columns_[static_cast<std::size_t>(std::min(first + 4 * half + j, count - 1))];
            };
            const Column& lead = column(0);
            // The window starts at the half's first column. Source positions do not fall from one
            // column to the next, so this is the lowest one needed.
            block.Source[static_cast<std::size_t>(half)] = lead.First;
            block.Cell[static_cast<std::size_t>(half)] = lead.HaloFirst;
            for (int j = 0; j < 4; ++j) {
                const Column& c = column(j);
                // Four columns at least one output pixel a source pixel apart reach over at most six
                // source pixels, and two halo cells: within a window of eight.
                const int at = c.First - lead.First;
                const int cell = c.HaloFirst - lead.HaloFirst;
                if (at < 0 || at + 2 >= 8 || cell < 0 || cell + 1 >= 8)
                    throw std::logic_error("the CRT model's columns do not fit its vector kernel");
                const auto byte = static_cast<std::size_t>(16 * half + 4 * j);
                const auto word = static_cast<std::size_t>(8 * half + 2 * j);
                // Shuffle indices count bytes, two to a 16-bit value. With at = 1 the pair picks
                // bytes 2 to 5, values 1 and 2 of the window, and the last tap picks bytes 6 and
                // 7, value 3, followed by two zero bytes.
                for (std::size_t b = 0; b < 4; ++b) {
                    block.AlongPair[byte + b] = static_cast<std::uint8_t>(2 * at + static_cast<int>(b));
                    block.AlongLast[byte + b] =
                        b < 2 ? static_cast<std::uint8_t>(2 * at + 4 + static_cast<int>(b))
                              : 0x80;  // 0x80: zero
                    block.HaloPair[byte + b] = static_cast<std::uint8_t>(2 * cell + static_cast<int>(b));
                }
                block.AlongPairWeights[word] = static_cast<std::int16_t>(c.Weights[0]);
                block.AlongPairWeights[word + 1] = static_cast<std::int16_t>(c.Weights[1]);
                // The word after this one needs no weight: the shuffle puts a zero there, so its
                // product is zero.
                block.AlongLastWeights[word] = static_cast<std::int16_t>(c.Weights[2]);
                block.HaloWeights[word] = static_cast<std::int16_t>(WeightOne - c.HaloWeight);
                block.HaloWeights[word + 1] = static_cast<std::int16_t>(c.HaloWeight);
                for (std::size_t ch = 0; ch < 3; ++ch) {
                    block.Gain[ch][static_cast<std::size_t>(4 * half + j)] =
                        stripeGain_[static_cast<std::size_t>(c.Stripe)][ch];
                }
            }
        }
        blocks_.push_back(block);
    }
}

bool CrtKernelRuns(CrtKernel kernel) {
    // The other kernels are portable code. Vector counts as runnable too, since Resolved falls
    // back to Spread for it.
    if (kernel != CrtKernel::Avx2)
        return true;
#if defined(INTRO_CRT_AVX2)
    // The processor is asked once and the answer kept. __builtin_cpu_init has to come before
    // __builtin_cpu_supports when this might run ahead of the program's constructors.
    static const bool runs = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return runs;
#else
    return false;
#endif
}

// One output pixel's three channels.
inline void CrtModel::Pixel(const Column& column, const std::int32_t* beam, const std::int32_t* glow,
                            std::uint8_t* to) const {
    // Three taps along the line and two halo taps are each rounded to light, then weighed by the
    // stripe and halo gains and rounded again. The other kernels must keep these three rounding
    // points, or their bytes would differ from this one's.
    constexpr std::int32_t Brightest = 2 * LightOne - 1;
    const std::int32_t* b = beam + column.First * Channels;
    const std::int32_t* g = glow + column.HaloFirst * Channels;
    const auto& gain = stripeGain_[static_cast<std::size_t>(column.Stripe)];
    for (int c = 0; c < Channels; ++c) {
        const std::int32_t along = (b[c] * column.Weights[0] + b[Channels + c] * column.Weights[1] +
                                    b[2 * Channels + c] * column.Weights[2] + WeightOne / 2) >>
                                   WeightShift;
        const std::int32_t glowHere =
            (g[c] * (WeightOne - column.HaloWeight) + g[Channels + c] * column.HaloWeight + WeightOne / 2) >>
            WeightShift;
        const std::int32_t light =
            (along * gain[static_cast<std::size_t>(c)] + glowHere * haloGain_ + WeightOne / 2) >> WeightShift;
        // The clamp keeps the index inside encode_, where the highest reachable entry is 2 *
        // LightOne - 1.
        to[c] = encode_[static_cast<std::size_t>(std::clamp(light, 0, Brightest))];
    }
}

void CrtModel::RowPlain(const std::int32_t* beam, const std::int32_t* glow, std::uint8_t* to) const {
    // Both inputs are interleaved RGB, with the dark padding pixel at the start of beam. The
    // output takes three bytes for each visible column, without the border.
    for (const Column& column : columns_) {
        Pixel(column, beam, glow, to);
        to += Channels;
    }
}

namespace {

// Each source pixel's light spread over the run of output columns it reaches, and each halo
// cell's over its own: the sums of the plain row in another order (integers: the same sums), over
// contiguous columns, which the compiler turns into vector code for the processor it runs on.
#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void SpreadRuns(const std::int32_t* values, int stride, const CrtModel::Spread& spread, std::int32_t* acc) {
    // The stride steps between values of one channel, three for interleaved input. The sums are
    // added to acc, so the caller has to clear it first.
    const std::size_t sources = spread.Start.size();
    for (std::size_t p = 0; p < sources; ++p) {
        const std::int32_t v = values[p * static_cast<std::size_t>(stride)];
        // Dark sources, the padding pixels among them, add nothing, and skipping them saves their
        // whole run.
        if (v == 0)
            continue;
        const std::int16_t* w = spread.Weights.data() + spread.Offset[p];
        std::int32_t* to = acc + spread.Start[p];
        const int length = spread.Length[p];
        for (int t = 0; t < length; ++t) to[t] += v * w[t];
    }
}

#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void MixLight(const std::int32_t* along, const std::int32_t* glow, const std::int32_t* gain, std::int32_t haloGain,
              int count, std::int32_t* light) {
    // The rounding of Pixel applied to finished sums: first the beam and the halo, then their mix.
    // Clamping here lets the caller index the encode table directly.
    constexpr std::int32_t Brightest = 2 * LightOne - 1;
    for (int x = 0; x < count; ++x) {
        const std::int32_t a = (along[x] + WeightOne / 2) >> WeightShift;
        const std::int32_t g = (glow[x] + WeightOne / 2) >> WeightShift;
        const std::int32_t l = (a * gain[x] + g * haloGain + WeightOne / 2) >> WeightShift;
        light[x] = std::clamp(l, 0, Brightest);
    }
}

// A row's light at the source pixels and its halo, a channel a plane in 16-bit words, with room
// after each for the last window of eight to be read whole.
constexpr std::size_t BeamPlane = 344;  // CrtSourceWidth + 2 padded, and 8 more, rounded up
constexpr std::size_t GlowPlane = 96;   // HaloWidth, and 8 more, rounded up
// With 328 source pixels the last window can start at padded pixel 327 and reads up to 334, past
// the 330 values in use but still inside the plane.
static_assert(BeamPlane >= CrtSourceWidth + 2 + 8 && GlowPlane >= C::HaloWidth + 8);

#if defined(INTRO_CRT_AVX2)
// Eight 16-bit source values from at[0] in the low half, eight from at[1] in the high one.
__attribute__((target("avx2"))) inline __m256i Window(const std::int16_t* plane,
                                                      const std::array<std::int32_t, 2>& at) {
    // Windows begin at whichever source pixel a half needs, so the loads cannot assume alignment.
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane + at[0]));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane + at[1]));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// An aligned load faults on other addresses, so the arrays passed here must sit on 32-byte
// boundaries. The array length in the signature makes the argument exactly 32 bytes for either
// element type.
template <class T>
__attribute__((target("avx2"))) inline __m256i Load(const std::array<T, 32 / sizeof(T)>& a) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(a.data()));
}

// A row's output pixels eight columns a step. For each half of four columns a window of eight
// source values is loaded, and byte shuffles lay each column's taps side by side with zeros
// where a tap is missing; one multiply-add of 16-bit words then weighs two taps into a 32-bit
// sum. The sums, the rounding and the clamping are the plain kernel's: the same bytes.
// The pixels go to `to` as RGB, or with planes to three planes.
__attribute__((target("avx2"))) void RowAvx2(const CrtModel::Block* blocks, int count,
                                             const std::int16_t* beam, const std::int16_t* glow,
                                             std::int32_t haloGain, const std::uint8_t* encode,
                                             std::uint8_t* to, std::uint8_t* const* planes) {
    const __m256i half = _mm256_set1_epi32(WeightOne / 2);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i brightest = _mm256_set1_epi32(2 * LightOne - 1);
    const __m256i glowGain = _mm256_set1_epi32(haloGain);
    // Holds one step's clamped light for each channel, because the bytes are looked up one at a
    // time afterwards; aligned for the store below.
    alignas(32) std::array<std::array<std::int32_t, 8>, Channels> light{};
    for (int first = 0; first < count; first += 8) {
        const CrtModel::Block& block = blocks[first / 8];
        const __m256i alongPair = Load(block.AlongPair);
        const __m256i alongLast = Load(block.AlongLast);
        const __m256i haloPair = Load(block.HaloPair);
        const __m256i alongPairWeights = Load(block.AlongPairWeights);
        const __m256i alongLastWeights = Load(block.AlongLastWeights);
        const __m256i haloWeights = Load(block.HaloWeights);
        for (std::size_t c = 0; c < Channels; ++c) {
            const __m256i b = Window(beam + c * BeamPlane, block.Source);
            // The first two taps come from one multiply-add. The third needs a second one, paired
            // with zero, and the two are added before rounding just as Pixel adds its three
            // products.
            const __m256i along =
                _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(b, alongPair), alongPairWeights),
                                 _mm256_madd_epi16(_mm256_shuffle_epi8(b, alongLast), alongLastWeights));
            const __m256i a = _mm256_srai_epi32(_mm256_add_epi32(along, half), WeightShift);
            const __m256i g = Window(glow + c * GlowPlane, block.Cell);
            const __m256i glowHere = _mm256_srai_epi32(
                _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(g, haloPair), haloWeights), half),
                WeightShift);
            const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(a, Load(block.Gain[c])),
                                                                  _mm256_mullo_epi32(glowHere, glowGain)),
                                                 half);
            const __m256i l =
                _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(sum, WeightShift), zero), brightest);
            _mm256_store_si256(reinterpret_cast<__m256i*>(light[c].data()), l);
        }
        // The last step may be short: with 100 columns the thirteenth block starts at 96 and only
        // 4 results are written, leaving the bytes to their right untouched.
        const auto n = static_cast<std::size_t>(std::min(8, count - first));
        if (planes != nullptr) {
            const auto at = static_cast<std::size_t>(first);
            for (std::size_t c = 0; c < Channels; ++c) {
                std::uint8_t* plane = planes[c] + at;
                if (n == 8) {  // a whole step, unrolled
                    for (std::size_t i = 0; i < 8; ++i)
                        plane[i] = encode[static_cast<std::uint32_t>(light[c][i])];
                } else {
                    for (std::size_t i = 0; i < n; ++i)
                        plane[i] = encode[static_cast<std::uint32_t>(light[c][i])];
                }
            }
            // With planes the RGB pointer is null, so the interleaved writes below must be
            // skipped.
            continue;
        }
        for (std::size_t i = 0; i < n; ++i) {
            to[0] = encode[static_cast<std::uint32_t>(light[0][i])];
            to[1] = encode[static_cast<std::uint32_t>(light[1][i])];
            to[2] = encode[static_cast<std::uint32_t>(light[2][i])];
            to += Channels;
        }
    }
}
#endif

}  // namespace

void CrtModel::RowSpread(const std::int32_t* beam, const std::int32_t* glow, std::uint8_t* to,
                         Scratch& scratch) const {
    const auto count = static_cast<int>(columns_.size());
    const auto n = static_cast<std::size_t>(count);
    // SpreadRuns adds to these two, so they start from zero for each row. Light is overwritten in
    // full and only needs its size.
    scratch.Along.assign(n * Channels, 0);
    scratch.GlowAt.assign(n * Channels, 0);
    scratch.Light.resize(n * Channels);
    for (int c = 0; c < Channels; ++c) {
        const auto at = static_cast<std::size_t>(c) * n;
        // Adding c to the input selects the channel in interleaved data, while the results go to a
        // plane of n values a channel.
        SpreadRuns(beam + c, Channels, alongSpread_, scratch.Along.data() + at);
        SpreadRuns(glow + c, Channels, haloSpread_, scratch.GlowAt.data() + at);
        MixLight(scratch.Along.data() + at, scratch.GlowAt.data() + at,
                 gainOf_[static_cast<std::size_t>(c)].data(), haloGain_, count, scratch.Light.data() + at);
    }
    const std::int32_t* r = scratch.Light.data();
    const std::int32_t* g = r + n;
    const std::int32_t* b = g + n;
    const std::uint8_t* encode = encode_.data();
    for (std::size_t x = 0; x < n; ++x) {
        to[0] = encode[r[x]];
        to[1] = encode[g[x]];
        to[2] = encode[b[x]];
        to += Channels;
    }
}

CrtKernel CrtModel::Resolved(CrtKernel kernel) {
    // Vector means the fastest kernel that will run here. Naming Avx2 outright on a processor
    // without it throws instead of quietly changing kernel.
    if (kernel == CrtKernel::Vector)
        kernel = CrtKernelRuns(CrtKernel::Avx2) ? CrtKernel::Avx2 : CrtKernel::Spread;
    if (!CrtKernelRuns(kernel))
        throw std::invalid_argument("this build or processor cannot run the requested CRT kernel");
    return kernel;
}

void CrtModel::Render(const std::uint8_t* picture, std::uint8_t* out, Scratch& scratch,
                      CrtKernel kernel) const {
    // Resolved first, so that an unusable kernel throws before any work is done or any output is
    // touched.
    kernel = Resolved(kernel);
    Prepare(picture, scratch);
    // A null Planes member marks interleaved RGB output. out must hold width * height * 3 bytes,
    // as the black border is written too.
    RenderRows(picture, 0, height_, {out, nullptr, 0}, scratch, kernel);
}

void CrtModel::Prepare(const std::uint8_t* picture, Scratch& scratch) const {
    // The halo at one row depends on source lines well above and below it, so it is made once from
    // the whole picture, before any band is drawn.
    CrtHalo(picture, scratch.Halo, scratch.HaloWork);
}

void CrtModel::RenderBand(const std::uint8_t* picture, int first, int end,
                          const std::array<std::uint8_t*, 3>& planes, std::size_t stride, Scratch& scratch,
                          CrtKernel kernel) const {
    // An empty band is accepted and writes nothing. The row buffers live in the scratch, so bands
    // drawn at the same time each need a scratch of their own, prepared with this picture.
    if (first < 0 || end > height_ || first > end)
        throw std::invalid_argument("rows outside the monitor's picture");
    RenderRows(picture, first, end, {nullptr, planes.data(), stride}, scratch, Resolved(kernel));
}

void CrtModel::RenderRows(const std::uint8_t* picture, int first, int end, Target target, Scratch& scratch,
                          CrtKernel kernel) const {
    const auto w = static_cast<std::size_t>(width_);
    const auto left = static_cast<std::size_t>(firstColumn_);
    const auto right = static_cast<std::size_t>(width_ - endColumn_);
    const auto count = static_cast<std::size_t>(endColumn_ - firstColumn_);
    // Outside the picture the screen is black.
    for (int y = first; y < end; ++y) {
        const bool inside = y >= firstRow_ && y < endRow_;
        if (target.Planes == nullptr) {
            std::uint8_t* line = target.Rgb + static_cast<std::size_t>(y) * w * Channels;
            if (!inside) {
                std::memset(line, 0, w * Channels);
                continue;
            }
            std::memset(line, 0, left * Channels);
            std::memset(line + (left + count) * Channels, 0, right * Channels);
            continue;
        }
        for (std::size_t c = 0; c < Channels; ++c) {
            // Planes start at the band's first row, whereas the RGB target is addressed from the
            // top of the output.
            std::uint8_t* line = target.Planes[c] + static_cast<std::size_t>(y - first) * target.Stride;
            if (!inside) {
                std::memset(line, 0, w);
                continue;
            }
            std::memset(line, 0, left);
            std::memset(line + left + count, 0, right);
        }
    }
    // Kept before first is clamped, because plane rows are counted from the band. If a band starts
    // at row 0 and the picture at row 10, the first drawn row must land on plane row 10, not 0.
    const int band = first;  // planes begin with the band's first row
    // For a band wholly above or below the picture, first ends up at or past end and no row is
    // drawn.
    first = std::max(first, firstRow_);
    end = std::min(end, endRow_);
    const std::uint16_t* halo = scratch.Halo.data();
    if (kernel == CrtKernel::Avx2) {
#if defined(INTRO_CRT_AVX2)
        // LightPlanes writes only the real source pixels and halo cells, so clearing once a call
        // is enough for the rows that follow.
        scratch.Planes.assign(Channels * (BeamPlane + GlowPlane), 0);  // the padding stays dark
        std::int16_t* beam = scratch.Planes.data();
        std::int16_t* glow = beam + Channels * BeamPlane;
        for (int y = first; y < end; ++y) {
            LightPlanes(picture, rows_[static_cast<std::size_t>(y - firstRow_)], halo, beam, glow);
            std::array<std::uint8_t*, 3> planes{};
            std::uint8_t* to = nullptr;
            if (target.Planes != nullptr) {
                for (std::size_t c = 0; c < Channels; ++c)
                    planes[c] = target.Planes[c] + static_cast<std::size_t>(y - band) * target.Stride + left;
            } else {
                to = target.Rgb + (static_cast<std::size_t>(y) * w + left) * Channels;
            }
            RowAvx2(blocks_.data(), static_cast<int>(count), beam, glow, haloGain_, encode_.data(), to,
                    target.Planes != nullptr ? planes.data() : nullptr);
        }
#endif
        // Avx2 has its own row loop above, so the portable one below must not run as well. In a
        // build without the intrinsics Resolved has already thrown for this kernel.
        return;
    }
    constexpr int Padded = CrtSourceWidth + 2;  // a dark pixel either side of each line
    scratch.Beam.resize(static_cast<std::size_t>(Padded) * Channels);
    scratch.Glow.resize(static_cast<std::size_t>(C::HaloWidth) * Channels);
    // The portable kernels write interleaved RGB only. For plane output a row is drawn here and
    // then split by channel.
    scratch.Row.resize(count * Channels);
    std::int32_t* beam = scratch.Beam.data();
    std::int32_t* glow = scratch.Glow.data();
    for (int y = first; y < end; ++y) {
        const Row& row = rows_[static_cast<std::size_t>(y - firstRow_)];
        // The light of the three beam lines nearest the row, at each source pixel.
        std::fill_n(beam, Padded * Channels, 0);
        const LineTable& table = tables_[static_cast<std::size_t>(row.Table)];
        for (int k = 0; k < 3; ++k) {
            const int n = row.First + k;
            // A line above or below the source gives no light, so the outermost rows fade into the
            // dark.
            if (n < 0 || n >= CrtSourceHeight)
                continue;
            const std::uint8_t* line = picture + static_cast<std::ptrdiff_t>(n) * CrtSourceWidth * Channels;
            const std::uint16_t* light = table[static_cast<std::size_t>(k)].data();
            // Skips the left padding pixel, so source pixel i lands at padded pixel i + 1, the
            // numbering Column.First relies on.
            std::int32_t* to = beam + Channels;
            for (int j = 0; j < CrtSourceWidth * Channels; ++j) to[j] += light[line[j]];
        }
        // The halo at this row, at each halo column.
        const std::uint16_t* above =
            halo + static_cast<std::ptrdiff_t>(row.HaloFirst) * C::HaloWidth * Channels;
        // Always a row of the grid, since HaloTap keeps the first cell at or below HaloHeight - 2.
        const std::uint16_t* below = above + C::HaloWidth * Channels;
        for (int j = 0; j < C::HaloWidth * Channels; ++j) {
            glow[j] = (above[j] * (WeightOne - row.HaloWeight) + below[j] * row.HaloWeight + WeightOne / 2) >>
                      WeightShift;
        }
        std::uint8_t* to = target.Planes != nullptr
                               ? scratch.Row.data()
                               : target.Rgb + (static_cast<std::size_t>(y) * w + left) * Channels;
        if (kernel == CrtKernel::Plain)
            RowPlain(beam, glow, to);
        else
            RowSpread(beam, glow, to, scratch);
        if (target.Planes != nullptr) {
            for (std::size_t c = 0; c < Channels; ++c) {
                std::uint8_t* plane =
                    target.Planes[c] + static_cast<std::size_t>(y - band) * target.Stride + left;
                for (std::size_t x = 0; x < count; ++x) plane[x] = to[x * Channels + c];
            }
        }
    }
}

// The Avx2 kernel's inputs for a row: the light of the three beam lines nearest it at each padded
// source pixel, and its halo at each halo column, a channel a plane in 16-bit words.
void CrtModel::LightPlanes(const std::uint8_t* picture, const Row& row, const std::uint16_t* halo,
                           std::int16_t* beam, std::int16_t* glow) const {
    constexpr int LineValues = CrtSourceWidth * Channels;
    const LineTable& table = tables_[static_cast<std::size_t>(row.Table)];
    std::array<const std::uint8_t*, 3> lines{};
    std::array<const std::uint16_t*, 3> lightOf{};
    int present = 0;
    for (int k = 0; k < 3; ++k) {
        const int n = row.First + k;
        if (n < 0 || n >= CrtSourceHeight)
            continue;
        lines[static_cast<std::size_t>(present)] = picture + static_cast<std::ptrdiff_t>(n) * LineValues;
        lightOf[static_cast<std::size_t>(present)] = table[static_cast<std::size_t>(k)].data();
        ++present;
    }
    // Source pixel i is padded pixel i + 1; pixel 0 and CrtSourceWidth + 1 stay dark.
    std::int16_t* r = beam + 1;
    // Stepping by a whole plane from r carries the one-pixel offset along, so green and blue have
    // their dark pixel at the left as well.
    std::int16_t* g = r + BeamPlane;
    std::int16_t* b = g + BeamPlane;
    if (present == 3) {  // all but the picture's top and bottom rows
        const std::uint8_t* l0 = lines[0];
        const std::uint8_t* l1 = lines[1];
        const std::uint8_t* l2 = lines[2];
        const std::uint16_t* t0 = lightOf[0];
        const std::uint16_t* t1 = lightOf[1];
        const std::uint16_t* t2 = lightOf[2];
        for (std::size_t i = 0; i < CrtSourceWidth; ++i) {
            const std::size_t j = i * Channels;
            // The constructor has checked that three lines at their brightest fit in 16 signed
            // bits, so the narrowing loses nothing.
            r[i] = static_cast<std::int16_t>(t0[l0[j]] + t1[l1[j]] + t2[l2[j]]);
            g[i] = static_cast<std::int16_t>(t0[l0[j + 1]] + t1[l1[j + 1]] + t2[l2[j + 1]]);
            b[i] = static_cast<std::int16_t>(t0[l0[j + 2]] + t1[l1[j + 2]] + t2[l2[j + 2]]);
        }
    } else {
        for (std::size_t i = 0; i < CrtSourceWidth; ++i) {
            for (std::size_t c = 0; c < Channels; ++c) {
                int sum = 0;
                for (std::size_t k = 0; k < static_cast<std::size_t>(present); ++k)
                    sum += lightOf[k][lines[k][i * Channels + c]];
                // r + c * BeamPlane reaches the green and blue planes, matching the pointers used
                // in the loop above.
                r[c * BeamPlane + i] = static_cast<std::int16_t>(sum);
            }
        }
    }
    // The same blend and rounding of two halo rows as in RenderRows, split into planes here. A
    // change to one must be made in the other, or the kernels would no longer agree.
    const std::uint16_t* above = halo + static_cast<std::ptrdiff_t>(row.HaloFirst) * C::HaloWidth * Channels;
    const std::uint16_t* below = above + C::HaloWidth * Channels;
    for (int x = 0; x < C::HaloWidth; ++x) {
        for (std::size_t c = 0; c < Channels; ++c) {
            const auto j = static_cast<std::size_t>(x * Channels) + c;
            glow[c * GlowPlane + static_cast<std::size_t>(x)] = static_cast<std::int16_t>(
                (above[j] * (WeightOne - row.HaloWeight) + below[j] * row.HaloWeight + WeightOne / 2) >>
                WeightShift);
        }
    }
}

}  // namespace intro::host
