/*
 * Chooses capture and caption formats from a path, looking first at the extension in any case and
 * only then at what the path names on disk. A device or a FIFO without a known extension falls
 * back to a streamable default.
 */
#include "host/cli/capture_formats.h"

#include <cctype>

#include "host/system/files.h"

namespace intro::host {

namespace {

std::string Lowered(std::string text) {
    // tolower is undefined for negative values, which a plain char can hold, hence the cast.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool DeviceOrFifo(const std::filesystem::path& path) {
    const system::FileKind kind = system::QueryFile(path).Kind;
    return kind != system::FileKind::None && kind != system::FileKind::Regular &&
           kind != system::FileKind::Directory;
}

}  // namespace

// Only the last suffix counts: "clip.MP4" gives "mp4", while "clip.mp4.part" gives none.
std::optional<std::string> FfmpegFormatFor(const std::filesystem::path& path) {
    const std::string ext = Lowered(path.extension().string());
    if (ext == ".mp4")
        return "mp4";
    if (ext == ".mkv")
        return "matroska";
    if (ext == ".webm")
        return "webm";
    return std::nullopt;
}

bool CaptureFormatKnown(const std::filesystem::path& path) {
    if (path == "-" || Lowered(path.extension().string()) == ".y4m" || FfmpegFormatFor(path))
        return true;
    // The name of a device or a FIFO says nothing of a format: it gets the YUV4MPEG2 stream.
    return DeviceOrFifo(path);
}

// The extension wins over the kind of file, so a FIFO named "x.srt" gets SubRip.
std::optional<CaptionFormat> CaptionFormatFor(const std::filesystem::path& path) {
    const std::string ext = Lowered(path.extension().string());
    if (ext == ".vtt")
        return CaptionFormat::WebVtt;
    if (ext == ".srt")
        return CaptionFormat::SubRip;
    if (DeviceOrFifo(path))
        return CaptionFormat::WebVtt;
    return std::nullopt;
}

}  // namespace intro::host
