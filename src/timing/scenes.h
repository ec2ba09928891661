#pragma once
// The visual script: the song order picks a scene, and every frame tick runs that scene once.
#include <array>
#include <cstdint>

#include "state/intro_state.h"

namespace intro {

inline constexpr std::int32_t RotozoomFadeInSelector = 128;
inline constexpr std::int32_t RotozoomQuickFadeInSelector = 76;

// The scene number for a song order read as a signed byte.
std::int32_t SceneFor(std::int8_t order);

// (Cosine(p) + 1024) >> 3: 0..255.
std::int32_t FadeWeight(std::uint32_t phase);

void SceneHold(IntroState& s);
void SceneSlideLeft(IntroState& s);
void SceneSlideRight(IntroState& s);
void SceneCentreSlowFade(IntroState& s);
void SceneCentreFastFade(IntroState& s);
void SceneRotozoomFadeIn(IntroState& s);
void SceneRotozoomFadeOut(IntroState& s);
void SceneRotozoomQuickFadeIn(IntroState& s);

// Runs the scene of the current order.
void RunScene(IntroState& s);

}  // namespace intro
