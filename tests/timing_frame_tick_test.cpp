// The frame tick and the scenes, one tick at a time from chosen states.
#include <gtest/gtest.h>

#include <memory>

#include "state/intro_state.h"
#include "timing/frame_tick.h"
#include "timing/scenes.h"

namespace intro {
namespace {

// One tick from a chosen state: the want values are what that tick must leave. The cases name a
// group of 16 rows by its first row, so row 40 belongs to 32 and row 50 to 48.
struct TickCase {
    const char* name;
    std::uint8_t order;
    std::uint16_t row;
    // 77 is no multiple of 16, so no row's group equals it and even group 0 counts as a change.
    std::int32_t lastGroup;
    std::int32_t amplitude;
    std::int32_t textTicks;
    // after the tick
    std::int32_t wantTextTicks;
    std::int32_t wantLastGroup;
    std::int32_t wantAmplitude;
};

// Entering group 0 or 32 raises the text count; entering 16 or 48 does not. The same entries set
// the amplitude to 1984 whether it was 0 or 1000, so a kick replaces the swing instead of adding
// to it. Otherwise a tick takes 64 off, 640 becoming 576.
TEST(FrameTick, TextTicksAndKicksFromTheRowGroup) {
    const TickCase cases[] = {
        {"order 0 holds the count at 0", 0, 5, 77, 0, 5, 0, 77, 0},
        {"first nonzero order is a change from 77", 1, 5, 77, 0, 0, 1, 0, 1984},
        {"entering rows 32..47 ticks", 1, 40, 16, 0, 3, 4, 32, 1984},
        {"entering rows 16..31 changes the group only", 1, 16, 0, 640, 3, 3, 16, 576},
        {"entering rows 48..63 changes the group only", 1, 50, 32, 64, 3, 3, 48, 0},
        {"same group: nothing", 2, 3, 0, 0, 3, 3, 0, 0},
        {"a kick while swinging starts again", 1, 32, 16, 1000, 3, 4, 32, 1984},
        {"the -1 before the first row counts as nonzero", 255, 0, 77, 0, 0, 1, 0, 1984},
        {"decay stops at 0", 3, 1, 0, 0, 3, 3, 0, 0},
    };
    for (const auto& c : cases) {
        auto s = std::make_unique<IntroState>();
        s->Music.Order = c.order;
        s->Music.Row = c.row;
        s->Tick.LastRowGroup = c.lastGroup;
        s->Tick.TextTickCount = c.textTicks;
        s->Wobble.WobbleAmplitude = c.amplitude;
        FrameTick(*s);
        EXPECT_EQ(s->Tick.TextTickCount, c.wantTextTicks) << c.name;
        EXPECT_EQ(s->Tick.LastRowGroup, c.wantLastGroup) << c.name;
        EXPECT_EQ(s->Wobble.WobbleAmplitude, c.wantAmplitude) << c.name;
    }
}

TEST(FrameTick, InternalClockAdvancesARowEveryFourTicks) {
    auto s = std::make_unique<IntroState>();
    s->NoSoundFlag = 1;
    int rowChanges = 0;
    // The count reaches 4 in tick 4; tick 5 moves the row and starts the count again at 1.
    // Thirteen ticks are just enough to see the third move.
    for (int tick = 1; tick <= 13; ++tick) {
        const std::uint16_t before = s->Music.Row;
        FrameTick(*s);
        if (s->Music.Row != before) {
            ++rowChanges;
            EXPECT_TRUE(tick == 5 || tick == 9 || tick == 13) << "row moved in tick " << tick;
        }
        EXPECT_EQ(s->Tick.ClockFrameCount, (tick - 1) % 4 + 1) << "tick " << tick;
    }
    EXPECT_EQ(rowChanges, 3);
    // Row 63 wraps to 0 and moves the order on, also from 255 to 0.
    s->Music.Order = 255;
    s->Music.Row = 63;
    // The loop left the count at 1; at 4, the very next tick moves the row.
    s->Tick.ClockFrameCount = 4;
    FrameTick(*s);
    EXPECT_EQ(s->Music.Row, 0);
    EXPECT_EQ(s->Music.Order, 0);
}

TEST(FrameTick, WithSoundTheClockLeavesThePositionAlone) {
    auto s = std::make_unique<IntroState>();
    s->Music.Order = 3;
    s->Music.Row = 7;
    for (int i = 0; i < 20; ++i) FrameTick(*s);
    EXPECT_EQ(s->Music.Order, 3);
    EXPECT_EQ(s->Music.Row, 7);
    EXPECT_EQ(s->Tick.ClockFrameCount, 20);
    // The phases advance with sound too, each by its own step, and wrap at 4096: 20 * 321 is 6420,
    // which leaves 2324, while 20 * 30 stays 600.
    const std::uint32_t expected[4] = {(20 * 321) & 4095, (20 * 30) & 4095, (20 * 3353) & 4095,
                                       (20 * 454) & 4095};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(s->Wobble.WobbleBasePhases[static_cast<std::size_t>(i)], expected[i]);
}

TEST(Scenes, TableOfOrders) {
    const struct {
        int order;
        int scene;
    } cases[] = {{-3, 0}, {-1, 0}, {0, 0},  {4, 0},  {5, 1},  {6, 2},   {7, 3},  {8, 4},   {9, 5},
                 {28, 5}, {29, 6}, {30, 7}, {40, 7}, {41, 7}, {127, 7}, {-4, 0}, {-128, 0}};
    for (const auto& c : cases) {
        // The order is taken as a signed byte, so 255, the order before the first row, is -1 and
        // gives scene 0, not the last scene.
        EXPECT_EQ(SceneFor(static_cast<std::int8_t>(c.order)), c.scene) << "order " << c.order;
    }
}

TEST(Scenes, FirstTicksAndEntryActions) {
    auto s = std::make_unique<IntroState>();
    SceneSlideLeft(*s);
    EXPECT_EQ(s->Logo.LogoViewOffset, -192208);
    EXPECT_EQ(s->Palettes.PaletteWeightA, 255);
    EXPECT_EQ(s->Palettes.PaletteWeightB, 1);
    SceneSlideRight(*s);
    EXPECT_EQ(s->Logo.LogoViewOffset, -7473);

    // Scene 5 starts from the text alone whatever was there, and again after another selector.
    s->Palettes.PaletteWeightA = 17;
    s->Palettes.PaletteWeightB = 239;
    SceneRotozoomFadeIn(*s);
    EXPECT_EQ(s->Palettes.PaletteWeightA, 256);
    EXPECT_EQ(s->Scenes.EffectSelector, 128);
    // Entered from scene 6 (selector 128), scene 7 resets and steps in the same tick.
    SceneRotozoomFadeOut(*s);
    SceneRotozoomQuickFadeIn(*s);
    EXPECT_EQ(s->Palettes.PaletteWeightA, 255);
    EXPECT_EQ(s->Palettes.PaletteWeightB, 1);
    EXPECT_EQ(s->Scenes.EffectSelector, 76);
    EXPECT_EQ(s->Roto.RotoZoomSpeed, 3);
    EXPECT_EQ(s->Roto.RotoZoom, 6);
}

TEST(Scenes, SlidesStopWhereTheyShould) {
    auto s = std::make_unique<IntroState>();
    for (int i = 0; i < 300; ++i) SceneSlideLeft(*s);
    EXPECT_EQ(s->Scenes.SlideLeftX, 310);
    auto r = std::make_unique<IntroState>();
    int ticksToStop = 0;
    // The cap of 1000 makes a slide that misses -312 fail the count below instead of looping
    // forever.
    while (r->Scenes.SlideRightX != -312 && ticksToStop < 1000) {
        SceneSlideRight(*r);
        ++ticksToStop;
    }
    EXPECT_EQ(ticksToStop, 174);
    SceneSlideRight(*r);
    EXPECT_EQ(r->Scenes.SlideRightX, -312);
}

TEST(Scenes, FadeOutTakesWhatIsLeftOfAnUnevenWeight) {
    auto s = std::make_unique<IntroState>();
    s->Palettes.PaletteWeightA = 250;
    s->Palettes.PaletteWeightB = 6;
    // A tick moves 4 from B to A, but B starts at 6, so the second tick may take only the 2 that
    // are left. The third must not push B below 0.
    SceneRotozoomFadeOut(*s);
    EXPECT_EQ(s->Palettes.PaletteWeightB, 2);
    SceneRotozoomFadeOut(*s);
    EXPECT_EQ(s->Palettes.PaletteWeightB, 0);
    EXPECT_EQ(s->Palettes.PaletteWeightA, 256);
    SceneRotozoomFadeOut(*s);
    EXPECT_EQ(s->Palettes.PaletteWeightB, 0);
    EXPECT_EQ(s->Wobble.WobbleAmplitude, 0);
}

TEST(Scenes, RotozoomProductsWrapWithoutOverflowing) {
    auto s = std::make_unique<IntroState>();
    s->Roto.RotoZoomSpeed = 2147483646;
    s->Roto.RotoZoom = 2147483000;
    SceneRotozoomQuickFadeIn(*s);
    EXPECT_EQ(s->Roto.RotoZoomSpeed, 2147483647);
    // The speed rises by 1 first, then the new speed is added to the zoom. The sum 4294966647 does
    // not fit a signed 32-bit value, whose overflow is undefined in C++, so it is formed unsigned
    // and comes out as -649.
    EXPECT_EQ(s->Roto.RotoZoom, static_cast<std::int32_t>(2147483000u + 2147483647u));
}

}  // namespace
}  // namespace intro
