#pragma once
// What the monitor showed for one refresh: the 414 scan lines the VGA sent (7 border lines, 400
// displayed lines, each 200-line row scanned twice, 7 border lines), 328 pixels wide (4 border
// pixels, 320 displayed, 4 border pixels), every line in the colours the DAC had when the beam
// began it. Its shape on the monitor is 4:3.
#include <cstdint>
#include <vector>

#include "vpc/vga.h"

namespace intro::host {

inline constexpr int MonitorBorderPixels = 4;
inline constexpr int MonitorWidth = 320 + 2 * MonitorBorderPixels;  // 328
inline constexpr int MonitorHeight = vpc::ScanFrame::RasterLines;   // 414

// Fills rgb (MonitorWidth x MonitorHeight, 3 bytes a pixel, 8-bit colours widened from the DAC's
// 6 bits). A refresh in text mode shows black: text memory is not modelled.
void ComposeMonitorPicture(const vpc::ScanFrame& frame, std::vector<std::uint8_t>& rgb);

}  // namespace intro::host
