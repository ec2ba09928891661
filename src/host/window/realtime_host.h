#pragma once
// The real-time host: the intro in an SDL2 window with its sound, the virtual PC following a
// master clock (the audio device's sample clock when sound is on, the monotonic clock otherwise).
// The run is the shared one (host/run/run.h) and its clock the shared real-time pacer
// (host/run/realtime_pacer.h); this host gives them SDL's events, the audio device and the screen.
#include <cstdint>
#include <functional>
#include <iosfwd>

#include "driver/intro.h"
#include "host/cli/options.h"
#include "vpc/clock.h"

namespace intro::host {

// How a run went, for the caller and for tests.
struct RealtimeOutcome {
    int Status = 0;
    bool Sound = false;                   // an audio output opened and the sound card was present
    std::int64_t FramesShown = 0;         // refreshes presented
    std::int64_t FramesDropped = 0;       // refreshes superseded by a newer one before they could be shown
    std::int64_t LateSamplesDropped = 0;  // samples that reached the audio output after their time
    // How far virtual time may run ahead of the master clock: the lead the audio output needs
    // plus one stretch of virtual time given out at once.
    vpc::Time MostAhead = 0;
};

// Instruments for tests; none changes what the intro does.
// Virtual time is a signed 64-bit count of units of 1 / (1,193,182 x 12,587,500) s, which lasts
// about 7.1 days. A window left looping on a party screen would pass that; the run ends cleanly,
// with a note, once virtual time reaches six days, so no clock (the machine's, the master clock it
// follows, the sample positions) comes near the end of its range. Offline runs end far sooner
// (--max-time is at most a day).
inline constexpr vpc::Time LongestWindowRun = std::int64_t{6} * 24 * 3600 * vpc::UnitsPerSecond;
static_assert(LongestWindowRun < INT64_MAX - std::int64_t{86400} * vpc::UnitsPerSecond,
              "a day of margin above the window's longest run");

struct RealtimeTestHooks {
    IntroHooks Intro;  // run besides the run's own trace and frame log
    // After every tick: the machine's time and the master clock's time at that moment.
    std::function<void(vpc::Time machine, vpc::Time master)> TickClock;
    // Where the run ends as it does after LongestWindowRun (a test cannot wait six days).
    vpc::Time LongestRun = LongestWindowRun;
};

// Runs the whole intro in a window. Throws Error when the run cannot be made (no display, a log or
// the music that cannot be opened, a module that cannot be loaded); notes and what went wrong at
// the end go to err.
RealtimeOutcome RunRealtimeHost(const Options& options, std::ostream& err, RealtimeTestHooks testHooks = {});

// The same; returns the process exit status.
int RunRealtime(const Options& options, std::ostream& err);

}  // namespace intro::host
