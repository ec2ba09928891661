/*
 * Turns the program's arguments into an Options value whose parts have been checked against each
 * other, or into an exit status when there is nothing to run. CLI11 first stores what was typed,
 * many values as plain text. A second stage parses that text, applies the rules between options
 * and ends with CheckOutputs, which compares the files the run would write with one another and
 * with the music module. The helpers report a bad value by throwing Error, so this stage stops at
 * the first problem. Its steps build on each other: --start may become the capture's From, and the
 * later span and output checks read the result.
 */
#include "host/cli/options.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <iostream>
#include <utility>

#include "assets/assets.h"
#include "host/cli/capture_formats.h"
#include "host/cli/module_search.h"
#include "host/cli/seconds.h"
#include "host/picture/capture_frame.h"
#include "host/system/files.h"
#include "platform/error.h"

namespace intro::host {

namespace {

// Also stands in for the various nonzero codes CLI11 gives its own parse errors, so a misspelt
// option and a bad value end with the same status.
constexpr int BadCommandLine = 2;

// A path as given on the command line, which holds UTF-8 on every system (system/program.h). A
// path made from a plain string would take it for the ANSI code page on Windows.
std::filesystem::path PathArgument(const std::string& text) {
    // Copies the bytes one by one into char8_t without changing them; the element type is what
    // makes the path constructor read them as UTF-8. The two bytes C3 A9 thus become one é in a
    // Windows path, not two characters.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// Every check of an option's value throws Error with the option's name and what it wants; the
// one catch in ParseCommandLine says it and gives status 2.

// The value of a time option.
vpc::Time TimeOption(const std::string& name, const std::string& text) {
    // Parse gives an empty optional for text it does not accept, so this one test covers both bad
    // syntax and a value out of range. The name is passed in because --from, --to, --start and
    // --max-time share the function and differ only in their message.
    if (const std::optional<Seconds> s = Seconds::Parse(text))
        return s->Time;
    throw Error(name + " wants SECONDS from " + Seconds::Range + ", got '" + text + "'");
}

// SECONDS:FILE, seconds of virtual time after power-on.
Screenshot ParseScreenshot(const std::string& text) {
    // The first colon divides the text, so the file name may hold more of them: "12.5:C:\a.png"
    // gives the time "12.5" and the file "C:\a.png".
    const std::size_t colon = text.find(':');
    // With no colon the time is left absent, which also makes the next test stop at its first
    // half; colon + 1 would otherwise wrap round from npos to 0.
    const std::optional<Seconds> at =
        colon == std::string::npos ? std::nullopt : Seconds::Parse(std::string_view(text).substr(0, colon));
    // The second half refuses an empty file name: in "5:" the colon is at 1 and the size is 2, so
    // nothing follows it.
    if (!at || colon + 1 == text.size()) {
        throw Error(std::string("--screenshot wants SECONDS:FILE with SECONDS from ") + Seconds::Range +
                    ", got '" + text + "'");
    }
    return Screenshot{at->Time, PathArgument(text.substr(colon + 1))};
}

// A whole number from 1 to MostScale.
constexpr int MostScale = 16;
// Reads the text as a whole rather than its leading digits. The range is checked here, so
// Options.Scale keeps its default unless a usable number was given.
int ParseScale(const std::string& text) {
    int scale = 0;
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, scale);
    // from_chars skips no blanks and takes no plus sign. It reports an error for empty text and
    // for a number too big for int, while "3x" parses as 3 but stops before the end, which the
    // comparison with end catches.
    if (ec != std::errc{} || stop != end || scale < 1 || scale > MostScale)
        throw Error("--scale wants a whole number from 1 to " + std::to_string(MostScale) + ", got '" + text +
                    "'");
    return scale;
}

// WxH, both even and within what a capture takes.
void ParseCaptureSize(const std::string& text, int& width, int& height) {
    // For "1280x960" x is 4, so the width is read from characters 0 to 3 and the height from 5 to
    // 7. Only a lower-case x divides the two.
    const std::size_t x = text.find('x');
    const char* begin = text.data();
    const char* end = begin + text.size();
    int w = 0;
    int h = 0;
    bool ok = x != std::string::npos;
    if (ok) {
        const auto a = std::from_chars(begin, begin + x, w);
        const auto b = std::from_chars(begin + x + 1, end, h);
        // Each number must fill its side completely. "1280x960x2" fails because the second parse
        // stops at the second x, and "x960" because the first has no digits.
        ok = a.ec == std::errc{} && a.ptr == begin + x && b.ec == std::errc{} && b.ptr == end;
    }
    // w and h are still 0 when there was no x; !ok comes first and decides that case.
    if (!ok || w < MinCaptureWidth || w > MaxCaptureWidth || h < MinCaptureHeight || h > MaxCaptureHeight ||
        w % 2 != 0 || h % 2 != 0) {
        throw Error("--capture-size wants WxH with even sides from " + std::to_string(MinCaptureWidth) + "x" +
                    std::to_string(MinCaptureHeight) + " to " + std::to_string(MaxCaptureWidth) + "x" +
                    std::to_string(MaxCaptureHeight) + ", got '" + text + "'");
    }
    // The caller's values are written only after all checks have passed, so a refused size leaves
    // them as they were.
    width = w;
    height = h;
}

// The file an output path ends at, its links followed: what a write to it would change.
struct OutputFile {
    // Used for messages only; it stays empty for the module, which is named by its path instead.
    std::string Option;
    std::filesystem::path Path;
    // Selects how SameFile compares: two existing files by device and inode, two files not there
    // yet by Canonical.
    bool Exists = false;
    bool Device = false;  // a character device: any number of outputs may share one
    // An inode number is unique only within its device, so the pair is needed to tell existing
    // files apart. It also recognises one file under two names, such as hard links.
    std::uint64_t DeviceNumber = 0;
    std::uint64_t Inode = 0;
    // The identity of a file that does not exist yet and so has no inode.
    std::filesystem::path Canonical;
};

// Gathers both kinds of identity up front, so that SameFile compares plain values and need not
// look at the file system again. A path with nothing at it is not an error here, as most outputs
// are yet to be created.
OutputFile Describe(std::string option, const std::filesystem::path& path) {
    OutputFile out;
    out.Option = std::move(option);
    out.Path = path;
    if (const system::FileInfo info = system::QueryFile(path); info.Exists()) {
        out.Exists = true;
        out.Device = info.Kind == system::FileKind::CharacterDevice;
        out.DeviceNumber = info.Device;
        out.Inode = info.Inode;
    }
    std::error_code ec;
    // Relative and absolute spellings have to meet in one form: "a.csv" and "./a.csv" become the
    // same path even before the file is there.
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec).lexically_normal();
    // weakly_canonical follows the links in the part of the path that exists and appends the rest,
    // so two routes to one folder give the same result for a new file in it. canonical would fail
    // on a missing file.
    out.Canonical = std::filesystem::weakly_canonical(absolute, ec);
    // If the links cannot be resolved, the comparison falls back to the normalised spelling
    // instead of failing the command line.
    if (ec)
        out.Canonical = absolute;
    return out;
}

// When just one of the two exists the answer is false, since a single file would have been found
// through both paths. Canonical is compared only when neither exists.
bool SameFile(const OutputFile& a, const OutputFile& b) {
    if (a.Exists && b.Exists)
        return a.DeviceNumber == b.DeviceNumber && a.Inode == b.Inode;
    return !a.Exists && !b.Exists && a.Canonical == b.Canonical;
}

}  // namespace

// The format checks come first because they need nothing but the names. After that a list of
// outputs is built, and each is compared with the module and with the outputs after it.
void CheckOutputs(const Options& options) {
    if (!options.Capture.empty() && !CaptureFormatKnown(options.Capture)) {
        throw Error("--capture: cannot tell the format of '" + options.Capture.string() +
                    "': name a .y4m, .mp4, .mkv or .webm file (or - for standard output)");
    }
    if (!options.Captions.empty() && !CaptionFormatFor(options.Captions)) {
        throw Error("--captions: cannot tell the format of '" + options.Captions.string() +
                    "': name a .vtt (WebVTT) or .srt (SubRip) file");
    }
    // The order of adding is the order in which a clash names its two options.
    std::vector<OutputFile> outputs;
    // An empty path means the option was not given. Skipping it here keeps absent outputs from
    // being described and compared as if they were files.
    const auto add = [&](const char* option, const std::filesystem::path& path) {
        if (!path.empty())
            outputs.push_back(Describe(option, path));
    };
    add("--trace", options.Trace);
    add("--frame-log", options.FrameLog);
    add("--present-log", options.PresentLog);
    if (options.Capture != "-") {
        add("--capture", options.Capture);
    } else {
        // Standard output is an output like the others: it must be there, and be none of them.
        const system::FileInfo out = system::QueryDescriptor(system::StandardOutput);
        if (!out.Exists())
            throw Error(
                "--capture - writes to standard output, which is closed; redirect it to a file or a program");
        // Filled in from the open descriptor, since Describe would take "-" for a file of that
        // name. With `--capture - --trace run.csv > run.csv` both entries carry the same device
        // and inode, so the clash is found although the shell opened one of them. Canonical can
        // stay empty because Exists is true.
        OutputFile stdoutFile;
        stdoutFile.Option = "--capture";
        stdoutFile.Path = "- (standard output)";
        stdoutFile.Exists = true;
        stdoutFile.Device = out.Kind == system::FileKind::CharacterDevice;
        stdoutFile.DeviceNumber = out.Device;
        stdoutFile.Inode = out.Inode;
        outputs.push_back(stdoutFile);
    }
    add("--wav", options.Wav);
    add("--captions", options.Captions);
    for (const Screenshot& shot : options.Screenshots) add("--screenshot", shot.File);
    // The module this run would play (none found: nothing to protect).
    OutputFile module;
    // LocateModule throws when the module is nowhere. That is swallowed here: module.Exists stays
    // false, and the loop below then skips the comparison with it.
    try {
        module = Describe("", LocateModule(assets::ModuleFileName, options.Module));
    } catch (const std::exception&) {
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const OutputFile& a = outputs[i];
        // Exists is tested first so that the empty record left by a failed search is not compared
        // with an output.
        if (module.Exists && SameFile(a, module)) {
            throw Error(a.Option + " " + a.Path.string() + " names the music module " + module.Path.string() +
                        ", which the intro reads; choose another file");
        }
        // Starting at i + 1 visits each pair once and keeps an output from being compared with
        // itself: three outputs give 0-1, 0-2 and 1-2.
        for (std::size_t j = i + 1; j < outputs.size(); ++j) {
            const OutputFile& b = outputs[j];
            // Asking a alone is enough, because if b is the same file it is the same device too.
            // This lets two logs both go to /dev/null.
            if (!a.Device && SameFile(a, b)) {
                throw Error(a.Option + " " + a.Path.string() + " and " + b.Option + " " + b.Path.string() +
                            " are the same file; give each output its own");
            }
        }
    }
}

// Works in two stages. CLI11 writes through references to the locals and Options fields bound
// below, so these must live until parse returns. Values with a syntax of their own are bound as
// text and converted afterwards, which lets the errors use this program's wording and lets rules
// see several options at once.
ParsedCommandLine ParseCommandLine(int argc, const char* const* argv) {
    CLI::App app{"A demo-party invitation intro for a VGA at 70 Hz, with its music."};
    // Options begin with dashes on Windows too: a path such as /tmp/x is a value, not an option.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", std::string("tidewater ") + INTRO_VERSION);
    Options options;
    std::string keys;
    // A vector, so that several screenshots can be asked for; the texts are split into time and
    // file later.
    std::vector<std::string> screenshots;
    app.add_flag("--headless", options.Headless, "Run without window or audio device, as fast as possible");
    app.add_flag("--no-sound", options.NoSound,
                 "No sound card: the intro runs silently on its internal clock");
    app.add_option("--module", options.Module,
                   "Play this music module and nothing else (otherwise: the current directory, then "
                   "beside the program)")
        ->type_name("FILE");
    app.add_option("--trace", options.Trace, "Write a CSV row of the intro's state after every frame tick");
    app.add_option("--frame-log", options.FrameLog, "Write a CSV row with checksums for every frame drawn");
    app.add_option(
        "--keys", keys,
        "Scripted keyboard: comma-separated KEY@T (held from T seconds on) or KEY@T1-T2; KEY is esc "
        "or space, or a viewer key pressed at T: p, left, right, pgup, pgdn, home, period, comma, "
        "h. T is the "
        "viewer's time since the run began (a pause lets it run on, a seek does not move it)");
    // The optional tells an option not given from one given with empty text. The latter goes on to
    // TimeOption, so these options need no place in the empty-value list further down.
    std::optional<std::string> start;
    app.add_option("--start", start,
                   "Begin at SECONDS of the intro's time (the window, --headless, a capture)")
        ->type_name("SECONDS");
    app.add_option("--screenshot", screenshots, "Save the frame on screen at SECONDS as an indexed PNG")
        ->type_name("SECONDS:FILE");
    app.add_option("--export-assets", options.ExportAssets,
                   "Write the embedded pictures, palettes and text to DIR")
        ->type_name("DIR");
    // Stays empty unless given, in which case the width and height preset in Options hold.
    std::string captureSize;
    std::optional<std::string> from;
    std::optional<std::string> to;
    app.add_option("--capture", options.Capture,
                   "Render the intro to a video with its sound: .y4m (- for standard output), or .mp4, .mkv, "
                   ".webm through ffmpeg")
        ->type_name("FILE");
    app.add_option("--from", from, "Begin the capture at SECONDS of virtual time")->type_name("SECONDS");
    app.add_option("--to", to, "End the capture at SECONDS of virtual time")->type_name("SECONDS");
    app.add_option("--capture-size", captureSize,
                   "Size of captured frames (the monitor's 4:3 picture), default 1280x960")
        ->type_name("WxH");
    std::string captureRate;
    app.add_option(
           "--capture-rate", captureRate,
           "Frames a second of the capture (60, 50, 59.94): each frame shows the refresh on screen at "
           "its moment; default the VGA's own 70.086")
        ->type_name("R");
    app.add_flag(
        "--capture-blend", options.CaptureBlend,
        "With --capture-rate: mix the refreshes on screen during a frame by their shares of its time");
    app.add_flag(
        "--lossless", options.Lossless,
        "Capture to .mkv with FFV1 and FLAC: every frame exactly the monitor's picture at the capture "
        "size");
    // The default goes through ParseMonitorKind like a typed value, so it must remain a word that
    // function accepts.
    std::string monitor = "sharp";
    app.add_option("--monitor", monitor,
                   "sharp: the picture's pixels, sharp; crt: a VGA monitor's picture of it, beam lines, "
                   "aperture grille and glow (the window and captures of 1200 lines or more)")
        ->type_name("sharp|crt")
        ->capture_default_str();
    std::string scaling = "sharp";
    app.add_option("--scaling", scaling,
                   "sharp: the picture exactly 4:3 at any size; integer: every pixel repeated a whole "
                   "number of times, the aspect as near 4:3 as that allows, centred")
        ->type_name("sharp|integer")
        ->capture_default_str();
    app.add_option("--present-log", options.PresentLog,
                   "Window: write a CSV row for every present (nanoseconds since the first, refresh shown)")
        ->type_name("FILE");
    app.add_option("--frames", options.Frames,
                   "Write every displayed frame, at the capture size, as a PNG to DIR")
        ->type_name("DIR");
    app.add_option("--wav", options.Wav, "Write the captured sound as a WAV file")->type_name("FILE");
    app.add_option("--captions", options.Captions,
                   "Write the invitation's captions, one cue per typed line, as .vtt (WebVTT) or .srt "
                   "(SubRip); with --from and --to, those of the span")
        ->type_name("FILE");
    app.add_flag("--no-captions", options.NoCaptions,
                 "Leave the subtitle track out of a .mp4, .mkv or .webm capture");
    std::optional<std::string> maxTime;
    app.add_option("--max-time", maxTime,
                   "Stop a headless run or a capture at SECONDS of virtual time if the song has not "
                   "reached the intro's end by then (default 600)")
        ->type_name("SECONDS");
    // default_str below only sets what the help shows. Nothing is stored here unless --scale is
    // given, and Options.Scale then keeps its own default.
    std::optional<std::string> scale;
    app.add_option("--scale", scale,
                   "Window size in multiples of 328x246 (the picture with its border), 1 to 16")
        ->type_name("N")
        ->default_str(std::to_string(options.Scale));
    app.add_flag("--fullscreen", options.Fullscreen, "Start in full screen (Alt+Enter toggles)");
    app.footer(
        "Keys:\n"
        "  Esc        end the intro (once the song has reached order 1)\n"
        "  Space      held: show in the border how much of each frame is left idle\n"
        "  Alt+Enter  toggle full screen (window)\n"
        "  F12        save the picture as tidewater-NNNN.png in the current directory (window)\n"
        "  P          pause or resume picture and sound\n"
        "  Left/Right 5 s back or forward\n"
        "  PgUp       the start of this scene (or, just after its start, of the one before)\n"
        "  PgDn       the start of the next scene\n"
        "  Home       from the beginning\n"
        "  .          one refresh on (while paused)\n"
        "  ,          one refresh back (while paused)\n"
        "  H          show or hide the help card\n"
        "  C          show or hide the captions (window)\n"
        "\n"
        "Exit status:\n"
        "  0    the intro ended (by itself, by Esc, by closing the window)\n"
        "  1    the music module was not found or could not be loaded, a file could not be written "
        "(memory or the file-size limit ran out, the --frames folder was not empty), no display, or "
        "the run showed nothing asked for (--start past the end, a screenshot before --start, a "
        "headless run paused by --keys for good)\n"
        "  2    the command line was not understood, an output would overwrite the module or "
        "another output (standard output with --capture - is one, and must be open), or options "
        "would do nothing together (--from or --to without a capture, --capture-size, --capture-rate, "
        "--capture-blend or --lossless without a video or frames, --export-assets with a run)\n"
        "  3    an internal error\n"
        "  4    a headless run or capture reached --max-time before the song reached the intro's end\n"
        "  129  ended by SIGHUP\n"
        "  130  ended by SIGINT (Ctrl+C)\n"
        "  143  ended by SIGTERM; after any of these three, CSV files end with whole lines and an "
        "unfinished capture is removed");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports --help and --version through the same exception type as real errors. exit
        // prints the fitting text and returns 0 for those two, which is how they are told apart.
        const int code = app.exit(e);
        return {std::nullopt, code == 0 ? 0 : BadCommandLine};
    }
    try {
        // An option given with an empty value is a mistake, not a request for nothing.
        for (const char* name :
             {"--trace", "--frame-log", "--present-log", "--keys", "--export-assets", "--capture",
              "--capture-size", "--capture-rate", "--frames", "--wav", "--captions", "--module"}) {
            // The names here and in the next list must match the ones registered above, because
            // get_option throws for an unknown name.
            const CLI::Option* option = app.get_option(name);
            if (option->count() > 0 && !option->results().empty() && option->results().back().empty())
                throw Error(std::string(name) + " was given an empty value");
        }
        if (from)
            options.From = TimeOption("--from", *from);
        if (to)
            options.To = TimeOption("--to", *to);
        // CLI11 filled these fields from plain strings. They are built again from the raw text
        // through PathArgument, before the rules and CheckOutputs below use them.
        for (const auto& [name, path] : {std::pair{"--module", &options.Module},
                                         {"--trace", &options.Trace},
                                         {"--frame-log", &options.FrameLog},
                                         {"--export-assets", &options.ExportAssets},
                                         {"--capture", &options.Capture},
                                         {"--frames", &options.Frames},
                                         {"--wav", &options.Wav}}) {
            const CLI::Option* option = app.get_option(name);
            if (option->count() > 0 && !option->results().empty())
                *path = PathArgument(option->results().back());
        }
        if (maxTime) {
            options.MaxTime = TimeOption("--max-time", *maxTime);
            // This limit is checked apart from the range in TimeOption, which --from and --start
            // share: a time of 0 is refused as a limit, since the run would have no time at all.
            if (options.MaxTime <= 0)
                throw Error("--max-time must be more than 0 seconds");
        }
        if (scale)
            options.Scale = ParseScale(*scale);
        if (!keys.empty()) {
            // The inner catch only puts the option's name in front of the parser's message; the
            // outer one still prints it.
            try {
                KeyScript script = ParseKeyScript(keys);
                // One script feeds two receivers: Keys goes to the intro, while Controls drives
                // the viewer and makes Options::Viewed() true when it is not empty.
                options.Keys = std::move(script.Keys);
                options.Controls = std::move(script.Controls);
            } catch (const Error& e) {
                throw Error(std::string("--keys: ") + e.what());
            }
        }
        if (!ParseMonitorKind(monitor, options.Look.Monitor))
            throw Error("--monitor takes sharp or crt, got '" + monitor + "'");
        if (!ParseScalingKind(scaling, options.Look.Scaling))
            throw Error("--scaling takes sharp or integer, got '" + scaling + "'");
        if (!captureSize.empty())
            ParseCaptureSize(captureSize, options.CaptureWidth, options.CaptureHeight);
        if (!captureRate.empty()) {
            // Parsed into a local first, so CaptureRate becomes present only for a rate that was
            // accepted. The parser supplies the whole message itself.
            FrameRate rate;
            std::string error;
            if (!ParseFrameRate(captureRate, rate, error))
                throw Error(error);
            options.CaptureRate = rate;
        }
        // Has to follow the parsing of the rate, since the presence of CaptureRate is what it
        // tests.
        if (options.CaptureBlend && !options.CaptureRate)
            throw Error(
                "--capture-blend mixes refreshes into frames of another rate: it needs --capture-rate");
        if (options.Lossless && FfmpegFormatFor(options.Capture) != "matroska")
            throw Error("--lossless writes Matroska: it needs --capture FILE.mkv");
        // A capture runs on the offline host, as fast as the machine allows.
        if (options.Captures())
            options.Headless = true;
        // Comes after --from has been parsed, so that a conflict between the two can be seen.
        if (start) {
            options.Start = TimeOption("--start", *start);
            // A capture begins where it is asked to with --from; --start says the same.
            if (options.Captures()) {
                if (options.From)
                    throw Error("--start and --from both say where the capture begins; give one");
                // The start moves rather than being copied. With `--start 30 --wav a.wav`, From
                // becomes 30 seconds and Start is empty again, so Viewed() does not send the
                // capture through the viewer.
                options.From = options.Start;
                options.Start.reset();
            }
        }
        if (options.Captures() && !options.Controls.empty())
            throw Error("--keys: a capture records the intro as it runs; the viewer's keys do not apply");
        // Placed after the move above so that it covers a start given either way: a capture with
        // `--start 40 --to 30` is refused like one with --from 40. Equal times are refused too, as
        // the span would be empty.
        if (options.From && options.To && *options.To <= *options.From)
            throw Error("--to must come after --from");
        for (const std::string& text : screenshots) options.Screenshots.push_back(ParseScreenshot(text));
        // Options that would do nothing together are refused rather than passed over.
        if (!options.Captures()) {
            if (to)
                throw Error(
                    "--to ends a capture's span: it needs --capture, --frames, --wav or --captions (a run "
                    "without them ends with the intro, or at --max-time)");
            if (from)
                throw Error(
                    "--from begins a capture's span: it needs --capture, --frames, --wav or --captions "
                    "(--start begins any run elsewhere)");
        }
        // The options that shape a captured picture need one: a video or frames.
        if (options.Capture.empty() && options.Frames.empty()) {
            // Wider than it may seem: `--wav a.wav --capture-size 640x480` is a capture, yet it is
            // refused because sound has no picture size. app.count sees flags and valued options
            // alike.
            for (const char* name : {"--capture-size", "--capture-rate", "--capture-blend", "--lossless"}) {
                if (app.count(name) > 0)
                    throw Error(std::string(name) +
                                " shapes a captured picture: it needs --capture or --frames");
            }
        }
        if (!options.ExportAssets.empty()) {
            // The last four rows ask the raw texts instead of Options, because --start may have
            // been moved into From by now and the message should name what was typed. The first
            // row that was given is the one reported.
            const std::pair<const char*, bool> run[] = {{"--capture", !options.Capture.empty()},
                                                        {"--frames", !options.Frames.empty()},
                                                        {"--wav", !options.Wav.empty()},
                                                        {"--captions", !options.Captions.empty()},
                                                        {"--trace", !options.Trace.empty()},
                                                        {"--frame-log", !options.FrameLog.empty()},
                                                        {"--screenshot", !options.Screenshots.empty()},
                                                        {"--present-log", !options.PresentLog.empty()},
                                                        {"--keys", !keys.empty()},
                                                        {"--start", start.has_value()},
                                                        {"--from", from.has_value()},
                                                        {"--to", to.has_value()}};
            for (const auto& [name, given] : run) {
                if (given)
                    throw Error(
                        std::string("--export-assets writes the embedded data and runs no intro, so ") +
                        name + " would do nothing with it; give them in two commands");
            }
        }
        // Left until last because it looks at the file system and needs the finished Options.
        // Being inside the try, its errors also end with status 2.
        CheckOutputs(options);
    } catch (const Error& e) {
        // Only Error is caught here; other exceptions pass on to the caller and are not reported
        // as a bad command line.
        std::cerr << "tidewater: " << e.what() << "\n";
        return {std::nullopt, BadCommandLine};
    }
    return {std::move(options), 0};
}

}  // namespace intro::host
