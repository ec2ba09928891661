#pragma once
// All state of one run of the intro, every member at the value the intro starts with. One
// instance per run: nothing is shared between runs and nothing is reset during one. The frame
// tick and the scenes (timing), the frame loop (driver) and the drawing routines (gfx, text) all
// work on it, so it lives below each of them.
#include <cstdint>

#include "gfx/palette.h"
#include "gfx/rotozoom.h"
#include "gfx/text_page.h"
#include "gfx/wobble.h"
#include "state/music_position.h"
#include "text/typer.h"

namespace intro {

// The frame tick's own counters.
struct TickState {
    std::int32_t TextTickCount = 0;
    std::int32_t LastRowGroup = 77;  // no possible group: the first group seen is always a change
    std::int32_t ClockFrameCount = 0;
};

// What the scenes carry from one tick to the next.
struct SceneState {
    std::int32_t EffectSelector = 0;  // 128 or 76 draw the rotozoomer, anything else the logo plane
    std::int32_t SlideLeftX = -210;
    std::uint32_t SlideLeftFadePhase = 0;
    std::uint32_t SlideLeftBouncePhase = 0;
    std::int32_t SlideRightX = 210;
    std::uint32_t SlideRightFadePhase = 0;
    std::uint32_t SlideRightSwayPhase = 0;
    std::uint32_t CentreFadePhase = 0;  // shared by the slow and the fast centred fade
    std::int32_t FadeStepCounter = 0;
};

struct IntroState {
    std::int32_t NoSoundFlag = 0;  // 1 when no sound device was found: the internal clock runs
    MusicPosition Music;
    TickState Tick;
    SceneState Scenes;
    LayeredPalettes Palettes;
    WobbleState Wobble;
    LogoPlane Logo;
    RotoState Roto;
    Rotozoomer RotoBuffers;
    TextPage Page;
    TyperState Typer;
};

}  // namespace intro
