#pragma once
// When each scene begins in a run: the intro's time of the tick that first ran it. The scenes
// follow the song, so a run with sound and a silent run (whose internal clock moves the song on at
// its own pace) have different timelines; both are measured by a quick run of the same kind.
#include <cstdint>
#include <string>
#include <vector>

#include "host/run/quick_run.h"
#include "vpc/clock.h"

namespace intro::host {

struct SceneStart {
    vpc::Time At = 0;        // virtual time of the first tick of the scene
    std::int32_t Scene = 0;  // scene number (scene_names.h)
};

struct SceneTimeline {
    std::vector<SceneStart> Starts;        // in time order; the first at 0
    vpc::Time End = 0;                     // virtual time at which the run ended
    QuickRunEnd How = QuickRunEnd::Ended;  // whether it ended with the intro or at a bound

    // The scene running at t (the first one before it begins); -1 when there is none.
    std::int32_t SceneAt(vpc::Time t) const;
    // The start of the first scene that begins after t; End when none does.
    vpc::Time NextStart(vpc::Time t) const;
    // Where "previous scene" goes from t, as with chapters: to the start of the scene running at
    // t when it began more than `grace` before t, else to the start of the one before it (or 0).
    vpc::Time PreviousStart(vpc::Time t, vpc::Time grace) const;
};

// Runs the intro flat out, without keys, with or without sound (with sound: the music from
// moduleFile, or from the intro's own file name in the current directory when it is empty), and
// notes where the scene changes; when the run reaches a bound first (by default the default
// --max-time, or a stop signal), it stops there, and End is then the moment it stopped. A module
// that cannot be loaded throws.
SceneTimeline MeasureSceneTimeline(bool sound, const std::string& moduleFile,
                                   const QuickRunBounds& bounds = {});

}  // namespace intro::host
