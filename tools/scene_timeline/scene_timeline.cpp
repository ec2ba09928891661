// Measures where each scene begins in a run with the music (the module given on the command
// line) and prints the scenes as JSON, the last entry the run's end (scene -1):
//
//   scene_timeline MODULE   ->   [{"hi": 0, "lo": 0, "scene": 0, "name": "Text"}, ...]
//
// The times are the machine's virtual time in two 32-bit halves, exactly as the web page's
// browser host takes them. tools/build-web writes this into the page's manifest beside the
// module's hash, so that the page knows its scenes from the first second without measuring them.
#include <cstdint>
#include <cstdio>
#include <string>

#include "host/run/guarded.h"
#include "host/run/scene_names.h"
#include "host/run/scene_timeline.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: scene_timeline MODULE\n");
        return 2;
    }
    const std::string module = argv[1];
    return intro::host::Guarded(
        [&module] {
            const intro::host::SceneTimeline timeline = intro::host::MeasureSceneTimeline(true, module);
            const auto print = [](intro::vpc::Time at, std::int32_t scene, bool last) {
                const auto bits = static_cast<std::uint64_t>(at);
                const std::string name(scene >= 0 ? intro::host::SceneName(scene) : "");
                std::printf("  {\"hi\": %u, \"lo\": %u, \"scene\": %d, \"name\": \"%s\"}%s\n",
                            static_cast<unsigned>(bits >> 32), static_cast<unsigned>(bits & 0xFFFFFFFFu),
                            scene, name.c_str(), last ? "" : ",");
            };
            std::printf("[\n");
            for (const intro::host::SceneStart& start : timeline.Starts) print(start.At, start.Scene, false);
            print(timeline.End, -1, true);
            std::printf("]\n");
            return std::fflush(stdout) == 0 ? 0 : 1;
        },
        [](int, const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
}
