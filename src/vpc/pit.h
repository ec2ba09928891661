#pragma once
// 8254 interval timer, channel 0 (the one wired to IRQ 0). Modes 0 (one interrupt when the count
// runs out) and 3 (square wave), counts written low byte then high byte, reads without a latch
// command (low byte, then high byte, each the live counter at the moment of its read; test
// Pit.UnlatchedReadsSeeTheLiveCounter). What else a program asks of the timer (another channel
// or mode, a latch command, BCD counting) is reported.
#include <cstdint>
#include <functional>

#include "vpc/clock.h"
#include "vpc/device.h"
#include "vpc/ports.h"

namespace intro::vpc {

class Pit final : public Device {
  public:
    static constexpr std::uint16_t Channel0Port = 0x40;
    static constexpr std::uint16_t ControlPort = 0x43;

    enum class Mode : std::uint8_t { InterruptOnTerminalCount = 0, SquareWave = 3 };

    // raiseIrq0 is how the timer's output edge reaches the interrupt controller.
    explicit Pit(std::function<void()> raiseIrq0, Reporter report = {});

    // Channel 0, read and written; the control port, written.
    void ClaimPorts(PortTable& ports);

    std::uint8_t Read(std::uint16_t port, Time now);
    void Write(std::uint16_t port, std::uint8_t value, Time now);

    Time NextEvent() const override { return nextIrq_; }
    void Service(Time now) override;

    Mode CurrentMode() const { return mode_; }
    // The count last loaded (1..65536), for inspection.
    std::int64_t Reload() const { return reload_; }
    // The counter at a moment (0..65535), as a read would see it.
    std::uint16_t CounterAt(Time now) const;

    // The first timer input clock edge strictly after t: a written count is loaded there.
    static Time NextEdge(Time t) { return (t / PitCount + 1) * PitCount; }

  private:
    void LoadCount(Time now);
    void Report(const std::string& message) const;

    std::function<void()> raiseIrq0_;
    Reporter report_;
    // At power-on the BIOS runs channel 0 in mode 3 with count 65,536: 18.2 interrupts a second.
    Mode mode_ = Mode::SquareWave;
    std::int64_t reload_ = 65536;
    Time loadedAt_ = 0;  // the edge at which the counter took the count
    bool counting_ = true;
    std::uint16_t frozen_ = 0;  // counter value while stopped by a mode-0 control word
    Time nextIrq_ = 65536 * PitCount;
    std::uint8_t lowByte_ = 0;
    bool expectHighWrite_ = false;
    bool expectHighRead_ = false;
};

}  // namespace intro::vpc
