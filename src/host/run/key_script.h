#pragma once
// Scripted keyboard for headless runs: "KEY@T" (pressed at T seconds of virtual time after power-on
// and held to the end) or "KEY@T1-T2" (held from T1 to T2), comma-separated; KEY is esc or space.
#include <cstdint>
#include <string_view>
#include <vector>

#include "vpc/clock.h"

namespace intro::host {

// A key's release is its make code with this bit set.
inline constexpr std::uint8_t BreakBit = 0x80;

struct KeyEvent {
    vpc::Time At = 0;           // virtual time of the event
    std::uint8_t Scancode = 0;  // set-1 make code, or make code + 0x80 on release
};

// The script's events in time order. Throws Error naming the entry that was not understood.
std::vector<KeyEvent> ParseKeyScript(std::string_view script);

}  // namespace intro::host
