#include "host/files/offline_host.h"

#include <algorithm>
#include <csignal>
#include <memory>
#include <ostream>

#include <pthread.h>
#include <unistd.h>

#include "driver/intro.h"
#include "host/files/capture_session.h"
#include "host/files/png_writer.h"
#include "host/files/progress_line.h"
#include "host/files/run_records.h"
#include "host/run/run.h"
#include "platform/error.h"

namespace intro::host {

namespace {

// How far virtual time runs between two looks at a stop request.
constexpr vpc::Time StopCheckInterval = vpc::Milliseconds(5);

// The refreshes of a whole run: the run is deterministic, so a quiet run ahead of the real one
// tells the progress line how many frames there will be.
std::int64_t CountRunFrames(const Options& options) {
    struct Counter final : RunHost {
        Needs Wants() const override { return {.Refreshes = true}; }
        void OnRefresh(const vpc::ScanFrame& frame, vpc::Time) override { frames = frame.Number + 1; }
        std::int64_t frames = 0;
    } counter;
    RunSettings quiet;
    quiet.Sound = !options.NoSound;
    quiet.Keys = options.Keys;
    Run(std::move(quiet)).Play(counter);
    return counter.frames;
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

// The offline host keeps no time of its own: with a capture it only looks for a stop between
// stretches of virtual time, and takes the refreshes and the sound for the capture.
class OfflineHost final : public RunHost {
  public:
    OfflineHost(Run& run, const RunRecords& records, CaptureSession* capture, ProgressLine* progress,
                const HeldSignals* signals, bool wholeRunNeeded)
        : run_(run),
          records_(records),
          capture_(capture),
          progress_(progress),
          signals_(signals),
          wholeRunNeeded_(wholeRunNeeded) {}

    Needs Wants() const override {
        const bool capturing = capture_ != nullptr;
        return {.Pacing = capturing, .Refreshes = capturing, .Sound = capturing};
    }
    // Lets a stop request (a failed write, a finished range, a signal) end the run cleanly.
    vpc::Time Pace(vpc::Time target) override {
        if (signals_->Arrived()) {
            interrupted_ = true;
            run_.Stop();
        }
        return target + StopCheckInterval;
    }
    void OnRefresh(const vpc::ScanFrame& frame, vpc::Time) override {
        capture_->OnFrame(frame);
        if (progress_ != nullptr)
            progress_->Update(capture_->FramesWritten());
        // The run may end early once the capture has what it asked for and nothing else needs the rest.
        if (capture_->Failed() ||
            (capture_->RangeComplete() && !wholeRunNeeded_ && records_.ScreenshotsDone()))
            run_.Stop();
    }
    void OnSound(std::span<const std::int16_t> samples) override {
        capture_->OnAudio(samples);
        if (capture_->Failed())
            run_.Stop();
    }
    bool Interrupted() const { return interrupted_; }

  private:
    Run& run_;
    const RunRecords& records_;
    CaptureSession* capture_;
    ProgressLine* progress_;
    const HeldSignals* signals_;
    bool wholeRunNeeded_;
    bool interrupted_ = false;
};

}  // namespace

int RunOffline(const Options& options, std::ostream& err) {
    std::unique_ptr<HeldSignals> signals;  // outlives the capture and its threads
    std::unique_ptr<CaptureSession> capture;
    std::unique_ptr<ProgressLine> progress;
    if (options.Captures()) {
        const CaptureSettings settings = SettingsFor(options);
        if (settings.Video == "-" && ::isatty(STDOUT_FILENO) == 1) {
            throw Error(
                "--capture - writes video to standard output, which is a terminal here; redirect it to a "
                "file or "
                "a program");
        }
        if (settings.EndFrame <= settings.FirstFrame)
            throw Error("the capture's range holds no frame");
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
        capture->Open();
    }

    RunRecords records;
    records.Open(options, !options.NoSound);
    Run run(records.Watching(options));
    OfflineHost host(run, records, capture.get(), progress.get(), signals.get(),
                     !options.Trace.empty() || !options.FrameLog.empty());
    run.Play(host);
    const bool interrupted = host.Interrupted();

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
            std::string failure;
            try {
                capture->Finish();
            } catch (const Error& e) {
                failure = e.what();
            }
            if (progress)
                progress->Finish(capture->FramesWritten());
            if (!failure.empty()) {
                err << "intro: capture failed: " << failure << "\n";
                status = 1;
            }
        }
    }
    if (!records.Finish(err))
        status = 1;
    return status;
}

}  // namespace intro::host
