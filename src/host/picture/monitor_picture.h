#pragma once
// What the monitor showed for one refresh: the 414 scan lines the VGA sent (7 border lines, 400
// displayed lines, each 200-line row scanned twice, 7 border lines), 328 pixels wide (4 border
// pixels, 320 displayed, 4 border pixels), every line in the colours the DAC had when the beam
// began it. Its shape on the monitor is 4:3. A refresh in text mode shows black: text memory is
// not modelled.
//
// Every picture a host makes of a refresh (the window's, the page's, a capture's frames and PNGs)
// walks it with MonitorLines, in the host's own kind of pixel.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/hardware.h"
#include "vpc/vga.h"

namespace intro::host {

inline constexpr int MonitorBorderPixels = 4;
inline constexpr int MonitorWidth = 320 + 2 * MonitorBorderPixels;  // 328
inline constexpr int MonitorHeight = vpc::ScanFrame::RasterLines;   // 414

// Widens one 6-bit DAC value to 8 bits so that 0 stays 0 and 63 becomes 255. Only the low six bits
// count, as on the DAC itself.
constexpr std::uint8_t WidenDacValue(std::uint8_t v) {
    const unsigned six = v & 63u;
    return static_cast<std::uint8_t>((six << 2) | (six >> 4));
}

// The displayed row (0..199) a raster line scans, -1 for a border line.
constexpr int DisplayedRowOf(int raster) {
    return raster >= vpc::BorderLines && raster < vpc::BorderLines + 400 ? (raster - vpc::BorderLines) / 2
                                                                         : -1;
}

// The monitor's picture of a refresh, a raster line at a time, in pixels of type Pixel made by
// colourOf from 8-bit R'G'B' (the DAC's colours widened). Each palette's colours are made once.
template <class Pixel>
class MonitorLines {
  public:
    using ColourOf = Pixel (*)(std::uint8_t red, std::uint8_t green, std::uint8_t blue);
    explicit MonitorLines(ColourOf colourOf) : colourOf_(colourOf) {}

    // Starts on a refresh, which must outlive the walk.
    void Begin(const vpc::ScanFrame& frame) {
        frame_ = &frame;
        coloursOf_ = frame.Palettes.size();
    }

    // Two raster lines look the same when they scan the same row (or both the border) in the
    // same colours.
    std::pair<int, std::size_t> LookOf(int raster) const {
        return {DisplayedRowOf(raster), frame_->LinePalette[static_cast<std::size_t>(raster)]};
    }

    // Raster line `raster` (0..413) into out: MonitorWidth * repeat pixels, each pixel repeated
    // `repeat` times. The border shows entry 0.
    void Line(int raster, Pixel* out, int repeat = 1) {
        const std::size_t length = static_cast<std::size_t>(MonitorWidth) * static_cast<std::size_t>(repeat);
        if (frame_->Mode != platform::Hardware::GraphicsMode) {
            std::fill_n(out, length, colourOf_(0, 0, 0));
            return;
        }
        const std::size_t which = frame_->LinePalette[static_cast<std::size_t>(raster)];
        if (which != coloursOf_) {
            const vpc::Dac& dac = frame_->Palettes[which];
            for (std::size_t v = 0; v < colours_.size(); ++v) {
                colours_[v] = colourOf_(WidenDacValue(dac[v * 3]), WidenDacValue(dac[v * 3 + 1]),
                                        WidenDacValue(dac[v * 3 + 2]));
            }
            coloursOf_ = which;
        }
        const Pixel border = colours_[0];
        const int row = DisplayedRowOf(raster);
        out = std::fill_n(out, MonitorBorderPixels * repeat, border);
        if (row < 0) {
            out = std::fill_n(out, 320 * repeat, border);
        } else {
            const std::uint8_t* pixels = frame_->Pixels.data() + static_cast<std::ptrdiff_t>(row) * 320;
            if (repeat == 1) {
                // Eight colours are looked up before any is stored: a store into the line would
                // otherwise hold up the next lookup whenever their addresses might meet.
                for (int x = 0; x < 320; x += 8) {
                    std::array<Pixel, 8> c;
                    for (std::size_t k = 0; k < c.size(); ++k)
                        c[k] = colours_[pixels[x + static_cast<int>(k)]];
                    std::copy(c.begin(), c.end(), out + x);
                }
                out += 320;
            } else if (repeat == 2) {
                out = Repeated<2>(pixels, out);
            } else if (repeat == 3) {
                out = Repeated<3>(pixels, out);
            } else if (repeat == 4) {
                out = Repeated<4>(pixels, out);
            } else {
                for (int x = 0; x < 320; ++x) out = std::fill_n(out, repeat, colours_[pixels[x]]);
            }
        }
        std::fill_n(out, MonitorBorderPixels * repeat, border);
    }

  private:
    // A row's 320 pixels, each Repeat times: the window's usual scales get a loop of their own,
    // whose fixed inner count the compiler unrolls.
    // The colours are looked up eight at a time before any is stored, as for a single repeat.
    template <int Repeat>
    Pixel* Repeated(const std::uint8_t* pixels, Pixel* out) const {
        for (int x = 0; x < 320; x += 8) {
            std::array<Pixel, 8> c;
            for (std::size_t k = 0; k < c.size(); ++k) c[k] = colours_[pixels[x + static_cast<int>(k)]];
            for (const Pixel p : c) {
                for (int k = 0; k < Repeat; ++k) out[k] = p;
                out += Repeat;
            }
        }
        return out;
    }

    ColourOf colourOf_;
    const vpc::ScanFrame* frame_ = nullptr;
    std::array<Pixel, 256> colours_{};
    std::size_t coloursOf_ = 0;  // which of the refresh's palettes colours_ holds
};

// Fills rgb (MonitorWidth x MonitorHeight, 3 bytes a pixel, 8-bit colours).
void ComposeMonitorPicture(const vpc::ScanFrame& frame, std::vector<std::uint8_t>& rgb);

}  // namespace intro::host
