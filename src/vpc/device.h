#pragma once
// What the machine needs of a device that does things on its own in time: when its next event is,
// and to be brought up to a moment. Devices raise interrupts only through the machine.
#include <limits>

#include "vpc/clock.h"

namespace intro::vpc {

inline constexpr Time Never = std::numeric_limits<Time>::max();

class Device {
  public:
    virtual ~Device() = default;
    // Time of the device's next event after everything up to now has been serviced; Never if none.
    virtual Time NextEvent() const = 0;
    // Handles every event of the device due at or before now.
    virtual void Service(Time now) = 0;
};

}  // namespace intro::vpc
