// Measures how the intro flashes, by WCAG 2.3.1's general flash and red flash thresholds, over a
// whole run: every refresh the monitor showed (flash_meter.h says how). Prints the most flashes in
// any one second, when and where, and how much of the run holds more than three.
//
//   measure_flashes [--no-sound] [--module FILE]
//
// With sound the run follows the music as the window and a capture do; silently, the song's own
// clock (the page without sound, --no-sound). Exits 1 when a second holds more than three flashes.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "flash_meter.h"
#include "host/picture/monitor_picture.h"
#include "host/run/run.h"
#include "host/run/scene_names.h"
#include "host/run/scene_timeline.h"
#include "vpc/vga.h"

namespace {

using namespace intro;

void Print(const char* kind, const flash::FlashCount& c, const host::SceneTimeline& scenes, double rate) {
    const double at = static_cast<double>(c.WorstFrame) / rate;
    std::printf("%-8s most flashes in one second: %.1f", kind, c.MostFlashes);
    if (c.WorstFrame >= 0) {
        std::printf(" (the second up to %.2f s, %s, around %d%% across and %d%% down)", at,
                    std::string(host::SceneName(scenes.SceneAt(vpc::SecondsToTime(at)))).c_str(),
                    c.WorstPatchX, c.WorstPatchY);
    }
    std::printf("; %.2f s of the run over three a second\n", static_cast<double>(c.FramesOver) / rate);
    // Where: the seconds over three flashes end in these spans.
    for (const auto& [first, end] : c.OverSpans) {
        const double from = static_cast<double>(first) / rate - 1;
        std::printf("         over three in the seconds ending %.2f to %.2f s (%s)\n",
                    static_cast<double>(first) / rate, static_cast<double>(end) / rate,
                    std::string(host::SceneName(scenes.SceneAt(vpc::SecondsToTime(std::max(0.0, from) + 1))))
                        .c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Measures the intro's flashes by WCAG 2.3.1's general and red flash thresholds."};
    bool silent = false;
    std::string module = "zevivova.s3m";
    app.add_flag("--no-sound", silent, "A silent run, on the song's own clock");
    app.add_option("--module", module, "The music (default: zevivova.s3m in the current folder)");
    CLI11_PARSE(app, argc, argv);

    const double rate = 1.0 / vpc::TimeToSeconds(vpc::FrameTime);
    flash::FlashMeter meter(host::MonitorWidth, host::MonitorHeight, rate);
    std::vector<std::uint8_t> rgb;
    host::RunSettings settings;
    settings.Sound = !silent;
    settings.ModuleFile = silent ? std::string() : module;
    std::int64_t next = 0;
    settings.Refreshes = [&](const vpc::ScanFrame& frame) {
        // Refreshes before the first handed over were black (the VGA in text mode).
        for (; next <= frame.Number; ++next) {
            if (next < frame.Number) {
                vpc::ScanFrame black;
                black.Mode = 0x03;
                black.Palettes.assign(1, vpc::Dac{});
                host::ComposeMonitorPicture(black, rgb);
            } else {
                host::ComposeMonitorPicture(frame, rgb);
            }
            meter.Add(rgb.data());
        }
    };
    try {
        host::Run run(std::move(settings));
        struct FlatOut final : host::RunHost {
            Needs Wants() const override { return {}; }
        } host;
        run.Play(host);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "measure_flashes: %s\n", e.what());
        return 2;
    }
    const host::SceneTimeline scenes = host::MeasureSceneTimeline(!silent, silent ? std::string() : module);
    const flash::FlashReport r = meter.Report();
    std::printf("%s run, %lld refreshes (%.1f s)\n", silent ? "silent" : "with sound",
                static_cast<long long>(r.Frames), static_cast<double>(r.Frames) / rate);
    Print("general", r.General, scenes, rate);
    Print("red", r.Red, scenes, rate);
    const bool over = r.General.MostFlashes > 3 || r.Red.MostFlashes > 3;
    std::printf("%s\n", over ? "more than three flashes in some second: a photosensitivity warning is due"
                             : "no second holds more than three flashes");
    return over ? 1 : 0;
}
