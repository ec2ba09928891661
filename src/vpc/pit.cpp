#include "vpc/pit.h"

#include <utility>

namespace intro::vpc {

namespace {
// Control word fields: bits 7-6 select the channel, 5-4 the access (3 = low then high byte),
// 3-1 the mode, bit 0 BCD counting (not modelled: the intro counts in binary).
constexpr std::uint8_t ChannelMask = 0xC0;
constexpr std::uint8_t AccessMask = 0x30;
constexpr std::uint8_t AccessLatch = 0x00;
constexpr int ModeShift = 1;
constexpr std::uint8_t ModeMask = 0x07;
}  // namespace

Pit::Pit(std::function<void()> raiseIrq0) : raiseIrq0_(std::move(raiseIrq0)) {}

std::uint16_t Pit::CounterAt(Time now) const {
    if (!counting_)
        return frozen_;
    if (now < loadedAt_)
        return frozen_;
    const std::int64_t edges = (now - loadedAt_) / PitCount;
    if (mode_ == Mode::SquareWave) {
        // Mode 3 counts down by two each clock and reloads every half period.
        const std::int64_t half = reload_ / 2 > 0 ? reload_ / 2 : 1;
        return static_cast<std::uint16_t>((reload_ - 2 * (edges % half)) & 0xFFFF);
    }
    // Mode 0 goes on counting down through zero after the interrupt, wrapping at 16 bits.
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
        if ((value & ChannelMask) != 0)
            return;  // channels 1 and 2 are not wired to anything here
        if ((value & AccessMask) == AccessLatch)
            return;  // latch commands are not used by the intro
        frozen_ = CounterAt(now);
        mode_ = ((value >> ModeShift) & ModeMask) == 3 ? Mode::SquareWave : Mode::InterruptOnTerminalCount;
        expectHighWrite_ = false;
        expectHighRead_ = false;
        // A control word stops the counter until a new count is written; a pending countdown
        // never ends in an interrupt.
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
