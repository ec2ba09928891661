/*
 * Checks the script compiler both as a function and as the program the build runs. Most tests pass
 * script text through Compile and look at the resulting bytes, counts, line layout or errors; a
 * refusal there must give exactly one error. Two tests cover the generated side: the definition
 * text, and the embedded bytes against a fresh compile. The last test runs the compiler through
 * the shell in a temporary folder and judges it by exit status, error output and whether an output
 * file exists.
 */
#include "script_compiler.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "assets/assets.h"
#include "assets/glyph_widths.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace intro::script {
namespace {

// The fixed name is the prefix that the expected messages start with. With the default minimum of
// 0, even a script of a few bytes compiles.
CompileResult Compile(const std::string& source, std::int32_t minimumPortions = 0) {
    CompileOptions options;
    options.MinimumPortions = minimumPortions;
    return CompileScript(source, "bad.script", assets::GlyphWidthTable, options);
}

// before, then count times c, then after.
std::string Repeated(std::string_view before, int count, char c, std::string_view after = "") {
    // Calls can nest: 20 m followed by a pause, passed as the before of 10 more m, gives one line
    // of 30 m with a pause inside. The count must not be negative, since the cast would make it
    // huge.
    std::string s(before);
    s.append(static_cast<std::size_t>(count), c);
    s.append(after);
    return s;
}

std::string Joined(const std::vector<std::string>& errors) {
    std::string all;
    for (const auto& e : errors) all += e + "\n";
    return all;
}

TEST(ScriptCompiler, WritesTheEncoding) {
    const std::string source =
        "# a comment\r\n"
        "\n"
        "   |.ab:c!\"?{3 spaces}\r\n"
        "pause\n"
        "+x 1 {1 space}\n"
        "pause 2\n"
        "clear\n"
        "|\n"
        "|z";
    const CompileResult r = Compile(source);
    ASSERT_TRUE(r.Ok()) << Joined(r.Errors);
    // Read against the source: | becomes 13, the marks . : ! " ? become ':', ';', '<', '=' and
    // 137, and the letters, digits and spaces keep their ASCII codes. Each pause is a 64, so
    // "pause 2" gives two, and clear is 12. The comment, blank line, indentation and line ends
    // leave no byte.
    const std::vector<std::uint8_t> expected = {13, ':', 'a', 'b', ';', 'c', '<', '=', 137, 32, 32, 32,
                                                64, 'x', 32,  '1', 32,  32,  64,  64,  12,  13, 13, 'z'};
    EXPECT_EQ(r.Bytes, expected);
    EXPECT_EQ(r.Portions, 5);  // three pauses, the clear, and the text after them
    EXPECT_EQ(r.Pages, 2);
    ASSERT_EQ(r.Lines.size(), 3u);
    EXPECT_EQ(r.Lines[0].SourceLine, 3);
    EXPECT_EQ(r.Lines[0].FirstPortion, 1);
    // . a b : c ! " ? + 3 spaces, then x, space, 1, 2 spaces: measured across the pauses and the clear.
    EXPECT_EQ(r.Lines[0].Width, 2 + 8 + 8 + 3 + 7 + 4 + 4 + 7 + 12 + 7 + 4 + 3 + 8);
    EXPECT_EQ(r.Lines[2].Page, 2);
    // The bare | takes the first place on page 2, so z is the second line there. Three pauses and
    // a clear have ended four portions by then, which puts it in the fifth.
    EXPECT_EQ(r.Lines[2].LineOnPage, 2);
    EXPECT_EQ(r.Lines[2].FirstPortion, 5);
    EXPECT_EQ(r.Lines[2].X, 160 - 3);
}

TEST(ScriptCompiler, KeepsToThePageLimits) {
    const std::string thirteenLines = [] {
        std::string s;
        for (int i = 0; i < 13; ++i) s += "|ab\n";
        return s;
    }();
    // Each source sits right at a limit, 320 pixels or 13 lines; the next test goes just past
    // them.
    const std::string fits[] = {
        Repeated("|", 40, 'a'),                     // 320 pixels: x = 0, ends at 319
        thirteenLines + "clear\n" + thirteenLines,  // a clear does
        Repeated("+", 40, 'a', "\n|b"),             // text before any line, 320 wide
    };
    for (const std::string& source : fits) {
        const CompileResult r = Compile(source);
        EXPECT_TRUE(r.Ok()) << source << "\n" << Joined(r.Errors);
    }
}

TEST(ScriptCompiler, RefusesWhatWouldBreakThePage) {
    struct Case {
        const char* what;
        std::string source;
        std::string message;  // must appear in the one error reported
    };
    std::string thirteen;
    for (int i = 0; i < 13; ++i) thirteen += "|ab\n";
    std::string fourteenLines = "|a\nclear\n";
    for (int i = 0; i < 14; ++i) fourteenLines += "|ab\n";
    // An a is 8 pixels wide, an m 11 and a space 4: 40 a and a space make 324, 30 m make 330, and
    // 29 m with the a after the clear make 327. Width errors name the source line where the text
    // starts. Character errors add a column counted from 1, with | and indentation included.
    const Case cases[] = {
        {"line one pixel too wide", Repeated("|x\n|", 40, 'a', "{1 space}"),
         "bad.script:2: error: line measures 324 pixels"},
        {"too wide only with its later portions", Repeated(Repeated("|", 20, 'm', "\npause\n+"), 10, 'm'),
         "bad.script:1: error: line measures 330 pixels"},
        {"too wide with the text after a clear", Repeated("|", 29, 'm', "\nclear\n+a\n|"),
         "bad.script:1: error: line measures 327 pixels"},
        {"text before the first line too wide", Repeated("\n+", 30, 'm'),
         "bad.script:2: error: text before the first line measures 330 pixels"},
        {"fourteen lines on a page", fourteenLines, "bad.script:16: error: page has more than 13 lines"},
        {"a pause does not start a page", thirteen + "pause\n|a\n",
         "bad.script:15: error: page has more than 13 lines"},
        {"upper case", "|Hello", "bad.script:1:2: error: 'H' has no glyph"},
        {"raw encoding byte", "|a;b", "bad.script:1:3: error: ';' has no glyph"},
        {"at sign would pause", "|mail@home", "bad.script:1:6: error: '@' has no glyph"},
        {"letter outside ascii, reported once", "|v\xc3\xa6r",
         "bad.script:1:3: error: a character outside ASCII (byte 0xc3)"},
        {"tab", "|a\tb", "bad.script:1:3: error: byte 0x09 has no glyph"},
        {"trailing blanks", "|code   ", "bad.script:1:8: error: trailing blanks are invisible"},
        {"misspelt space run", "|a{3 spacez}", "bad.script:1:3: error: expected {N spaces}"},
        {"space run without a count", "|a{spaces}", "bad.script:1:3: error: expected {N spaces}"},
        {"one spaces", "|a{1 spaces}", "bad.script:1:3: error: expected {N spaces}"},
        {"unclosed space run", "|a{3 spaces", "bad.script:1:3: error: '{' without a closing '}'"},
        {"unknown statement", "|a\npaws 3", "bad.script:2:1: error: unknown statement 'paws'"},
        {"pause without a count", "  pause 0", "bad.script:1:3: error: pause takes a count"},
        {"pause with junk", "pause 2x", "bad.script:1:1: error: pause takes a count"},
        {"clear with junk", "clear all", "bad.script:1:1: error: unknown statement 'clear'"},
    };
    for (const Case& c : cases) {
        const CompileResult r = Compile(c.source);
        // This has to stop the test before Errors[0] is read from an empty list. It also catches
        // one mistake reported twice.
        ASSERT_EQ(r.Errors.size(), 1u) << c.what << "\n" << Joined(r.Errors);
        EXPECT_NE(r.Errors[0].find(c.message), std::string::npos) << c.what << "\n" << r.Errors[0];
    }
}

TEST(ScriptCompiler, RefusesTooFewPortionsForAFullRun) {
    // One pause and then 62 make 63 portions, and no text follows the last pause to add another. A
    // minimum of 63 therefore passes and 64 fails, with the error on the last source line.
    const std::string source = "|a\npause\n|b\npause 62\n";
    EXPECT_TRUE(Compile(source, 63).Ok());
    const CompileResult r = Compile(source, 64);
    ASSERT_EQ(r.Errors.size(), 1u);
    EXPECT_NE(r.Errors[0].find("bad.script:4: error: script holds 63 portions"), std::string::npos)
        << r.Errors[0];
}

TEST(ScriptCompiler, DefinitionListsTheBytes) {
    const std::vector<std::uint8_t> bytes = {13, 97, 64, 137};
    const std::string text = GenerateScriptDefinition(bytes, "tiny.script");
    EXPECT_NE(text.find("std::array<std::uint8_t, 4>"), std::string::npos) << text;
    EXPECT_NE(text.find(" 13, 97, 64, 137,\n"), std::string::npos) << text;
    EXPECT_NE(text.find("std::span<const std::uint8_t> TextScript()"), std::string::npos) << text;
}

// The script built into the program is the compiled source, byte for byte.
TEST(ScriptCompiler, EmbeddedScriptIsTheCompiledSource) {
    std::ifstream in(INTRO_SCRIPT_SOURCE, std::ios::binary);
    ASSERT_TRUE(in) << "cannot read the script source";
    std::ostringstream text;
    text << in.rdbuf();
    const CompileResult r = Compile(text.str(), 64);
    ASSERT_TRUE(r.Ok()) << Joined(r.Errors);
    const auto embedded = assets::TextScript();
    // The four-iterator form compares lengths too, so a missing or extra byte at the end also
    // fails.
    EXPECT_TRUE(std::equal(r.Bytes.begin(), r.Bytes.end(), embedded.begin(), embedded.end()));
    // These totals belong to the script's present text; an edit that adds a page or a pause has to
    // change them as well.
    EXPECT_EQ(r.Pages, 16);
    EXPECT_EQ(r.Portions, 100 + 1024);
}

using intro::test_support::ReadText;

// The build step itself: a refused script fails the step and leaves no generated file behind, so
// the build stops instead of going on with an old or half-written script.
TEST(ScriptCompiler, BuildStepFailsOnARefusedScript) {
    const intro::test_support::TempFolder folder;
    const std::filesystem::path& dir = folder.Path();
    struct Case {
        const char* what;
        const char* source;
        int minimumPortions;
        int exitStatus;
        const char* stderrHas;
    };
    const Case cases[] = {
        {"good", "|ab\npause\n", 1, 0, ""},
        {"upper case", "|ab\n|Cd\npause\n", 0, 1, "bad.script:2:2: error: 'C' has no glyph"},
        {"too few portions", "|ab\n", 2, 1, "bad.script:1: error: script holds 1 portions"},
    };
    for (const Case& c : cases) {
        const auto source = dir / "bad.script";
        const auto output = dir / "out.cpp";
        const auto errors = dir / "errors.txt";
        // Otherwise the file made by the good case would still be there when the refused cases
        // check that none exists.
        std::filesystem::remove(output);
        // The temporary stream closes at the end of this statement, so the text is in the file
        // before the compiler runs.
        std::ofstream(source, std::ios::binary) << c.source;
        // Changing folder first lets the compiler take the bare name bad.script, which its
        // messages repeat. A relative compiler path would be looked up inside that folder.
        const std::string command = std::string("cd '") + dir.string() + "' && '" + INTRO_SCRIPT_COMPILER +
                                    "' --min-portions " + std::to_string(c.minimumPortions) +
                                    " -o out.cpp bad.script 2> errors.txt";
        const int status = std::system(command.c_str());
        // The result is a wait status, and WEXITSTATUS has a meaning only after a normal exit.
        ASSERT_TRUE(WIFEXITED(status)) << c.what;
        EXPECT_EQ(WEXITSTATUS(status), c.exitStatus) << c.what;
        EXPECT_NE(ReadText(errors).find(c.stderrHas), std::string::npos) << c.what << "\n"
                                                                         << ReadText(errors);
        EXPECT_EQ(std::filesystem::exists(output), c.exitStatus == 0) << c.what;
        if (c.exitStatus == 0) {
            EXPECT_NE(ReadText(output).find(" 13, 97, 98, 64,\n"), std::string::npos) << ReadText(output);
        }
    }
}

}  // namespace
}  // namespace intro::script
