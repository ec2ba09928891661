#include "timing/frame_tick.h"

#include "gfx/sine_table.h"
#include "platform/wrapping.h"
#include "state/intro_state.h"
#include "timing/scenes.h"

namespace intro {

namespace {
// Per-frame steps of the four wobble base phases.
constexpr std::uint32_t BasePhaseSteps[4] = {321, 30, 3353, 454};
constexpr std::uint16_t RowGroupMask = 0xFFF0;
constexpr std::int32_t TicksPerRow = 4;  // the internal clock: one row every four frames
}  // namespace

void FrameTick(IntroState& s) {
    TickState& t = s.Tick;
    MusicPosition& music = s.Music;

    // Text tick and kick, from the position as the player (or the clock) left it. The order is
    // tested as a byte, so the 255 before the player's first row counts as non-zero
    // (FrameTick.TextTicksAndKicksFromTheRowGroup).
    if (music.Order == 0) {
        t.TextTickCount = 0;
    } else {
        const std::int32_t group = music.Row & RowGroupMask;
        if (group != t.LastRowGroup) {
            t.LastRowGroup = group;
            if (group == 0 || group == 32) {
                t.TextTickCount = WrapAdd(t.TextTickCount, 1);
                s.Wobble.WobbleAmplitude = KickAmplitude;
            }
        }
    }

    if (s.Wobble.WobbleAmplitude > 0)
        s.Wobble.WobbleAmplitude -= WobbleDecay;

    for (int i = 0; i < 4; ++i) {
        auto& phase = s.Wobble.WobbleBasePhases[static_cast<std::size_t>(i)];
        phase = (phase + BasePhaseSteps[i]) & AngleMask;
    }

    if (s.NoSoundFlag == 1) {
        if (t.ClockFrameCount > TicksPerRow - 1) {
            t.ClockFrameCount = 0;
            music.Row = static_cast<std::uint16_t>((music.Row + 1) & 63);
            if (music.Row == 0)
                music.Order = static_cast<std::uint8_t>(music.Order + 1);
        }
    }
    t.ClockFrameCount = WrapAdd(t.ClockFrameCount, 1);

    // The scene sees the position after the clock's step (the text tick saw it before).
    RunScene(s);
}

}  // namespace intro
