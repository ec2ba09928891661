/*
 * Ties a run to the records asked for on the command line. Open finds the music, checks the
 * screenshot times and opens the logs; Watching then hands out callbacks that append rows and take
 * screenshots as the run goes on; Finish closes the logs and reports what failed. Errors in
 * screenshots are collected in errors_ on the way, so a bad file name does not stop the run.
 */
#include "host/output/run_records.h"

#include <algorithm>
#include <ostream>
#include <system_error>

#include "assets/assets.h"
#include "host/cli/module_check.h"
#include "host/cli/module_search.h"
#include "host/cli/seconds.h"
#include "host/output/png_writer.h"
#include "platform/error.h"

namespace intro::host {

void RunRecords::FindMusic(const Options& options, bool sound) {
    sound_ = sound;
    // Once a module is found it is kept, so calling FindMusic ahead of Open does not search and
    // check twice.
    if (sound && moduleFile_.empty()) {
        moduleFile_ = LocateModule(assets::ModuleFileName, options.Module).string();
        CheckMusicModule(moduleFile_);
    }
}

void RunRecords::Open(const Options& options, bool sound) {
    FindMusic(options, sound);
    // The run shows nothing before --start: a moment there has no picture of its own.
    if (options.Start) {
        // Checked before the logs are opened, so a refused option does not leave one begun.
        for (const Screenshot& shot : options.Screenshots) {
            if (shot.At < *options.Start) {
                throw Error("--screenshot at " + SecondsText(shot.At) + " s is before --start " +
                            SecondsText(*options.Start) + " s, where the run begins; " + shot.File.string() +
                            " cannot be taken");
            }
        }
    }
    if (!options.Trace.empty())
        trace_.Open(options.Trace, TraceHeader);
    if (!options.FrameLog.empty())
        frameLog_.Open(options.FrameLog, FrameLogHeader);
}

RunSettings RunRecords::Watching(const Options& options) {
    RunSettings settings;
    settings.Sound = sound_;
    settings.Keys = options.Keys;
    settings.ModuleFile = moduleFile_;
    if (trace_.IsOpen()) {
        // The callbacks hold this object's address, so it must stay alive and in place while the
        // run uses the settings. They are set only for open logs, hence Open comes before
        // Watching.
        settings.Watchers.AfterTick = [this](const IntroState& s, const FrameTimerState& t) {
            trace_.Append(TraceRow(s, t));
        };
    }
    if (frameLog_.IsOpen())
        settings.Watchers.AfterFrame = [this](const FrameRecord& f) { frameLog_.Append(FrameLogRow(f)); };
    shots_ = options.Screenshots;
    // OnRefresh walks the list once with nextShot_, which needs time order; shots at the same
    // moment keep the order they were given in.
    std::stable_sort(shots_.begin(), shots_.end(),
                     [](const Screenshot& a, const Screenshot& b) { return a.At < b.At; });
    nextShot_ = 0;
    if (!shots_.empty())
        settings.Refreshes = [this](const vpc::ScanFrame& frame) { OnRefresh(frame); };
    return settings;
}

// Takes the refresh shown at each asked moment: the one whose first displayed line began most
// recently.
void RunRecords::OnRefresh(const vpc::ScanFrame& frame) {
    // A moment before the first refresh handed over (refresh 0 began before the run watched the
    // VGA) takes that first one.
    for (; nextShot_ < shots_.size() && shots_[nextShot_].At / vpc::FrameTime <= frame.Number; ++nextShot_) {
        // Several shots may fall on one refresh, and each gets its own file. A moment 2.5 frame
        // times in divides to 2 and is taken from refresh 2. A failed write still counts as taken
        // and is not tried again.
        try {
            WriteScreenshot(shots_[nextShot_].File, frame);
        } catch (const Error& e) {
            errors_.push_back(e.what());
        }
    }
}

bool RunRecords::Finish(std::ostream& err, const char* why) {
    std::vector<std::string> errors;
    // Each log has its own try, so a failure in the trace does not keep the frame log from being
    // closed.
    for (CsvFile* log : {&trace_, &frameLog_}) {
        try {
            log->Close();
        } catch (const Error& e) {
            errors.push_back(e.what());
        }
    }
    for (; nextShot_ < shots_.size(); ++nextShot_) {
        errors_.push_back("no frame at " + SecondsText(shots_[nextShot_].At) + " s: " + why + "; " +
                          shots_[nextShot_].File.string() + " not written");
    }
    // Log errors come first, then screenshot errors. The list is emptied afterwards so that a
    // second Finish does not repeat them.
    errors.insert(errors.end(), errors_.begin(), errors_.end());
    errors_.clear();
    for (const std::string& e : errors) err << "tidewater: " << e << "\n";
    return errors.empty();
}

void WriteScreenshot(const std::filesystem::path& file, const vpc::ScanFrame& frame) {
    // The palette can differ from line to line, but an indexed PNG has room for one only.
    const Palette& dac = frame.Palettes[frame.LinePalette[vpc::BorderLines]];
    WriteIndexedPng(file, frame.Pixels.data(), ScreenWidth, ScreenHeight, dac);
}

void SaveNumberedScreenshot(const vpc::ScanFrame& frame, std::ostream& err) {
    for (int n = 1; n < 10000; ++n) {
        std::string name = std::to_string(n);
        // Pads to four digits: 42 becomes 0042. The min keeps the unsigned subtraction from
        // wrapping.
        name = "tidewater-" + std::string(4 - std::min<std::size_t>(4, name.size()), '0') + name + ".png";
        std::error_code ignored;
        // If the check itself fails, exists returns false, and the write below then reports the
        // trouble.
        if (std::filesystem::exists(name, ignored))
            continue;
        try {
            WriteScreenshot(name, frame);
            err << "tidewater: screenshot saved as " << name << "\n";
        } catch (const Error& e) {
            err << "tidewater: " << e.what() << "\n";
        }
        // One attempt is made, whether it worked or not; a failed write does not move on to the
        // next number.
        return;
    }
    err << "tidewater: no free screenshot name in the current folder\n";
}

}  // namespace intro::host
