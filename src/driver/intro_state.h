#pragma once
// All state of one run of the intro, with every member at its documented initial value. One
// instance per run: nothing is shared between runs and nothing is reset during one.
#include <cstdint>

#include "gfx/palette.h"
#include "gfx/rotozoom.h"
#include "gfx/wobble.h"
#include "text/text_page.h"
#include "text/typer.h"
#include "timing/frame_tick.h"
#include "timing/music_position.h"
#include "timing/scenes.h"

namespace intro {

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
