/*
 * Compiles the readable script into script bytes, checks the resulting layout, and formats the
 * outcome as C++ source or as a listing. CompileScript runs a single-use Compiler: Statement
 * handles the source line by line and emits bytes, each tagged with its source line, then
 * CheckLineWidths and CountPortions walk the finished byte stream. Those two passes must come last
 * because a line can continue over several statements. Problems are collected as messages instead
 * of stopping the run, so one pass can report many. GenerateScriptDefinition and FormatListing
 * only read what they are given.
 */
#include "script_compiler.h"

#include <charconv>
#include <cstdio>
#include <sstream>

#include "text/script_encoding.h"

namespace intro::script {

namespace {

// Script byte of a character written in the source, 0 when the font cannot show it. The full
// stop, colon, exclamation and quotation marks sit on ':', ';', '<' and '=' in the encoding,
// and the question mark has only the direct code 137.
std::uint8_t EncodeCharacter(char c) {
    // Upper-case letters fall through to 0, as does '#', so a comment cannot follow text on the
    // same line.
    if (c >= 'a' && c <= 'z')
        return static_cast<std::uint8_t>(c);
    if (c >= '0' && c <= '9')
        return static_cast<std::uint8_t>(c);
    switch (c) {
        case ' ':
            return script_byte::Space;
        case '.':
            return ':';
        case ':':
            return ';';
        case '!':
            return '<';
        case '"':
            return '=';
        case '?':
            return LastGlyphCode;
        default:
            return 0;
    }
}

// Character a script byte shows, for listings.
char ShownCharacter(std::uint8_t b) {
    // Punctuation is recognised by its mapped code, not its byte, because a ':' in the stream
    // stands for a full stop. Whatever has no shown character becomes '#', which no source text
    // can produce.
    switch (MapTextCode(b)) {
        case 133:
            return '.';
        case 134:
            return ':';
        case 135:
            return '!';
        case 136:
            return '"';
        case 137:
            return '?';
        default:
            break;
    }
    if (b >= '0' && b <= '9')
        return static_cast<char>(b);
    return b == script_byte::Space || (b >= 'a' && b <= 'z') ? static_cast<char>(b) : '#';
}

// The result is a view into the same characters, so it lives only as long as the text passed in; a
// string of blanks gives an empty view.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::string Describe(char c) {
    // Without the unsigned cast a byte such as 0xc3 could be negative and print as 0xffffffc3.
    // Space and control characters also go the hexadecimal way, a tab as "byte 0x09".
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x21 && u < 0x7f)
        return std::string("'") + c + "'";
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "byte 0x%02x", u);
    return buffer;
}

// Works for one Run only: the counters are not reset and the result is moved out at the end. Every
// byte must be added through Emit, which keeps byteLines_ the same length as the byte stream so
// that later checks can trace a byte to its source line.
class Compiler {
  public:
    Compiler(std::string_view sourceName, const GlyphWidthArray& widths, const CompileOptions& options)
        : name_(sourceName), widths_(widths), options_(options) {}

    CompileResult Run(std::string_view source) {
        int lineNumber = 0;
        while (!source.empty()) {
            const std::size_t end = source.find('\n');
            std::string_view line = source.substr(0, end);
            // Without a newline the rest of the text is the last line, and emptying the view ends
            // the loop. A newline at the very end does not add another line.
            source = end == std::string_view::npos ? std::string_view{} : source.substr(end + 1);
            ++lineNumber;
            // Drops the carriage return of Windows line ends, which would otherwise be reported as
            // a character without a glyph and keep "clear" from matching.
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            Statement(line, lineNumber);
        }
        // CountPortions reports against this line, so it has to be set before that call.
        lastLine_ = lineNumber;
        CheckLineWidths();
        CountPortions();
        return std::move(result_);
    }

  private:
    void Error(int line, int column, const std::string& message) {
        std::string where = name_;
        where += ':';
        where += std::to_string(line);
        // Columns count from 1; a column of 0 means the fault concerns the whole line and is left
        // out, as in "name:12: error: ...".
        if (column > 0) {
            where += ':';
            where += std::to_string(column);
        }
        where += ": error: ";
        where += message;
        result_.Errors.push_back(std::move(where));
    }

    void Emit(std::uint8_t b, int line) {
        result_.Bytes.push_back(b);
        byteLines_.push_back(line);
    }

    void Statement(std::string_view raw, int line) {
        std::size_t indent = 0;
        while (indent < raw.size() && (raw[indent] == ' ' || raw[indent] == '\t')) ++indent;
        const std::string_view s = raw.substr(indent);
        if (s.empty() || s.front() == '#')
            return;
        const int column = static_cast<int>(indent) + 1;

        if (s.front() == '|' || s.front() == '+') {
            // Checked before StartLine, so a refused line emits nothing and does not count towards
            // the page.
            if (s.back() == ' ' || s.back() == '\t') {
                Error(line, static_cast<int>(raw.size()),
                      "trailing blanks are invisible in the source; write spaces at the end as {N spaces}");
                return;
            }
            // '+' emits no line start, so its text carries on the current line, for instance after
            // a pause. Blanks right after either marker are kept as part of the text.
            if (s.front() == '|')
                StartLine(line);
            Text(s.substr(1), line, column + 1);
            return;
        }

        const std::string_view word = Trim(s.substr(0, s.find_first_of(" \t")));
        const std::string_view argument = Trim(s.substr(word.size()));
        // A clear with an argument is not accepted and drops through to the unknown-statement
        // error.
        if (word == "clear" && argument.empty()) {
            Emit(script_byte::PageClear, line);
            linesOnPage_ = 0;
            return;
        }
        if (word == "pause") {
            int count = 1;
            if (!argument.empty()) {
                const auto [end, ec] =
                    std::from_chars(argument.data(), argument.data() + argument.size(), count);
                // The whole argument must be consumed, so "3x" is refused; a number too large for
                // int arrives as an error code and is refused too.
                if (ec != std::errc{} || end != argument.data() + argument.size() || count < 1 ||
                    count > 65536) {
                    Error(line, column,
                          "pause takes a count from 1 to 65536, not '" + std::string(argument) + "'");
                    return;
                }
            }
            // Each pause byte ends a portion, so "pause 3" adds three portion ends.
            for (int i = 0; i < count; ++i) Emit(script_byte::Pause, line);
            return;
        }
        Error(line, column,
              "unknown statement '" + std::string(word) +
                  "'; expected |text, +text, pause [N], clear or a # comment");
    }

    void StartLine(int line) {
        ++linesOnPage_;
        // Equality, not "greater than", gives one message per overfull page however many lines
        // follow. The line start is still emitted, so the later passes see the layout as written.
        if (linesOnPage_ == MaxLinesPerPage + 1) {
            Error(line, 0,
                  "page has more than " + std::to_string(MaxLinesPerPage) +
                      " lines; the last line's glyphs would leave the page (add a clear before this line)");
        }
        Emit(script_byte::LineStart, line);
    }

    void Text(std::string_view text, int line, int firstColumn) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const int column = firstColumn + static_cast<int>(i);
            if (text[i] == '{') {
                const std::size_t close = text.find('}', i);
                // Without the closing brace there is no telling where text resumes, so the rest of
                // the line is skipped; other faults in the text skip only the offending part.
                if (close == std::string_view::npos) {
                    Error(line, column, "'{' without a closing '}'");
                    return;
                }
                SpaceRun(text.substr(i + 1, close - i - 1), line, column);
                // The loop's own increment then steps past the brace.
                i = close;
                continue;
            }
            if (static_cast<unsigned char>(text[i]) >= 0x80) {
                // One message covers a whole UTF-8 character: for 0xc3 0xa5 the error is raised at
                // 0xc3, and the loop below skips 0xa5 as a continuation byte. Columns count bytes,
                // so characters after it are reported one column further on.
                Error(line, column,
                      "a character outside ASCII (" + Describe(text[i]) +
                          ") has no glyph; spell letters such as the Danish ones out (aa, ae, oe)");
                while (i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xc0) == 0x80) ++i;
                continue;
            }
            const std::uint8_t b = EncodeCharacter(text[i]);
            if (b == 0) {
                Error(line, column,
                      Describe(text[i]) +
                          " has no glyph; the font shows lower-case letters, digits, space and . : ! \" ?");
                continue;
            }
            Emit(b, line);
        }
    }

    void SpaceRun(std::string_view inside, int line, int column) {
        int count = 0;
        const auto [end, ec] = std::from_chars(inside.data(), inside.data() + inside.size(), count);
        // Starts where the number stopped, so "3 spaces" and "3spaces" both leave "spaces". A
        // leading blank makes the number fail to parse, as from_chars skips none.
        const std::string_view unit =
            Trim(std::string_view(end, static_cast<std::size_t>(inside.data() + inside.size() - end)));
        // Singular and plural must agree with the count, which also rules out 0 and negative
        // numbers.
        const bool unitFits = (count == 1 && unit == "space") || (count > 1 && unit == "spaces");
        if (ec != std::errc{} || end == inside.data() || !unitFits || count > 1000) {
            Error(line, column, "expected {N spaces} or {1 space}, not {" + std::string(inside) + "}");
            return;
        }
        for (int i = 0; i < count; ++i) Emit(script_byte::Space, line);
    }

    // Every line as the typer will lay it out: measured to the next line start, across pauses and
    // page clears, exactly as the typer measures it. Text before the first line start begins at
    // column 0 and must fit as well.
    void CheckLineWidths() {
        const std::span<const std::uint8_t> bytes = result_.Bytes;
        int page = 1;
        int lineOnPage = 0;
        int portion = 1;
        for (std::size_t i = 0; i <= bytes.size(); ++i) {
            const bool lineStart = i < bytes.size() && bytes[i] == script_byte::LineStart;
            // This text gets a width check but no PageLine, so it does not appear in the listing.
            if (i == 0 && !bytes.empty() && !lineStart) {
                const std::int32_t width = MeasureScriptLine(bytes, widths_, 0);
                if (width > MaxLineWidth) {
                    Error(byteLines_[0], 0,
                          "text before the first line measures " + std::to_string(width) +
                              " pixels, wider than the page (" + std::to_string(MaxLineWidth) + ")");
                }
            }
            if (i == bytes.size())
                break;
            // Portions are counted from 1 as the walk goes on, so a line start after one pause
            // gets FirstPortion 2.
            if (bytes[i] == script_byte::Pause)
                ++portion;
            if (bytes[i] == script_byte::PageClear) {
                ++portion;
                ++page;
                lineOnPage = 0;
            }
            if (!lineStart)
                continue;
            ++lineOnPage;
            PageLine pageLine;
            pageLine.SourceLine = byteLines_[i];
            pageLine.Page = page;
            pageLine.LineOnPage = lineOnPage;
            pageLine.FirstPortion = portion;
            pageLine.Width = MeasureScriptLine(bytes, widths_, i + 1);
            pageLine.X = CentredLineStart(pageLine.Width);
            int breaks = 0;  // portion ends in a row, shown as one '|', with a count when more than one
            // Runs one step past the last byte so that portion ends still pending at the end are
            // written out. "ab", two pauses and "c" show as "ab|x2|c"; a single pause gives
            // "ab|c".
            for (std::size_t k = i + 1; k <= bytes.size(); ++k) {
                const bool done = k == bytes.size() || bytes[k] == script_byte::LineStart;
                // "done" must be tested first, since k may equal the size and bytes[k] would then
                // be out of range.
                if (!done && (bytes[k] == script_byte::Pause || bytes[k] == script_byte::PageClear)) {
                    ++breaks;
                    continue;
                }
                if (breaks > 0)
                    pageLine.Text += breaks > 1 ? "|x" + std::to_string(breaks) + "|" : "|";
                breaks = 0;
                if (done)
                    break;
                pageLine.Text += ShownCharacter(bytes[k]);
            }
            if (pageLine.Width > MaxLineWidth) {
                Error(pageLine.SourceLine, 0,
                      "line measures " + std::to_string(pageLine.Width) + " pixels, wider than the page (" +
                          std::to_string(MaxLineWidth) +
                          "); it would start at x = " + std::to_string(pageLine.X));
            }
            result_.Lines.push_back(std::move(pageLine));
        }
    }

    // A portion ends at each pause and page clear; bytes after the last of them make one more.
    void CountPortions() {
        int portions = 0;
        int pages = 0;
        bool open = false;
        bool pageOpen = false;
        for (const std::uint8_t b : result_.Bytes) {
            // Both flags go up for every byte and come down again when that byte closes the
            // portion or page. Text, pause, text, clear gives 2 portions and 1 page; one more
            // pause makes it 3 portions and 2 pages. An empty script has none of either.
            open = true;
            pageOpen = true;
            if (b == script_byte::Pause || b == script_byte::PageClear) {
                ++portions;
                open = false;
            }
            if (b == script_byte::PageClear) {
                ++pages;
                pageOpen = false;
            }
        }
        result_.Portions = portions + (open ? 1 : 0);
        result_.Pages = pages + (pageOpen ? 1 : 0);
        if (result_.Portions < options_.MinimumPortions) {
            Error(lastLine_, 0,
                  "script holds " + std::to_string(result_.Portions) + " portions; a full run types up to " +
                      std::to_string(options_.MinimumPortions) + ", so add pauses at the end");
        }
    }

    std::string name_;
    // Held by reference, so the table must outlive the compiler.
    const GlyphWidthArray& widths_;
    CompileOptions options_;
    CompileResult result_;
    std::vector<int> byteLines_;  // source line of every emitted byte
    // Line starts since the last clear; text before the first line start is not counted.
    int linesOnPage_ = 0;
    int lastLine_ = 0;
};

}  // namespace

CompileResult CompileScript(std::string_view source, std::string_view sourceName,
                            const GlyphWidthArray& widths, const CompileOptions& options) {
    // Bytes and lines are filled in even when there are errors, so the caller must check for
    // errors before using them.
    return Compiler(sourceName, widths, options).Run(source);
}

std::string GenerateScriptDefinition(std::span<const std::uint8_t> bytes, std::string_view sourceName) {
    std::ostringstream out;
    // The name is pasted into a // comment and so must not contain a line break.
    out << "// Generated from " << sourceName << " by script_compiler; edit the script, not this file.\n"
        << "#include <array>\n#include <cstdint>\n#include <span>\n\n#include \"assets/assets.h\"\n\n"
        << "namespace intro::assets {\n\nnamespace {\n\n"
        << "constexpr std::array<std::uint8_t, " << bytes.size() << "> CompiledTextScript = {\n";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 16 == 0)
            out << "   ";
        // The cast makes the stream print a number; a uint8_t would be written as a character.
        out << ' ' << static_cast<unsigned>(bytes[i]) << ',';
        // Ends a row after 16 values and also a shorter last row: 20 bytes give rows of 16 and 4,
        // while 32 bytes end with a single line break.
        if (i % 16 == 15 || i + 1 == bytes.size())
            out << '\n';
    }
    out << "};\n\n}  // namespace\n\n"
        << "std::span<const std::uint8_t> TextScript() { return CompiledTextScript; }\n\n"
        << "}  // namespace intro::assets\n";
    return out.str();
}

std::string FormatListing(const CompileResult& result) {
    std::ostringstream out;
    out << "page line portion    x width  text\n";
    for (const PageLine& line : result.Lines) {
        // The widths in the format are minimums, but five 32-bit numbers of up to 11 characters, 6
        // spaces and the terminator need 62 bytes at most.
        char head[64];
        std::snprintf(head, sizeof head, "%4d %4d %7d %4d %5d  ", line.Page, line.LineOnPage,
                      line.FirstPortion, static_cast<int>(line.X), static_cast<int>(line.Width));
        // The brackets make spaces at the start and end of a line visible.
        out << head << '[' << line.Text << "]\n";
    }
    out << result.Bytes.size() << " bytes, " << result.Portions << " portions, " << result.Pages
        << " pages\n";
    return out.str();
}

}  // namespace intro::script
