#include "host/app/app.h"

#include <iostream>

#include "host/capture/offline_host.h"
#include "host/cli/options.h"
#include "host/output/export_assets.h"
#include "host/run/guarded.h"
#include "host/system/stop_signals.h"
#include "host/window/realtime_host.h"

namespace intro::host {

int Main(int argc, const char* const* argv) {
    const ParsedCommandLine command = ParseCommandLine(argc, argv);
    if (!command.Parsed)
        return command.ExitCode;
    const Options& options = *command.Parsed;
    // A failed write is said and cleaned up after, whatever the host.
    IgnoreWriteSignals();
    return Guarded(
        [&options] {
            if (!options.ExportAssets.empty()) {
                if (const int s = ExportAssets(options.ExportAssets); s != 0) {
                    std::cerr << "tidewater: interrupted by " << StopSignalName(s)
                              << "; the assets written to " << options.ExportAssets.string()
                              << " so far are whole, and none is left half-written\n";
                    return StatusForSignal(s);
                }
                std::cerr << "tidewater: assets written to " << options.ExportAssets.string() << "\n";
                return 0;
            }
            // Captures are the offline host's work, as is --headless; otherwise the intro opens its window.
            if (!options.Headless && !options.Captures())
                return RunRealtime(options, std::cerr);
            return RunOffline(options, std::cerr);
        },
        [](int, const std::string& line) { std::cerr << line << "\n"; });
}

}  // namespace intro::host
