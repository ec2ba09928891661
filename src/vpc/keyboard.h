#pragma once
// Keyboard controller data port 0x60: the last byte the keyboard sent (a set-1 make code while a
// key is down, make code + 0x80 after its release). Each byte sent raises IRQ 1.
#include <cstdint>
#include <deque>
#include <functional>

#include "vpc/clock.h"
#include "vpc/device.h"
#include "vpc/ports.h"

namespace intro::vpc {

class Keyboard final : public Device {
  public:
    static constexpr std::uint16_t DataPort = 0x60;

    explicit Keyboard(std::function<void()> raiseIrq1);

    // The data port, read.
    void ClaimPorts(PortTable& ports);

    // Queues a byte the keyboard sends at virtual time at. Bytes are sent in the order queued:
    // one queued with an earlier time than the one before it is sent together with that one
    // (test Keyboard.BytesQueuedOutOfTimeOrderKeepTheirOrder).
    void Send(Time at, std::uint8_t scancode);

    std::uint8_t Read(std::uint16_t port) const { return port == DataPort ? last_ : 0xFF; }

    Time NextEvent() const override { return pending_.empty() ? Never : pending_.front().At; }
    void Service(Time now) override;

  private:
    struct Pending {
        Time At;
        std::uint8_t Scancode;
    };
    std::function<void()> raiseIrq1_;
    std::deque<Pending> pending_;
    std::uint8_t last_ = 0;
};

}  // namespace intro::vpc
