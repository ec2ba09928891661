#pragma once
// The offline host: no window, no audio device; the virtual PC runs as fast as the processor
// allows, deterministically, and the run writes what was asked of it: a state trace, a frame
// log, screenshots, and captures (a video with its sound, PNG frames, WAV sound).
#include <iosfwd>

#include "host/cli/options.h"

namespace intro::host {

// The exit status of a run that reached its limit of virtual time (--max-time) before the song
// reached the intro's end; what it wrote is complete up to there.
inline constexpr int TimeLimitStatus = 4;

// Runs the whole intro; returns the process exit status. Throws Error when the run cannot be made
// (a capture, a log or the music that cannot be opened, a module that cannot be loaded); what
// went wrong at the end goes to err.
int RunOffline(const Options& options, std::ostream& err);

}  // namespace intro::host
