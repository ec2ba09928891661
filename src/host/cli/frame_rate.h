#pragma once
// A capture's frame rate: frames a second as a fraction, as --capture-rate gives it.
#include <cstdint>
#include <string>

#include "vpc/clock.h"
#include "vpc/vga.h"

namespace intro::host {

// Frames a second as a fraction Num / Den.
struct FrameRate {
    std::int64_t Num = 0;
    std::int64_t Den = 1;
    friend bool operator==(const FrameRate&, const FrameRate&) = default;
};

// The VGA's refresh rate in mode 0x13: 25,175,000 / 359,200 (about 70.086) refreshes a second.
inline constexpr FrameRate VgaRefreshRate{vpc::DotHz, vpc::FrameTime / vpc::Dot};

// The rates a capture clock keeps: from 1 to 1000 frames a second, with a denominator small enough
// that a second of units times it stays in range (the VGA's own rate has 359,200).
bool ClockRateInRange(const FrameRate& r);

// The rates a capture may be asked for: those above, numerator and denominator at most MaxRateTerm.
inline constexpr std::int64_t MaxRateTerm = 100'000;
// "60", "50", "30000/1001": a rate within the limits above; false with error set otherwise.
bool ParseFrameRate(const std::string& text, FrameRate& rate, std::string& error);

}  // namespace intro::host
