#include "host/capture/capture_chapters.h"

#include <algorithm>
#include <limits>
#include <string>

#include "assets/assets.h"
#include "host/cli/module_search.h"
#include "host/cli/options.h"
#include "host/run/quick_run.h"
#include "host/run/run.h"
#include "host/run/scene_names.h"

namespace intro::host {

std::vector<CaptureChapter> ChaptersFor(const SceneTimeline& timeline, const CaptureClock& clock,
                                        std::int64_t frames, vpc::Time runEnd) {
    const vpc::Time from = clock.Start();
    vpc::Time to = std::min(runEnd, timeline.End);
    if (frames != std::numeric_limits<std::int64_t>::max())
        to = std::min(to, clock.At(frames));
    std::vector<CaptureChapter> chapters;
    for (std::size_t i = 0; i < timeline.Starts.size(); ++i) {
        const vpc::Time begins = std::max(from, timeline.Starts[i].At);
        const vpc::Time ends = std::min(to, i + 1 < timeline.Starts.size() ? timeline.Starts[i + 1].At : to);
        if (begins < ends)
            chapters.push_back(
                {begins - from, ends - from, std::string(SceneName(timeline.Starts[i].Scene))});
    }
    return chapters;
}

std::vector<CaptureChapter> CaptureChapters(const Options& options, const CaptureClock& clock,
                                            std::int64_t frames) {
    const std::string module =
        options.NoSound ? std::string() : LocateModule(assets::ModuleFileName, options.Module).string();
    // The scenes up to the span's end are all it takes; the quick runs end where the real run
    // would at the latest (--max-time, a stop signal).
    QuickRunBounds bounds;
    bounds.Until = options.MaxTime;
    if (frames != std::numeric_limits<std::int64_t>::max())
        bounds.Until = std::min(bounds.Until, clock.At(frames));
    const SceneTimeline timeline = MeasureSceneTimeline(!options.NoSound, module, bounds);
    if (timeline.How == QuickRunEnd::Stopped)
        return {};  // the real run stops at once for the same signal
    vpc::Time runEnd = timeline.End;
    if (!options.Keys.empty()) {
        // Esc ends the intro early: where, a quick run with the same keys tells.
        RunSettings quiet;
        quiet.Sound = !options.NoSound;
        quiet.ModuleFile = module;
        quiet.Keys = options.Keys;
        Run run(std::move(quiet));
        if (PlayQuickly(run, {.Until = bounds.Until, .Stopped = {}}) == QuickRunEnd::Stopped)
            return {};
        runEnd = run.Now();
    }
    return ChaptersFor(timeline, clock, frames, runEnd);
}

}  // namespace intro::host
