/*
 * Converts between text and machine time, strictly on input and to the millisecond on output.
 */
#include "host/cli/seconds.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace intro::host {

std::optional<Seconds> Seconds::Parse(std::string_view text) {
    double seconds = 0;
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, seconds);
    // from_chars accepts "inf" and "nan" and stops quietly at trailing text such as "5s", hence
    // the extra tests.
    if (text.empty() || ec != std::errc{} || stop != end || !std::isfinite(seconds) || seconds < 0 ||
        seconds > Most)
        return std::nullopt;
    return Seconds{vpc::SecondsToTime(seconds)};
}

std::string SecondsText(vpc::Time t) {
    // Rounded to the nearest millisecond, from the integer count: no floating point on the way.
    const std::int64_t ms = (t + vpc::Milliseconds(1) / 2) / vpc::Milliseconds(1);
    std::string text = std::to_string(ms / 1000);
    if (const std::int64_t part = ms % 1000; part != 0) {
        // Adding 1000 keeps leading zeros: part 45 becomes "1045", then "045".
        std::string digits = std::to_string(1000 + part).substr(1);
        while (digits.back() == '0') digits.pop_back();
        text += "." + digits;
    }
    return text;
}

}  // namespace intro::host
