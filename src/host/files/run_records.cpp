/*
 * Keeps what a run leaves for inspection: a CSV row per tick, a CSV row per frame and screenshots
 * at asked moments. Open comes first, because Watching installs a log's hook only when that log is
 * already open; Finish comes after the run and reports what went wrong. The hooks hold a pointer
 * to this object, so it must stay alive and in place while the returned settings are in use. A
 * failed screenshot is noted in errors_ and does not stop the run.
 */
#include "host/files/run_records.h"

#include <algorithm>
#include <ostream>
#include <system_error>

#include "assets/assets.h"
#include "host/files/png_writer.h"
#include "host/run/module_search.h"

namespace intro::host {

// An empty path means that log was not asked for, which counts as success. The trace is opened
// first, so it is already open when the frame log fails.
bool RunRecords::Open(const Options& options, bool sound, std::string& error) {
    sound_ = sound;
    if (sound)
        moduleFile_ = LocateModule(assets::ModuleFileName, options.Module).string();
    if (!options.Trace.empty() && !trace_.Open(options.Trace, TraceHeader, error))
        return false;
    return options.FrameLog.empty() || frameLog_.Open(options.FrameLog, FrameLogHeader, error);
}

RunSettings RunRecords::Watching(const Options& options) {
    RunSettings settings;
    settings.Sound = sound_;
    settings.Keys = options.Keys;
    settings.ModuleFile = moduleFile_;
    if (trace_.IsOpen()) {
        settings.Watchers.AfterTick = [this](const IntroState& s, const FrameTimerState& t) {
            trace_.Append(TraceRow(s, t));
        };
    }
    if (frameLog_.IsOpen())
        settings.Watchers.AfterFrame = [this](const FrameRecord& f) { frameLog_.Append(FrameLogRow(f)); };
    shots_ = options.Screenshots;
    // OnRefresh walks the list with one index that only moves forward, so the moments must ascend.
    // The stable sort keeps shots of the same moment in the order they were asked for.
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
    // A moment of exactly 3 * FrameTime belongs to refresh number 3. The loop lets one refresh
    // serve several shots, and a shot that fails to write is passed over, not tried again.
    for (; nextShot_ < shots_.size() && shots_[nextShot_].At / vpc::FrameTime == frame.Number; ++nextShot_) {
        std::string error;
        if (!WriteScreenshot(shots_[nextShot_].File, frame, error))
            errors_.push_back(error);
    }
}

// Both logs are closed even if the first fails, so each failure is reported. Messages come out in
// the order trace, frame log, screenshots; true means there were none.
bool RunRecords::Finish(std::ostream& err) {
    std::vector<std::string> errors;
    std::string error;
    if (!trace_.Close(error))
        errors.push_back(error);
    if (!frameLog_.Close(error))
        errors.push_back(error);
    // Shots still ahead of the index are moments the run never reached.
    for (; nextShot_ < shots_.size(); ++nextShot_) {
        errors_.push_back("no frame at " + std::to_string(vpc::TimeToSeconds(shots_[nextShot_].At)) +
                          " s: the intro had ended; " + shots_[nextShot_].File.string() + " not written");
    }
    errors.insert(errors.end(), errors_.begin(), errors_.end());
    errors_.clear();
    for (const std::string& e : errors) err << "intro: " << e << "\n";
    return errors.empty();
}

bool WriteScreenshot(const std::filesystem::path& file, const vpc::ScanFrame& frame, std::string& error) {
    // One palette serves the whole picture: the one in force on line BorderLines. Palette changes
    // further down the frame do not show in the PNG.
    const Palette& dac = frame.Palettes[frame.LinePalette[vpc::BorderLines]];
    return WriteIndexedPng(file, frame.Pixels.data(), ScreenWidth, ScreenHeight, dac, error);
}

void SaveNumberedScreenshot(const vpc::ScanFrame& frame, std::ostream& err) {
    for (int n = 1; n < 10000; ++n) {
        std::string name = std::to_string(n);
        // Pads the number to four digits: 7 gives three zeros and intro-0007.png. The min keeps
        // the unsigned subtraction from wrapping.
        name = "intro-" + std::string(4 - std::min<std::size_t>(4, name.size()), '0') + name + ".png";
        std::error_code ignored;
        // If the check itself fails, exists returns false, so the name is tried and the write
        // reports the reason.
        if (std::filesystem::exists(name, ignored))
            continue;
        std::string error;
        if (WriteScreenshot(name, frame, error))
            err << "intro: screenshot saved as " << name << "\n";
        else
            err << "intro: " << error << "\n";
        // One attempt is made, on the first free name; a failed write does not move on to the next
        // number.
        return;
    }
    err << "intro: no free screenshot name in the current folder\n";
}

}  // namespace intro::host
