// The idle indicator as the monitor shows it: while Space is held, entry 0 (the border and every
// colour-0 pixel) is purple on the scan lines drawn between the indicator step and the end of the
// retrace wait. Where the band starts shows how long the frame's drawing kept the processor busy.
#include <gtest/gtest.h>

#include <map>

#include "driver/intro.h"
#include "platform/hardware.h"
#include "timing/scenes.h"
#include "vpc/machine.h"

namespace intro {
namespace {

struct Band {
    int FirstPurple = -1;  // first raster line with the indicator colour, -1 if none
    int LastPurple = -1;
    int PurpleLines = 0;
};

Band BandOf(const vpc::ScanFrame& f) {
    Band band;
    for (int line = 0; line < vpc::ScanFrame::RasterLines; ++line) {
        const std::uint8_t* c = f.Colour(line, 0);
        const bool purple = c[0] == 32 && c[1] == 16 && c[2] == 48;
        const bool black = c[0] == 0 && c[1] == 0 && c[2] == 0;
        EXPECT_TRUE(purple || black) << "refresh " << f.Number << " line " << line;
        if (!purple)
            continue;
        if (band.FirstPurple < 0)
            band.FirstPurple = line;
        band.LastPurple = line;
        ++band.PurpleLines;
    }
    return band;
}

TEST(IdleIndicator, ShowsAsABandFromTheEndOfTheFramesWorkToTheBottom) {
    vpc::Machine machine;
    machine.GetKeyboard().Send(vpc::SecondsToTime(20), 0x39);
    machine.GetKeyboard().Send(vpc::SecondsToTime(25), 0xB9);
    machine.GetKeyboard().Send(vpc::SecondsToTime(60), 0x39);  // orders 16 and 17: the rotozoomer
    machine.GetKeyboard().Send(vpc::SecondsToTime(65), 0xB9);
    machine.Reschedule();
    std::map<std::int64_t, Band> bands;
    machine.GetVga().SetScanOutSink(
        [&](const vpc::ScanFrame& f) {
            if (f.Number % 35 == 0)
                bands[f.Number] = BandOf(f);
        },
        machine.Now());
    machine.Reschedule();
    platform::Hardware hw(machine);
    IntroHooks hooks;
    std::int64_t lastFrame = 0;
    std::map<std::int64_t, std::int32_t> selectorAt;  // refresh number -> the scene's effect
    hooks.AfterFrame = [&](const FrameRecord& r) { lastFrame = r.Frame; };
    hooks.AfterTick = [&](const IntroState& s, const FrameTimerState&) {
        selectorAt[machine.Now() / vpc::FrameTime] = s.Scenes.EffectSelector;
    };
    Intro run(hw, EmbeddedTextAssets(), std::move(hooks));
    run.Run();
    ASSERT_GT(lastFrame, 0);

    const auto refreshAt = [](double seconds) {
        return vpc::SecondsToTime(seconds) / vpc::FrameTime / 35 * 35;
    };
    // Before and after the key: no indicator.
    for (double t : {10.0, 19.5, 26.0, 40.0, 59.5, 66.0}) {
        EXPECT_EQ(bands.at(refreshAt(t)).PurpleLines, 0) << t << " s";
    }
    // Held (text and logo frames, 3 ms of drawing after the palette load): black at the top while
    // the frame is being worked on, purple from there down through the bottom border.
    for (double t : {21.0, 23.0, 24.5}) {
        const Band& b = bands.at(refreshAt(t));
        EXPECT_EQ(b.LastPurple, vpc::ScanFrame::RasterLines - 1) << t << " s";
        EXPECT_GT(b.FirstPurple, vpc::BorderLines + 40) << t << " s";
        EXPECT_LT(b.FirstPurple, vpc::BorderLines + 130) << t << " s";
        EXPECT_EQ(b.PurpleLines, b.LastPurple - b.FirstPurple + 1) << "one band, " << t << " s";
    }
    // Rotozoom frames map the texture (5 ms) before the same composition: the band starts that
    // much further down than in a logo frame.
    const int logoStart = bands.at(refreshAt(23.0)).FirstPurple;
    const int textureMapLines = static_cast<int>(vpc::Milliseconds(5) / vpc::LineTime);  // 157
    for (double t : {61.0, 63.0, 64.5}) {
        const std::int64_t refresh = refreshAt(t);
        ASSERT_EQ(selectorAt.at(refresh), RotozoomFadeInSelector) << t << " s";
        const Band& b = bands.at(refresh);
        EXPECT_EQ(b.LastPurple, vpc::ScanFrame::RasterLines - 1) << t << " s";
        EXPECT_NEAR(b.FirstPurple - logoStart, textureMapLines, 3) << t << " s";
        EXPECT_EQ(b.PurpleLines, b.LastPurple - b.FirstPurple + 1) << "one band, " << t << " s";
    }
}

}  // namespace
}  // namespace intro
