#pragma once
// The formats a capture is written in, told by the name the command line gives it.
#include <filesystem>
#include <optional>
#include <string>

namespace intro::host {

// ffmpeg's name of the container for a file name's extension (".mp4" -> "mp4"); none when the
// extension is not one ffmpeg is used for.
std::optional<std::string> FfmpegFormatFor(const std::filesystem::path& path);

// The formats of a captions file: WebVTT (.vtt) and SubRip (.srt).
enum class CaptionFormat { WebVtt, SubRip };

// By the name's extension, .vtt or .srt in any case; a device or a FIFO gets WebVTT; none for
// another name.
std::optional<CaptionFormat> CaptionFormatFor(const std::filesystem::path& path);

// Whether a capture path names a format the program writes: .y4m, .mp4, .mkv, .webm in any case,
// "-", or a device or a FIFO (the y4m stream).
bool CaptureFormatKnown(const std::filesystem::path& path);

}  // namespace intro::host
