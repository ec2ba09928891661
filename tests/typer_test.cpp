/*
 * Checks how script bytes become ink on the text page, one portion for each change of the tick
 * count. Most tests build a small script, raise the count through the fixture and then read back
 * the typer's position, cursor and line together with the inked columns of the page. Typer and
 * page carry over from tick to tick within a test, so the order of ticks matters. The last two
 * tests use the embedded script instead: one types it to its end while watching the page margins,
 * the other checks its bytes and line widths against the font.
 */
#include "text/typer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/assets.h"
#include "assets/glyph_widths.h"
#include "text/font.h"
#include "text/script_encoding.h"

namespace intro {
namespace {

using namespace std::string_view_literals;

// Script bytes from a string: "\r" starts a line, "\f" clears the page, "@" pauses.
std::vector<std::uint8_t> Script(std::string_view text) {
    // The view's length decides how much is copied, so a script can hold a zero byte if it is
    // passed as a string view literal.
    return {text.begin(), text.end()};
}

// A typer with a small script, a font whose cells are solid ink in rows 0..12 (so a line's ink
// shows exactly where its cells lie) and a background of 8, 9 and 10.
struct Fixture {
    // The assets refer to buffers the fixture owns, so they are good only while it lives. Those
    // members have their own initialisers and exist before this body runs.
    explicit Fixture(std::string_view text, int inkRows = 13) : script(Script(text)) {
        for (int r = 0; r < inkRows; ++r) std::fill_n(font->begin() + r * ScreenWidth, 277, std::uint8_t{1});
        // The background changes every 7 bytes and never has the ink value 1, so a page byte of 1
        // can only come from a glyph.
        for (int i = 0; i < ScreenBytes; ++i)
            (*background)[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(8 + (i / 7) % 3);
        // The page starts as a copy of the background, so an untouched page passes
        // PageIsBackground.
        std::copy(background->begin(), background->end(), page->Page());
        assets.TextScript = script;
        assets.GlyphWidths = &assets::GlyphWidthTable;
        assets.FontPicture = font.get();
        assets.TextBackground = background.get();
    }

    // Types the next portion by raising the tick count by one.
    void Tick() { TypeNextPortion(typer, *page, assets, ++ticks); }

    std::uint8_t At(int row, int column) const { return page->Page()[row * ScreenWidth + column]; }

    // Leftmost and one past the rightmost inked column of a row, {-1, -1} for none.
    std::pair<int, int> InkSpan(int row) const {
        // Only the outer edges are found; a gap inside the line, such as the space in "a b", does
        // not show.
        int first = -1;
        int end = -1;
        for (int c = 0; c < ScreenWidth; ++c) {
            if (At(row, c) != 1)
                continue;
            if (first < 0)
                first = c;
            end = c + 1;
        }
        return {first, end};
    }

    // This looks at the visible page only; MarginsAreZero covers the bytes before and after it.
    bool PageIsBackground() const { return std::equal(background->begin(), background->end(), page->Page()); }

    std::vector<std::uint8_t> script;
    std::unique_ptr<IndexedImage> font = std::make_unique<IndexedImage>();
    std::unique_ptr<IndexedImage> background = std::make_unique<IndexedImage>();
    std::unique_ptr<TextPage> page = std::make_unique<TextPage>();
    TextAssets assets;
    TyperState typer;
    std::int32_t ticks = 0;
};

bool MarginsAreZero(const TextPage& page) {
    const auto& s = page.Storage();
    return std::all_of(s.begin(), s.begin() + TextPage::MarginBytes, [](std::uint8_t v) { return v == 0; }) &&
           std::all_of(s.end() - TextPage::MarginBytes, s.end(), [](std::uint8_t v) { return v == 0; });
}

TEST(Typer, StartsAtTheScriptsBeginningOnTheFirstLine) {
    const TyperState t;
    EXPECT_EQ(t.ScriptPosition, 0u);
    EXPECT_EQ(t.TextCursor, 0);
    EXPECT_EQ(t.TextLine, 0);
    EXPECT_EQ(t.TypedTickCount, 0);
    EXPECT_EQ(t.PortionsTyped, 0);
    EXPECT_EQ(LetterSpacing, 0);
}

TEST(Typer, CentresEachLineOnItsWholeWidth) {
    struct Case {
        const char* what;
        std::string text;
        int width;
        int inkFrom;  // first inked column of the line
        int inkTo;    // one past the last
    };
    const std::string m22 = std::string(22, 'm');
    const std::string spaces16(16, ' ');
    // A line starts at 160 less half its width, rounded down: width 135 gives 160 - 67 = 93 and
    // ends at 228. A space is 4 wide, so 16 of them add 64 to the 23 of "abc", giving 87 and a
    // start at 117. Leading spaces then put the ink at 181.
    const Case cases[] = {
        {"width 135", std::string(12, 'm') + "1", 135, 93, 228},
        {"width 258", m22 + "aa", 258, 31, 289},
        {"odd width: one pixel right of centre", "ac", 15, 153, 168},
        {"even width centred exactly", "ab", 16, 152, 168},
        {"alone", "abc", 23, 149, 172},
        {"16 trailing spaces: 32 pixels left", "abc" + spaces16, 87, 117, 140},
        {"16 leading spaces: 32 pixels right", spaces16 + "abc", 87, 181, 204},
        {"spaces inside count once each", "a b", 20, 150, 170},
    };
    for (const Case& c : cases) {
        Fixture f("\r" + c.text + "@");
        EXPECT_EQ(MeasureLine(f.assets, 1), c.width) << c.what;
        f.Tick();
        const auto [from, to] = f.InkSpan(13);
        EXPECT_EQ(from, c.inkFrom) << c.what;
        EXPECT_EQ(to, c.inkTo) << c.what;
        // The cursor ends after the whole width, trailing spaces included: for "abc" and 16 spaces
        // it stands at column 204, though the ink stops at 140.
        EXPECT_EQ(f.typer.TextCursor, 1 * LinePitchBytes + 160 - c.width / 2 + c.width) << c.what;
    }
}

TEST(Typer, LinesStack13RowsApartBelowAnEmptyTopBand) {
    Fixture f("\f\r\r\rab@");
    // A page clear ends its portion by itself, so the line starts after it wait for the next tick.
    f.Tick();  // the page clear
    f.Tick();  // two empty lines, then "ab" on line 3
    EXPECT_EQ(f.typer.TextLine, 3);
    for (int r = 0; r < 39; ++r) EXPECT_EQ(f.InkSpan(r).first, -1) << "row " << r;
    for (int r = 39; r < 52; ++r) EXPECT_EQ(f.InkSpan(r), std::make_pair(152, 168)) << "row " << r;
    EXPECT_EQ(f.InkSpan(52).first, -1);
}

TEST(Typer, FirstLineAfterAPageClearBeginsAtRow13) {
    Fixture f("\rab@\f\rcd@");
    f.Tick();
    f.Tick();
    EXPECT_TRUE(f.PageIsBackground());
    f.Tick();
    EXPECT_EQ(f.typer.TextLine, 1);
    for (int r = 0; r < 13; ++r) EXPECT_EQ(f.InkSpan(r).first, -1) << "row " << r;
    EXPECT_EQ(f.InkSpan(13), std::make_pair(153, 167));
}

TEST(Typer, EmptyLineOnlyMovesTheLineOn) {
    Fixture f("\r@\r@");
    f.Tick();
    EXPECT_EQ(f.typer.TextLine, 1);
    // An empty line is centred like one of width 0, which puts the cursor at column 160.
    EXPECT_EQ(f.typer.TextCursor, LinePitchBytes + 160);
    EXPECT_TRUE(f.PageIsBackground());
    f.Tick();
    EXPECT_EQ(f.typer.TextLine, 2);
    EXPECT_EQ(f.typer.TextCursor, 2 * LinePitchBytes + 160);
    EXPECT_TRUE(f.PageIsBackground());
}

TEST(Typer, LineInThreePortionsIsCentredWhenItStarts) {
    Fixture parts("\rab@cd@ef@");
    Fixture whole("\rabcdef@");
    // The six widths add up to 43, and half of that is 21. Measuring only as far as the first
    // pause would start "ab" at 152, and the later portions would run off centre.
    const int x = 160 - (8 + 8 + 7 + 7 + 7 + 6) / 2;  // 139
    const int ends[] = {x + 16, x + 30, x + 43};
    for (int portion = 0; portion < 3; ++portion) {
        parts.Tick();
        EXPECT_EQ(parts.InkSpan(13), std::make_pair(x, ends[portion])) << "portion " << portion + 1;
        EXPECT_EQ(parts.typer.TextCursor, LinePitchBytes + ends[portion]) << "portion " << portion + 1;
    }
    whole.Tick();
    EXPECT_TRUE(std::equal(whole.page->Storage().begin(), whole.page->Storage().end(),
                           parts.page->Storage().begin()));
    EXPECT_EQ(parts.typer.PortionsTyped, 3);
}

TEST(Typer, PageClearRestoresTheBackgroundAndKeepsTheCursor) {
    Fixture f("\rabc\rdef@\fgh\r@");
    f.Tick();
    EXPECT_FALSE(f.PageIsBackground());
    const std::int32_t cursor = f.typer.TextCursor;
    f.Tick();  // the clear
    EXPECT_TRUE(f.PageIsBackground());
    EXPECT_TRUE(MarginsAreZero(*f.page));
    EXPECT_EQ(f.typer.TextLine, 0);
    EXPECT_EQ(f.typer.TextCursor, cursor);
    // Text after the clear and before the next line start lands where the last line ended.
    f.Tick();
    const int row = cursor / ScreenWidth;
    const int column = cursor % ScreenWidth;
    EXPECT_EQ(f.InkSpan(row), std::make_pair(column, column + 14));
    EXPECT_EQ(f.typer.TextLine, 1);
}

TEST(Typer, MeasureRunsAcrossPausesAndClearsToTheNextLineStartOrTheEnd) {
    struct Case {
        const char* what;
        const char* script;
        std::uint32_t position;
        std::int32_t width;
    };
    // Pauses and clears add no width and do not end the measure: "ab" and "cd" on both sides of a
    // clear give 16 + 14 = 30. A position equal to the script's size is allowed and measures 0.
    const Case cases[] = {
        {"across a page clear", "\rab@\fcd\r", 1, 30},
        {"across pauses", "\ra@b@@c\rzzz", 1, 23},
        {"stops at the next line start", "\rab\rmmm", 1, 16},
        {"stops at the end of the script", "\rab", 1, 16},
        {"from the end of the script", "\rab", 3, 0},
        {"empty line", "\r\rab", 1, 0},
        {"bytes without a glyph add nothing",
         "\ra\x01Z?#\x8a\xff"
         "b",
         1, 16},
        {"question mark and punctuation", "\r\x89:;<=", 1, 7 + 2 + 3 + 4 + 4},
    };
    for (const Case& c : cases) {
        Fixture f(c.script);
        EXPECT_EQ(MeasureLine(f.assets, c.position), c.width) << c.what;
    }
}

TEST(Typer, OnePortionPerChangeOfTheTickCount) {
    Fixture f("\ra@b@c@d@e@");
    struct Step {
        std::int32_t count;
        std::uint32_t position;  // ScriptPosition afterwards
        std::int32_t portions;
    };
    // The steps share one typer, so each builds on the one before. The first portion takes the
    // line start, a letter and a pause, hence position 3; each later one takes two bytes. Neither
    // the size nor the direction of the change matters.
    const Step steps[] = {
        {0, 0, 0},   // no change: nothing typed
        {2, 3, 1},   // moved on by two: one portion
        {2, 3, 1},   // unchanged
        {3, 5, 2},   // moved on by one
        {0, 7, 3},   // back to 0: one portion
        {0, 7, 3},   // unchanged
        {-1, 9, 4},  // any change counts
        {40, 11, 5},
    };
    for (const Step& s : steps) {
        TypeNextPortion(f.typer, *f.page, f.assets, s.count);
        EXPECT_EQ(f.typer.TypedTickCount, s.count);
        EXPECT_EQ(f.typer.ScriptPosition, s.position) << "count " << s.count;
        EXPECT_EQ(f.typer.PortionsTyped, s.portions) << "count " << s.count;
    }
}

TEST(Typer, StaysAtTheEndOfTheScript) {
    Fixture f("\rab@\rcd");  // the last portion ends with the script, not with a pause
    f.Tick();
    f.Tick();
    EXPECT_EQ(f.typer.ScriptPosition, 7u);
    EXPECT_EQ(f.typer.PortionsTyped, 2);
    const auto before = f.page->Storage();
    const TyperState state = f.typer;
    for (int i = 0; i < 5; ++i) f.Tick();
    EXPECT_EQ(f.typer.ScriptPosition, state.ScriptPosition);
    EXPECT_EQ(f.typer.TextCursor, state.TextCursor);
    EXPECT_EQ(f.typer.TextLine, state.TextLine);
    EXPECT_EQ(f.typer.PortionsTyped, 2);
    // At the end the typed count still follows the ticks, while position, cursor, line and
    // portions stay as they were.
    EXPECT_EQ(f.typer.TypedTickCount, f.ticks);
    EXPECT_TRUE(before == f.page->Storage());
}

TEST(Typer, BytesWithoutAGlyphDrawNothingAndTakeNoRoom) {
    Fixture plain("\rab@");
    // The sv suffix keeps the zero byte, which would otherwise end the string. The literal is
    // split because "b" is a hex digit and would be read as part of the escape before it.
    Fixture odd(
        "\ra\x00Z?#\xc8"
        "b@"sv);
    // Both lines measure 16 and end at the same place with the same ink.
    plain.Tick();
    odd.Tick();
    EXPECT_EQ(odd.typer.TextCursor, plain.typer.TextCursor);
    EXPECT_TRUE(plain.page->Storage() == odd.page->Storage());
}

// The embedded script, typed to its end with a font whose cells are inked in all 22 rows, so any
// line that left the page would show in the margins.
TEST(EmbeddedScript, TypedToTheEndNeverWritesTheMargins) {
    Fixture f("", GlyphStripRows);
    f.assets.TextScript = assets::TextScript();
    const std::size_t size = f.assets.TextScript.size();
    int clears = 0;
    int mostLines = 0;
    int portions = 0;
    while (f.typer.ScriptPosition < size) {
        const std::uint32_t start = f.typer.ScriptPosition;
        f.Tick();
        ++portions;
        mostLines = std::max(mostLines, f.typer.TextLine);
        // The last byte taken tells how the portion ended, since a clear closes its portion just
        // as a pause does.
        if (f.assets.TextScript[f.typer.ScriptPosition - 1] == script_byte::PageClear)
            ++clears;
        // Without progress in each tick this loop would not end, so a stuck typer stops the test
        // here.
        ASSERT_GT(f.typer.ScriptPosition, start);
        ASSERT_TRUE(MarginsAreZero(*f.page)) << "after portion " << portions;
        if (portions == 64) {
            EXPECT_EQ(clears, 7) << "a full run ends on page 8";
        }
    }
    EXPECT_GE(portions, 64);
    // Each of the 1,024 closing pauses ends a portion of its own, the first one together with the
    // line start before it; 100 portions come earlier.
    EXPECT_EQ(portions, 100 + 1024);
    EXPECT_EQ(clears, 15);
    EXPECT_LE(mostLines, 10);
}

TEST(EmbeddedScript, KeepsToTheEncodingAndTheWidths) {
    const std::span<const std::uint8_t> script = assets::TextScript();
    ASSERT_FALSE(script.empty());
    std::int32_t widest = 0;
    std::array<bool, GlyphCount> shown{};
    for (std::size_t i = 0; i < script.size(); ++i) {
        const std::uint8_t b = script[i];
        // The check comes first because a code without a glyph would give an index outside the
        // array.
        if (HasGlyph(MapTextCode(b)))
            shown[static_cast<std::size_t>(MapTextCode(b) - FirstGlyphCode)] = true;
        const bool control = b == script_byte::LineStart || b == script_byte::PageClear ||
                             b == script_byte::Pause || b == script_byte::Space;
        EXPECT_TRUE(control || HasGlyph(MapTextCode(b))) << "byte " << int{b} << " at " << i;
        if (b == script_byte::LineStart)
            widest = std::max(widest, MeasureScriptLine(script, assets::GlyphWidthTable, i + 1));
    }
    // At 258 a line runs from column 31 to 288, the widest case in the centring test.
    EXPECT_LE(widest, 258);
    // Every glyph of the font appears somewhere, the question mark (byte 137 only) among them.
    for (int g = 0; g < GlyphCount; ++g) EXPECT_TRUE(shown[static_cast<std::size_t>(g)]) << "glyph " << g;
    // It ends in one line start and 1,024 pauses.
    ASSERT_GT(script.size(), 1025u);
    EXPECT_EQ(script[script.size() - 1025], script_byte::LineStart);
    EXPECT_TRUE(std::all_of(script.end() - 1024, script.end(),
                            [](std::uint8_t b) { return b == script_byte::Pause; }));
}

}  // namespace
}  // namespace intro
