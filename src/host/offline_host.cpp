/*
 * Runs the intro to its end on a virtual machine, with scripted keys going in and logs and
 * screenshots coming out. RunOffline queues the keys, opens the logs, attaches the hooks and the
 * frame sink, runs the intro, then gathers the failures. It returns 1 when a log cannot be opened,
 * before the intro starts, or when an output fails later, and 0 otherwise. The hooks and the sink
 * refer to local objects, which therefore have to outlive the run.
 */
#include "host/offline_host.h"

#include <algorithm>
#include <ostream>

#include "driver/intro.h"
#include "host/png_writer.h"
#include "host/run_logs.h"
#include "platform/hardware.h"
#include "vpc/machine.h"

namespace intro::host {

namespace {

// Takes the refresh shown at each asked moment (the one whose first displayed line began most
// recently) and writes its 320x200 pixels with the DAC of that line.
class ScreenshotTaker {
public:
    explicit ScreenshotTaker(std::vector<Screenshot> shots) : shots_(std::move(shots)) {
        // OnFrame compares only the shot at next_, so an early moment placed behind a later one
        // would be missed.
        std::stable_sort(shots_.begin(), shots_.end(),
                         [](const Screenshot& a, const Screenshot& b) { return a.At < b.At; });
    }
    // Also true from the start when no shots were asked for; RunOffline uses that to leave the
    // sink unset.
    bool Done() const { return next_ == shots_.size(); }

    void OnFrame(const vpc::ScanFrame& frame) {
        // A loop, because two shots may fall in the same refresh, for example one moment saved
        // under two names.
        while (next_ < shots_.size() && shots_[next_].At / vpc::FrameTime == frame.Number) {
            const Palette& dac = frame.Palettes[frame.LinePalette[vpc::BorderLines]];
            std::string error;
            if (!WriteIndexedPng(shots_[next_].File, frame.Pixels.data(), ScreenWidth, ScreenHeight, dac, error)) {
                errors_ += error + "\n";
            }
            // Advances after a failure too, so a shot that could not be written is reported once
            // and not again by FinishRun.
            ++next_;
        }
    }
    // Moments the run never reached.
    void FinishRun() {
        // Call this only after the run: each shot not yet taken is reported as lying past the end.
        for (; next_ < shots_.size(); ++next_) {
            errors_ += "no frame at " + std::to_string(vpc::TimeToSeconds(shots_[next_].At)) +
                       " s: the intro had ended; " + shots_[next_].File.string() + " not written\n";
        }
    }
    const std::string& Errors() const { return errors_; }

private:
    std::vector<Screenshot> shots_;
    std::size_t next_ = 0;
    std::string errors_;
};

}  // namespace

int RunOffline(const Options& options, std::ostream& err) {
    vpc::Machine machine;
    // Each key carries its own moment, so the whole script is handed over before the intro starts.
    for (const KeyEvent& key : options.Keys) machine.GetKeyboard().Send(key.At, key.Scancode);
    machine.Reschedule();
    platform::Hardware hardware(machine);

    std::string error;
    CsvFile trace;
    CsvFile frameLog;
    if (!options.Trace.empty() && !trace.Open(options.Trace, TraceHeader, error)) {
        err << "intro: " << error << "\n";
        return 1;
    }
    if (!options.FrameLog.empty() && !frameLog.Open(options.FrameLog, FrameLogHeader, error)) {
        err << "intro: " << error << "\n";
        return 1;
    }

    IntroHooks hooks;
    // A log that was not asked for leaves its hook empty, and no rows are built for it.
    if (trace.IsOpen()) {
        hooks.AfterTick = [&trace](const IntroState& s, const FrameTimerState& t) { trace.Append(TraceRow(s, t)); };
    }
    if (frameLog.IsOpen()) {
        hooks.AfterFrame = [&frameLog](const FrameRecord& f) { frameLog.Append(FrameLogRow(f)); };
    }
    ScreenshotTaker screenshots(options.Screenshots);
    if (!screenshots.Done()) {
        machine.GetVga().SetScanOutSink([&screenshots](const vpc::ScanFrame& f) { screenshots.OnFrame(f); },
                                        machine.Now());
        machine.Reschedule();
    }

    // Declared after the logs and the screenshot taker, so it is destroyed before the objects its
    // callbacks refer to.
    Intro intro(hardware, nullptr, EmbeddedTextAssets(), std::move(hooks));
    intro.Run();
    screenshots.FinishRun();

    int status = 0;
    // A failed close sets the status but does not return, so the second log and the screenshot
    // errors are still reported.
    if (!trace.Close(error)) {
        err << "intro: " << error << "\n";
        status = 1;
    }
    if (!frameLog.Close(error)) {
        err << "intro: " << error << "\n";
        status = 1;
    }
    if (!screenshots.Errors().empty()) {
        err << "intro: " << screenshots.Errors();
        status = 1;
    }
    return status;
}

}  // namespace intro::host
