#include "host/capture/capture_clock.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace intro::host {

CaptureClock::CaptureClock(FrameRate rate, vpc::Time start) : rate_(rate), start_(start) {
    if (!ClockRateInRange(rate) || start < 0)
        throw std::invalid_argument("capture rate out of range");
    const vpc::Time units = vpc::UnitsPerSecond * rate.Den;  // Den <= 600,000: within range
    whole_ = units / rate.Num;
    part_ = units % rate.Num;
}

vpc::Time CaptureClock::At(std::int64_t k) const {
    // k * units / Num taken apart so that no product leaves the range: k * part_ < k * Num.
    return start_ + k * whole_ + (k * part_) / rate_.Num;
}

std::int64_t CaptureClock::FramesBefore(vpc::Time end) const {
    if (end <= start_)
        return 0;
    // A first guess in floating point, then exactly: the first k whose moment is at or after end.
    const double span = static_cast<double>(end - start_);
    const double frame =
        static_cast<double>(whole_) + static_cast<double>(part_) / static_cast<double>(rate_.Num);
    auto k = static_cast<std::int64_t>(std::ceil(span / frame));
    while (At(k) < end) ++k;
    while (k > 0 && At(k - 1) >= end) --k;
    return k;
}

std::int64_t CaptureClock::RefreshAt(std::int64_t k) const {
    return At(k) / vpc::FrameTime;
}

std::vector<CaptureClock::Share> CaptureClock::Shares(std::int64_t k) const {
    const vpc::Time from = At(k);
    const vpc::Time to = At(k + 1);
    const vpc::Time length = to - from;
    std::vector<Share> shares;
    vpc::Time before = 0;  // the frame's time taken by the refreshes so far
    int given = 0;         // and their weights, rounded as a running total so they add up exactly
    for (std::int64_t n = from / vpc::FrameTime; n * vpc::FrameTime < to; ++n) {
        const vpc::Time on = std::min(to, (n + 1) * vpc::FrameTime) - std::max(from, n * vpc::FrameTime);
        before += on;
        // length is at most a second of units (1.5e13), times 4096: within range.
        const auto total = static_cast<int>((before * WeightSum + length / 2) / length);
        if (total > given)
            shares.push_back({n, total - given});
        given = total;
    }
    return shares;
}

}  // namespace intro::host
