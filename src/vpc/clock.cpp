/*
 * Converts between floating-point seconds and whole clock units; going to units, llround takes
 * halves away from zero.
 */
#include "vpc/clock.h"

#include <cmath>

namespace intro::vpc {

Time SecondsToTime(double seconds) {
    return static_cast<Time>(std::llround(seconds * static_cast<double>(UnitsPerSecond)));
}

double TimeToSeconds(Time t) {
    return static_cast<double>(t) / static_cast<double>(UnitsPerSecond);
}

}  // namespace intro::vpc
