/*
 * Turns one refresh into a packed RGB picture, walking its raster lines in order through a single
 * MonitorLines so that colours carry over between lines sharing a palette.
 */
#include "host/picture/monitor_picture.h"

#include <cstring>

namespace intro::host {

namespace {

struct Rgb {
    std::uint8_t R, G, B;
};
// The finished lines are copied out as raw bytes, so padding in Rgb would shift the colours.
static_assert(sizeof(Rgb) == 3);

Rgb MakeRgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return {r, g, b};
}

}  // namespace

void ComposeMonitorPicture(const vpc::ScanFrame& frame, std::vector<std::uint8_t>& rgb) {
    rgb.resize(static_cast<std::size_t>(MonitorWidth) * MonitorHeight * 3);
    MonitorLines<Rgb> lines(MakeRgb);
    lines.Begin(frame);
    std::array<Rgb, MonitorWidth> line{};
    for (int raster = 0; raster < MonitorHeight; ++raster) {
        lines.Line(raster, line.data());
        std::memcpy(rgb.data() + static_cast<std::size_t>(raster) * MonitorWidth * 3, line.data(),
                    sizeof line);
    }
}

}  // namespace intro::host
