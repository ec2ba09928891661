#pragma once
// 8259 interrupt controller (master only): request and in-service bits, fixed priority (IRQ 0
// highest). An IRQ stays in service until the end-of-interrupt byte reaches port 0x20, and holds
// back every IRQ of lower priority until then (test Pic.InServiceUntilEndOfInterruptAndPriority).
#include <cstdint>
#include <optional>
#include <utility>

#include "vpc/device.h"
#include "vpc/ports.h"

namespace intro::vpc {

class Pic {
  public:
    static constexpr std::uint16_t CommandPort = 0x20;
    static constexpr std::uint8_t NonSpecificEoi = 0x20;  // clears the highest-priority in-service bit

    explicit Pic(Reporter report = {}) : report_(std::move(report)) {}
    // The command port, written.
    void ClaimPorts(PortTable& ports);

    void Raise(int irq) { request_ |= Bit(irq); }
    // The IRQ the CPU would take now: the highest-priority request above every IRQ in service.
    std::optional<int> Deliverable() const;
    // The CPU takes the IRQ: it moves from requested to in service.
    void Acknowledge(int irq);
    void Write(std::uint16_t port, std::uint8_t value);

    bool InService(int irq) const { return (inService_ & Bit(irq)) != 0; }
    bool Requested(int irq) const { return (request_ & Bit(irq)) != 0; }
    bool AnyRequested() const { return request_ != 0; }

  private:
    static std::uint8_t Bit(int irq) { return static_cast<std::uint8_t>(1u << irq); }
    Reporter report_;
    std::uint8_t request_ = 0;
    std::uint8_t inService_ = 0;
};

}  // namespace intro::vpc
