#pragma once
// Encoding a capture with the ffmpeg program: the frames go to it as a YUV4MPEG2 stream on its
// standard input (raw RGB for a lossless capture), the sound as raw 16-bit stereo on a second pipe
// (its descriptor 3) and the title, year, comment and chapters as an ffmetadata file on a third
// (descriptor 5), the captions as WebVTT on a fourth (descriptor 6), and it writes .mp4 (H.264 +
// AAC + mov_text), .mkv (H.264 + Vorbis + WebVTT) or .webm (VP9 + Opus + WebVTT) with its default
// settings for each, the H.264 a faster preset at sizes above 1920x1440; a
// lossless capture .mkv with FFV1 and FLAC. It is started with an argument vector, never through a
// shell.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/capture/capture_clock.h"
#include "host/capture/capture_metadata.h"
#include "host/capture/capture_output.h"
#include "host/cli/capture_formats.h"

namespace intro::host {

// What ffmpeg is given and asked to write.
struct FfmpegStream {
    std::string Format;  // ffmpeg's name of the container
    int Width = 0;
    int Height = 0;
    FrameRate Rate = VgaRefreshRate;
    int SampleRate = 48000;
    bool Lossless = false;  // frames as RGB, FFV1 and FLAC
    CaptureMetadata Metadata;
    std::string Captions;  // WebVTT for a subtitle track; empty: none
};

// The arguments after the program name for writing the stream to `file`.
std::vector<std::string> FfmpegArguments(const FfmpegStream& stream, const std::filesystem::path& file);

// Starts ffmpeg writing to a temporary file beside path. Throws Error when it cannot be started
// (not installed, no pipes, the file cannot be created).
std::unique_ptr<CaptureOutput> OpenFfmpegOutput(const std::filesystem::path& path,
                                                const FfmpegStream& stream);

}  // namespace intro::host
