#pragma once
// The virtual PC's one time base, and every conversion between it and the other clocks the
// program meets: the sound card's samples, the host's nanoseconds and microseconds. A unit is
// 1 / (1,193,182 x 12,587,500) s, chosen so that both the timer's input clock and the VGA's dot
// clock are whole numbers of units; an int64 lasts ~7 days.
//
// Every conversion is exact integer arithmetic, split into whole seconds and the rest so that no
// product leaves the int64 range for any time an int64 of units holds.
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

// The sound card's stereo samples a second.
inline constexpr std::int64_t SampleRate = 48'000;

// a / b rounded towards minus infinity (b > 0).
constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

inline constexpr Time Milliseconds(std::int64_t ms) {
    return ms * (UnitsPerSecond / 1000);
}

// Virtual time of stereo sample n: floor(n * UnitsPerSecond / SampleRate).
constexpr Time SampleTime(std::int64_t n) {
    const std::int64_t q = FloorDiv(n, SampleRate);
    const std::int64_t r = n - q * SampleRate;  // 0..rate-1
    return q * UnitsPerSecond + r * UnitsPerSecond / SampleRate;
}

// The first sample whose moment is at or after t: ceil(t * SampleRate / UnitsPerSecond). Negative
// for a t before 0 (the stream begins at virtual time 0; what comes before it is silence).
constexpr std::int64_t FirstSampleAtOrAfter(Time t) {
    const std::int64_t q = FloorDiv(t, UnitsPerSecond);
    const std::int64_t r = t - q * UnitsPerSecond;  // 0..U-1
    return q * SampleRate + (r * SampleRate + UnitsPerSecond - 1) / UnitsPerSecond;
}

// How many samples begin at or before t: the first n with SampleTime(n) > t (0 before the stream).
constexpr std::int64_t SamplesBeginningBy(Time t) {
    return t < 0 ? 0 : FirstSampleAtOrAfter(t + 1);
}

// Host nanoseconds and virtual time: a nanosecond is NsUnits / NsPer units (the fraction in its
// lowest terms, 600,767,137 / 40,000).
inline constexpr std::int64_t NsPer = 40'000;
inline constexpr std::int64_t NsUnits = 600'767'137;
static_assert(NsUnits * 1'000'000'000 / NsPer == UnitsPerSecond && NsUnits * 25'000 == UnitsPerSecond);

// Host nanoseconds as virtual time, floored to the unit.
constexpr Time NanosecondsToTime(std::int64_t ns) {
    const std::int64_t q = FloorDiv(ns, NsPer);
    return q * NsUnits + (ns - q * NsPer) * NsUnits / NsPer;
}

// Virtual time as host nanoseconds, rounded up so that a sleep of that length reaches the moment;
// 0 for a time that has passed.
constexpr std::int64_t TimeToNanosecondsCeil(Time t) {
    if (t <= 0)
        return 0;
    return t / NsUnits * NsPer + (t % NsUnits * NsPer + NsUnits - 1) / NsUnits;
}

// Seconds given by a user (key scripts, screenshot times) to the nearest unit.
Time SecondsToTime(double seconds);
double TimeToSeconds(Time t);

}  // namespace intro::vpc
