#pragma once
// The two picture types every part of the intro speaks: a 320x200 byte-per-pixel image and a
// 256-entry DAC palette of 6-bit red, green and blue.
#include <array>
#include <cstdint>

namespace intro {

inline constexpr int ScreenWidth = 320;
inline constexpr int ScreenHeight = 200;
inline constexpr int ScreenBytes = ScreenWidth * ScreenHeight;  // 64,000
inline constexpr int PaletteEntries = 256;
inline constexpr int PaletteBytes = PaletteEntries * 3;  // 768

// 320x200 palette indices, row-major, 320 bytes a row.
using IndexedImage = std::array<std::uint8_t, ScreenBytes>;
// 256 entries of red, green, blue; each byte a 6-bit value 0..63 as the DAC takes it.
using Palette = std::array<std::uint8_t, PaletteBytes>;

}  // namespace intro
