#pragma once
// The moments a capture's frames stand for. Frame k of a capture at R frames a second is what the
// monitor showed at start + k / R: the refresh whose scan-out had begun last by then, as a
// display running at R shows the newest refresh it has. At the VGA's own rate, starting on a
// refresh, that is one refresh per frame, each exactly once. Frame k lasts until frame k + 1
// begins; a blended frame mixes every refresh that was on screen during it by its share of the
// time.
#include <cstdint>
#include <vector>

#include "host/cli/frame_rate.h"
#include "vpc/clock.h"
#include "vpc/vga.h"

namespace intro::host {

class CaptureClock {
  public:
    // rate within ClockRateInRange; start is the moment frame 0 stands for.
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
