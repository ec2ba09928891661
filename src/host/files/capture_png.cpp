/*
 * Names and writes the PNG pictures of a capture. WriteRgbPng encodes into a PendingFile through a
 * stdio stream and commits it only after the encoder, the flush and the close have each succeeded.
 */
#include "host/files/capture_png.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>

#include "host/files/capture_output.h"
#include "host/files/png_writer.h"

namespace intro::host {

std::string CaptureFrameName(std::int64_t n) {
    std::string digits = std::to_string(n);
    // Pads to six digits: 123 becomes 000123, and a longer number is left whole.
    if (digits.size() < 6)
        digits.insert(0, 6 - digits.size(), '0');
    return "frame_" + digits + ".png";
}

bool WriteRgbPng(const std::filesystem::path& path, const std::uint8_t* rgb, int width, int height,
                 std::string& error) {
    if (width <= 0 || height <= 0) {
        error = "cannot write an empty picture to " + path.string();
        return false;
    }
    PendingFile pending;
    if (!pending.Create(path, error))
        return false;
    std::FILE* file = ::fdopen(pending.Fd(), "wb");
    if (file == nullptr) {
        error = "cannot write " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    pending.ReleaseFd();  // the stream owns it now
    // Captured frames are many and large: fast compression.
    std::string reason;
    bool ok = EncodePngStream(file, rgb, width, height, nullptr, Z_BEST_SPEED, reason);
    // Buffered bytes may fail only here or at the close, so both calls run even after an encoder
    // error, while the first reason is kept.
    if (std::fflush(file) != 0 && ok) {
        reason = std::strerror(errno);
        ok = false;
    }
    if (std::fclose(file) != 0 && ok) {
        reason = std::strerror(errno);
        ok = false;
    }
    if (!ok) {
        error = "cannot write " + path.string() + ": " + reason;
        return false;  // the pending file is removed on the way out
    }
    return pending.Commit(error);
}

}  // namespace intro::host
