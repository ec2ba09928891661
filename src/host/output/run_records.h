#pragma once
// What a run writes about itself on the native hosts, whichever of them it runs on: the state
// trace, the frame log, and screenshots at the moments asked for. Screenshots the viewer takes
// (the window's F12) are written the same way.
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "host/cli/options.h"
#include "host/output/run_logs.h"
#include "host/run/run.h"

namespace intro::host {

class RunRecords {
  public:
    // `sound`: the machine has a sound card, and its music is looked for first (the native
    // program's places, or the file named with --module). Then opens the trace and the frame log
    // the options ask for. Throws Error.
    void Open(const Options& options, bool sound);
    // Only the first part of Open: the music looked for, then read and checked as the intro will
    // load it, so a run that cannot play fails before any output is opened. Throws Error.
    void FindMusic(const Options& options, bool sound);
    // The music FindMusic found; empty for a silent run.
    const std::string& ModuleFile() const { return moduleFile_; }
    // The run's settings for these options, with these records watching the run.
    RunSettings Watching(const Options& options);
    bool ScreenshotsDone() const { return nextShot_ == shots_.size(); }
    // Closes the logs and names the screenshots the run never reached, and why; each failure goes
    // to err as a line of its own. False when anything failed.
    bool Finish(std::ostream& err, const char* why = "the intro had ended");

  private:
    void OnRefresh(const vpc::ScanFrame& frame);

    bool sound_ = false;
    std::string moduleFile_;
    CsvFile trace_;
    CsvFile frameLog_;
    std::vector<Screenshot> shots_;  // in time order
    std::size_t nextShot_ = 0;
    std::vector<std::string> errors_;
};

// The 320x200 picture of a refresh as an indexed PNG, in the colours of its first displayed line
// (the palette the picture begins with). Throws Error.
void WriteScreenshot(const std::filesystem::path& file, const vpc::ScanFrame& frame);

// Saves the refresh as the first tidewater-NNNN.png in the current folder not yet taken, and says
// where (or why not) on err.
void SaveNumberedScreenshot(const vpc::ScanFrame& frame, std::ostream& err);

}  // namespace intro::host
