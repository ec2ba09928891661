#include "host/files/offline_host.h"

#include <algorithm>
#include <csignal>
#include <memory>
#include <ostream>

#include <pthread.h>
#include <unistd.h>

#include "assets/assets.h"
#include "driver/intro.h"
#include "host/files/capture_session.h"
#include "host/files/png_writer.h"
#include "host/files/progress_line.h"
#include "host/files/run_logs.h"
#include "host/run/module_search.h"
#include "platform/hardware.h"
#include "vpc/machine.h"
#include "vpc/sound_card.h"

namespace intro::host {

namespace {

// How far virtual time runs between two looks at a stop request.
constexpr vpc::Time StopCheckInterval = vpc::Milliseconds(5);

// Takes the refresh shown at each asked moment (the one whose first displayed line began most
// recently) and writes its 320x200 pixels with the DAC of that line.
class ScreenshotTaker {
  public:
    explicit ScreenshotTaker(std::vector<Screenshot> shots) : shots_(std::move(shots)) {
        std::stable_sort(shots_.begin(), shots_.end(),
                         [](const Screenshot& a, const Screenshot& b) { return a.At < b.At; });
    }
    bool Done() const { return next_ == shots_.size(); }

    void OnFrame(const vpc::ScanFrame& frame) {
        while (next_ < shots_.size() && shots_[next_].At / vpc::FrameTime == frame.Number) {
            const Palette& dac = frame.Palettes[frame.LinePalette[vpc::BorderLines]];
            std::string error;
            if (!WriteIndexedPng(shots_[next_].File, frame.Pixels.data(), ScreenWidth, ScreenHeight, dac,
                                 error)) {
                errors_ += error + "\n";
            }
            ++next_;
        }
    }
    // Moments the run never reached.
    void FinishRun() {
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

// A machine with the keys of the command line and, unless told otherwise, a sound card.
struct OfflineMachine {
    explicit OfflineMachine(const Options& options) : hardware(machine) {
        for (const KeyEvent& key : options.Keys) machine.GetKeyboard().Send(key.At, key.Scancode);
        machine.Reschedule();
        if (!options.NoSound) {
            card = std::make_unique<vpc::SoundCard>(machine);
            machine.AttachDevice(*card);
            hardware.SetSoundCard(card.get());
            moduleFile = LocateModule(assets::ModuleFileName, options.Module);
        }
    }
    vpc::Machine machine;
    platform::Hardware hardware;
    std::unique_ptr<vpc::SoundCard> card;
    std::filesystem::path moduleFile;  // with a card: the music it plays
};

// The refreshes of a whole run: the run is deterministic, so a quiet run ahead of the real one
// tells the progress line how many frames there will be.
std::int64_t CountRunFrames(const Options& options) {
    OfflineMachine m(options);
    std::int64_t frames = 0;
    m.machine.GetVga().SetScanOutSink([&frames](const vpc::ScanFrame& f) { frames = f.Number + 1; },
                                      m.machine.Now());
    m.machine.Reschedule();
    Intro intro(m.hardware, EmbeddedTextAssets());
    intro.UseModuleFile(m.moduleFile);
    intro.Run();
    return frames;
}

// Ctrl-C, a hang-up or a termination request during a capture: the signals are held back (in
// every thread, ffmpeg excepted) and looked for as the run goes, so the run can stop cleanly and
// take its unfinished files with it.
class HeldSignals {
  public:
    HeldSignals() {
        sigemptyset(&held_);
        for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held_, s);
        pthread_sigmask(SIG_BLOCK, &held_, &before_);
    }
    ~HeldSignals() {
        // One that came is taken here, so it does not end the process once let through.
        const timespec now{0, 0};
        while (sigtimedwait(&held_, nullptr, &now) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

    bool Arrived() const {
        sigset_t pending;
        sigpending(&pending);
        for (int s : {SIGINT, SIGTERM, SIGHUP}) {
            if (sigismember(&pending, s) == 1)
                return true;
        }
        return false;
    }

  private:
    sigset_t held_{};
    sigset_t before_{};
};

CaptureSettings SettingsFor(const Options& options) {
    CaptureSettings s;
    s.Video = options.Capture;
    s.Wav = options.Wav;
    s.FramesDir = options.Frames;
    s.Width = options.CaptureWidth;
    s.Height = options.CaptureHeight;
    if (options.From)
        s.FirstFrame = FirstFrameAtOrAfter(*options.From);
    if (options.To)
        s.EndFrame = FirstFrameAtOrAfter(*options.To);
    s.Silent = options.NoSound;
    return s;
}

}  // namespace

int RunOffline(const Options& options, std::ostream& err) {
    std::unique_ptr<HeldSignals> signals;  // outlives the capture and its threads
    std::unique_ptr<CaptureSession> capture;
    std::unique_ptr<ProgressLine> progress;
    bool interrupted = false;
    if (options.Captures()) {
        const CaptureSettings settings = SettingsFor(options);
        if (settings.Video == "-" && ::isatty(STDOUT_FILENO) == 1) {
            err << "intro: --capture - writes video to standard output, which is a terminal here; redirect "
                   "it "
                   "to a file or a program\n";
            return 1;
        }
        if (settings.EndFrame <= settings.FirstFrame) {
            err << "intro: the capture's range holds no frame\n";
            return 1;
        }
        if (::isatty(STDERR_FILENO) == 1) {
            std::int64_t end = settings.EndFrame;
            if (!options.To)
                end = CountRunFrames(options);
            progress = std::make_unique<ProgressLine>(STDERR_FILENO,
                                                      std::max<std::int64_t>(0, end - settings.FirstFrame));
        }
        // A reader that goes away (ffmpeg, a pipe on standard output) is reported as a write error.
        std::signal(SIGPIPE, SIG_IGN);
        signals = std::make_unique<HeldSignals>();
        capture = std::make_unique<CaptureSession>(settings);
        std::string error;
        if (!capture->Open(error)) {
            err << "intro: " << error << "\n";
            return 1;
        }
    }

    OfflineMachine m(options);
    vpc::Machine& machine = m.machine;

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
    if (trace.IsOpen()) {
        hooks.AfterTick = [&trace](const IntroState& s, const FrameTimerState& t) {
            trace.Append(TraceRow(s, t));
        };
    }
    if (frameLog.IsOpen()) {
        hooks.AfterFrame = [&frameLog](const FrameRecord& f) { frameLog.Append(FrameLogRow(f)); };
    }
    ScreenshotTaker screenshots(options.Screenshots);
    // The run may end early once the capture has what it asked for and nothing else needs the rest.
    const bool wholeRunNeeded = trace.IsOpen() || frameLog.IsOpen();
    if (!screenshots.Done() || capture) {
        machine.GetVga().SetScanOutSink(
            [&](const vpc::ScanFrame& f) {
                screenshots.OnFrame(f);
                if (!capture)
                    return;
                capture->OnFrame(f);
                if (progress)
                    progress->Update(capture->FramesWritten());
                if (capture->Failed() ||
                    (capture->RangeComplete() && !wholeRunNeeded && screenshots.Done())) {
                    machine.RequestStop();
                }
            },
            machine.Now());
        machine.Reschedule();
    }
    if (capture && m.card) {
        m.card->SetAudioSink([&](std::span<const std::int16_t> samples) {
            capture->OnAudio(samples);
            if (capture->Failed())
                machine.RequestStop();
        });
    }
    if (capture) {
        // Lets a stop request (a failed write, a finished range) end the run cleanly.
        machine.SetPacer([&](vpc::Time target) {
            if (signals->Arrived()) {
                interrupted = true;
                machine.RequestStop();
            }
            return target + StopCheckInterval;
        });
    }

    Intro intro(m.hardware, EmbeddedTextAssets(), std::move(hooks));
    intro.UseModuleFile(m.moduleFile);
    intro.Run();
    screenshots.FinishRun();

    int status = 0;
    if (capture) {
        if (interrupted || capture->FramesTaken() == 0) {
            capture->Abandon();
            if (progress)
                progress->Finish(capture->FramesWritten());
        }
        if (interrupted) {
            err << "intro: interrupted; the capture was not completed and its files were removed\n";
            status = 1;
        } else if (capture->FramesTaken() == 0) {
            err << "intro: the intro ended before the capture began; nothing was captured\n";
            status = 1;
        } else {
            const bool ok = capture->Finish(error);
            if (progress)
                progress->Finish(capture->FramesWritten());
            if (!ok) {
                err << "intro: capture failed: " << error << "\n";
                status = 1;
            }
        }
    }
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
