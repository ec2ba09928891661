/*
 * Records where the scenes change during a quick run and answers questions about the result. A
 * tick hook turns the song order into a scene and adds an entry when it differs from the last. The
 * lookups stop at the first entry later than t, so Starts must stay in time order.
 */
#include "host/run/scene_timeline.h"

#include <optional>

#include "host/run/run.h"
#include "timing/scenes.h"

namespace intro::host {

std::int32_t SceneTimeline::SceneAt(vpc::Time t) const {
    std::int32_t scene = -1;
    for (const SceneStart& s : Starts) {
        if (s.At > t)
            break;
        scene = s.Scene;
    }
    return scene;
}

vpc::Time SceneTimeline::NextStart(vpc::Time t) const {
    for (const SceneStart& s : Starts) {
        if (s.At > t)
            return s.At;
    }
    return End;
}

vpc::Time SceneTimeline::PreviousStart(vpc::Time t, vpc::Time grace) const {
    vpc::Time current = 0;
    vpc::Time before = 0;
    for (const SceneStart& s : Starts) {
        if (s.At > t)
            break;
        before = current;
        current = s.At;
    }
    // With starts 0, 1000 and 5000 and a grace of 300, 5400 goes to 5000 but 5200 goes to 1000.
    return t - current > grace ? current : before;
}

SceneTimeline MeasureSceneTimeline(bool sound, const std::string& moduleFile, const QuickRunBounds& bounds) {
    SceneTimeline timeline;
    // Empty at first: the hook needs a name for the run before the run can be built from the
    // settings that hold the hook.
    std::optional<Run> run;
    RunSettings settings;
    settings.Sound = sound;
    settings.ModuleFile = moduleFile;
    settings.Watchers.AfterTick = [&](const IntroState& s, const FrameTimerState&) {
        const std::int32_t scene = SceneFor(static_cast<std::int8_t>(s.Music.Order));
        // The first scene is the run's from power-on, before the first tick.
        if (timeline.Starts.empty())
            timeline.Starts.push_back({0, scene});
        else if (timeline.Starts.back().Scene != scene)
            timeline.Starts.push_back({run->Now(), scene});
    };
    run.emplace(std::move(settings));
    timeline.How = PlayQuickly(*run, bounds);
    timeline.End = run->Now();
    return timeline;
}

}  // namespace intro::host
