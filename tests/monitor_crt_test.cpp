// The CRT model against what can be measured on a CRT's picture: beam lines at the rate the VGA
// scans them, gaps between dim lines, light kept on average, a glow around bright areas.
#include "host/picture/crt_model.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <iostream>
#include <numbers>
#include <string>
#include <tuple>
#include <vector>

#include "assets/assets.h"
#include "host/picture/capture_frame.h"
#include "host/picture/crt_shader.h"
#include "host/picture/monitor_picture.h"
#include "support/kernels.h"

namespace intro::host {
namespace {

constexpr int W = CrtSourceWidth;
constexpr int H = CrtSourceHeight;
constexpr int BorderLines = 7;  // above and below the 400 displayed lines
constexpr int BorderPixels = 4;

// A monitor picture: the displayed area in one grey, the border black.
std::vector<std::uint8_t> FlatPicture(int grey) {
    std::vector<std::uint8_t> p(static_cast<std::size_t>(W * H * 3), 0);
    for (int y = BorderLines; y < H - BorderLines; ++y) {
        for (int x = BorderPixels; x < W - BorderPixels; ++x) {
            for (int c = 0; c < 3; ++c)
                p[static_cast<std::size_t>((y * W + x) * 3 + c)] = static_cast<std::uint8_t>(grey);
        }
    }
    return p;
}

double Linear(std::uint8_t v) {
    const double s = v / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
}

struct Rendered {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint8_t> Rgb;
    // Light down column x (the three channels together), rows first to end.
    std::vector<double> Column(int x, int first, int end) const {
        std::vector<double> light;
        for (int y = first; y < end; ++y) {
            double sum = 0;
            for (int c = 0; c < 3; ++c) sum += Linear(Rgb[static_cast<std::size_t>((y * Width + x) * 3 + c)]);
            light.push_back(sum / 3);
        }
        return light;
    }
};

Rendered Render(const std::vector<std::uint8_t>& picture, int width, int height) {
    const CrtModel model(width, height, {0, 0, width, height});
    Rendered r{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width * height * 3))};
    CrtModel::Scratch scratch;
    model.Render(picture.data(), r.Rgb.data(), scratch);
    return r;
}

// The output rows that show the 400 displayed lines.
std::pair<int, int> DisplayedRows(int height) {
    return {(BorderLines * height + H - 1) / H, (H - BorderLines) * height / H};
}

// Down a column of a bright flat area the light is strongest at the frequency of the beam lines:
// 400 lines over the picture's height, whatever the output's height.
TEST(CrtModel, BeamLinesAreTheStrongestFrequencyDownAColumn) {
    for (const int grey : {255, 200, 120}) {
        for (const auto& [width, height] : {std::pair{1600, 1200}, {2880, 2160}, {1440, 1080}}) {
            SCOPED_TRACE(testing::Message() << "grey " << grey << " at " << width << "x" << height);
            const Rendered r = Render(FlatPicture(grey), width, height);
            const auto [first, end] = DisplayedRows(height);
            const std::vector<double> light = r.Column(width / 2, first, end);
            const auto n = static_cast<int>(light.size());
            double mean = 0;
            for (const double v : light) mean += v / n;
            int peak = 0;
            double strongest = 0;
            for (int k = 1; k <= n / 2; ++k) {
                std::complex<double> sum;
                for (int i = 0; i < n; ++i) {
                    const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / (n - 1));
                    sum += (light[static_cast<std::size_t>(i)] - mean) * hann *
                           std::polar(1.0, -2 * std::numbers::pi * k * i / n);
                }
                if (std::abs(sum) > strongest) {
                    strongest = std::abs(sum);
                    peak = k;
                }
            }
            // The rows span the 400 lines, give or take the rounding of their ends.
            EXPECT_NEAR(peak, n * static_cast<double>(H) / height, 1.5) << "over " << n << " rows";
            EXPECT_GT(strongest, 0.0);
        }
    }
}

// How deep the gaps between beam lines are: (brightest - darkest) / brightest over the middle
// lines of a column.
double GapDepth(int grey, int width, int height) {
    const Rendered r = Render(FlatPicture(grey), width, height);
    const int first = height / 3;
    const std::vector<double> light = r.Column(width / 2, first, first + height / 10);
    const auto [low, high] = std::minmax_element(light.begin(), light.end());
    return (*high - *low) / *high;
}

TEST(CrtModel, DimLinesLeaveDeeperGapsThanBrightOnes) {
    for (const auto& [width, height] : {std::pair{1600, 1200}, {2880, 2160}}) {
        SCOPED_TRACE(testing::Message() << width << "x" << height);
        const double dim = GapDepth(80, width, height);
        const double middle = GapDepth(160, width, height);
        const double bright = GapDepth(255, width, height);
        EXPECT_GT(dim, 0.6) << "a dim line's gap is dark but for the glow";
        std::cout << "gap depth at 80, 160, 255: " << dim << " " << middle << " " << bright << "\n";
        EXPECT_GT(dim, middle);
        EXPECT_GT(middle, bright);
        EXPECT_GT(bright, 0.0) << "even bright lines show a little of their structure";
    }
}

// Averaged over a patch, a flat area gives the light its value has on the tube: (v / 255)^2.4,
// written in sRGB; only white loses a little where the bright stripes clip.
TEST(CrtModel, AFlatAreaKeepsTheTubesLightOnAverage) {
    const int width = 2880;
    const int height = 2160;
    for (const int grey : {40, 100, 160, 220}) {
        SCOPED_TRACE(testing::Message() << "grey " << grey);
        const Rendered r = Render(FlatPicture(grey), width, height);
        double sum = 0;
        int count = 0;
        for (int y = height / 3; y < height / 3 + 261; ++y) {  // 50 lines' worth
            for (int x = width / 3; x < width / 3 + 300; ++x) {
                for (int c = 0; c < 3; ++c)
                    sum += Linear(r.Rgb[static_cast<std::size_t>((y * width + x) * 3 + c)]);
                count += 3;
            }
        }
        const double expected = std::pow(grey / 255.0, 2.4);
        EXPECT_NEAR(sum / count, expected, expected * 0.04 + 0.002);
    }
}

// The aperture grille: along a row of a flat area the colours repeat every three output pixels,
// each stripe strongest in its own colour.
TEST(CrtModel, TheGrilleRepeatsEveryThreeColumns) {
    const int width = 1600;
    const int height = 1200;
    const Rendered r = Render(FlatPicture(160), width, height);
    const int y = height / 2;
    const auto at = [&](int x, int c) { return r.Rgb[static_cast<std::size_t>((y * width + x) * 3 + c)]; };
    for (int x = width / 4; x < width / 4 + 30; ++x) {
        for (int c = 0; c < 3; ++c) EXPECT_EQ(at(x, c), at(x + 3, c)) << "column " << x;
        const int own = x % 3;
        for (int c = 0; c < 3; ++c) {
            if (c != own) {
                EXPECT_GT(at(x, own), at(x, c)) << "column " << x << " channel " << c;
            }
        }
    }
}

// A small bright patch on black glows: well beyond the reach of the beam and the spot, the glass
// still shows light, fading with distance, and none far away.
TEST(CrtModel, BrightAreasGlowInTheGlass) {
    std::vector<std::uint8_t> p(static_cast<std::size_t>(W * H * 3), 0);
    for (int y = 190; y < 224; ++y) {
        for (int x = 150; x < 178; ++x) {
            for (int c = 0; c < 3; ++c) p[static_cast<std::size_t>((y * W + x) * 3 + c)] = 255;
        }
    }
    const int width = 1600;
    const int height = 1200;
    const Rendered r = Render(p, width, height);
    const int y = 207 * height / H;
    const auto light = [&](int sourceX) {
        const int x = sourceX * width / W;
        double sum = 0;
        for (int dx = 0; dx < 3; ++dx) {
            for (int c = 0; c < 3; ++c)
                sum += Linear(r.Rgb[static_cast<std::size_t>((y * width + x + dx) * 3 + c)]);
        }
        return sum / 9;
    };
    const double near = light(178 + 4);  // four pixels right of the patch
    const double further = light(178 + 12);
    const double far = light(178 + 60);
    EXPECT_GT(near, 0.004);
    EXPECT_GT(near, further);
    EXPECT_GT(further, 0.0);
    EXPECT_EQ(far, 0.0);
}

// Outside its placement the screen is black; a placement past the output's edges draws what
// falls inside, the same as the whole picture drawn there.
TEST(CrtModel, PlacementCropsAndLeavesTheRestBlack) {
    const std::vector<std::uint8_t> p = FlatPicture(200);
    CrtModel::Scratch scratch;
    const CrtModel whole(1640, 2070, {0, 0, 1640, 2070});
    std::vector<std::uint8_t> all(1640 * 2070 * 3);
    whole.Render(p.data(), all.data(), scratch);
    // A 1600x1200 output showing the middle of that picture, and a wider one with bars.
    const CrtModel cropped(1600, 1200, {-20, -435, 1640, 2070});
    std::vector<std::uint8_t> crop(1600 * 1200 * 3);
    cropped.Render(p.data(), crop.data(), scratch);
    for (int y = 0; y < 1200; y += 7) {
        for (int x = 0; x < 1600; x += 5) {
            for (int c = 0; c < 3; ++c) {
                // The grille's stripes are counted from the picture's edge, so they match too.
                ASSERT_EQ(crop[static_cast<std::size_t>((y * 1600 + x) * 3 + c)],
                          all[static_cast<std::size_t>(((y + 435) * 1640 + x + 20) * 3 + c)])
                    << x << "," << y;
            }
        }
    }
    const CrtModel barred(2000, 1200, {200, 0, 1600, 1200});
    std::vector<std::uint8_t> bars(2000 * 1200 * 3, 1);
    barred.Render(p.data(), bars.data(), scratch);
    for (int y = 0; y < 1200; y += 11) {
        for (const int x : {0, 199, 1800, 1999})
            EXPECT_EQ(bars[static_cast<std::size_t>((y * 2000 + x) * 3)], 0);
        EXPECT_GT(bars[static_cast<std::size_t>((y * 2000 + 1000) * 3 + 1)], 0) << y;
    }
    EXPECT_THROW(CrtModel(1000, 400, {0, 0, 533, 400}), std::invalid_argument);
}

// Every kernel that runs here draws the same bytes as the plain one, at sizes whose columns are
// not a multiple of a vector's, with the picture past the output's edges and at its narrowest.
TEST(CrtModel, KernelsDrawTheSameBytes) {
    std::vector<std::uint8_t> p(static_cast<std::size_t>(W * H * 3));
    std::uint32_t state = 7;
    for (auto& v : p) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<std::uint8_t>(state >> 24);
    }
    const auto name = [](CrtKernel k) {
        return k == CrtKernel::Plain    ? "plain"
               : k == CrtKernel::Spread ? "spread"
               : k == CrtKernel::Avx2   ? "avx2"
                                        : "vector";
    };
    const auto kernels = test_support::KernelsThatRun(
        std::array{CrtKernel::Plain, CrtKernel::Spread, CrtKernel::Avx2, CrtKernel::Vector}, CrtKernelRuns,
        name, "CRT");
    // The narrowest placement there is (one output column a source pixel), and others.
    for (const auto& [width, height, place] : {std::tuple{1600, 1200, PicturePlacement{0, 0, 1600, 1200}},
                                               {1003, 777, {-5, 3, 1013, 770}},
                                               {400, 600, {20, 0, 328, 600}},
                                               {1441, 1081, {0, 0, 1441, 1081}}}) {
        const CrtModel model(width, height, place);
        CrtModel::Scratch scratch;
        std::vector<std::uint8_t> plain(static_cast<std::size_t>(width * height * 3));
        model.Render(p.data(), plain.data(), scratch, CrtKernel::Plain);
        for (const CrtKernel kernel : kernels) {
            std::vector<std::uint8_t> other(plain.size());
            model.Render(p.data(), other.data(), scratch, kernel);
            EXPECT_TRUE(plain == other) << width << "x" << height << " " << name(kernel);
            // In bands of planes (of 7 rows, the last one shorter), put back together.
            std::fill(other.begin(), other.end(), std::uint8_t{1});
            const auto w = static_cast<std::size_t>(width);
            std::vector<std::uint8_t> planes(3 * 7 * w);
            model.Prepare(p.data(), scratch);
            for (int first = 0; first < height; first += 7) {
                const int end = std::min(height, first + 7);
                model.RenderBand(p.data(), first, end, {&planes[0], &planes[7 * w], &planes[14 * w]}, w,
                                 scratch, kernel);
                for (int y = first; y < end; ++y) {
                    for (std::size_t x = 0; x < w; ++x) {
                        for (std::size_t c = 0; c < 3; ++c)
                            other[(static_cast<std::size_t>(y) * w + x) * 3 + c] =
                                planes[(c * 7 + static_cast<std::size_t>(y - first)) * w + x];
                    }
                }
            }
            EXPECT_TRUE(plain == other) << width << "x" << height << " " << name(kernel) << " in bands";
        }
    }
}

// The model's bytes for a few pictures, as the reference first drew them: any change to how it
// computes them (vector code, threads, tables) must leave every byte where it was.
TEST(CrtModel, DrawsTheSameBytesAsItAlwaysHas) {
    const auto monitorPicture = [](const IndexedImage& pixels, const Palette& palette) {
        vpc::ScanFrame frame;
        frame.Mode = vpc::Vga::GraphicsMode;
        std::copy(pixels.begin(), pixels.end(), frame.Pixels.begin());
        frame.Palettes.resize(1);
        std::copy(palette.begin(), palette.end(), frame.Palettes[0].begin());
        std::vector<std::uint8_t> rgb;
        ComposeMonitorPicture(frame, rgb);
        return rgb;
    };
    std::vector<std::uint8_t> noise(static_cast<std::size_t>(W * H * 3));
    std::uint32_t state = 99;
    for (auto& v : noise) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<std::uint8_t>(state >> 24);
    }
    const std::vector<std::uint8_t> logo = monitorPicture(assets::LogoPicture(), assets::LogoPalette());
    const std::vector<std::uint8_t> text = monitorPicture(assets::TextBackground(), assets::TextPalette());
    struct Case {
        const char* Name;
        const std::vector<std::uint8_t>* Picture;
        int Width, Height;
        PicturePlacement Place;
        std::uint32_t Crc;
    };
    const Case cases[] = {
        {"logo at 2880x2160", &logo, 2880, 2160, {0, 0, 2880, 2160}, 0xc5c3625bu},
        {"text at 1920x1080, off centre", &text, 1920, 1080, {304, 33, 1312, 1014}, 0xcaea1890u},
        {"noise at 1003x777, past the edges", &noise, 1003, 777, {-5, 3, 1013, 770}, 0x3fdbda77u},
        {"noise at 1600x1200", &noise, 1600, 1200, {0, 0, 1600, 1200}, 0x1f575dedu},
    };
    CrtModel::Scratch scratch;
    for (const Case& c : cases) {
        const CrtModel model(c.Width, c.Height, c.Place);
        std::vector<std::uint8_t> out(static_cast<std::size_t>(c.Width) * static_cast<std::size_t>(c.Height) *
                                      3);
        model.Render(c.Picture->data(), out.data(), scratch);
        const auto crc = static_cast<std::uint32_t>(crc32(0, out.data(), static_cast<uInt>(out.size())));
        EXPECT_EQ(crc, c.Crc) << c.Name << std::hex << ": 0x" << crc;
    }
}

// A capture's 4:2:0 frame in the CRT look, made a band of rows at a time, is the model's RGB
// picture converted whole.
TEST(CrtModel, ACaptureFrameIsTheModelsPictureConverted) {
    std::vector<std::uint8_t> p(static_cast<std::size_t>(W * H * 3));
    std::uint32_t state = 5;
    for (auto& v : p) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<std::uint8_t>(state >> 24);
    }
    for (const auto& [width, height, scaling] :
         {std::tuple{1600, 1200, ScalingKind::Sharp}, {2560, 1442, ScalingKind::Integer}}) {
        const PictureLook look{MonitorKind::Crt, scaling};
        const CaptureConverter converter(width, height, look);
        CaptureConverter::Scratch scratch;
        std::vector<std::uint8_t> frame(converter.FrameBytes());
        converter.PictureToYuv420(p.data(), frame.data(), scratch);
        const LookRenderer renderer(look, width, height);
        LookRenderer::Scratch lookScratch;
        std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width * height * 3));
        renderer.Render(p.data(), rgb.data(), lookScratch);
        std::vector<std::uint8_t> expected(converter.FrameBytes());
        RgbToYuv420(rgb.data(), width, height, expected.data());
        EXPECT_TRUE(frame == expected) << width << "x" << height;
    }
}

// The shader's constants are the reference's, as written in its source.
TEST(CrtModel, TheShaderHasTheReferencesConstants) {
    const std::string source = CrtFragmentShader;
    const auto constant = [&](const std::string& name) {
        const std::size_t at = source.find("const float " + name + " = ");
        EXPECT_NE(at, std::string::npos) << name;
        return at == std::string::npos ? -1.0 : std::stod(source.substr(at + 15 + name.size()));
    };
    EXPECT_EQ(constant("SigmaDark"), CrtConstants::SigmaDark);
    EXPECT_EQ(constant("SigmaBright"), CrtConstants::SigmaBright);
    EXPECT_EQ(constant("SigmaAlong"), CrtConstants::SigmaAlong);
    EXPECT_EQ(constant("MaskDim"), CrtConstants::MaskDim);
    EXPECT_EQ(constant("Halation"), CrtConstants::Halation);
    EXPECT_EQ(constant("LightOne"), double{LightOne});
    EXPECT_NE(source.find("ivec2 HaloCells = ivec2(" + std::to_string(CrtConstants::HaloWidth) + ", " +
                          std::to_string(CrtConstants::HaloHeight) + ")"),
              std::string::npos);
}

}  // namespace
}  // namespace intro::host
