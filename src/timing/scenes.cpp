#include "timing/scenes.h"

#include <algorithm>

#include "gfx/sine_table.h"
#include "platform/wrapping.h"
#include "state/intro_state.h"

namespace intro {

namespace {

constexpr std::int32_t PlaneWidth = LogoPlane::Width;

// Orders -3..40 (three zeros stand before order 0, so the -1 before the player's first row
// gives scene 0).
constexpr std::array<std::int32_t, 44> SceneTable = {
    0, 0, 0,                                                     // orders -3..-1
    0, 0, 0, 0, 0,                                               // 0..4: text alone
    1,                                                           // 5: slide left, bouncing
    2,                                                           // 6: slide right, swaying
    3,                                                           // 7: centred, slow fade
    4,                                                           // 8: centred, fast fade
    5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,  // 9..28: rotozoom fading in
    6,                                                           // 29: rotozoom fading out
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,                             // 30..40: rotozoom, quick fade-in
};
constexpr int SceneTableFirstOrder = -3;

void Advance(std::uint32_t& phase, std::uint32_t step) {
    phase = (phase + step) & AngleMask;
}

void WeightsFrom(IntroState& s, std::uint32_t phase) {
    s.Palettes.PaletteWeightA = FadeWeight(phase);
    s.Palettes.PaletteWeightB = 256 - s.Palettes.PaletteWeightA;
}

// The entry action of the two fade-in scenes: whenever the previous tick's scene left another
// selector, the fade starts again from the text alone.
void EnterRotozoomFadeIn(IntroState& s, std::int32_t selector) {
    if (s.Scenes.EffectSelector != selector) {
        s.Palettes.PaletteWeightA = 256;
        s.Palettes.PaletteWeightB = 0;
    }
    s.Scenes.EffectSelector = selector;
}

void RotozoomStep(RotoState& r) {
    r.RotoAngle = (r.RotoAngle + 1) & AngleMask;
    r.RotoZoomSpeed = WrapAdd(r.RotoZoomSpeed, 1);
    r.RotoZoom = WrapAdd(r.RotoZoom, r.RotoZoomSpeed);
}

}  // namespace

std::int32_t SceneFor(std::int8_t order) {
    // Orders beyond the table (reached only by a song that jumps past order 40 before the end)
    // keep the last rotozoom scene; orders below -3 the opening's hold (Scenes.TableOfOrders).
    const int index = std::clamp(order - SceneTableFirstOrder, 0, static_cast<int>(SceneTable.size()) - 1);
    return SceneTable[static_cast<std::size_t>(index)];
}

std::int32_t FadeWeight(std::uint32_t phase) {
    return (Cosine(phase) + 1024) >> 3;
}

void SceneHold(IntroState&) {}

void SceneSlideLeft(IntroState& s) {
    SceneState& sc = s.Scenes;
    if (sc.SlideLeftX < 310)
        sc.SlideLeftX += 2;
    WeightsFrom(s, sc.SlideLeftFadePhase);
    Advance(sc.SlideLeftFadePhase, 25);
    Advance(sc.SlideLeftBouncePhase, 25);
    // The bounce reads its phase after the step, one step ahead of the fade: while the fade
    // weight is high the logo waits just below the screen (Scenes.FirstTicksAndEntryActions).
    std::int32_t y = (FadeWeight(sc.SlideLeftBouncePhase) * -285) >> 8;
    if (y <= -200)
        y = -200;
    s.Logo.LogoViewOffset = sc.SlideLeftX + y * PlaneWidth;
}

void SceneSlideRight(IntroState& s) {
    SceneState& sc = s.Scenes;
    if (sc.SlideRightX > -310)
        sc.SlideRightX -= 3;
    WeightsFrom(s, sc.SlideRightFadePhase);
    Advance(sc.SlideRightFadePhase, 125);
    Advance(sc.SlideRightSwayPhase, 125);
    const std::int32_t c = Cosine(sc.SlideRightSwayPhase) >> 7;
    const std::int32_t y = (c * -285) >> 8;
    s.Logo.LogoViewOffset = sc.SlideRightX + y * PlaneWidth;
}

void SceneCentreSlowFade(IntroState& s) {
    WeightsFrom(s, s.Scenes.CentreFadePhase);
    Advance(s.Scenes.CentreFadePhase, 16);
    s.Logo.LogoViewOffset = 0;
}

void SceneCentreFastFade(IntroState& s) {
    s.Scenes.EffectSelector = 0;
    WeightsFrom(s, s.Scenes.CentreFadePhase);
    Advance(s.Scenes.CentreFadePhase, 125);
    s.Logo.LogoViewOffset = 0;
}

void SceneRotozoomFadeIn(IntroState& s) {
    SceneState& sc = s.Scenes;
    LayeredPalettes& p = s.Palettes;
    EnterRotozoomFadeIn(s, RotozoomFadeInSelector);
    RotozoomStep(s.Roto);
    sc.FadeStepCounter += 1;
    if (sc.FadeStepCounter == 12) {
        sc.FadeStepCounter = 0;
        if (p.PaletteWeightA != 64) {
            p.PaletteWeightA -= 1;
            p.PaletteWeightB += 1;
        }
    }
}

void SceneRotozoomFadeOut(IntroState& s) {
    LayeredPalettes& p = s.Palettes;
    s.Wobble.WobbleAmplitude = 0;  // after the tick's kick and decay: no wobble in this scene
    RotozoomStep(s.Roto);
    // Steps of 4 towards the text alone. A song that cut the fade-in short can bring a weight
    // that is no multiple of 4; the last step then takes what is left instead of going past 0
    // into colours that would jump for the rest of the scene.
    if (p.PaletteWeightB > 0) {
        const std::int32_t step = std::min(p.PaletteWeightB, 4);
        p.PaletteWeightB -= step;
        p.PaletteWeightA += step;
    }
}

void SceneRotozoomQuickFadeIn(IntroState& s) {
    LayeredPalettes& p = s.Palettes;
    EnterRotozoomFadeIn(s, RotozoomQuickFadeInSelector);
    RotozoomStep(s.Roto);
    if (p.PaletteWeightA != 64) {
        p.PaletteWeightA -= 1;
        p.PaletteWeightB += 1;
    }
}

void RunScene(IntroState& s) {
    using Routine = void (*)(IntroState&);
    static constexpr Routine Routines[8] = {
        SceneHold,           SceneSlideLeft,      SceneSlideRight,      SceneCentreSlowFade,
        SceneCentreFastFade, SceneRotozoomFadeIn, SceneRotozoomFadeOut, SceneRotozoomQuickFadeIn,
    };
    Routines[SceneFor(static_cast<std::int8_t>(s.Music.Order))](s);
}

}  // namespace intro
