#pragma once
// Encoding a capture with the ffmpeg program: the frames go to it as a YUV4MPEG2 stream on its
// standard input and the sound as raw 16-bit stereo on a second pipe (its descriptor 3), and it
// writes .mp4 (H.264 + AAC), .mkv (H.264 + Vorbis) or .webm (VP9 + Opus) with its default settings
// for each. It is started with an argument vector, never through a shell.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/files/capture_output.h"

namespace intro::host {

// ffmpeg's name of the container for a file name's extension (".mp4" -> "mp4"); none when the
// extension is not one ffmpeg is used for.
std::optional<std::string> FfmpegFormatFor(const std::filesystem::path& path);

// The arguments after the program name for writing `format` to `file`.
std::vector<std::string> FfmpegArguments(const std::string& format, const std::filesystem::path& file,
                                         int sampleRate);

// Starts ffmpeg writing to a temporary file beside path. Throws Error when it cannot be started
// (not installed, no pipes, the file cannot be created).
std::unique_ptr<CaptureOutput> OpenFfmpegOutput(const std::filesystem::path& path, int width, int height,
                                                int sampleRate);

}  // namespace intro::host
