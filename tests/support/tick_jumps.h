#pragma once
// Where the ticks of a trace jump (a seek): the rows whose tick is not the one before plus one.
#include <cstdint>
#include <string>
#include <vector>

namespace intro::test_support {

struct TickJump {
    std::int64_t From, To;  // the last tick before and the first after
};

// trace: the rows of a --trace CSV without its header, the tick in the first column.
inline std::vector<TickJump> TickJumps(const std::vector<std::vector<std::string>>& trace) {
    std::vector<TickJump> jumps;
    for (std::size_t i = 1; i < trace.size(); ++i) {
        const std::int64_t a = std::stoll(trace[i - 1][0]);
        const std::int64_t b = std::stoll(trace[i][0]);
        if (b != a + 1)
            jumps.push_back({a, b});
    }
    return jumps;
}

}  // namespace intro::test_support
