#pragma once
// The quick runs a host makes ahead of or beside the real one (the scenes' times, where scripted
// keys end the intro, how many refreshes a capture will have): flat out, writing nothing, and
// bounded as the real run is, by the same limit of virtual time and the same stop checks, so a
// song that never reaches the intro's end, or a stop signal, ends them too.
#include <functional>

#include "host/cli/options.h"
#include "host/run/run.h"

namespace intro::host {

struct QuickRunBounds {
    // The run stops here when the intro has not ended by then.
    vpc::Time Until = DefaultMaxTime;
    // Asked between stretches of virtual time: true ends the run at once (the run it measures for
    // has ended, the window has closed). A held stop signal (SIGINT, SIGTERM, SIGHUP) ends it as
    // well, where the system has signals.
    std::function<bool()> Stopped;
};

enum class QuickRunEnd {
    Ended,    // the intro ended
    Limit,    // it reached bounds.Until first
    Stopped,  // bounds.Stopped said so
};

// Plays `run` to its end or to one of the bounds; `refreshes`, when given, sees each finished
// refresh.
QuickRunEnd PlayQuickly(Run& run, const QuickRunBounds& bounds,
                        const std::function<void(const vpc::ScanFrame&)>& refreshes = {});

}  // namespace intro::host
