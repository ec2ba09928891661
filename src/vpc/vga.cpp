/*
 * Models the VGA's status port, its palette DAC and the picture the beam draws. Status reads are
 * computed from the time alone. With a sink set, the beam is advanced lazily: CatchUpBeam
 * processes each line start up to a given moment, and DAC writes and mode changes call it before
 * they alter anything, so lines already begun keep their old state. Without a sink nextLine_ is
 * Never and no beam work is done.
 */
#include "vpc/vga.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace intro::vpc {

namespace {
std::int64_t LineOf(Time t) {
    return (t / LineTime) % FrameLines;
}
}  // namespace

void Vga::ClaimPorts(PortTable& ports) {
    ports.ClaimRead(InputStatus1Port, [this](std::uint16_t port, Time now) { return Read(port, now); });
    const PortWriter write = [this](std::uint16_t port, std::uint8_t value, Time now) {
        Write(port, value, now);
    };
    ports.ClaimWrite(DacWriteIndexPort, write);
    // A palette load is one string output of 768 bytes, taken here a stretch at a time.
    ports.ClaimWrite(DacDataPort, write,
                     [this](std::uint16_t, std::span<const std::uint8_t> bytes, Time first, Time spacing) {
                         WriteDacRun(bytes, first, spacing);
                     });
}

// Gives a moment strictly after t: asked exactly at the start of the retrace, it returns its end.
Time Vga::NextRetraceChange(Time t) {
    const Time frameStart = t - t % FrameTime;
    const Time on = frameStart + RetraceFirstLine * LineTime;
    const Time off = frameStart + RetraceEndLine * LineTime;
    if (t < on)
        return on;
    if (t < off)
        return off;
    return on + FrameTime;
}

std::uint8_t Vga::Read(std::uint16_t port, Time now) const {
    if (port != InputStatus1Port)
        return 0xFF;
    std::uint8_t status = 0;
    const Time inFrame = now % FrameTime;
    const std::int64_t line = inFrame / LineTime;
    const std::int64_t dot = (inFrame % LineTime) / Dot;
    // Set beside the picture as well as below it, so it toggles on every displayed line, unlike
    // the retrace bit.
    if (line >= DisplayedLines || dot >= DisplayedDots)
        status |= StatusDisplayDisabled;
    if (line >= RetraceFirstLine && line < RetraceEndLine)
        status |= StatusVerticalRetrace;
    return status;
}

void Vga::Write(std::uint16_t port, std::uint8_t value, Time now) {
    if (port == DacWriteIndexPort) {
        dacIndex_ = value;
        dacComponent_ = 0;
        return;
    }
    if (port != DacDataPort)
        return;
    if (sink_)
        CatchUpBeam(now);
    StoreDacComponent(value);
}

void Vga::WriteDacRun(std::span<const std::uint8_t> bytes, Time first, Time spacing) {
    // The place of the next component in dac_ (entry * 3 + component).
    std::size_t at = std::size_t{dacIndex_} * 3 + dacComponent_;
    while (!bytes.empty()) {
        // Afterwards nextLine_ lies beyond first, so the stretch below is at least one byte and
        // the loop advances.
        if (nextLine_ <= first)  // only with a sink: the beam has reached a line start
            CatchUpBeam(first);
        // The bytes written before the beam reaches the next line start (all of them without a
        // sink), up to the end of the DAC, where the index wraps to entry 0.
        std::size_t stretch = std::min(bytes.size(), dac_.size() - at);
        if (nextLine_ != Never) {
            // Rounds up to count the bytes strictly before the line start. With 100 time units
            // left and a spacing of 30, four bytes fit (at 0, 30, 60 and 90); with 90 left only
            // three, as the fourth coincides with the line start and must come after it, as in
            // Write. The spacing must not be zero.
            const auto beforeLine = static_cast<std::uint64_t>((nextLine_ - first + spacing - 1) / spacing);
            stretch = static_cast<std::size_t>(std::min<std::uint64_t>(stretch, beforeLine));
        }
        for (std::size_t i = 0; i < stretch; ++i) dac_[at + i] = static_cast<std::uint8_t>(bytes[i] & 0x3F);
        dacChanged_ = true;
        at = (at + stretch) % dac_.size();
        first += static_cast<Time>(stretch) * spacing;
        bytes = bytes.subspan(stretch);
    }
    // Lets a later single write carry on: five bytes from entry 10, component 1 run from place 31
    // to 36, which is entry 12, component 0.
    dacIndex_ = static_cast<std::uint8_t>(at / 3);
    dacComponent_ = static_cast<std::uint8_t>(at % 3);
}

void Vga::StoreDacComponent(std::uint8_t value) {
    // The DAC keeps six bits of each component and moves to the next entry after blue (test
    // Vga.DacTakesSixBitsAndAutoIncrements).
    dac_[std::size_t{dacIndex_} * 3 + dacComponent_] = static_cast<std::uint8_t>(value & 0x3F);
    dacChanged_ = true;
    if (++dacComponent_ == 3) {
        dacComponent_ = 0;
        dacIndex_ = static_cast<std::uint8_t>(dacIndex_ + 1);
    }
}

void Vga::SetMode(std::uint8_t mode, Time now) {
    if (sink_)
        CatchUpBeam(now);
    if (mode != TextMode && mode != GraphicsMode && report_)
        report_("VGA: video mode " + Hex(mode, 2) + " is not modelled; it shows as a blank screen");
    mode_ = mode;
    if (mode == GraphicsMode)
        memory_.fill(0);
}

void Vga::SetScanOutSink(std::function<void(const ScanFrame&)> sink, Time now) {
    sink_ = std::move(sink);
    // A refresh already under way is not delivered; the first one starts at the next top border.
    frameOpen_ = false;
    dacChanged_ = true;
    nextLine_ = sink_ ? (now / LineTime + 1) * LineTime : Never;
}

Time Vga::NextEvent() const {
    if (!sink_)
        return Never;
    // The refresh is handed over when the beam begins the first line below the bottom border.
    const Time completeLine = DisplayedLines + BorderLines;
    Time frameStart = nextLine_ - nextLine_ % FrameTime;
    Time due = frameStart + completeLine * LineTime;
    // This frame's hand-over is already behind the beam, so the next one is a frame later.
    if (due < nextLine_)
        due += FrameTime;
    return due;
}

void Vga::Service(Time now) {
    if (sink_)
        CatchUpBeam(now);
}

void Vga::CatchUpBeam(Time now) {
    constexpr std::int64_t TopBorderFirst = FrameLines - BorderLines;  // 442
    while (nextLine_ <= now) {
        const std::int64_t line = LineOf(nextLine_);
        if (line == TopBorderFirst) {
            // The top border is drawn in the last lines of the preceding frame time, so the
            // refresh is numbered after the frame time its picture falls in.
            frame_.Number = nextLine_ / FrameTime + 1;
            frame_.Palettes.clear();
            dacChanged_ = true;
            frameOpen_ = true;
        }
        int raster = -1;
        if (line >= TopBorderFirst)
            raster = static_cast<int>(line - TopBorderFirst);
        if (line < DisplayedLines + BorderLines)
            raster = static_cast<int>(line) + BorderLines;
        if (frameOpen_ && raster >= 0) {
            if (dacChanged_) {
                frame_.Palettes.push_back(dac_);
                dacChanged_ = false;
            }
            frame_.LinePalette[static_cast<std::size_t>(raster)] =
                static_cast<std::uint16_t>(frame_.Palettes.size() - 1);
            if (line == 0) {
                // The whole picture is taken at its first line; later changes to memory_ show in
                // the next refresh.
                frame_.Pixels = memory_;
                frame_.Mode = mode_;
            }
            if (raster == ScanFrame::RasterLines - 1) {
                frameOpen_ = false;
                // frame_ is reused for the next refresh, so a sink must copy what it wants to
                // keep.
                sink_(frame_);
            }
        }
        nextLine_ += LineTime;
    }
}

}  // namespace intro::vpc
