/*
 * Parses a frame rate written as a whole number, a decimal or a fraction, reduces it to lowest
 * terms and checks its range.
 */
#include "host/cli/frame_rate.h"

#include <charconv>
#include <numeric>

namespace intro::host {

namespace {

// The whole range must be digits from_chars consumes: "60x", an empty term and an overflowing
// number all fail.
bool ParseTerm(const char* begin, const char* end, std::int64_t& value) {
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    return ec == std::errc{} && ptr == end && begin != end;
}

bool RateInRange(const FrameRate& r) {
    return ClockRateInRange(r) && r.Num <= MaxRateTerm && r.Den <= MaxRateTerm;
}

}  // namespace

// Den is bounded before it is multiplied, so 1000 * Den stays at most 600,000,000.
bool ClockRateInRange(const FrameRate& r) {
    return r.Num >= 1 && r.Den >= 1 && r.Den <= 600'000 && r.Num >= r.Den && r.Num <= 1000 * r.Den;
}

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
            // The places set the denominator: "59.94" has two, giving 59 * 100 + 94 = 5994 over
            // 100, reduced below to 2997/50.
            r.Den = places == 1 ? 10 : (places == 2 ? 100 : 1000);
            r.Num = whole * r.Den + fraction;
            ok = whole <= 1000;
        }
    } else {
        ok = ParseTerm(begin, end, r.Num);
    }
    // Reducing comes before the range check, so "120000/2000" passes as 60/1 although its
    // numerator is over MaxRateTerm. The guard keeps a zero gcd from being divided by.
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

}  // namespace intro::host
