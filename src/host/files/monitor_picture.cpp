/*
 * Turns one recorded refresh into an RGB picture, line by line, borders included. Each line names
 * its palette, which is widened to 8 bits only when it differs from the previous line's.
 */
#include "host/files/monitor_picture.h"

#include <algorithm>
#include <array>

#include "host/files/png_writer.h"

namespace intro::host {

void ComposeMonitorPicture(const vpc::ScanFrame& frame, std::vector<std::uint8_t>& rgb) {
    rgb.assign(static_cast<std::size_t>(MonitorWidth) * MonitorHeight * 3, 0);
    if (frame.Mode != 0x13)
        return;
    std::array<std::uint8_t, 768> wide{};
    // One past the last index, so the first line always fills the table.
    std::size_t widened = frame.Palettes.size();  // index of the palette now in `wide`
    for (int line = 0; line < MonitorHeight; ++line) {
        const std::size_t which = frame.LinePalette[static_cast<std::size_t>(line)];
        if (which != widened) {
            const vpc::Dac& dac = frame.Palettes[which];
            for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = WidenDacValue(dac[i]);
            widened = which;
        }
        std::uint8_t* out = rgb.data() + static_cast<std::size_t>(line) * MonitorWidth * 3;
        const int displayedRow = (line - vpc::BorderLines) / 2;
        const bool displayed = line >= vpc::BorderLines && displayedRow < 200;
        for (int x = 0; x < MonitorWidth; ++x) {
            const int column = x - MonitorBorderPixels;
            std::uint8_t value = 0;  // the border shows entry 0
            if (displayed && column >= 0 && column < 320) {
                value = frame.Pixels[static_cast<std::size_t>(displayedRow * 320 + column)];
            }
            std::copy_n(&wide[std::size_t{value} * 3], 3, out + x * 3);
        }
    }
}

}  // namespace intro::host
