#pragma once
// The virtual PC's one time base. A unit is 1 / (1,193,182 x 12,587,500) s, chosen so that both the
// timer's input clock and the VGA's dot clock are whole numbers of units; an int64 lasts ~7 days.
#include <cstdint>

namespace intro::vpc {

using Time = std::int64_t;

inline constexpr std::int64_t PitHz = 1'193'182;            // 8254 input clock
inline constexpr std::int64_t DotHz = 25'175'000;           // VGA dot clock in mode 0x13
inline constexpr Time UnitsPerSecond = PitHz * 12'587'500;  // one second
inline constexpr Time PitCount = 12'587'500;                // one timer input clock
inline constexpr Time Dot = 596'591;                        // one VGA dot
static_assert(PitCount * PitHz == UnitsPerSecond);
static_assert(Dot * DotHz == UnitsPerSecond);

// One ISA bus access to a port, about a microsecond.
inline constexpr Time PortAccess = UnitsPerSecond / 1'000'000;

inline constexpr Time Milliseconds(std::int64_t ms) {
    return ms * (UnitsPerSecond / 1000);
}

// Seconds given by a user (key scripts, screenshot times) to the nearest unit.
Time SecondsToTime(double seconds);
double TimeToSeconds(Time t);

}  // namespace intro::vpc
