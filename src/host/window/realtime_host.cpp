#include "host/window/realtime_host.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <thread>
#include <utility>

#include "host/captions/caption_cues.h"
#include "host/output/run_records.h"
#include "host/run/realtime_pacer.h"
#include "host/run/refresh_plan.h"
#include "host/run/run.h"
#include "host/run/viewer.h"
#include "host/run/viewer_overlay.h"
#include "host/system/stop_signals.h"
#include "host/window/gl_screen.h"
#include "host/window/picture_screen.h"
#include "host/window/sdl_audio.h"
#include "host/window/sdl_screen.h"
#include "platform/error.h"
#include "platform/hardware.h"
#include "vpc/sound_card.h"

namespace intro::host {

namespace {

constexpr std::int64_t NsPerMs = 1'000'000;
// How long the photosensitivity warning stays up when the window opens.
constexpr std::int64_t WarningNs = 6'000'000'000;
// Window events are read at least this often while the machine runs.
constexpr std::int64_t EventInterval = 2 * NsPerMs;
// The pacer gives the machine at most this much virtual time at once, so that even while it
// catches up at full speed the window is served and the newest refresh shown.
constexpr vpc::Time CatchUpStep = vpc::Milliseconds(20);
// Virtual time is given out in stretches of one refresh, so that the host wakes about 70 times a
// second to run the machine rather than at every event (the card's hand-overs alone come every
// 5 ms). The machine then runs up to this much more than the lead ahead of the master.
constexpr vpc::Time Stretch = vpc::FrameTime;
// A refresh finished this long before the master clock's time is not shown any more.
constexpr vpc::Time StaleAge = 2 * vpc::FrameTime;
// The longest single sleep: the window is served at least this often while the intro waits; and
// the shortest.
constexpr std::int64_t LongestSleepNs = 15 * NsPerMs;
constexpr std::int64_t ShortestSleepNs = 50'000;

constexpr std::uint8_t EscMake = platform::Hardware::EscMake;
constexpr std::uint8_t SpaceMake = platform::Hardware::SpaceMake;

// SDL's video and event subsystems for the life of the run.
class SdlVideoSystem {
  public:
    SdlVideoSystem() { up_ = SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0; }
    ~SdlVideoSystem() {
        if (up_)
            SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        SDL_Quit();
    }
    SdlVideoSystem(const SdlVideoSystem&) = delete;
    SdlVideoSystem& operator=(const SdlVideoSystem&) = delete;
    bool Up() const { return up_; }

  private:
    bool up_ = false;
};

// Whether the environment names a display (or an SDL video driver chosen by the user).
bool DisplayNamed() {
    for (const char* name : {"SDL_VIDEODRIVER", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return true;
    }
    return false;
}

// Today's sharp window through SDL's renderer, as a PictureScreen.
class SdlPictureScreen final : public PictureScreen {
  public:
    void Open(int scale, bool fullscreen) override { screen_.Open(scale, fullscreen); }
    bool Show(const vpc::ScanFrame& frame, const vpc::ScanFrame* before) override {
        return screen_.Show(frame, before);
    }
    void Redraw() override { screen_.Redraw(); }
    void ToggleFullscreen() override { screen_.ToggleFullscreen(); }
    void SetOverlay(const ViewerOverlay* overlay) override { screen_.SetOverlay(overlay); }
    std::vector<std::uint8_t> ReadPicture(bool withOverlay) override {
        return screen_.ReadPicture(withOverlay);
    }
    bool Vsync() const override { return screen_.Vsync(); }
    int RefreshRate() const override { return screen_.RefreshRate(); }

  private:
    SdlScreen screen_;
};

// The screen for the look asked for: the OpenGL one for the CRT monitor and integer scaling, SDL's
// renderer for sharp pixels and wherever OpenGL cannot draw the look (said on err).
std::unique_ptr<PictureScreen> OpenScreen(const Options& options, std::ostream& err) {
    if (!options.Look.Plain()) {
        auto gl = std::make_unique<GlScreen>(options.Look, err);
        try {
            gl->Open(options.Scale, options.Fullscreen);
            return gl;
        } catch (const Error& e) {
            err << "tidewater: "
                << (options.Look.Monitor == MonitorKind::Crt ? "the CRT monitor" : "integer scaling")
                << " is not available here (" << e.what() << "); the picture is sharp\n";
        }
    }
    auto sdl = std::make_unique<SdlPictureScreen>();
    sdl->Open(options.Scale, options.Fullscreen);
    return sdl;
}

// Opens the window; throws Error saying why there is none. SDL falls back to its off-screen
// drivers when no real one works; those show nothing unless the user asked for them (as the
// tests and measurements do).
std::unique_ptr<PictureScreen> OpenWindow(std::optional<SdlVideoSystem>& video, const Options& options,
                                          std::ostream& err) {
    if (!DisplayNamed())  // SDL would only fall back to drawing off screen
        throw Error("neither DISPLAY nor WAYLAND_DISPLAY is set");
    video.emplace();
    if (!video->Up())
        throw Error(SDL_GetError());
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    const std::string name = driver != nullptr ? driver : "";
    if ((name == "offscreen" || name == "dummy") && (asked == nullptr || name != asked))
        throw Error("only SDL's " + name + " video driver is available");
    return OpenScreen(options, err);
}

// The window as a real-time host: SDL's events, the audio device and its clock, the screen.
class WindowHost final : public RealtimeHost {
  public:
    WindowHost(Viewer& viewer, PictureScreen& screen, SdlAudioOutput* audio, std::ostream& err,
               vpc::Time longest, std::function<std::vector<CaptionCue>()> measureCues,
               std::ostream* presentLog)
        : viewer_(viewer),
          screen_(screen),
          audio_(audio),
          err_(err),
          longest_(longest),
          measureCues_(std::move(measureCues)),
          presentLog_(presentLog) {
        if (PhotosensitivityWarningDue)
            warnUntilNs_ = HostNanoseconds() + WarningNs;
        // The display's refresh plan (host/run/refresh_plan.h): at each refresh of the display the
        // newest VGA refresh finished by then, none twice, none two in a row left out on a slower
        // display; each in turn on one at the VGA's rate. With vsync the display's refreshes are
        // fitted through the presents' returns; without, the window keeps a clock of its own at the
        // display's rate (60 Hz where the display does not say).
        DisplayChanged();
    }

    std::int64_t ClockNs() override { return HostNanoseconds(); }
    void Sleep(std::int64_t ns) override {
        std::this_thread::sleep_for(
            std::chrono::nanoseconds(std::clamp(ns, ShortestSleepNs, LongestSleepNs)));
    }

    // Events and stop signals, at most every EventInterval.
    void ReadInput(vpc::Time now, std::int64_t ns) override {
        if (ns < nextEventsNs_)
            return;
        ReadEvents();
        nextEventsNs_ = HostNanoseconds() + EventInterval;
        if (const int s = PendingStopSignal(); s != 0 && signal_ == 0) {
            signal_ = s;
            viewer_.Stop();
        }
        if (now >= longest_ && !ended_) {
            ended_ = true;
            err_ << "tidewater: the intro has played for "
                 << static_cast<std::int64_t>(vpc::TimeToSeconds(longest_))
                 << " s of virtual time, as long as its clock may run; it ends here\n";
            viewer_.Stop();
        }
    }

    bool MayPresent(std::int64_t ns) override { return presentClock_.MayPresent(ns); }
    std::int64_t ShownAt(std::int64_t ns) override { return presentClock_.ShownAt(ns); }
    bool EachInTurn() override { return policy_ == PresentPolicy::Locked; }
    std::int64_t NextPresentNs(std::int64_t ns) override { return presentClock_.NextPresentNs(ns); }
    void Present(const vpc::ScanFrame& frame, const vpc::ScanFrame* before, std::int64_t ns) override {
        const std::int64_t shownAt = presentClock_.ShownAt(ns);
        shownAt_ = frame.Number * vpc::FrameTime;
        UpdateOverlay(false);
        const bool waited = screen_.Show(frame, before);
        shown_ = &frame;
        // When the display shows it (host/run/refresh_plan.h): with vsync, when the present
        // returned; without, the refresh of the window's own clock it was made for.
        const std::int64_t displayNs = presentClock_.Presented(shownAt, HostNanoseconds(), waited);
        if (presentLog_ != nullptr) {
            if (logStartNs_ < 0)
                logStartNs_ = displayNs;
            *presentLog_ << displayNs - logStartNs_ << "," << frame.Number << "\n";
        }
    }
    void StatusChanged() override { UpdateOverlay(true); }

    void StartSound(std::int64_t first) override {
        if (audio_ != nullptr)
            audio_->Start(first);
    }
    void PauseSound() override {
        if (audio_ != nullptr)
            audio_->Pause();
    }
    void ResumeSound(std::int64_t from) override {
        if (audio_ != nullptr)
            audio_->Resume(from);
    }
    void PlaySound(std::span<const std::int16_t> samples) override { audio_->Write(samples); }
    Heard HeardAt(std::int64_t ns) override {
        if (audio_ == nullptr)
            return {};
        if (audioLost_)
            return {Heard::State::Lost, 0};
        return {Heard::State::Playing, audio_->HeardSample(ns)};
    }
    vpc::Time Lead() override { return lead_; }
    void SoundGone(const char* why) override { err_ << "tidewater: " << why << "\n"; }

    // The stop signal that ended the run, or 0.
    int Signal() const { return signal_; }

  private:
    // The display's rate, read again when the window goes to or from full screen or to another
    // display; its clock begins afresh.
    void DisplayChanged() {
        const int refresh = screen_.RefreshRate();
        const std::int64_t period = 1'000'000'000 / (refresh > 0 ? refresh : 60);
        policy_ = ChoosePresentPolicy(refresh > 0 ? period : 0, false);
        presentClock_ = PresentClock(period, screen_.Vsync());
    }

    // The viewer's display, the captions and the warning over the picture, as they are now;
    // redrawn at once when asked.
    void UpdateOverlay(bool redraw) {
        const ViewerStatus status = viewer_.Status();
        const bool warning = warnUntilNs_ != 0 && HostNanoseconds() < warnUntilNs_;
        if (!warning)
            warnUntilNs_ = 0;
        const std::vector<OverlayCaption> captions = CaptionsUp();
        const bool changing = status.Display || status.Help || status.Seeking;
        if (!changing && captions.empty() && !warning && !overlayUp_)
            return;  // nothing was up, nothing is
        // The captions and the warning alone change only when the lines up change.
        const bool same = captions == lastCaptions_ && warning == lastWarning_;
        if (!changing && !shownChanging_ && same && !redraw)
            return;
        shownChanging_ = changing;
        lastCaptions_ = captions;
        lastWarning_ = warning;
        const bool up = DrawViewerOverlay(status, overlay_, captions, warning);
        overlayUp_ = up;
        screen_.SetOverlay(up ? &overlay_ : nullptr);
        if (redraw)
            screen_.Redraw();
    }

    void ReadEvents() {
        SDL_Event event;
        while (SDL_PollEvent(&event) != 0) {
            switch (event.type) {
                case SDL_QUIT:  // the window closed
                    viewer_.Stop();
                    break;
                case SDL_KEYDOWN:
                case SDL_KEYUP:
                    OnKey(event.key);
                    break;
                case SDL_WINDOWEVENT:
                    if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                        event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                        screen_.Redraw();
                    }
                    if (event.window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED)
                        DisplayChanged();
                    break;
                case SDL_AUDIODEVICEREMOVED:
                    if (event.adevice.iscapture == 0 && audio_ != nullptr &&
                        event.adevice.which == audio_->DeviceId()) {
                        audioLost_ = true;
                    }
                    break;
                default:
                    break;
            }
        }
    }

    void OnKey(const SDL_KeyboardEvent& key) {
        const bool down = key.type == SDL_KEYDOWN;
        // Held keys repeat on the host; the intro only wants presses and releases.
        if (key.repeat != 0)
            return;
        // The viewer's keys, on being pressed; the intro never sees them.
        if (const std::optional<ViewerControl> control = ControlFor(key.keysym.scancode)) {
            if (down && (key.keysym.mod & (KMOD_ALT | KMOD_CTRL | KMOD_GUI)) == 0)
                viewer_.Control(*control);
            return;
        }
        switch (key.keysym.scancode) {
            case SDL_SCANCODE_ESCAPE:
                viewer_.Key(down ? EscMake : static_cast<std::uint8_t>(EscMake | BreakBit));
                break;
            case SDL_SCANCODE_SPACE:
                viewer_.Key(down ? SpaceMake : static_cast<std::uint8_t>(SpaceMake | BreakBit));
                break;
            case SDL_SCANCODE_RETURN:
            case SDL_SCANCODE_KP_ENTER:
                if (down && (key.keysym.mod & KMOD_ALT) != 0) {
                    screen_.ToggleFullscreen();
                    DisplayChanged();
                }
                break;
            case SDL_SCANCODE_C:
                if (down && (key.keysym.mod & (KMOD_ALT | KMOD_CTRL | KMOD_GUI)) == 0) {
                    captionsOn_ = !captionsOn_;
                    // Measured the first time they are asked for, beside the run.
                    if (captionsOn_ && !cues_.valid() && cueList_.empty() && measureCues_)
                        cues_ = std::async(std::launch::async, std::exchange(measureCues_, {}));
                    UpdateOverlay(true);
                }
                break;
            case SDL_SCANCODE_F12:
                if (down && shown_ != nullptr)
                    SaveNumberedScreenshot(*shown_, err_);
                break;
            default:
                break;
        }
    }

    // The lines up in the refresh shown, while the captions are on (and once they are measured).
    std::vector<OverlayCaption> CaptionsUp() {
        std::vector<OverlayCaption> up;
        if (!captionsOn_)
            return up;
        if (cues_.valid() && cues_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            try {
                cueList_ = cues_.get();
            } catch (const std::exception& e) {
                err_ << "tidewater: no captions: " << e.what() << "\n";
            }
        }
        for (const CaptionCue& cue : cueList_) {
            if (cue.Start <= shownAt_ && shownAt_ < cue.End)
                up.push_back({cue.Text, cue.Row, (cue.Left + cue.Right) / 2});
        }
        return up;
    }

    static std::optional<ViewerControl> ControlFor(SDL_Scancode code) {
        switch (code) {
            case SDL_SCANCODE_P:
                return ViewerControl::Pause;
            case SDL_SCANCODE_LEFT:
                return ViewerControl::Back;
            case SDL_SCANCODE_RIGHT:
                return ViewerControl::Forward;
            case SDL_SCANCODE_PAGEUP:
                return ViewerControl::PreviousScene;
            case SDL_SCANCODE_PAGEDOWN:
                return ViewerControl::NextScene;
            case SDL_SCANCODE_HOME:
                return ViewerControl::Home;
            case SDL_SCANCODE_PERIOD:
            case SDL_SCANCODE_KP_PERIOD:
                return ViewerControl::Step;
            case SDL_SCANCODE_COMMA:
                return ViewerControl::StepBack;
            case SDL_SCANCODE_H:
                return ViewerControl::Help;
            default:
                return std::nullopt;
        }
    }

    Viewer& viewer_;
    PictureScreen& screen_;
    SdlAudioOutput* audio_;
    std::ostream& err_;
    vpc::Time lead_ = audio_ != nullptr ? vpc::SampleTime(audio_->LeadSamples()) : 0;
    bool audioLost_ = false;
    const vpc::ScanFrame* shown_ = nullptr;  // the refresh on screen (the pacer keeps it)
    std::int64_t nextEventsNs_ = 0;
    PresentPolicy policy_ = PresentPolicy::Newest;
    PresentClock presentClock_{1'000'000'000 / 60, false};
    vpc::Time longest_;
    bool ended_ = false;
    int signal_ = 0;
    ViewerOverlay overlay_;
    bool overlayUp_ = false;
    // The captions: measured beside the run once C is first pressed, shown while C has them on.
    std::function<std::vector<CaptionCue>()> measureCues_;
    std::future<std::vector<CaptionCue>> cues_;
    std::vector<CaptionCue> cueList_;
    bool captionsOn_ = false;
    vpc::Time shownAt_ = 0;  // the intro's time of the refresh shown
    std::int64_t warnUntilNs_ = 0;
    std::vector<OverlayCaption> lastCaptions_;
    bool lastWarning_ = false;
    bool shownChanging_ = false;  // the display or the help card was up in the last overlay
    std::ostream* presentLog_;
    std::int64_t logStartNs_ = -1;
};

}  // namespace

RealtimeOutcome RunRealtimeHost(const Options& options, std::ostream& err, RealtimeTestHooks testHooks) {
    // Held before SDL starts its threads, so a stop signal stays pending for the run to find at
    // its next look (SDL's own handlers, installed only where the parent left the default, never
    // run while it is held); one the parent ignored stays ignored.
    const HeldStopSignals held;
    RealtimeOutcome outcome;
    std::optional<SdlVideoSystem> video;
    std::unique_ptr<PictureScreen> screen;
    try {
        screen = OpenWindow(video, options, err);
    } catch (const Error& e) {
        throw Error(
            std::string("no display to open a window on (") + e.what() +
            "); run with --headless, or render the intro to files with the capture options (see --help)");
    }

    SdlAudioOutput audio;
    if (!options.NoSound) {
        try {
            audio.Open();
        } catch (const Error& e) {
            err << "tidewater: no audio output (" << e.what() << "); the intro runs silently\n";
        }
    }
    RunRecords records;
    records.Open(options, audio.IsOpen());

    RunSettings settings = records.Watching(options);
    RealtimePacer* pacer = nullptr;
    IntroHooks clock;
    if (testHooks.TickClock) {
        clock.AfterTick = [&](const IntroState&, const FrameTimerState&) {
            testHooks.TickClock(pacer->RunNow(), pacer->Master(HostNanoseconds()));
        };
    }
    settings.Watchers = BothHooks(std::move(settings.Watchers), BothHooks(testHooks.Intro, std::move(clock)));
    outcome.Sound = settings.Sound;

    const bool sound = settings.Sound;
    const std::string module = settings.ModuleFile;
    Viewer viewer(std::move(settings), options.Start.value_or(0), options.Controls);
    // The quick runs measuring for the window stop at --max-time and when it closes.
    viewer.BoundMeasuring(options.MaxTime);
    // The captions are those of a quick run of the same kind (the keys only end it sooner).
    auto measureCues = [sound, module, &viewer] {
        return MeasureCaptions(sound, module, {}, viewer.MeasuringBounds());
    };
    std::ofstream presentLog;
    if (!options.PresentLog.empty()) {
        presentLog.open(options.PresentLog);
        if (!presentLog)
            throw Error("cannot write the present log " + options.PresentLog.string());
        presentLog << "display_ns,refresh\n";
    }
    WindowHost host(viewer, *screen, audio.IsOpen() ? &audio : nullptr, err, testHooks.LongestRun,
                    measureCues, options.PresentLog.empty() ? nullptr : &presentLog);
    PacerTuning tuning;
    tuning.Stretch = Stretch;
    tuning.CatchUpStep = CatchUpStep;
    tuning.StaleAge = StaleAge;
    RealtimePacer paced(host, tuning);
    pacer = &paced;
    viewer.Play(paced);
    audio.Close();

    outcome.FramesShown = paced.FramesShown();
    outcome.FramesDropped = paced.FramesDropped();
    outcome.LateSamplesDropped = audio.LateSamplesDropped();
    outcome.MostAhead = host.Lead() + Stretch;
    if (!records.Finish(err))
        outcome.Status = 1;
    if (const int s = host.Signal(); s != 0) {
        err << "tidewater: interrupted by " << StopSignalName(s) << "\n";
        outcome.Status = StatusForSignal(s);
    }
    return outcome;
}

int RunRealtime(const Options& options, std::ostream& err) {
    return RunRealtimeHost(options, err).Status;
}

}  // namespace intro::host
