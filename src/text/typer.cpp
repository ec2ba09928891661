/*
 * Turns script bytes into glyphs on the text page, one portion for each change of the tick count.
 * Position, line and cursor persist in TyperState, so a portion can resume in the middle of a
 * line. A line start measures ahead to centre itself; after that, each drawn width moves the
 * cursor.
 */
#include "text/typer.h"

#include <algorithm>

#include "platform/wrapping.h"
#include "text/font.h"
#include "text/script_encoding.h"

namespace intro {

void ClearTextPage(TyperState& typer, TextPage& page, const TextAssets& assets) {
    std::copy(assets.TextBackground->begin(), assets.TextBackground->end(), page.Page());
    typer.TextLine = 0;
}

std::int32_t MeasureLine(const TextAssets& assets, std::uint32_t position) {
    return MeasureScriptLine(assets.TextScript, *assets.GlyphWidths, position);
}

void TypeNextPortion(TyperState& typer, TextPage& page, const TextAssets& assets,
                     std::int32_t textTickCount) {
    if (textTickCount == typer.TypedTickCount)
        return;
    // One portion per change, however far and in whichever direction the count moved.
    typer.TypedTickCount = textTickCount;

    const std::span<const std::uint8_t> script = assets.TextScript;
    // Past the end of the script the typer stays there and types nothing more.
    if (typer.ScriptPosition >= script.size())
        return;
    typer.PortionsTyped = WrapAdd(typer.PortionsTyped, 1);

    while (typer.ScriptPosition < script.size()) {
        const std::uint8_t b = script[typer.ScriptPosition];
        // Stepped before the switch, so that after a pause or clear the next portion starts on the
        // following byte.
        ++typer.ScriptPosition;
        switch (b) {
            case script_byte::Pause:
                return;
            case script_byte::PageClear:
                ClearTextPage(typer, page, assets);
                return;
            case script_byte::LineStart: {
                // The position is already past the line start byte; measuring from that byte
                // itself would give 0. Pauses don't end the measurement, so a line typed in
                // several portions is centred as a whole.
                const std::int32_t x = CentredLineStart(MeasureLine(assets, typer.ScriptPosition));
                typer.TextLine = WrapAdd(typer.TextLine, 1);
                typer.TextCursor = WrapAdd(WrapMul(typer.TextLine, LinePitchBytes), x);
                break;
            }
            case script_byte::Space:
                typer.TextCursor = WrapAdd(typer.TextCursor, SpaceAdvance + LetterSpacing);
                break;
            default: {
                const std::int32_t w = DrawGlyph(page, *assets.FontPicture, *assets.GlyphWidths,
                                                 MapTextCode(b), typer.TextCursor);
                typer.TextCursor = WrapAdd(typer.TextCursor, w + LetterSpacing);
                break;
            }
        }
    }
}

}  // namespace intro
