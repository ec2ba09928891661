#pragma once
// Compiles the readable invitation script into the bytes the typer reads, and refuses a script
// that would break the page: a line wider than the page, a page of more than 13 lines, or a
// character the font cannot show. Every refusal names the source file and line.
//
// Source format, one statement per line (leading blanks are ignored, blank lines too):
//   # comment
//   |text       starts a new line on the page and types text on it; "|" alone is an empty line
//   +text       types more text on the current line (in a later portion, after a pause)
//   pause [N]   ends the portion; N pauses in a row end N portions
//   clear       puts the background back and starts a new page; ends the portion
// Text is written as it shall appear: lower-case letters, digits, space and . : ! " ? A run of
// spaces can be written {N spaces} (or {1 space}); at the end of a statement it must be, since
// plain trailing spaces are invisible and easily lost, and are refused.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/font.h"

namespace intro::script {

struct CompileOptions {
    std::int32_t MinimumPortions = 0;  // refuse a script that holds fewer portions than this
};

// One line as it will stand on the page.
struct PageLine {
    int SourceLine = 0;    // where the line starts in the source
    int Page = 0;          // page number from 1
    int LineOnPage = 0;    // the typer's line number, from 1
    int FirstPortion = 0;  // portion (from 1) in which the line starts
    std::int32_t Width = 0;
    std::int32_t X = 0;  // first column
    std::string Text;    // the line's text as shown, portion breaks marked with '|'
};

struct CompileResult {
    std::vector<std::uint8_t> Bytes;
    std::vector<std::string> Errors;  // "file:line[:column]: error: message", as compilers write them
    std::vector<PageLine> Lines;
    int Portions = 0;
    int Pages = 0;
    bool Ok() const { return Errors.empty(); }
};

CompileResult CompileScript(std::string_view source, std::string_view sourceName,
                            const GlyphWidthArray& widths, const CompileOptions& options);

// C++ source that defines intro::assets::TextScript() over the compiled bytes.
std::string GenerateScriptDefinition(std::span<const std::uint8_t> bytes, std::string_view sourceName);

// A readable table of the compiled pages: page, line, portion, x, width and text of every line.
std::string FormatListing(const CompileResult& result);

}  // namespace intro::script
