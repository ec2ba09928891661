#pragma once
// The one routine that moves the intro forward in time, once per video frame at the start of the
// vertical retrace: text ticks and wobble kicks from the song position, the wobble's phases, the
// internal clock when there is no sound, and the scene of the current order.
#include <cstdint>

#include "state/intro_state.h"

namespace intro {

inline constexpr std::int32_t KickAmplitude = 2048;
inline constexpr std::int32_t WobbleDecay = 64;

void FrameTick(IntroState& s);

}  // namespace intro
