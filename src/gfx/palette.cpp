#include "gfx/palette.h"

#include <cstddef>

namespace intro {

namespace {
constexpr int LayerColours = 16;  // each layer owns one nibble of the palette index
constexpr std::size_t ComponentsPerEntry = 3;

void CopyEntry(Palette& to, int toEntry, const Palette& from, int fromEntry) {
    for (std::size_t k = 0; k < ComponentsPerEntry; ++k) {
        to[static_cast<std::size_t>(toEntry) * ComponentsPerEntry + k] =
            from[static_cast<std::size_t>(fromEntry) * ComponentsPerEntry + k];
    }
}
}  // namespace

void BuildLayeredPalettes(LayeredPalettes& palettes, const Palette& textPalette, const Palette& logoPalette) {
    for (int i = 0; i < PaletteEntries; ++i) {
        const int logo = i / LayerColours;
        const int text = i % LayerColours;
        CopyEntry(palettes.PaletteA, i, textPalette, text);
        // Where the logo's nibble is set the logo covers the text completely, glyph pixels included.
        if (logo == 0) {
            CopyEntry(palettes.PaletteB, i, textPalette, text);
        } else {
            CopyEntry(palettes.PaletteB, i, logoPalette, logo);
        }
    }
}

void MixPalettes(LayeredPalettes& palettes) {
    // The weighted sum is a signed 32-bit value; it is formed in uint32_t so that it wraps instead
    // of overflowing. Bits 8..15 of the pattern are the same whether it is read signed or not, so a
    // logical shift gives what an arithmetic one would. Weights outside 0..256 are not clamped: the
    // bytes then leave 0..63 and the DAC's six bits make those colours jump, as they always did.
    const auto weightA = static_cast<std::uint32_t>(palettes.PaletteWeightA);
    const auto weightB = static_cast<std::uint32_t>(palettes.PaletteWeightB);
    for (std::size_t c = 0; c < PaletteBytes; ++c) {
        const std::uint32_t sum = palettes.PaletteA[c] * weightA + palettes.PaletteB[c] * weightB;
        palettes.MixedPalette[c] = static_cast<std::uint8_t>(sum >> 8);
    }
}

}  // namespace intro
