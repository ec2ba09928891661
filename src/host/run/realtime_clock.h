#pragma once
// The sample clock of an audio device that is fed by a callback in fixed-size periods, free of any
// audio library so that its arithmetic can be checked on its own. (The conversions between host
// nanoseconds, samples and virtual time are the virtual PC's, in vpc/clock.h.)
#include <algorithm>
#include <cstdint>

#include "vpc/clock.h"

namespace intro::host {

// Which sample an audio device is playing now, from what its callback has taken so far.
//
// The callback takes one period of samples at a time and hands it to the device, which plays it
// after the period it is playing at that moment. So just after the callback has taken samples up
// to `taken`, the device is beginning the period that ends at taken - period: the sample heard is
// taken - 2 * period, and from there the position moves on at the sample rate. It never moves past
// taken - period, the end of what the device has to play, so a device that stops calling (a
// stopped process, a lost output) stops the clock instead of letting it run on to nowhere.
class DeviceSampleClock {
  public:
    explicit DeviceSampleClock(std::int64_t periodSamples, std::int64_t sampleRate)
        : period_(periodSamples), rate_(sampleRate) {}

    // The callback has taken samples up to `taken` (counted from the device's start) at hostNs.
    void OnCallback(std::int64_t taken, std::int64_t hostNs) {
        taken_ = taken;
        callbackNs_ = hostNs;
        started_ = true;
    }

    // The sample heard at hostNs; never less than any earlier answer and never negative.
    std::int64_t HeardAt(std::int64_t hostNs) {
        if (!started_)
            return heard_;
        const std::int64_t elapsed = std::max<std::int64_t>(0, hostNs - callbackNs_);
        // elapsed is capped at one period before it is multiplied, so this cannot overflow.
        const std::int64_t periodNs = period_ * 1'000'000'000 / rate_;
        const std::int64_t moved = std::min(elapsed, periodNs) * rate_ / 1'000'000'000;
        const std::int64_t position = taken_ - 2 * period_ + std::min(moved, period_);
        heard_ = std::max(heard_, position);
        return heard_;
    }

    // The device begins again (after a pause, or at another place of the stream) with sample
    // `from` as the next it takes: nothing later is heard before it has been called again.
    void Restart(std::int64_t from) {
        taken_ = from;
        heard_ = from;
        started_ = false;
    }

  private:
    std::int64_t period_ = 0;
    std::int64_t rate_ = 0;
    std::int64_t taken_ = 0;
    std::int64_t callbackNs_ = 0;
    std::int64_t heard_ = 0;
    bool started_ = false;
};

}  // namespace intro::host
