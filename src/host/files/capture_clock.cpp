#include "host/files/capture_clock.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace intro::host {

namespace {

bool ParseTerm(const char* begin, const char* end, std::int64_t& value) {
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    return ec == std::errc{} && ptr == end && begin != end;
}

// From 1 to 1000 frames a second, with a denominator small enough that a second of units times it
// stays in range (the VGA's own rate has 359,200).
bool ClockRateInRange(const FrameRate& r) {
    return r.Num >= 1 && r.Den >= 1 && r.Den <= 600'000 && r.Num >= r.Den && r.Num <= 1000 * r.Den;
}

bool RateInRange(const FrameRate& r) {
    return ClockRateInRange(r) && r.Num <= MaxRateTerm && r.Den <= MaxRateTerm;
}

}  // namespace

bool ParseFrameRate(const std::string& text, FrameRate& rate, std::string& error) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    FrameRate r;
    bool ok = false;
    if (const std::size_t slash = text.find('/'); slash != std::string::npos) {
        ok = ParseTerm(begin, begin + slash, r.Num) && ParseTerm(begin + slash + 1, end, r.Den);
    } else if (const std::size_t dot = text.find('.'); dot != std::string::npos) {
        // A decimal with up to three places: 59.94 is 5994 / 100.
        const std::size_t places = text.size() - dot - 1;
        std::int64_t whole = 0;
        std::int64_t fraction = 0;
        ok = places >= 1 && places <= 3 && ParseTerm(begin, begin + dot, whole) &&
             ParseTerm(begin + dot + 1, end, fraction);
        if (ok) {
            r.Den = places == 1 ? 10 : (places == 2 ? 100 : 1000);
            r.Num = whole * r.Den + fraction;
            ok = whole <= 1000;
        }
    } else {
        ok = ParseTerm(begin, end, r.Num);
    }
    if (ok && r.Num > 0 && r.Den > 0) {
        const std::int64_t g = std::gcd(r.Num, r.Den);
        r.Num /= g;
        r.Den /= g;
    }
    if (!ok || !RateInRange(r)) {
        error = "--capture-rate wants frames a second from 1 to 1000 (60, 59.94 or 60000/1001), got '" +
                text + "'";
        return false;
    }
    rate = r;
    return true;
}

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
