#include "host/cli/seconds.h"

#include <charconv>
#include <cmath>

namespace intro::host {

std::optional<Seconds> Seconds::Parse(std::string_view text) {
    double seconds = 0;
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, seconds);
    if (text.empty() || ec != std::errc{} || stop != end || !std::isfinite(seconds) || seconds < 0 ||
        seconds > Most)
        return std::nullopt;
    return Seconds{vpc::SecondsToTime(seconds)};
}

}  // namespace intro::host
