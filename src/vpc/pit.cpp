#include "vpc/pit.h"

#include <string>
#include <utility>

namespace intro::vpc {

namespace {
// Control word fields: bits 7-6 select the channel, 5-4 the access (3 = low then high byte),
// 3-1 the mode, bit 0 BCD counting (not modelled: the intro counts in binary).
constexpr std::uint8_t ChannelMask = 0xC0;
constexpr std::uint8_t AccessMask = 0x30;
constexpr std::uint8_t AccessLatch = 0x00;
constexpr std::uint8_t AccessLowHigh = 0x30;
constexpr int ModeShift = 1;
constexpr std::uint8_t ModeMask = 0x07;
constexpr std::uint8_t BcdFlag = 0x01;
}  // namespace

Pit::Pit(std::function<void()> raiseIrq0, Reporter report)
    : raiseIrq0_(std::move(raiseIrq0)), report_(std::move(report)) {}

void Pit::ClaimPorts(PortTable& ports) {
    ports.ClaimRead(Channel0Port, [this](std::uint16_t port, Time now) { return Read(port, now); });
    const PortWriter write = [this](std::uint16_t port, std::uint8_t value, Time now) {
        Write(port, value, now);
    };
    ports.ClaimWrite(Channel0Port, write, WriteTiming::MovesEvents);
    ports.ClaimWrite(ControlPort, write, WriteTiming::MovesEvents);
}

void Pit::Report(const std::string& message) const {
    if (report_)
        report_("timer: " + message);
}

std::uint16_t Pit::CounterAt(Time now) const {
    if (!counting_)
        return frozen_;
    if (now < loadedAt_)
        return frozen_;
    const std::int64_t edges = (now - loadedAt_) / PitCount;
    if (mode_ == Mode::SquareWave) {
        // Mode 3 counts down by two each clock and reloads every half period (test
        // Pit.ReadoutTable).
        const std::int64_t half = reload_ / 2 > 0 ? reload_ / 2 : 1;
        return static_cast<std::uint16_t>((reload_ - 2 * (edges % half)) & 0xFFFF);
    }
    // Mode 0 goes on counting down through zero after the interrupt, wrapping at 16 bits (test
    // Pit.ReadoutTable).
    return static_cast<std::uint16_t>((reload_ - edges) & 0xFFFF);
}

std::uint8_t Pit::Read(std::uint16_t port, Time now) {
    if (port != Channel0Port)
        return 0xFF;
    const std::uint16_t value = CounterAt(now);
    const bool high = expectHighRead_;
    expectHighRead_ = !expectHighRead_;
    return static_cast<std::uint8_t>(high ? value >> 8 : value & 0xFF);
}

void Pit::Write(std::uint16_t port, std::uint8_t value, Time now) {
    if (port == ControlPort) {
        if ((value & ChannelMask) != 0) {
            // Channels 1 and 2 are not wired to anything here.
            Report("control word " + Hex(value, 2) +
                   " for another channel than 0 is not modelled and was ignored");
            return;
        }
        if ((value & AccessMask) == AccessLatch) {
            Report("the latch command is not modelled and was ignored");
            return;
        }
        if ((value & AccessMask) != AccessLowHigh)
            Report("control word " + Hex(value, 2) +
                   ": only counts written low byte then high byte are modelled");
        const int mode = (value >> ModeShift) & ModeMask;
        if (mode != 0 && mode != 3)
            Report("mode " + std::to_string(mode) + " is not modelled; channel 0 runs it as mode 0");
        if ((value & BcdFlag) != 0)
            Report("BCD counting is not modelled; channel 0 counts in binary");
        frozen_ = CounterAt(now);
        mode_ = mode == 3 ? Mode::SquareWave : Mode::InterruptOnTerminalCount;
        expectHighWrite_ = false;
        expectHighRead_ = false;
        // A control word stops the counter until a new count is written; a pending countdown
        // never ends in an interrupt (test Pit.ControlWordStopsAModeZeroCountdown).
        counting_ = false;
        nextIrq_ = Never;
        return;
    }
    if (port != Channel0Port)
        return;
    if (!expectHighWrite_) {
        lowByte_ = value;
        expectHighWrite_ = true;
        return;
    }
    expectHighWrite_ = false;
    const std::int64_t count = lowByte_ | (std::int64_t{value} << 8);
    reload_ = count == 0 ? 65536 : count;
    LoadCount(now);
}

void Pit::LoadCount(Time now) {
    loadedAt_ = NextEdge(now);
    counting_ = true;
    nextIrq_ = loadedAt_ + reload_ * PitCount;
}

void Pit::Service(Time now) {
    while (nextIrq_ <= now) {
        raiseIrq0_();
        if (mode_ == Mode::SquareWave) {
            nextIrq_ += reload_ * PitCount;  // a rising edge every period
        } else {
            nextIrq_ = Never;  // mode 0: one interrupt per countdown
        }
    }
}

}  // namespace intro::vpc
