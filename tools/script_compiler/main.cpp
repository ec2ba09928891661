// script_compiler: turns the readable invitation script into the C++ definition of the embedded
// script bytes, or refuses it with messages that name the source line at fault.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "assets/glyph_widths.h"
#include "script_compiler.h"

namespace {

bool ReadFile(const std::filesystem::path& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    return !in.bad();
}

// Writes next to the target and renames, so a failed write never leaves a half file behind.
bool WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::path partial = path;
    partial += ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush())
            return false;
    }
    std::error_code error;
    std::filesystem::rename(partial, path, error);
    if (error)
        std::filesystem::remove(partial, error);
    return !error;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Compiles the invitation script into the intro's embedded script bytes."};
    // Options begin with dashes on Windows too: a path such as /tmp/x is a value, not an option.
    app.allow_windows_style_options(false);
    std::string input;
    std::string output;
    std::string binary;
    int minimumPortions = 0;
    bool listing = false;
    app.add_option("script", input, "Script source")->required();
    app.add_option("-o,--output", output, "C++ file defining intro::assets::TextScript()");
    app.add_option("--binary", binary, "Also write the raw script bytes to this file");
    app.add_option("--min-portions", minimumPortions, "Refuse a script with fewer portions")
        ->check(CLI::NonNegativeNumber);
    app.add_flag("--listing", listing, "Print every page line with its portion, x and width");
    CLI11_PARSE(app, argc, argv);

    std::string source;
    if (!ReadFile(input, source)) {
        std::cerr << input << ": cannot read the script\n";
        return 1;
    }
    intro::script::CompileOptions options;
    options.MinimumPortions = minimumPortions;
    const auto result = intro::script::CompileScript(source, input, intro::assets::GlyphWidthTable, options);
    for (const std::string& error : result.Errors) std::cerr << error << '\n';
    if (!result.Ok())
        return 1;

    if (listing)
        std::cout << intro::script::FormatListing(result);
    const std::string name = std::filesystem::path(input).filename().string();
    if (!output.empty() && !WriteFile(output, intro::script::GenerateScriptDefinition(result.Bytes, name))) {
        std::cerr << output << ": cannot write\n";
        return 1;
    }
    if (!binary.empty() && !WriteFile(binary, std::string(result.Bytes.begin(), result.Bytes.end()))) {
        std::cerr << binary << ": cannot write\n";
        return 1;
    }
    return 0;
}
