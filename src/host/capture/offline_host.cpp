#include "host/capture/offline_host.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "driver/intro.h"
#include "host/captions/caption_file.h"
#include "host/capture/capture_chapters.h"
#include "host/capture/capture_session.h"
#include "host/capture/ffmpeg_pipe.h"
#include "host/cli/module_search.h"
#include "host/cli/seconds.h"
#include "host/output/png_writer.h"
#include "host/output/progress_line.h"
#include "host/output/run_records.h"
#include "host/run/quick_run.h"
#include "host/run/run.h"
#include "host/run/viewer.h"
#include "host/system/descriptor.h"
#include "host/system/stop_signals.h"
#include "platform/error.h"

namespace intro::host {

namespace {

// How far virtual time runs between two looks at a stop request.
constexpr vpc::Time StopCheckInterval = vpc::Milliseconds(5);

// The refreshes of a whole run: the run is deterministic, so a quiet run ahead of the real one,
// with its music and its keys, tells the progress line how many frames there will be (up to the
// run's limit of virtual time).
std::int64_t CountRunFrames(const Options& options, const std::string& moduleFile) {
    RunSettings quiet;
    quiet.Sound = !options.NoSound;
    quiet.ModuleFile = moduleFile;
    quiet.Keys = options.Keys;
    Run run(std::move(quiet));
    std::int64_t frames = 0;
    PlayQuickly(run, {.Until = options.MaxTime, .Stopped = {}},
                [&frames](const vpc::ScanFrame& frame) { frames = frame.Number + 1; });
    return frames;
}

CaptureSettings SettingsFor(const Options& options) {
    CaptureSettings s;
    s.Video = options.Capture;
    s.Wav = options.Wav;
    s.FramesDir = options.Frames;
    s.Width = options.CaptureWidth;
    s.Height = options.CaptureHeight;
    s.From = options.From.value_or(0);
    s.To = options.To;
    s.Rate = options.CaptureRate;
    s.Blend = options.CaptureBlend;
    s.Lossless = options.Lossless;
    s.Look = options.Look;
    s.Metadata = ProgramMetadata(INTRO_VERSION);
    s.Silent = options.NoSound;
    return s;
}

// The moment a capture's span ends: the largest time when it runs to the run's end.
vpc::Time SpanEnd(const CaptureSettings& settings) {
    const std::int64_t frames = FramesInSpan(settings);
    return frames == std::numeric_limits<std::int64_t>::max() ? std::numeric_limits<vpc::Time>::max()
                                                              : ClockFor(settings).At(frames);
}

// The captions of the capture's span for its subtitle track, from a quick run of the same kind
// ahead of it (ffmpeg takes them as it starts), as WebVTT; empty when the span shows none.
std::string SubtitleTrack(const Options& options, const CaptureSettings& settings) {
    const std::string module =
        options.NoSound ? std::string() : LocateModule(assets::ModuleFileName, options.Module).string();
    const vpc::Time end = SpanEnd(settings);
    const std::vector<CaptionCue> cues =
        CuesInSpan(MeasureCaptions(!options.NoSound, module, options.Keys,
                                   {.Until = std::min(end, options.MaxTime), .Stopped = {}}),
                   ClockFor(settings).Start(), end);
    if (cues.empty())
        return {};
    // MP4's timed text shows one cue at a time.
    return WebVttText(FfmpegFormatFor(settings.Video) == "mp4" ? OneCueAtATime(cues) : cues);
}

// The offline host keeps no time of its own: it only looks for a stop (a signal, the limit of
// virtual time) between stretches of virtual time, and takes the refreshes and the sound for a
// capture.
class OfflineHost final : public RunHost {
  public:
    OfflineHost(Run& run, const RunRecords& records, CaptureSession* capture, ProgressLine* progress,
                vpc::Time limit, bool wholeRunNeeded)
        : run_(run),
          records_(records),
          capture_(capture),
          progress_(progress),
          limit_(limit),
          wholeRunNeeded_(wholeRunNeeded) {}

    Needs Wants() const override {
        const bool capturing = capture_ != nullptr;
        return {.Pacing = true, .Refreshes = capturing, .Sound = capturing};
    }
    // Lets a stop request (a signal, a failed write, a finished range, the limit) end the run cleanly.
    vpc::Time Pace(vpc::Time target) override {
        if (const int s = PendingStopSignal(); s != 0 && signal_ == 0) {
            signal_ = s;
            run_.Stop();
        }
        if (target >= limit_ && !limitReached_ && signal_ == 0) {
            limitReached_ = true;
            run_.Stop();
        }
        return std::max(target, std::min(target + StopCheckInterval, limit_));
    }
    void OnRefresh(const vpc::ScanFrame& frame, vpc::Time) override {
        capture_->OnFrame(frame);
        if (progress_ != nullptr)
            progress_->Update(capture_->RefreshesWritten());
        // The run may end early once the capture has what it asked for and nothing else needs the rest.
        if (capture_->Failed() ||
            (capture_->RangeComplete() && !wholeRunNeeded_ && records_.ScreenshotsDone()))
            run_.Stop();
    }
    void OnSound(std::span<const std::int16_t> samples) override {
        capture_->OnAudio(samples);
        // The last frames of a range wait for the sound that plays during them.
        if (capture_->Failed() ||
            (capture_->RangeComplete() && !wholeRunNeeded_ && records_.ScreenshotsDone()))
            run_.Stop();
    }
    // The stop signal that ended the run, or 0.
    int Signal() const { return signal_ != 0 ? signal_ : PendingStopSignal(); }
    bool LimitReached() const { return limitReached_; }

  private:
    Run& run_;
    const RunRecords& records_;
    CaptureSession* capture_;
    ProgressLine* progress_;
    vpc::Time limit_;
    bool wholeRunNeeded_;
    int signal_ = 0;
    bool limitReached_ = false;
};

// A run the viewer moves about in (--start, the viewer's keys): each run it makes, and each part
// of one it shows, has an offline host of its own, which looks for a stop (no capture: a capture
// does not take the viewer's keys). The records see the run the viewer shows.
class OfflineViewerHost final : public ViewerHost {
  public:
    OfflineViewerHost(const RunRecords& records, vpc::Time limit, bool logs)
        : records_(records), limit_(limit), logs_(logs) {}

    RunHost& Segment(Run& run, vpc::Time) override {
        Note();
        host_.emplace(run, records_, nullptr, nullptr, limit_, logs_);
        return *host_;
    }
    // What the last one saw.
    int Signal() {
        Note();
        return signal_;
    }
    bool LimitReached() {
        Note();
        return limitReached_;
    }

  private:
    void Note() {
        if (!host_)
            return;
        signal_ = signal_ != 0 ? signal_ : host_->Signal();
        limitReached_ = limitReached_ || host_->LimitReached();
    }

    const RunRecords& records_;
    vpc::Time limit_;
    bool logs_;
    std::optional<OfflineHost> host_;
    int signal_ = 0;
    bool limitReached_ = false;
};

// ", except FILE, which could only be written in place ... and is left empty", or nothing.
std::string ExceptEmptied(const std::vector<std::filesystem::path>& left) {
    if (left.empty())
        return {};
    std::string names;
    for (std::size_t i = 0; i < left.size(); ++i)
        names += (i == 0 ? "" : i + 1 == left.size() ? " and " : ", ") + left[i].string();
    return ", except " + names +
           (left.size() == 1
                ? ", which could only be written in place (its folder may not be written) and is"
                : ", which could only be written in place (their folders may not be written) and are") +
           " left empty";
}

}  // namespace

int RunOffline(const Options& options, std::ostream& err) {
    // A reader that goes away (ffmpeg, a pipe on standard output, a FIFO), or the file-size limit,
    // is a write error.
    IgnoreWriteSignals();
    const HeldStopSignals held;  // outlives the capture and its threads
    // The music is looked for and checked before any output is opened.
    RunRecords records;
    records.FindMusic(options, !options.NoSound);
    std::unique_ptr<CaptureSession> capture;
    std::unique_ptr<ProgressLine> progress;
    CaptureSettings settings = SettingsFor(options);
    std::string why;
    settings.Look = LookFor(settings.Look, settings.Width, settings.Height, CaptureCrtLines, &why);
    if (!why.empty() && options.Captures())
        err << "tidewater: " << why << " (--capture-size 1600x1200 or larger for --monitor crt)\n";
    // Pictures or sound to capture; captions alone need only the run.
    const bool media = !settings.Video.empty() || !settings.Wav.empty() || !settings.FramesDir.empty();
    if (options.Captures() && FramesInSpan(settings) <= 0)
        throw Error("the capture's range holds no frame");
    if (media) {
        if (settings.Video == "-" && system::IsTerminal(system::StandardOutput)) {
            throw Error(
                "--capture - writes video to standard output, which is a terminal here; redirect it to a "
                "file or a program");
        }
        // ffmpeg takes the chapters and the captions as it starts: they come from quick runs ahead.
        if (FfmpegFormatFor(settings.Video)) {
            settings.Metadata.Chapters = CaptureChapters(options, ClockFor(settings), FramesInSpan(settings));
            if (!options.NoCaptions)
                settings.Captions = SubtitleTrack(options, settings);
        }
        if (system::IsTerminal(system::StandardError)) {
            // Counted in refreshes, whatever the capture's rate.
            const std::int64_t first = ClockFor(settings).RefreshAt(0);
            std::int64_t end =
                options.To ? FirstFrameAtOrAfter(*options.To) : CountRunFrames(options, records.ModuleFile());
            progress = std::make_unique<ProgressLine>(STDERR_FILENO, std::max<std::int64_t>(0, end - first));
        }
        capture = std::make_unique<CaptureSession>(settings);
        try {
            capture->Open();
        } catch (const Error& e) {
            // Interrupted while waiting for a FIFO's reader: the signal's status, not a failure's.
            const int s = PendingStopSignal();
            if (s == 0)
                throw;
            err << "tidewater: " << e.what() << "\n";
            return StatusForSignal(s);
        }
    }

    records.Open(options, !options.NoSound);
    // The captions file's cues are read off the run itself.
    CaptionFile captions;
    std::optional<CaptionTracker> tracker;
    if (!options.Captions.empty()) {
        captions.Open(options.Captions);
        tracker.emplace(EmbeddedTextAssets());
    }
    const auto watching = [&] {
        RunSettings run = records.Watching(options);
        if (tracker)
            run.Watchers = BothHooks(std::move(run.Watchers), tracker->Hooks());
        return run;
    };
    const bool logs = !options.Trace.empty() || !options.FrameLog.empty();
    vpc::Time endedAt = 0;
    int signal = 0;
    bool limitReached = false;
    bool pausedForGood = false;  // a scripted pause that no later key resumed
    if (options.Viewed()) {
        Viewer viewer(watching(), options.Start.value_or(0), options.Controls);
        viewer.BoundMeasuring(options.MaxTime);
        OfflineViewerHost host(records, options.MaxTime, logs);
        viewer.Play(host);
        endedAt = viewer.EndedAt();
        signal = host.Signal();
        limitReached = host.LimitReached();
        pausedForGood = viewer.Status().Paused;
    } else {
        Run run(watching());
        OfflineHost host(run, records, capture.get(), progress.get(), options.MaxTime, logs);
        run.Play(host);
        endedAt = run.Now();
        signal = host.Signal();
        limitReached = host.LimitReached();
    }

    int status = 0;
    if (capture) {
        if (signal != 0 || capture->FramesTaken() == 0) {
            capture->Abandon();
            if (progress)
                progress->Finish(capture->RefreshesWritten());
        }
        if (signal != 0) {
            std::vector<std::filesystem::path> left = capture->LeftEmpty();
            if (tracker) {
                captions.Abandon();
                if (captions.LeftEmpty())
                    left.push_back(captions.Path());
            }
            err << "tidewater: interrupted by " << StopSignalName(signal)
                << "; the capture was not completed and its files were removed" << ExceptEmptied(left)
                << "\n";
        } else if (capture->FramesTaken() == 0) {
            err << "tidewater: the intro ended before the capture began; nothing was captured\n";
            status = 1;
        } else {
            std::string failure;
            try {
                capture->Finish();
            } catch (const Error& e) {
                failure = e.what();
            }
            if (progress)
                progress->Finish(capture->RefreshesWritten());
            if (!failure.empty()) {
                err << "tidewater: capture failed: " << failure << "\n";
                status = 1;
            }
        }
    }
    if (tracker) {
        tracker->Finish(endedAt);
        const vpc::Time from = ClockFor(settings).Start();
        if (signal != 0) {
            captions.Abandon();
        } else if (!capture && endedAt <= from) {
            captions.Abandon();
            err << "tidewater: the intro ended before the capture began; no captions were written\n";
            status = 1;
        } else {
            try {
                captions.Finish(CuesInSpan(tracker->Cues(), from, SpanEnd(settings)));
            } catch (const Error& e) {
                err << "tidewater: " << e.what() << "\n";
                status = 1;
            }
        }
    }
    const bool limited = limitReached && signal == 0;
    if (!records.Finish(err, limited ? "the run had stopped at --max-time" : "the intro had ended"))
        status = 1;
    if (signal != 0) {
        if (logs) {
            err << "tidewater: interrupted by " << StopSignalName(signal) << " at " << SecondsText(endedAt)
                << " s of virtual time; "
                << (!options.Trace.empty() && !options.FrameLog.empty() ? "the logs hold" : "the log holds")
                << " the run up to there\n";
        } else if (!capture) {
            err << "tidewater: interrupted by " << StopSignalName(signal)
                << (tracker ? "; the captions were not written\n" : "\n");
        }
        return StatusForSignal(signal);
    }
    // A run that showed nothing, or stopped showing, is no success.
    if (options.Start && endedAt < *options.Start && !limited) {
        err << "tidewater: --start " << SecondsText(*options.Start) << " s is past the intro's end at "
            << SecondsText(endedAt) << " s; the run showed nothing\n";
        return 1;
    }
    if (pausedForGood && !limited) {
        err << "tidewater: the run was paused by --keys and never resumed; it ended there, at "
            << SecondsText(endedAt) << " s of the intro"
            << (logs ? ", and its files hold the run up to there\n" : "\n");
        return 1;
    }
    if (limited) {
        err << "tidewater: the song did not reach its end (order 32, row 60) within "
            << SecondsText(options.MaxTime) << " s of virtual time (--max-time); the run stopped there"
            << (capture || logs ? " and its files hold the run up to there\n" : "\n");
        return status != 0 ? status : TimeLimitStatus;
    }
    return status;
}

}  // namespace intro::host
