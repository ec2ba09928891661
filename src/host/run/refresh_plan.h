#pragma once
// Which VGA refresh the window shows at each refresh of the display.
//
// The VGA sends 70.086 refreshes a second; most displays show 60, some 75, 120 or 144, some any
// rate (variable refresh), some can be set to 70. At each refresh of a display with a rate of its
// own the window presents, with vsync, the newest refresh the VGA has finished, as a capture at
// the display's rate does: on a 60 Hz display one refresh in seven is not shown, spread evenly,
// never two in a row and none twice. A display that runs at the VGA's rate (within 1%) is locked
// to it: each of its refreshes shows the next of the VGA's. The run keeps its own clock (the
// sound's), so on a display a little slower than the VGA a refresh is left out now and then (at
// 70.000 Hz about one in 12 s) and on a faster one a refresh stays up for two. A variable-refresh
// display shows each refresh as it is finished (SDL 2 does not say whether a display has it, so
// the window does not choose this by itself).
//
// The times a present returns after waiting for the vertical blank wander by the scheduler's
// whims; DisplayClock fits the display's own steady clock through them, so that the choice of
// refresh is made at the display's moments, not at the moments the waits happened to return.
#include <cstdint>

#include "vpc/clock.h"
#include "vpc/vga.h"

namespace intro::host {

// When refresh n is finished: its last border line has been scanned.
inline constexpr vpc::Time RefreshFinishedAfter =
    (vpc::DisplayedLines + 2 * vpc::BorderLines) * vpc::LineTime;
// The newest refresh finished at virtual time t; -1 before the first.
std::int64_t NewestFinishedRefresh(vpc::Time t);

enum class PresentPolicy {
    Newest,       // a display of its own rate: the newest finished refresh at each of its refreshes
    Locked,       // a display at the VGA's rate: one refresh each, the run paced by the display
    EachRefresh,  // variable refresh: each refresh presented as it is finished
};

// The policy for a display refreshing every periodNs nanoseconds (0: unknown, treated as 60 Hz),
// with or without variable refresh.
PresentPolicy ChoosePresentPolicy(std::int64_t periodNs, bool variableRefresh);

// The display's refresh clock, fitted to the times presents returned. Each time is at or a little
// after a refresh of the display (a present may miss a few); a time before the last one or more
// than MaxSteps refreshes after it (the window was hidden) starts the fit afresh.
class DisplayClock {
  public:
    static constexpr std::int64_t MaxSteps = 8;
    explicit DisplayClock(std::int64_t nominalPeriodNs);
    // A present returned at ns.
    void Observe(std::int64_t ns);
    bool Started() const { return started_; }
    // The fitted time of the display refresh the last present was shown at, and its period.
    std::int64_t LastRefreshNs() const { return phaseNs_; }
    std::int64_t PeriodNs() const { return periodQ_ >> FractionBits; }
    // The first fitted display refresh after ns.
    std::int64_t NextRefreshAfter(std::int64_t ns) const;

  private:
    static constexpr int FractionBits = 16;  // the period is kept in 1/65536 ns
    std::int64_t nominalQ_;
    std::int64_t periodQ_;
    std::int64_t phaseNs_ = 0;
    std::int64_t phaseFraction_ = 0;  // of phaseNs_, in 1/65536 ns
    bool started_ = false;
};

}  // namespace intro::host
