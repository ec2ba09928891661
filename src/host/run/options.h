#pragma once
// The command line of `intro`.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/run/key_script.h"
#include "vpc/clock.h"

namespace intro::host {

struct Screenshot {
    vpc::Time At = 0;
    std::filesystem::path File;
};

struct Options {
    bool Headless = false;
    bool NoSound = false;
    std::filesystem::path Module;    // --module: the one module to play; empty: looked for
    std::filesystem::path Trace;     // empty: no trace
    std::filesystem::path FrameLog;  // empty: no frame log
    std::vector<KeyEvent> Keys;
    std::vector<Screenshot> Screenshots;
    std::filesystem::path ExportAssets;  // empty: not asked
    // Capture (offline host): a video with its sound, PNG frames, WAV sound.
    std::filesystem::path Capture;  // .y4m ("-": standard output), .mp4, .mkv, .webm; empty: none
    std::filesystem::path Frames;   // folder for one PNG per refresh; empty: none
    std::filesystem::path Wav;      // empty: none
    std::optional<vpc::Time> From;  // virtual time the capture begins; absent: from power-on
    std::optional<vpc::Time> To;    // virtual time it ends; absent: the intro's end
    int CaptureWidth = 1280;
    int CaptureHeight = 960;
    bool Captures() const { return !Capture.empty() || !Frames.empty() || !Wav.empty(); }
    int Scale = 3;            // the window's size in multiples of 328 x 246
    bool Fullscreen = false;  // start in full screen
};

struct ParsedCommandLine {
    std::optional<Options> Parsed;  // absent when the program should exit at once
    int ExitCode = 0;               // 0 after --help/--version, 2 for a bad command line
};

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv);

}  // namespace intro::host
