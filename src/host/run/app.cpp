/*
 * Turns the command line into one of three jobs, tried in order: exporting assets, playing in a
 * window, or running offline; the job's result, or an exception caught here, becomes the exit
 * status.
 */
#include "host/run/app.h"

#include <exception>
#include <iostream>

#include "host/files/export_assets.h"
#include "host/files/offline_host.h"
#include "host/run/options.h"
#include "host/window/realtime_host.h"
#include "music/replay_kit.h"

namespace intro::host {

int Main(int argc, const char* const* argv) {
    const ParsedCommandLine command = ParseCommandLine(argc, argv);
    if (!command.Parsed)
        return command.ExitCode;
    // Refers into `command`, which lives until Main returns, so both hosts can use it for their
    // whole run.
    const Options& options = *command.Parsed;
    try {
        // Tested first, so an export request wins even when a capture or --headless is also given.
        if (!options.ExportAssets.empty()) {
            std::string error;
            if (!ExportAssets(options.ExportAssets, error)) {
                std::cerr << "intro: " << error << "\n";
                return 1;
            }
            std::cerr << "intro: assets written to " << options.ExportAssets.string() << "\n";
            return 0;
        }
        // Captures are the offline host's work, as is --headless; otherwise the intro opens its window.
        if (!options.Headless && !options.Captures())
            return RunRealtime(options, std::cerr);
        return RunOffline(options, std::cerr);
    } catch (const music::ModuleLoadError& e) {
        std::cerr << "intro: " << e.what() << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "intro: internal error: " << e.what() << "\n";
        // Differs from 1, a failed export or module load, and from 2, a bad command line.
        return 3;
    }
}

}  // namespace intro::host
