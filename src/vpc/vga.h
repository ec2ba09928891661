#pragma once
// VGA in mode 0x13 (320x200, 256 colours) and mode 0x03: the 64,000-byte frame buffer, the DAC
// behind ports 0x3C8/0x3C9, and the input status register 0x3DA computed from the real timing of
// mode 0x13: a 25.175 MHz dot clock, 800 dots x 449 lines a frame (70.086 Hz), 400 displayed lines
// (each row shown twice), the vertical retrace pulse on lines 412 and 413.
//
// Scan-out, when a sink is attached, is raster-accurate for colour: every line of the picture
// (with 7 lines of border above and below) is coloured with the DAC as it was when the beam began
// that line, so a colour changed in mid-frame shows as a band (test
// Vga.ScanOutColoursEachLineWithTheDacOfItsTime). Pixels are taken from the frame buffer as it is
// when the beam begins the first displayed line (test Vga.ScanOutTakesThePixelsAtTheFirstLine).
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "vpc/clock.h"
#include "vpc/device.h"
#include "vpc/ports.h"

namespace intro::vpc {

using FrameBuffer = std::array<std::uint8_t, 64000>;
using Dac = std::array<std::uint8_t, 768>;

inline constexpr std::int64_t LineDots = 800;
inline constexpr std::int64_t FrameLines = 449;
inline constexpr Time LineTime = LineDots * Dot;
inline constexpr Time FrameTime = FrameLines * LineTime;
inline constexpr std::int64_t DisplayedLines = 400;
inline constexpr std::int64_t DisplayedDots = 640;
inline constexpr std::int64_t RetraceFirstLine = 412;
inline constexpr std::int64_t RetraceEndLine = 414;  // first line after the pulse
inline constexpr int BorderLines = 7;                // overscan above and below the picture

// One refresh as the monitor showed it: 7 border lines, 400 displayed lines, 7 border lines.
struct ScanFrame {
    static constexpr int RasterLines = BorderLines + static_cast<int>(DisplayedLines) + BorderLines;  // 414
    std::int64_t Number = 0;  // refresh number n: its first displayed line begins at n * FrameTime
    std::uint8_t Mode = 0;    // video mode when the first displayed line began
    FrameBuffer Pixels{};
    std::vector<Dac> Palettes;                             // every DAC state seen in this refresh
    std::array<std::uint16_t, RasterLines> LinePalette{};  // index into Palettes for each raster line
    // Raster line r's colour for pixel value v (r in 0..413; the border is entry 0).
    const std::uint8_t* Colour(int rasterLine, std::uint8_t value) const {
        return &Palettes[LinePalette[static_cast<std::size_t>(rasterLine)]][std::size_t{value} * 3];
    }
};

class Vga final : public Device {
  public:
    // The BIOS video modes modelled. Text memory is not: a text mode shows as a blank screen.
    static constexpr std::uint8_t TextMode = 0x03;      // 80x25 text
    static constexpr std::uint8_t GraphicsMode = 0x13;  // 320x200, 256 colours, 70 Hz
    static constexpr std::uint16_t DacWriteIndexPort = 0x3C8;
    static constexpr std::uint16_t DacDataPort = 0x3C9;
    static constexpr std::uint16_t InputStatus1Port = 0x3DA;
    static constexpr std::uint8_t StatusDisplayDisabled = 0x01;  // bit 0: not in the displayed area
    static constexpr std::uint8_t StatusVerticalRetrace = 0x08;  // bit 3: in the vertical retrace pulse

    explicit Vga(Reporter report = {}) : report_(std::move(report)) {}

    // The input status register, read; the DAC's write index and data ports, written.
    void ClaimPorts(PortTable& ports);
    std::uint8_t Read(std::uint16_t port, Time now) const;
    void Write(std::uint16_t port, std::uint8_t value, Time now);
    // Bytes to the DAC's data port, byte i at first + i * spacing: as many Writes.
    void WriteDacRun(std::span<const std::uint8_t> bytes, Time first, Time spacing);

    // The BIOS mode set (GraphicsMode clears the frame buffer). Another mode than the two
    // modelled is reported and shows as a blank screen.
    void SetMode(std::uint8_t mode, Time now);
    std::uint8_t Mode() const { return mode_; }

    FrameBuffer& Memory() { return memory_; }
    const FrameBuffer& Memory() const { return memory_; }
    const Dac& DacState() const { return dac_; }

    // The first moment after t at which bit 3 of the status register changes.
    static Time NextRetraceChange(Time t);

    // Attaches the receiver of finished refreshes; without one no scan-out work is done.
    void SetScanOutSink(std::function<void(const ScanFrame&)> sink, Time now);

    Time NextEvent() const override;
    void Service(Time now) override;

  private:
    void CatchUpBeam(Time now);
    void StoreDacComponent(std::uint8_t value);

    Reporter report_;
    std::uint8_t mode_ = TextMode;
    FrameBuffer memory_{};
    Dac dac_{};
    std::uint8_t dacIndex_ = 0;
    std::uint8_t dacComponent_ = 0;

    std::function<void(const ScanFrame&)> sink_;
    Time nextLine_ = Never;  // start of the next line the beam has not yet passed
    bool dacChanged_ = true;
    bool frameOpen_ = false;
    ScanFrame frame_;
};

}  // namespace intro::vpc
