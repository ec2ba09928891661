#pragma once
// A time on the command line, in seconds: a decimal from 0 to a day. Every time option has this
// range (--start, --from, --to, --max-time, --screenshot's SECONDS, the times in --keys): far
// beyond any run, and well within what the machine's clock counts.
#include <optional>
#include <string>
#include <string_view>

#include "vpc/clock.h"

namespace intro::host {

struct Seconds {
    static constexpr double Most = 86400.0;
    static constexpr const char* Range = "0 to 86400";  // for messages: Most, written out

    vpc::Time Time = 0;

    // "12", "2.5", "1e3" as a time; none unless it is a number from 0 to Most.
    static std::optional<Seconds> Parse(std::string_view text);
};

// A time for messages, in seconds to the millisecond with no trailing zeros: "3", "0.2", "12.345".
std::string SecondsText(vpc::Time t);

}  // namespace intro::host
