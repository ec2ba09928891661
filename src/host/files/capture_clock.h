#pragma once
// The moments a capture's frames stand for. Frame k of a capture at R frames a second is what the
// monitor showed at start + k / R: the refresh whose scan-out had begun last by then, as a
// display running at R shows the newest refresh it has. At the VGA's own rate, starting on a
// refresh, that is one refresh per frame, each exactly once. Frame k lasts until frame k + 1
// begins; a blended frame mixes every refresh that was on screen during it by its share of the
// time.
#include <cstdint>
#include <string>
#include <vector>

#include "vpc/clock.h"
#include "vpc/vga.h"

namespace intro::host {

// Frames a second as a fraction Num / Den.
struct FrameRate {
    std::int64_t Num = 0;
    std::int64_t Den = 1;
    friend bool operator==(const FrameRate&, const FrameRate&) = default;
};

// The VGA's refresh rate in mode 0x13: 25,175,000 / 359,200 (about 70.086) refreshes a second.
inline constexpr FrameRate VgaRefreshRate{vpc::DotHz, vpc::FrameTime / vpc::Dot};

// The rates a capture may have: from 1 to 1000 frames a second, numerator and denominator at most
// MaxRateTerm.
inline constexpr std::int64_t MaxRateTerm = 100'000;
// "60", "50", "30000/1001": a rate within the limits above; false with error set otherwise.
bool ParseFrameRate(const std::string& text, FrameRate& rate, std::string& error);

class CaptureClock {
  public:
    // rate within the limits above; start is the moment frame 0 stands for.
    CaptureClock(FrameRate rate, vpc::Time start);

    FrameRate Rate() const { return rate_; }
    vpc::Time Start() const { return start_; }
    // The moment frame k stands for (k >= 0): start + floor(k / rate), in units.
    vpc::Time At(std::int64_t k) const;
    // How many frames stand for moments before end.
    std::int64_t FramesBefore(vpc::Time end) const;
    // The refresh on screen during frame k's moment.
    std::int64_t RefreshAt(std::int64_t k) const;

    // One refresh's part in a blended frame; the weights of a frame add up to WeightSum.
    static constexpr int WeightSum = 4096;
    struct Share {
        std::int64_t Refresh = 0;
        int Weight = 0;
    };
    // Every refresh on screen during frame k (from its moment to the next frame's), with its share
    // of that time, in refresh order.
    std::vector<Share> Shares(std::int64_t k) const;

  private:
    FrameRate rate_;
    vpc::Time start_;
    vpc::Time whole_;  // floor(U * Den / Num): the units of one frame, less ...
    vpc::Time part_;   // ... part_ / Num of a unit
};

}  // namespace intro::host
