#pragma once
// The typer: types the invitation script into the text page one portion per text tick.
#include <array>
#include <cstdint>
#include <span>

#include "gfx/image.h"
#include "gfx/text_page.h"
#include "text/font.h"

namespace intro {

// What the typer and the font read: the script, the glyph widths, the font and the background.
struct TextAssets {
    std::span<const std::uint8_t> TextScript;
    const GlyphWidthArray* GlyphWidths = nullptr;
    const IndexedImage* FontPicture = nullptr;
    const IndexedImage* TextBackground = nullptr;
};

struct TyperState {
    std::uint32_t ScriptPosition = 0;  // index of the next script byte
    std::int32_t TextCursor = 0;       // byte offset into the page proper of the next glyph cell
    std::int32_t TextLine = 0;         // current line on the page; line L begins at row 13 * L
    std::int32_t TypedTickCount = 0;   // text ticks taken so far
    std::int32_t PortionsTyped = 0;    // portions typed so far (for the frame log); none past the end
};

// The page proper becomes the background again and TextLine 0; TextCursor keeps its value.
void ClearTextPage(TyperState& typer, TextPage& page, const TextAssets& assets);

// Width in pixels of the script from position up to (not including) the next line start,
// or to the end of the script.
std::int32_t MeasureLine(const TextAssets& assets, std::uint32_t position);

// Types one portion if textTickCount differs from TypedTickCount; otherwise does nothing. A portion
// runs up to and including the next pause or page clear. Once the whole script has been typed,
// further ticks are taken but type nothing.
void TypeNextPortion(TyperState& typer, TextPage& page, const TextAssets& assets, std::int32_t textTickCount);

}  // namespace intro
