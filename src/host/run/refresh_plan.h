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
#include <optional>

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

// The moments a window presents at by the plan, and the display refresh each present is shown at.
// With vsync the display's refreshes are fitted through the presents' returns (DisplayClock) and a
// refresh is chosen PresentMarginNs before the next, to draw and present it; a display whose
// presents return well before the refresh they were meant for, three times in a row, does not
// wait (a virtual display, a driver that ignores the swap interval), and from then on, as without
// vsync, the window keeps a clock of its own at the display's rate.
inline constexpr std::int64_t PresentMarginNs = 4'000'000;
class PresentClock {
  public:
    PresentClock(std::int64_t periodNs, bool vsync);
    // Whether to present now (a display refresh is near, or has come).
    bool MayPresent(std::int64_t ns);
    // The display refresh a present made now is shown at.
    std::int64_t ShownAt(std::int64_t ns) const;
    // The next moment after ns at which MayPresent says yes (ns when it does now, or when the clock
    // has not begun).
    std::int64_t NextPresentNs(std::int64_t ns) const;
    // A present aimed at display refresh shownAt returned at returnedNs, having waited for the
    // display or not (a picture like the one up is not presented again); returns when the display
    // shows it.
    std::int64_t Presented(std::int64_t shownAt, std::int64_t returnedNs, bool waited);
    bool Fitted() const { return fitted_.has_value(); }

  private:
    static constexpr std::int64_t EarlyReturnNs = 2'000'000;
    std::int64_t periodNs_;
    std::optional<DisplayClock> fitted_;  // with vsync
    std::int64_t lastShownNs_ = 0;        // ... the display refresh of the last present
    int earlyReturns_ = 0;                // presents in a row that returned before their refresh
    bool ticking_ = false;                // without: the window's own clock has begun
    std::int64_t nextTickNs_ = 0;         // ... and its next refresh
};

}  // namespace intro::host
