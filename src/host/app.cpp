/*
 * Turns a command line into an exit status: parsing comes first, then one of two hosts runs, its
 * messages going to standard error.
 */
#include "host/app.h"

#include <exception>
#include <iostream>

#include "host/offline_host.h"
#include "host/options.h"
#include "host/realtime_host.h"
#include "music/replay_kit.h"

namespace intro::host {

int Main(int argc, const char* const* argv) {
    const ParsedCommandLine command = ParseCommandLine(argc, argv);
    // Without parsed options no host starts; the parser has already chosen the status.
    if (!command.Parsed) return command.ExitCode;
    const Options& options = *command.Parsed;
    try {
        if (!options.Headless) return RunRealtime(options, std::cerr);
        return RunOffline(options, std::cerr);
    } catch (const music::ModuleLoadError& e) {
        // Status 1 keeps a module that fails to load distinguishable from the 3 returned below.
        std::cerr << "intro: " << e.what() << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "intro: internal error: " << e.what() << "\n";
        return 3;
    }
}

}  // namespace intro::host
