#include "vpc/pic.h"

namespace intro::vpc {

std::optional<int> Pic::Deliverable() const {
    for (int irq = 0; irq < 8; ++irq) {
        if (InService(irq))
            return std::nullopt;  // this and every lower priority wait for its EOI
        if (Requested(irq))
            return irq;
    }
    return std::nullopt;
}

void Pic::Acknowledge(int irq) {
    request_ = static_cast<std::uint8_t>(request_ & ~Bit(irq));
    inService_ = static_cast<std::uint8_t>(inService_ | Bit(irq));
}

void Pic::ClaimPorts(PortTable& ports) {
    ports.ClaimWrite(CommandPort,
                     [this](std::uint16_t port, std::uint8_t value, Time) { Write(port, value); });
}

void Pic::Write(std::uint16_t port, std::uint8_t value) {
    if (port != CommandPort)
        return;
    if (value != NonSpecificEoi) {
        // Only the plain EOI is modelled (the intro initialises nothing of the controller).
        if (report_)
            report_("interrupt controller: command " + Hex(value, 2) + " is not modelled and was ignored");
        return;
    }
    for (int irq = 0; irq < 8; ++irq) {
        if (InService(irq)) {
            inService_ = static_cast<std::uint8_t>(inService_ & ~Bit(irq));
            return;
        }
    }
}

}  // namespace intro::vpc
