#pragma once
// The layered palette: a screen byte carries the text layer in its low nibble and the logo layer
// in its high nibble; two palettes built from the text and logo colours are crossfaded each frame.
#include <cstdint>

#include "gfx/image.h"

namespace intro {

struct LayeredPalettes {
    Palette PaletteA{};                 // shows the text layer only
    Palette PaletteB{};                 // shows the logo wherever its nibble is non-zero, the text elsewhere
    Palette MixedPalette{};             // recomputed every frame, loaded into the DAC
    std::int32_t PaletteWeightA = 256;  // in 256ths; any value is taken, no range is enforced
    std::int32_t PaletteWeightB = 0;
};

// Builds PaletteA and PaletteB from entries 0..15 of the two source palettes.
void BuildLayeredPalettes(LayeredPalettes& palettes, const Palette& textPalette, const Palette& logoPalette);

// MixedPalette byte c = bits 8..15 of (a * PaletteWeightA + b * PaletteWeightB), signed 32-bit.
void MixPalettes(LayeredPalettes& palettes);

}  // namespace intro
