#pragma once
// The bytes of the invitation script and the page geometry the typer lays them out on. Shared by
// the typer and the build-time script compiler, so the compiler checks exactly what gets typed.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "text/font.h"

namespace intro {

namespace script_byte {
inline constexpr std::uint8_t PageClear = 12;  // page back to the background; ends the portion
inline constexpr std::uint8_t LineStart = 13;  // next line, centred on its whole width
inline constexpr std::uint8_t Space = 32;      // moves the cursor on, draws nothing
inline constexpr std::uint8_t Pause = 64;      // ends the portion
}  // namespace script_byte

inline constexpr std::int32_t SpaceAdvance = 4;    // pixels a space moves the cursor
inline constexpr std::int32_t LetterSpacing = 0;   // added after every glyph and space
inline constexpr std::int32_t LinePitchRows = 13;  // line L's cells begin at row 13 * L
inline constexpr std::int32_t LinePitchBytes = LinePitchRows * ScreenWidth;  // 4,160
inline constexpr std::int32_t PageCentreColumn = ScreenWidth / 2;            // 160

// Page limits: a line no wider than the page keeps x >= 0 and its last column <= 319; with at
// most 13 lines the last line's 22-row cells end at row 190, inside the page.
inline constexpr std::int32_t MaxLineWidth = ScreenWidth;
inline constexpr std::int32_t MaxLinesPerPage = 13;

// Width in pixels of the script from position up to, not including, the next line start, or to
// the end of the script. Pauses, page clears and bytes without a glyph add 0; a space adds 4.
constexpr std::int32_t MeasureScriptLine(std::span<const std::uint8_t> script, const GlyphWidthArray& widths,
                                         std::size_t position) {
    std::int64_t width = 0;
    for (std::size_t i = position; i < script.size() && script[i] != script_byte::LineStart; ++i) {
        width += script[i] == script_byte::Space ? SpaceAdvance : GlyphWidth(widths, MapTextCode(script[i]));
    }
    constexpr std::int64_t widest = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(width < widest ? width : widest);
}

// Column where a line of the given width starts: centred, the odd pixel going to the right half.
constexpr std::int32_t CentredLineStart(std::int32_t width) {
    return PageCentreColumn - width / 2;
}

}  // namespace intro
