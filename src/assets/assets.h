#pragma once
// Everything the intro shows, carried inside the program: pictures, palettes, glyph widths and
// the invitation script. Nothing here is read from a file.
#include <array>
#include <cstdint>
#include <span>

#include "gfx/image.h"
#include "text/font.h"

namespace intro::assets {

const IndexedImage& LogoPicture();     // values 0..15, 0 = no logo, drawing within columns 0..255
const Palette& LogoPalette();          // entries 1..15 are the logo's colours
const IndexedImage& TextBackground();  // values 8, 9 and 10
const Palette& TextPalette();          // entries 0..15 are the text layer's colours
const IndexedImage& FontPicture();     // rows 0..21 hold the glyph strip, ink 1 on 0
const GlyphWidthArray& GlyphWidths();  // by text code; 0 below the first glyph code
std::span<const std::uint8_t> TextScript();

inline constexpr char ModuleFileName[] = "zevivova.s3m";

}  // namespace intro::assets
