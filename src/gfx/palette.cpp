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
    // The weighted sum is a signed 32-bit value, and its bits 8..15 become the byte. Those bits
    // depend only on the low 16 bits of the products and of their sum, so the sum is formed modulo
    // 2^16: it wraps instead of overflowing, and the compiler can work on eight bytes at once.
    // Weights outside 0..256 are not clamped: the bytes then leave 0..63 and the DAC's six bits make
    // those colours jump (LayeredPalette.MixTakesBitsEightToFifteenOfTheSignedSum).
    const auto weightA = static_cast<std::uint16_t>(palettes.PaletteWeightA);
    const auto weightB = static_cast<std::uint16_t>(palettes.PaletteWeightB);
    for (std::size_t c = 0; c < PaletteBytes; ++c) {
        const auto a = static_cast<std::uint16_t>(palettes.PaletteA[c] * weightA);
        const auto b = static_cast<std::uint16_t>(palettes.PaletteB[c] * weightB);
        palettes.MixedPalette[c] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(a + b) >> 8);
    }
}

}  // namespace intro
