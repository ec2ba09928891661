/*
 * Builds the numbered names of a capture's frame files and hands their pixels to the PNG writer.
 */
#include "host/capture/capture_png.h"

#include <zlib.h>

#include "host/output/png_writer.h"

namespace intro::host {

std::string CaptureFrameName(std::int64_t n) {
    std::string digits = std::to_string(n);
    // Without the check, 6 minus a longer size would wrap around; 1234567 keeps its seven digits.
    if (digits.size() < 6)
        digits.insert(0, 6 - digits.size(), '0');
    return "frame_" + digits + ".png";
}

void WriteRgbPng(const std::filesystem::path& path, const std::uint8_t* rgb, int width, int height) {
    // Captured frames are many and large: fast compression.
    WritePng(path, rgb, width, height, nullptr, Z_BEST_SPEED);
}

}  // namespace intro::host
