// The photosensitivity measure: made-up pictures whose flashes are known, against the thresholds
// of WCAG 2.3.1, and the intro's own run, whose one burst of flicker is what the window warns of.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "flash_meter.h"
#include "host/picture/monitor_picture.h"
#include "host/run/run.h"
#include "host/run/scene_timeline.h"
#include "host/run/viewer_overlay.h"
#include "timing/scenes.h"
#include "vpc/vga.h"

namespace intro::flash {
namespace {

std::string BuildTop() {
    return std::filesystem::path(INTRO_BINARY).parent_path().parent_path().string();
}

constexpr int Width = 328;
constexpr int Height = 246;
constexpr double Rate = 70.0;

struct Rgb {
    std::uint8_t R, G, B;
};
constexpr Rgb Black{0, 0, 0};
constexpr Rgb White{255, 255, 255};

// Seconds of pictures, each pixel's colour a function of (frame, x, y).
FlashReport Measure(double seconds, const std::function<Rgb(int, int, int)>& colour) {
    FlashMeter meter(Width, Height, Rate);
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(Width * Height * 3));
    const int frames = static_cast<int>(seconds * Rate);
    for (int f = 0; f < frames; ++f) {
        for (int y = 0; y < Height; ++y) {
            for (int x = 0; x < Width; ++x) {
                const Rgb c = colour(f, x, y);
                std::uint8_t* p = &picture[static_cast<std::size_t>((y * Width + x) * 3)];
                p[0] = c.R;
                p[1] = c.G;
                p[2] = c.B;
            }
        }
        meter.Add(picture.data());
    }
    return meter.Report();
}

// On for `period` / 2 frames, off for as many.
bool On(int frame, int period) {
    return frame % period < period / 2;
}

TEST(FlashMeter, MadeUpPicturesAgainstTheThresholds) {
    struct Case {
        const char* Name;
        std::function<Rgb(int, int, int)> Colour;
        double General;  // most flashes in a second
        double Red;
    };
    const auto inSquare = [](int x, int y, int side) {
        return x >= 100 && x < 100 + side && y >= 80 && y < 80 + side;
    };
    const std::vector<Case> cases = {
        // The whole picture black and white five times a second: five flashes.
        {"5 Hz", [](int f, int, int) { return On(f, 14) ? White : Black; }, 5, 0},
        // Twice a second passes.
        {"2 Hz", [](int f, int, int) { return On(f, 35) ? White : Black; }, 2, 0},
        // A square larger than a quarter of a 10 degree field (1/6 of the picture on a side, 55 x 41
        // here) flashing ten times a second counts; one of 1/10 of the side does not.
        {"large square", [&](int f, int x, int y) { return inSquare(x, y, 70) && On(f, 7) ? White : Black; },
         10, 0},
        {"small square", [&](int f, int x, int y) { return inSquare(x, y, 24) && On(f, 7) ? White : Black; },
         0, 0},
        // A fine checkerboard moving a cell a frame: as much lighter as darker, no flash.
        {"moving pattern", [](int f, int x, int y) { return ((x + f) / 2 + y / 2) % 2 == 0 ? White : Black; },
         0, 0},
        // Between two light greys (luminance 0.87 and 1): the darker is not below 0.8.
        {"light greys",
         [](int f, int, int) {
             return On(f, 14) ? White : Rgb{240, 240, 240};
         },
         0, 0},
        // Saturated red against black: a red flash, and a general one (luminance 0.21).
        {"red",
         [](int f, int, int) {
             return On(f, 14) ? Rgb{255, 0, 0} : Black;
         },
         5, 5},
        // A red that is not saturated (R / (R + G + B) below 0.8) makes no red flash.
        {"pink",
         [](int f, int, int) {
             return On(f, 14) ? Rgb{255, 120, 120} : Black;
         },
         5, 0},
        // One slow fade up and down over two seconds: one flash.
        {"slow fade",
         [](int f, int, int) {
             const int v = f < 70 ? f * 255 / 70 : (140 - f) * 255 / 70;
             const auto g = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
             return Rgb{g, g, g};
         },
         1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const FlashReport r = Measure(c.Name == std::string("slow fade") ? 2.0 : 3.0, c.Colour);
        // A second holds the flashes of one second, give or take the transition at its edge.
        EXPECT_NEAR(r.General.MostFlashes, c.General, 0.5);
        EXPECT_NEAR(r.Red.MostFlashes, c.Red, 0.5);
        EXPECT_EQ(r.General.FramesOver > 0, c.General > 3);
    }
}

// The intro flashes beyond the threshold twice, both times in the rotozoomer: as its plane folds
// back (its zoom wraps), when the picture jumps between the logo and the bare background for a
// few refreshes, and as it shears into streaks at the end. No red flashes. The window warns of it.
TEST(FlashMeter, TheIntroFlickersTwiceInTheRotozoomer) {
    const double rate = 1.0 / vpc::TimeToSeconds(vpc::FrameTime);
    FlashMeter meter(host::MonitorWidth, host::MonitorHeight, rate);
    std::vector<std::uint8_t> rgb;
    host::RunSettings settings;
    const std::string module = BuildTop() + "/zevivova.s3m";
    settings.ModuleFile = module;
    std::int64_t first = -1;
    settings.Refreshes = [&](const vpc::ScanFrame& frame) {
        if (first < 0)
            first = frame.Number;
        host::ComposeMonitorPicture(frame, rgb);
        meter.Add(rgb.data());
    };
    host::Run run(std::move(settings));
    struct FlatOut final : host::RunHost {
        Needs Wants() const override { return {}; }
    } host;
    run.Play(host);
    const FlashReport r = meter.Report();
    EXPECT_EQ(r.Red.MostFlashes, 0);
    EXPECT_GT(r.General.MostFlashes, 3);
    EXPECT_TRUE(host::PhotosensitivityWarningDue) << "the window and the page warn of it";
    const host::SceneTimeline scenes = host::MeasureSceneTimeline(true, module);
    ASSERT_EQ(r.General.OverSpans.size(), 2u);
    const std::int32_t expected[] = {5, 7};  // "Rotozoomer", "Rotozoomer returns"
    for (std::size_t i = 0; i < 2; ++i) {
        const auto [from, to] = r.General.OverSpans[i];
        EXPECT_LT(static_cast<double>(to - from) / rate, 1.5) << "a short burst";
        const vpc::Time at = (first + from) * vpc::FrameTime;
        EXPECT_EQ(scenes.SceneAt(at), expected[i]) << vpc::TimeToSeconds(at) << " s";
    }
}

}  // namespace
}  // namespace intro::flash
