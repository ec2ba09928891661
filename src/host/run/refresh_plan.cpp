/*
 * Decides which finished VGA refresh fits a moment, which policy suits a display, and when a
 * window presents. MayPresent opens the moment, ShownAt gives the refresh to aim at, and Presented
 * takes the outcome back. There a present that waited corrects the DisplayClock fit, or, without a
 * fit, the next tick is set.
 */
#include "host/run/refresh_plan.h"

#include <algorithm>

namespace intro::host {

namespace {

// Division in C++ rounds toward zero, so a negative quotient with a remainder needs one less: -1
// by 5 gives -1 here, not 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// A display period (below a second) in virtual time.
constexpr vpc::Time PeriodAsTime(std::int64_t ns) {
    constexpr std::int64_t PerMillisecond = vpc::UnitsPerSecond / 1000;
    static_assert(PerMillisecond * 1000 == vpc::UnitsPerSecond);
    return (ns / 1'000'000) * PerMillisecond + (ns % 1'000'000) * PerMillisecond / 1'000'000;
}

}  // namespace

std::int64_t NewestFinishedRefresh(vpc::Time t) {
    return FloorDiv(t - RefreshFinishedAfter, vpc::FrameTime);
}

PresentPolicy ChoosePresentPolicy(std::int64_t periodNs, bool variableRefresh) {
    if (variableRefresh)
        return PresentPolicy::EachRefresh;
    if (periodNs <= 0)
        return PresentPolicy::Newest;
    if (periodNs >= 1'000'000'000)
        return PresentPolicy::Newest;
    // Within 1% of the VGA's period.
    const vpc::Time period = PeriodAsTime(periodNs);
    const vpc::Time diff = period > vpc::FrameTime ? period - vpc::FrameTime : vpc::FrameTime - period;
    // At 70 Hz the period is about 0.12% off and locks; at 60 Hz it is about 17% off and does not.
    return diff * 100 <= vpc::FrameTime ? PresentPolicy::Locked : PresentPolicy::Newest;
}

DisplayClock::DisplayClock(std::int64_t nominalPeriodNs)
    : nominalQ_(std::max<std::int64_t>(nominalPeriodNs, 1) << FractionBits), periodQ_(nominalQ_) {}

void DisplayClock::Observe(std::int64_t ns) {
    if (!started_) {
        started_ = true;
        phaseNs_ = ns;
        phaseFraction_ = 0;
        periodQ_ = nominalQ_;
        return;
    }
    const std::int64_t period = PeriodNs();
    // The fitted refresh nearest the observation.
    const std::int64_t steps = FloorDiv(ns - phaseNs_ + period / 2, period);
    if (steps < 1 || steps > MaxSteps) {
        // Before the last one, or after a long gap: start again from here.
        phaseNs_ = ns;
        phaseFraction_ = 0;
        periodQ_ = nominalQ_;
        return;
    }
    std::int64_t predictedQ = (phaseNs_ << FractionBits) + phaseFraction_ + steps * periodQ_;
    const std::int64_t errorQ = (ns << FractionBits) - predictedQ;
    // The phase follows the error by a 32nd, the period by a 1024th of it for each refresh.
    predictedQ += errorQ / 32;
    // A return 32,000 ns late moves the phase by 1,000 ns, and the period by 31.25 ns after one
    // step or 15.625 ns after two.
    periodQ_ += errorQ / (1024 * steps);
    // The period never strays more than 2% from the display's nominal one.
    periodQ_ = std::clamp(periodQ_, nominalQ_ - nominalQ_ / 50, nominalQ_ + nominalQ_ / 50);
    phaseNs_ = predictedQ >> FractionBits;
    phaseFraction_ = predictedQ & ((std::int64_t{1} << FractionBits) - 1);
}

std::int64_t DisplayClock::NextRefreshAfter(std::int64_t ns) const {
    const std::int64_t period = std::max<std::int64_t>(1, PeriodNs());
    // At least one step on, even when ns lies a little before the fitted phase, or the refresh
    // just shown would be named again.
    const std::int64_t steps = std::max<std::int64_t>(1, FloorDiv(ns - phaseNs_, period) + 1);
    return phaseNs_ + steps * period;
}

PresentClock::PresentClock(std::int64_t periodNs, bool vsync)
    : periodNs_(std::max<std::int64_t>(periodNs, 1)) {
    if (vsync)
        fitted_.emplace(periodNs_);
}

// On the window's own clock a late call skips whole periods and keeps the beat: tick 1000, period
// 100 and time 1250 give tick 1200. ShownAt only reads that tick, so this call comes first.
bool PresentClock::MayPresent(std::int64_t ns) {
    if (fitted_)
        return !fitted_->Started() || ns >= fitted_->NextRefreshAfter(lastShownNs_) - PresentMarginNs;
    if (!ticking_)
        return true;
    // Refreshes of the window's own clock that passed with nothing new to show.
    if (ns >= nextTickNs_ + periodNs_)
        nextTickNs_ += (ns - nextTickNs_) / periodNs_ * periodNs_;
    return ns >= nextTickNs_;
}

std::int64_t PresentClock::ShownAt(std::int64_t ns) const {
    if (fitted_) {
        if (!fitted_->Started())
            return ns;
        const std::int64_t next = fitted_->NextRefreshAfter(lastShownNs_);
        return ns < next ? next : fitted_->NextRefreshAfter(ns);  // late: the one after
    }
    return ticking_ ? nextTickNs_ : ns;
}

std::int64_t PresentClock::NextPresentNs(std::int64_t ns) const {
    if (fitted_)
        return fitted_->Started() ? fitted_->NextRefreshAfter(lastShownNs_) - PresentMarginNs : ns;
    if (!ticking_)
        return ns;
    return nextTickNs_ > ns ? nextTickNs_ : nextTickNs_ + periodNs_;
}

std::int64_t PresentClock::Presented(std::int64_t shownAt, std::int64_t returnedNs, bool waited) {
    earlyReturns_ = waited && fitted_ && fitted_->Started() && returnedNs < shownAt - EarlyReturnNs
                        ? earlyReturns_ + 1
                        : 0;
    // The fit is never made again; this third early present already falls through to the window's
    // own clock.
    if (earlyReturns_ >= 3)
        fitted_.reset();
    if (fitted_) {
        lastShownNs_ = waited ? returnedNs : shownAt;
        if (waited)
            fitted_->Observe(lastShownNs_);
        return lastShownNs_;
    }
    // Counted from the aim, not from the return, so time spent presenting does not add up.
    nextTickNs_ = shownAt + periodNs_;
    ticking_ = true;
    return shownAt;
}

}  // namespace intro::host
