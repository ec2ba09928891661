#pragma once
// What the machine needs of a device that does things on its own in time: when its next event is,
// and to be brought up to a moment. Devices raise interrupts only through the machine.
#include <cstdio>
#include <functional>
#include <limits>
#include <string>

#include "vpc/clock.h"

namespace intro::vpc {

inline constexpr Time Never = std::numeric_limits<Time>::max();

// How a device tells that the program used something this model does not have (a mode, a
// command): the device carries on as its comment says, and the machine passes each different
// message on once. Empty: nobody is told.
using Reporter = std::function<void(const std::string& message)>;

// A port or a byte as the messages write it: Hex(0x3C8, 3) is "0x3C8".
inline std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

class Device {
  public:
    virtual ~Device() = default;
    // Time of the device's next event after everything up to now has been serviced; Never if none.
    virtual Time NextEvent() const = 0;
    // Handles every event of the device due at or before now.
    virtual void Service(Time now) = 0;
};

}  // namespace intro::vpc
