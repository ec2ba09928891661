// The sharp scaler against a plain model of what it promises (a whole-factor nearest-neighbour
// blow-up, then linear interpolation to the target), and the 4:3 video frame built from it.
#include "host/picture/frame_scaler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/picture/capture_frame.h"
#include "host/picture/monitor_picture.h"
#include "support/kernels.h"

namespace intro::host {
namespace {

// A picture with hard edges of every kind: stripes of 1, 2 and 3 pixels, a gradient, a checker.
std::vector<std::uint8_t> TestPicture(int w, int h, int channels) {
    std::vector<std::uint8_t> p(static_cast<std::size_t>(w * h * channels));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < channels; ++c) {
                int v = 0;
                if (x < w / 3)
                    v = ((x / (1 + c)) % 2) * 255;
                else if (x < 2 * w / 3)
                    v = (x * 7 + y * 3 + c * 50) % 256;
                else
                    v = (((x / 4) + (y / 4)) % 2) * 200 + c;
                p[static_cast<std::size_t>((y * w + x) * channels + c)] = static_cast<std::uint8_t>(v);
            }
        }
    }
    return p;
}

// The model, in floating point: blow up by the whole factor, then sample each output pixel's
// centre with linear interpolation, clamped at the edges.
double ModelSample(const std::vector<std::uint8_t>& src, int sw, int sh, int ch, int tw, int th, int x, int y,
                   int c) {
    const int kx = PrescaleFactor(sw, tw);
    const int ky = PrescaleFactor(sh, th);
    const double px = (x + 0.5) * kx * sw / tw - 0.5;
    const double py = (y + 0.5) * ky * sh / th - 0.5;
    auto at = [&](double fx, double fy) {
        const int ix = std::clamp(static_cast<int>(std::floor(fx)), 0, kx * sw - 1) / kx;
        const int iy = std::clamp(static_cast<int>(std::floor(fy)), 0, ky * sh - 1) / ky;
        return static_cast<double>(src[static_cast<std::size_t>((iy * sw + ix) * ch + c)]);
    };
    const double x0 = std::floor(px);
    const double y0 = std::floor(py);
    const double fx = px - x0;
    const double fy = py - y0;
    return (1 - fx) * (1 - fy) * at(x0, y0) + fx * (1 - fy) * at(x0 + 1, y0) +
           (1 - fx) * fy * at(x0, y0 + 1) + fx * fy * at(x0 + 1, y0 + 1);
}

TEST(FrameScaler, PrescaleIsTheLargestWholeFactorThatFits) {
    struct Row {
        int Source, Target, Factor;
    };
    for (const Row& r : {Row{328, 1280, 3}, Row{414, 960, 2}, Row{328, 328, 1}, Row{328, 320, 1},
                         Row{414, 1440, 3}, Row{328, 1312, 4}, Row{328, 1311, 3}}) {
        EXPECT_EQ(PrescaleFactor(r.Source, r.Target), r.Factor) << r.Source << " -> " << r.Target;
    }
}

TEST(FrameScaler, MatchesTheModelWithinOneStepAtEverySize) {
    struct Size {
        int W, H;
    };
    const int sw = MonitorWidth;
    const int sh = MonitorHeight;
    const auto src = TestPicture(sw, sh, 3);
    for (const Size& t :
         {Size{1280, 960}, Size{640, 480}, Size{320, 240}, Size{1920, 1440}, Size{1000, 750}}) {
        FrameScaler scaler(sw, sh, t.W, t.H);
        FrameScaler::Scratch scratch;
        std::vector<std::uint8_t> out(static_cast<std::size_t>(t.W * t.H * 3));
        scaler.ScaleRgb(src.data(), out.data(), scratch);
        int worst = 0;
        for (int y = 0; y < t.H; ++y) {
            for (int x = 0; x < t.W; ++x) {
                for (int c = 0; c < 3; ++c) {
                    const double model = ModelSample(src, sw, sh, 3, t.W, t.H, x, y, c);
                    const int got = out[static_cast<std::size_t>((y * t.W + x) * 3 + c)];
                    worst = std::max(worst, static_cast<int>(std::ceil(std::abs(got - model) - 1e-9)));
                }
            }
        }
        // Weights are kept in 1/4096 steps and the result rounded once: at most a step off.
        EXPECT_LE(worst, 1) << t.W << "x" << t.H;
    }
}

TEST(FrameScaler, SameSizeIsAnExactCopy) {
    const auto src = TestPicture(MonitorWidth, MonitorHeight, 3);
    FrameScaler scaler(MonitorWidth, MonitorHeight, MonitorWidth, MonitorHeight);
    FrameScaler::Scratch scratch;
    std::vector<std::uint8_t> out(src.size());
    scaler.ScaleRgb(src.data(), out.data(), scratch);
    EXPECT_EQ(out, src);
}

TEST(FrameScaler, EdgesStaySharp) {
    // One source column white, the rest black: blown up 3x (984 wide), then stretched by 1.3 to
    // 1280, so each edge blends over at most two pixels (plain linear scaling would take four).
    std::vector<std::uint8_t> src(static_cast<std::size_t>(MonitorWidth * MonitorHeight), 0);
    for (int y = 0; y < MonitorHeight; ++y) src[static_cast<std::size_t>(y * MonitorWidth + 100)] = 255;
    FrameScaler scaler(MonitorWidth, MonitorHeight, 1280, 960);
    FrameScaler::Scratch scratch;
    std::vector<std::uint8_t> out(1280 * 960);
    scaler.ScalePlane(src.data(), out.data(), scratch);
    int full = 0;
    int blended = 0;
    for (int x = 0; x < 1280; ++x) {
        const int v = out[static_cast<std::size_t>(500 * 1280 + x)];
        if (v == 255)
            ++full;
        else if (v != 0)
            ++blended;
    }
    EXPECT_GE(full, 2);
    EXPECT_LE(blended, 4);
}

TEST(FrameScaler, HalvedChromaIsTheAverageOfEachPairOfFullSamples) {
    const auto src = TestPicture(MonitorWidth, MonitorHeight, 1);
    for (const int target : {1280, 640, 322}) {
        const AxisFilter full = SharpAxis(MonitorWidth, target);
        const AxisFilter half = SharpAxisHalved(MonitorWidth, target / 2);
        ASSERT_EQ(static_cast<int>(half.Out.size()), target / 2);
        for (int j = 0; j < target / 2; ++j) {
            const std::size_t row = 7 * MonitorWidth;
            auto apply = [&](const AxisTap& tap, int taps) {
                double sum = 0;
                for (int t = 0; t < taps; ++t)
                    sum += src[row + static_cast<std::size_t>(tap.First + t)] *
                           tap.Weights[static_cast<std::size_t>(t)];
                return sum / AxisTap::WeightSum;
            };
            const double expected = (apply(full.Out[static_cast<std::size_t>(2 * j)], full.Taps) +
                                     apply(full.Out[static_cast<std::size_t>(2 * j + 1)], full.Taps)) /
                                    2;
            EXPECT_NEAR(apply(half.Out[static_cast<std::size_t>(j)], half.Taps), expected, 1.0)
                << target << " at " << j;
        }
    }
    EXPECT_THROW(SharpAxisHalved(MonitorWidth, 40), std::invalid_argument);
}

// Every output sample by the scaler's own fixed-point rule, one at a time, with no shortcut:
// columns first (kept with 8 more bits), then rows, rounded once.
std::vector<std::uint8_t> PlainScale(const AxisFilter& columns, const AxisFilter& rows, int ch,
                                     const std::vector<std::uint8_t>& src) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(columns.Target * rows.Target * ch));
    auto inter = [&](int y, int x, int c) {
        const AxisTap& tap = columns.Out[static_cast<std::size_t>(x)];
        unsigned sum = 0;
        for (int t = 0; t < columns.Taps; ++t)
            sum += unsigned{src[static_cast<std::size_t>((y * columns.Source + tap.First + t) * ch + c)]} *
                   tap.Weights[static_cast<std::size_t>(t)];
        return (sum + 8) >> 4;
    };
    for (int y = 0; y < rows.Target; ++y) {
        const AxisTap& tap = rows.Out[static_cast<std::size_t>(y)];
        for (int x = 0; x < columns.Target; ++x) {
            for (int c = 0; c < ch; ++c) {
                std::uint32_t sum = 1u << 19;
                for (int t = 0; t < rows.Taps; ++t)
                    sum += inter(tap.First + t, x, c) * tap.Weights[static_cast<std::size_t>(t)];
                out[static_cast<std::size_t>((y * columns.Target + x) * ch + c)] =
                    static_cast<std::uint8_t>(sum >> 20);
            }
        }
    }
    return out;
}

TEST(FrameScaler, AlikeLinesAreScaledOnceAndGiveWhatEachLineWouldByItself) {
    // A picture made as the VGA makes one: bands of one colour, rows scanned twice, a few lines
    // that differ from their twin (a palette change mid-row) and single lines.
    const int sw = MonitorWidth;
    const int sh = MonitorHeight;
    const auto detail = TestPicture(sw, sh, 3);
    std::vector<std::uint8_t> src(detail.size());
    for (int y = 0; y < sh; ++y) {
        const int from = y < 7 || y >= sh - 7 ? 0 : (y % 37 == 5 ? y : y - y % 2);
        std::copy_n(detail.begin() + from * sw * 3, sw * 3, src.begin() + y * sw * 3);
    }
    std::vector<std::uint8_t> plane(static_cast<std::size_t>(sw * sh));
    for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = src[i * 3 + 1];
    std::vector<std::uint16_t> scratch;
    for (const auto& [w, h] : {std::pair{2880, 2160}, std::pair{1280, 960}, std::pair{1000, 750},
                               std::pair{656, 828}, std::pair{320, 240}}) {
        const AxisFilter columns = SharpAxis(sw, w);
        const AxisFilter rows = SharpAxis(sh, h);
        std::vector<std::uint8_t> out(static_cast<std::size_t>(w * h * 3));
        ScaleWith(columns, rows, 3, src.data(), out.data(), scratch);
        EXPECT_EQ(out, PlainScale(columns, rows, 3, src)) << w << "x" << h << " RGB";
        // The chroma's halved filters, on one plane.
        const AxisFilter halfColumns = SharpAxisHalved(sw, w / 2);
        const AxisFilter halfRows = SharpAxisHalved(sh, h / 2);
        std::vector<std::uint8_t> half(static_cast<std::size_t>(w / 2 * (h / 2)));
        ScaleWith(halfColumns, halfRows, 1, plane.data(), half.data(), scratch);
        EXPECT_EQ(half, PlainScale(halfColumns, halfRows, 1, plane)) << w << "x" << h << " chroma";
    }
}

// ---- lines of ARGB pixels ----

constexpr std::pair<BlendKernel, const char*> BlendKernelNames[] = {{BlendKernel::Plain, "plain"},
                                                                    {BlendKernel::Vector, "vector"},
                                                                    {BlendKernel::Sse2, "sse2"},
                                                                    {BlendKernel::Avx2, "avx2"}};
constexpr BlendKernel AllBlendKernels[] = {BlendKernel::Plain, BlendKernel::Vector, BlendKernel::Sse2,
                                           BlendKernel::Avx2};

const char* Name(BlendKernel k) {
    for (const auto& [kernel, name] : BlendKernelNames) {
        if (kernel == k)
            return name;
    }
    return "?";
}

// Every blend kernel this build and processor run; the others are named once on the test's output.
const std::vector<BlendKernel>& BlendKernels() {
    static const std::vector<BlendKernel> kernels =
        test_support::KernelsThatRun(AllBlendKernels, BlendKernelRuns, Name, "blend");
    return kernels;
}

std::uint32_t Channel(std::uint32_t argb, int c) {
    return (argb >> (8 * c)) & 0xFFu;
}

// The blend's promise, a channel at a time: the weighted sum rounded to nearest, alpha opaque.
std::uint32_t ModelBlend(const std::vector<std::uint32_t>& taps, const BlendWeights& weights) {
    std::uint32_t pixel = 0xFF000000u;
    for (int c = 0; c < 3; ++c) {
        std::uint32_t sum = AxisTap::WeightSum / 2;
        for (std::size_t i = 0; i < taps.size(); ++i) sum += Channel(taps[i], c) * weights[i];
        pixel |= (sum / AxisTap::WeightSum) << (8 * c);
    }
    return pixel;
}

// Every kernel on the same lines: lengths that end on each step of each kernel (and lines of the
// window's widths), one to four taps, weights from the extremes to the sharp filter's own.
TEST(LineBlend, EveryKernelGivesTheRoundedWeightedSumAtEveryLength) {
    constexpr std::size_t Longest = 1312 + 7;
    std::vector<std::vector<std::uint32_t>> lines(AxisTap::MaxTaps, std::vector<std::uint32_t>(Longest));
    std::uint32_t seed = 99;
    for (auto& line : lines) {
        for (auto& p : line) {
            seed = seed * 1664525u + 1013904223u;
            p = seed;  // any alpha: it must not leak into the colours
        }
    }
    lines[0][3] = 0x00FFFFFFu;  // full channels at the largest weight
    struct Case {
        int Count;
        BlendWeights Weights;
    };
    const Case cases[] = {
        {1, {4096, 0, 0, 0}},       {2, {2048, 2048, 0, 0}},       {2, {1, 4095, 0, 0}},
        {3, {1000, 2000, 1096, 0}}, {4, {1024, 1024, 1024, 1024}}, {4, {4093, 1, 1, 1}},
        {3, {2731, 1365, 0, 0}},                                 // a tap of zero weight among them
        {2, {1365, 1365, 0, 0}},                                 // weights that add up to less
        {2, {1001, 3095, 0, 0}},    {3, {1365, 1366, 1365, 0}},  // sums that fall anywhere between two steps
        {2, {2047, 2049, 0, 0}},  // one below a step where the lines differ by 1
    };
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 19; ++n) lengths.push_back(n);
    for (const std::size_t n : {328u, 330u, 333u, 656u, 1312u + 7u}) lengths.push_back(n);
    for (const Case& c : cases) {
        BlendInputs in{};
        for (int i = 0; i < c.Count; ++i)
            in[static_cast<std::size_t>(i)] = lines[static_cast<std::size_t>(i)].data();
        for (const std::size_t length : lengths) {
            std::vector<std::uint32_t> want(length + 1, 0xDEADBEEFu);
            for (std::size_t x = 0; x < length; ++x) {
                std::vector<std::uint32_t> taps;
                for (int i = 0; i < c.Count; ++i) taps.push_back(lines[static_cast<std::size_t>(i)][x]);
                want[x] = ModelBlend(taps, c.Weights);
            }
            for (const BlendKernel kernel : BlendKernels()) {
                std::vector<std::uint32_t> out(length + 1, 0xDEADBEEFu);
                BlendLines(in, c.Weights, c.Count, out.data(), length, kernel);
                ASSERT_EQ(out, want) << Name(kernel) << ", " << c.Count << " taps, " << length << " pixels";
            }
        }
    }
}

TEST(LineBlend, VectorRunsTheWidestKernelAndOthersThatDoNotRunAreRefused) {
    const BlendKernel chosen = ChosenBlendKernel();
    ASSERT_NE(chosen, BlendKernel::Vector);
    for (const BlendKernel k : {BlendKernel::Avx2, BlendKernel::Sse2, BlendKernel::Plain}) {
        if (BlendKernelRuns(k)) {
            EXPECT_EQ(chosen, k) << Name(chosen) << " chosen, " << Name(k) << " runs";
            break;
        }
    }
    const std::vector<std::uint32_t> line(8, 0x123456u);
    std::vector<std::uint32_t> out(8);
    for (const BlendKernel k : AllBlendKernels) {
        if (!BlendKernelRuns(k)) {
            EXPECT_THROW(BlendLines({line.data()}, {4096}, 1, out.data(), out.size(), k),
                         std::invalid_argument)
                << Name(k);
            EXPECT_THROW(LineScaler(RepeatAxis(4, 2), 8, k), std::invalid_argument) << Name(k);
        }
    }
}

// Source lines made as a monitor's are: runs of lines alike (each row scanned twice, a border all
// one colour, here another below), the look telling them apart; every compose is counted.
class TestLines final : public LineSource {
  public:
    TestLines(int lines, std::size_t length) : length_(length) {
        for (int y = 0; y < lines; ++y) {
            const int look = y < 7 ? -1 : y >= lines - 7 ? -2 : (y % 37 == 5 ? 1000 + y : y / 2);
            looks_.push_back(look);
        }
    }
    Look LookOf(int line) const override { return {looks_[static_cast<std::size_t>(line)], 0}; }
    void Compose(int line, std::uint32_t* out) override {
        ++composed;
        for (std::size_t x = 0; x < length_; ++x) out[x] = Pixel(line, x);
    }
    std::uint32_t Pixel(int line, std::size_t x) const {
        const auto look = static_cast<std::uint32_t>(looks_[static_cast<std::size_t>(line)] + 1);
        return 0xFF000000u | ((look * 2654435761u) ^ static_cast<std::uint32_t>(x * 40503u) ^
                              ((x % 5 == 0) ? 0xFFFFFFu : 0));
    }
    // How many looks the lines that filter weighs have.
    std::size_t LooksWeighed(const AxisFilter& rows) const {
        std::set<int> looks;
        for (const AxisTap& tap : rows.Out) {
            for (int t = 0; t < rows.Taps; ++t) {
                if (tap.Weights[static_cast<std::size_t>(t)] != 0)
                    looks.insert(looks_[static_cast<std::size_t>(tap.First + t)]);
            }
        }
        return looks.size();
    }
    int composed = 0;

  private:
    std::size_t length_;
    std::vector<int> looks_;
};

// The line scaler against the filter's taps applied one line at a time, for the window's exact
// sizes and its whole-number enlargements, with every kernel; a band redraws its lines alone.
TEST(LineScaler, EveryOutputLineIsItsTapsBlendedAndEachLookIsComposedOnce) {
    constexpr std::size_t Length = MonitorWidth * 2 + 5;
    struct Case {
        const char* Name;
        AxisFilter Rows;
    };
    const Case cases[] = {{"246 lines", SharpAxis(MonitorHeight, 246)},
                          {"492 lines", SharpAxis(MonitorHeight, 492)},
                          {"1476 lines", SharpAxis(MonitorHeight, 1476)},
                          {"repeated twice", RepeatAxis(MonitorHeight, 2)}};
    for (const Case& c : cases) {
        TestLines source(MonitorHeight, Length);
        std::vector<std::uint32_t> want(Length * static_cast<std::size_t>(c.Rows.Target));
        for (int y = 0; y < c.Rows.Target; ++y) {
            const AxisTap& tap = c.Rows.Out[static_cast<std::size_t>(y)];
            for (std::size_t x = 0; x < Length; ++x) {
                std::vector<std::uint32_t> taps;
                for (int t = 0; t < c.Rows.Taps; ++t) taps.push_back(source.Pixel(tap.First + t, x));
                BlendWeights weights{};
                std::copy(tap.Weights.begin(), tap.Weights.end(), weights.begin());
                want[static_cast<std::size_t>(y) * Length + x] = ModelBlend(taps, weights);
            }
        }
        for (const BlendKernel kernel : BlendKernels()) {
            SCOPED_TRACE(std::string(c.Name) + ", " + Name(kernel));
            LineScaler scaler(c.Rows, Length, kernel);
            std::vector<std::uint32_t> out(want.size(), 0xDEADBEEFu);
            source.composed = 0;
            scaler.Scale(source, 0, c.Rows.Target, reinterpret_cast<std::uint8_t*>(out.data()),
                         static_cast<std::ptrdiff_t>(Length * sizeof(std::uint32_t)));
            ASSERT_EQ(out, want);
            EXPECT_EQ(static_cast<std::size_t>(source.composed), source.LooksWeighed(c.Rows));

            // Lines 100 and 101 (one look) changed: the band is the output lines that weigh them.
            const auto [first, end] = scaler.Band([](int line) { return line == 100 || line == 101; });
            ASSERT_LT(first, end);
            for (int y = 0; y < c.Rows.Target; ++y) {
                const AxisTap& tap = c.Rows.Out[static_cast<std::size_t>(y)];
                bool weighs = false;
                for (int t = 0; t < c.Rows.Taps; ++t)
                    weighs |= tap.Weights[static_cast<std::size_t>(t)] != 0 && (tap.First + t) / 2 == 50;
                EXPECT_EQ(weighs, y >= first && y < end) << "line " << y;
            }
            std::vector<std::uint32_t> band(static_cast<std::size_t>(end - first) * Length);
            scaler.Scale(source, first, end, reinterpret_cast<std::uint8_t*>(band.data()),
                         static_cast<std::ptrdiff_t>(Length * sizeof(std::uint32_t)));
            EXPECT_TRUE(std::equal(band.begin(), band.end(),
                                   want.begin() + first * static_cast<std::ptrdiff_t>(Length)));
        }
    }
    EXPECT_EQ(LineScaler(RepeatAxis(8, 3), 4).Band([](int) { return false; }).first, 24)
        << "no line weighs none";
}

TEST(CaptureFrame, ColoursAndSizesOfAVideoFrame) {
    // BT.709, limited range: black, white and the primaries.
    struct Row {
        std::uint8_t R, G, B, Y, Cb, Cr;
    };
    for (const Row& r :
         {Row{0, 0, 0, 16, 128, 128}, Row{255, 255, 255, 235, 128, 128}, Row{255, 0, 0, 63, 102, 240},
          Row{0, 255, 0, 173, 42, 26}, Row{0, 0, 255, 32, 240, 118}}) {
        const YuvColour c = RgbToYuv709(r.R, r.G, r.B);
        EXPECT_NEAR(c.Y, r.Y, 1) << int{r.R} << "," << int{r.G} << "," << int{r.B};
        EXPECT_NEAR(c.Cb, r.Cb, 1) << int{r.R} << "," << int{r.G} << "," << int{r.B};
        EXPECT_NEAR(c.Cr, r.Cr, 1) << int{r.R} << "," << int{r.G} << "," << int{r.B};
    }
    EXPECT_THROW(CaptureConverter(1279, 960), std::invalid_argument);
    EXPECT_THROW(CaptureConverter(318, 240), std::invalid_argument);

    // A refresh with a mid-frame colour change in entry 0: the border above the band is one colour,
    // below it another, and the picture's luma follows the raster, line by line.
    vpc::ScanFrame frame;
    frame.Mode = 0x13;
    frame.Palettes.resize(2);
    frame.Palettes[1][0] = 63;  // entry 0 turns red
    for (int line = 200; line < vpc::ScanFrame::RasterLines; ++line)
        frame.LinePalette[static_cast<std::size_t>(line)] = 1;
    CaptureConverter converter(656, 828);  // 2x each way: a monitor line is two rows
    CaptureConverter::Scratch scratch;
    std::vector<std::uint8_t> yuv(converter.FrameBytes());
    converter.ToYuv420(frame, yuv.data(), scratch);
    const YuvColour red = RgbToYuv709(255, 0, 0);
    EXPECT_EQ(yuv[100 * 656 + 300], 16) << "above the change: black";
    EXPECT_EQ(yuv[500 * 656 + 300], red.Y) << "below the change: red";
    const std::size_t cr = 656 * 828 + 656 * 828 / 4;
    EXPECT_EQ(yuv[cr + 50 * 328 + 150], 128);
    EXPECT_EQ(yuv[cr + 250 * 328 + 150], red.Cr);

    // The RGB picture at the same size is the monitor picture, scaled.
    std::vector<std::uint8_t> rgb;
    converter.ToRgb(frame, rgb, scratch);
    EXPECT_EQ(rgb[(500 * 656 + 300) * 3], 255);
    EXPECT_EQ(rgb[(100 * 656 + 300) * 3], 0);
}

}  // namespace
}  // namespace intro::host
