/*
 * Turns the command line into Options or an exit code. CLI11 fills the simple fields itself, while
 * the key script and the screenshots arrive as text and are parsed once CLI11 has accepted the
 * whole line. The result holds either options and code 0, or no options and the code to exit with:
 * 0 after help or version, 2 for a command line that cannot be used.
 */
#include "host/options.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <iostream>

namespace intro::host {

namespace {

constexpr int BadCommandLine = 2;

// SECONDS:FILE, seconds of virtual time after power-on.
std::optional<Screenshot> ParseScreenshot(const std::string& text, std::string& error) {
    // Splits at the first colon, so the file name may contain more: "12.5:a:b.png" gives 12.5 and
    // "a:b.png". A missing colon, or nothing on either side of it, is refused.
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
        error = "--screenshot wants SECONDS:FILE, got '" + text + "'";
        return std::nullopt;
    }
    double seconds = 0;
    const char* begin = text.data();
    // from_chars ignores the locale, so the decimal sign is a point everywhere. It stops at the
    // first character it cannot use, hence the check that it reached the colon: "12x:a.png" stops
    // at the x and is refused.
    const auto [end, ec] = std::from_chars(begin, begin + colon, seconds);
    // from_chars also reads "inf" and "nan". The isfinite test is needed for nan, which would pass
    // both range comparisons. The limits themselves are allowed: 0 and 86400, one day.
    if (ec != std::errc{} || end != begin + colon || !std::isfinite(seconds) || seconds < 0 || seconds > 86400) {
        error = "--screenshot: bad time '" + text.substr(0, colon) + "' (seconds, 0 to 86400)";
        return std::nullopt;
    }
    return Screenshot{vpc::SecondsToTime(seconds), text.substr(colon + 1)};
}

}  // namespace

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv) {
    CLI::App app{"A demo-party invitation intro for a VGA at 70 Hz, with its music."};
    app.set_version_flag("--version", std::string("intro ") + INTRO_VERSION);
    Options options;
    std::string keys;
    std::vector<std::string> screenshots;
    app.add_flag("--headless", options.Headless, "Run without window or audio device, as fast as possible");
    app.add_flag("--no-sound", options.NoSound, "No sound card: the intro runs silently on its internal clock");
    app.add_option("--trace", options.Trace, "Write a CSV row of the intro's state after every frame tick");
    app.add_option("--frame-log", options.FrameLog, "Write a CSV row with checksums for every frame drawn");
    app.add_option("--keys", keys,
                   "Scripted keyboard: comma-separated KEY@T (held from T seconds on) or KEY@T1-T2; KEY is esc "
                   "or space");
    app.add_option("--screenshot", screenshots, "Save the frame on screen at SECONDS as an indexed PNG")
        ->type_name("SECONDS:FILE");
    app.add_option("--export-assets", options.ExportAssets, "Write the embedded pictures, palettes and text to DIR")
        ->type_name("DIR");
    app.add_option("--scale", options.Scale, "Window size in multiples of 328x246 (the picture with its border)")
        ->check(CLI::Range(1, 16))
        ->capture_default_str();
    app.add_flag("--fullscreen", options.Fullscreen, "Start in full screen (Alt+Enter toggles)");

    try {
        // Help and version also arrive as a ParseError, so the handler covers them as well as real
        // mistakes.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // exit prints the help, version or error text and returns CLI11's own code. Any code but 0
        // becomes BadCommandLine, so callers see a single value for misuse.
        const int code = app.exit(e);
        return {std::nullopt, code == 0 ? 0 : BadCommandLine};
    }
    // An empty text is treated as no script, and options.Keys keeps its default.
    if (!keys.empty()) {
        KeyScriptResult script = ParseKeyScript(keys);
        if (!script.Error.empty()) {
            std::cerr << "intro: --keys: " << script.Error << "\n";
            return {std::nullopt, BadCommandLine};
        }
        options.Keys = std::move(script.Events);
    }
    // The first bad entry ends the parse. Good ones keep their command-line order here; sorting by
    // time is left to the code that takes the shots.
    for (const std::string& text : screenshots) {
        std::string error;
        auto shot = ParseScreenshot(text, error);
        if (!shot) {
            std::cerr << "intro: " << error << "\n";
            return {std::nullopt, BadCommandLine};
        }
        options.Screenshots.push_back(*shot);
    }
    return {std::move(options), 0};
}

}  // namespace intro::host
