#pragma once
// Writing the embedded pictures, palettes, glyph widths and script to a folder, exactly as the
// program holds them, with a PNG of each picture for looking at.
#include <filesystem>

namespace intro::host {

// Creates dir if it is missing and writes LogoPicture.raw, TextBackground.raw, FontPicture.raw
// (64,000 bytes each), GlyphWidths.bin (138), TextScript.bin, TextPalette.bin, LogoPalette.bin
// (768 each) and LogoPicture.png (in the logo palette), TextBackground.png and FontPicture.png (in
// the text palette). Stops at the first failure: throws Error with the reason. Stop signals are
// held meanwhile and looked for between files: one that came ends it with the files written so far
// whole and none half-written, and is returned (0: all written).
int ExportAssets(const std::filesystem::path& dir);

}  // namespace intro::host
