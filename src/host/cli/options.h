#pragma once
// The command line of `intro`.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/cli/frame_rate.h"
#include "host/cli/key_script.h"
#include "host/picture/picture_look.h"
#include "vpc/clock.h"

namespace intro::host {

struct Screenshot {
    vpc::Time At = 0;
    std::filesystem::path File;
};

// Five times the intro's length with its own song.
inline constexpr vpc::Time DefaultMaxTime = 600 * vpc::UnitsPerSecond;

struct Options {
    bool Headless = false;
    bool NoSound = false;
    std::filesystem::path Module;        // --module: the one module to play; empty: looked for
    std::filesystem::path Trace;         // empty: no trace
    std::filesystem::path FrameLog;      // empty: no frame log
    std::vector<KeyEvent> Keys;          // --keys for the intro
    std::vector<ControlEvent> Controls;  // --keys for the viewer
    std::optional<vpc::Time> Start;      // --start: the intro's time the viewer begins at
    // The run goes through the viewer (host/run/viewer.h): it begins elsewhere or is controlled.
    bool Viewed() const { return Start.has_value() || !Controls.empty(); }
    std::vector<Screenshot> Screenshots;
    std::filesystem::path ExportAssets;  // empty: not asked
    // Capture (offline host): a video with its sound, PNG frames, WAV sound.
    std::filesystem::path Capture;   // .y4m ("-": standard output), .mp4, .mkv, .webm; empty: none
    std::filesystem::path Frames;    // folder for one PNG per refresh; empty: none
    std::filesystem::path Wav;       // empty: none
    std::filesystem::path Captions;  // .vtt or .srt: one cue per typed line; empty: none
    bool NoCaptions = false;         // a capture's video carries no subtitle track
    std::optional<vpc::Time> From;   // virtual time the capture begins; absent: from power-on
    std::optional<vpc::Time> To;     // virtual time it ends; absent: the intro's end
    // Headless runs and captures stop here if the song has not reached the intro's end by then
    // (a module that loops, or has fewer orders); the window plays on until Esc.
    vpc::Time MaxTime = DefaultMaxTime;
    int CaptureWidth = 1280;
    int CaptureHeight = 960;
    std::optional<FrameRate> CaptureRate;  // absent: the VGA's own
    bool CaptureBlend = false;             // mix the refreshes sharing a frame
    bool Lossless = false;                 // .mkv with FFV1 and FLAC, frames exact to the picture
    PictureLook Look;                      // --monitor and --scaling: the window's and the captures'
    std::filesystem::path PresentLog;      // the window's presents, one CSV row each; empty: none
    bool Captures() const { return !Capture.empty() || !Frames.empty() || !Wav.empty() || !Captions.empty(); }
    int Scale = 3;            // the window's size in multiples of 328 x 246
    bool Fullscreen = false;  // start in full screen
};

struct ParsedCommandLine {
    std::optional<Options> Parsed;  // absent when the program should exit at once
    int ExitCode = 0;               // 0 after --help/--version, 2 for a bad command line
};

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv);

// Refuses outputs that would destroy something or each other: one naming the music module, two
// naming the same file, a capture of unknown format. Looks at the file system, touches nothing.
// Throws Error.
void CheckOutputs(const Options& options);

}  // namespace intro::host
