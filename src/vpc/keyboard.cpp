#include "vpc/keyboard.h"

#include <utility>

namespace intro::vpc {

Keyboard::Keyboard(std::function<void()> raiseIrq1) : raiseIrq1_(std::move(raiseIrq1)) {}

void Keyboard::ClaimPorts(PortTable& ports) {
    ports.ClaimRead(DataPort, [this](std::uint16_t port, Time) { return Read(port); });
}

void Keyboard::Send(Time at, std::uint8_t scancode) {
    pending_.push_back({at, scancode});
}

void Keyboard::Service(Time now) {
    // Only the first byte's time is looked at: the ones behind it wait for it, and go out with it
    // when their own time has passed.
    while (!pending_.empty() && pending_.front().At <= now) {
        last_ = pending_.front().Scancode;
        pending_.pop_front();
        raiseIrq1_();
    }
}

}  // namespace intro::vpc
