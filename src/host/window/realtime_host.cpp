#include "host/window/realtime_host.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <thread>

#include "assets/assets.h"
#include "host/files/png_writer.h"
#include "host/files/run_logs.h"
#include "host/run/module_search.h"
#include "host/window/realtime_clock.h"
#include "host/window/refresh_queue.h"
#include "host/window/sdl_audio.h"
#include "host/window/sdl_screen.h"
#include "platform/hardware.h"
#include "vpc/machine.h"
#include "vpc/sound_card.h"

namespace intro::host {

namespace {

constexpr std::int64_t NsPerMs = 1'000'000;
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
// The longest single sleep: the window is served at least this often while the intro waits.
constexpr std::int64_t LongestSleepUs = 15000;

constexpr std::uint8_t EscMake = platform::Hardware::EscMake;
constexpr std::uint8_t SpaceMake = platform::Hardware::SpaceMake;
constexpr std::uint8_t BreakBit = 0x80;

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
bool DisplayNamed(std::string& error) {
    for (const char* name : {"SDL_VIDEODRIVER", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return true;
    }
    error = "neither DISPLAY nor WAYLAND_DISPLAY is set";
    return false;
}

// SDL falls back to its off-screen drivers when no real one works; those show nothing unless the
// user asked for them (as the tests and measurements do).
bool ChosenDriverShows(std::string& error) {
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    const std::string name = driver != nullptr ? driver : "";
    if ((name == "offscreen" || name == "dummy") && (asked == nullptr || name != asked)) {
        error = "only SDL's " + name + " video driver is available";
        return false;
    }
    return true;
}

bool OpenWindow(std::optional<SdlVideoSystem>& video, SdlScreen& screen, const Options& options,
                std::string& error) {
    if (!DisplayNamed(error))
        return false;  // SDL would only fall back to drawing off screen
    video.emplace();
    if (!video->Up()) {
        error = SDL_GetError();
        return false;
    }
    return ChosenDriverShows(error) && screen.Open(options.Scale, options.Fullscreen, error);
}

// The first "intro-NNNN.png" in the current folder that does not exist yet.
std::filesystem::path NewScreenshotName() {
    for (int n = 1; n < 10000; ++n) {
        std::string name = std::to_string(n);
        name = "intro-" + std::string(4 - std::min<std::size_t>(4, name.size()), '0') + name + ".png";
        std::error_code ignored;
        if (!std::filesystem::exists(name, ignored))
            return name;
    }
    return {};
}

bool SaveFrame(const std::filesystem::path& file, const vpc::ScanFrame& frame, std::string& error) {
    // The colours of the first displayed line, as the offline host's screenshots have them.
    const Palette& dac = frame.Palettes[frame.LinePalette[vpc::BorderLines]];
    return WriteIndexedPng(file, frame.Pixels.data(), ScreenWidth, ScreenHeight, dac, error);
}

class RealtimeSession {
  public:
    RealtimeSession(vpc::Machine& machine, SdlScreen& screen, SdlAudioOutput* audio, std::ostream& err,
                    std::vector<Screenshot> shots)
        : machine_(machine), screen_(screen), audio_(audio), err_(err), shots_(std::move(shots)) {
        std::stable_sort(shots_.begin(), shots_.end(),
                         [](const Screenshot& a, const Screenshot& b) { return a.At < b.At; });
        lead_ = audio_ != nullptr ? vpc::SampleTime(audio_->LeadSamples()) : 0;
        const int refresh = screen_.RefreshRate();
        // With vsync the presentation waits for the display itself; without it, refreshes are
        // not presented faster than the display shows them.
        presentIntervalNs_ = screen_.Vsync() || refresh <= 0 ? 0 : 1'000'000'000 / refresh;
    }

    // The master clock starts now at virtual time 0.
    void Start() {
        startNs_ = HostNanoseconds();
        silentBaseNs_ = startNs_;
        if (audio_ != nullptr)
            audio_->Start();
    }

    vpc::Time Lead() const { return lead_; }
    std::int64_t FramesShown() const { return shown_; }
    std::int64_t FramesDropped() const { return refreshes_.Dropped(); }
    std::string ShotErrors() {
        for (; nextShot_ < shots_.size(); ++nextShot_) {
            shotErrors_ += "no frame at " + std::to_string(vpc::TimeToSeconds(shots_[nextShot_].At)) +
                           " s: the intro had ended; " + shots_[nextShot_].File.string() + " not written\n";
        }
        return shotErrors_;
    }

    // Virtual time the master clock has reached.
    vpc::Time Master(std::int64_t ns) {
        if (audio_ != nullptr && !audioLost_) {
            lastMaster_ = std::max(lastMaster_, vpc::SampleTime(audio_->HeardSample(ns)));
            return lastMaster_;
        }
        // The monotonic clock, from the start of the run or from the moment the audio was lost.
        lastMaster_ = std::max(lastMaster_, silentBase_ + NanosecondsToTime(ns - silentBaseNs_));
        return lastMaster_;
    }

    // A finished refresh from the VGA, at the machine's time.
    void OnScanFrame(const vpc::ScanFrame& frame) {
        while (nextShot_ < shots_.size() && shots_[nextShot_].At / vpc::FrameTime == frame.Number) {
            std::string error;
            if (!SaveFrame(shots_[nextShot_].File, frame, error))
                shotErrors_ += error + "\n";
            ++nextShot_;
        }
        refreshes_.Push(frame, machine_.Now());
    }

    vpc::Time Pace(vpc::Time target) {
        if (stopping_)
            return target;  // the shutdown after a stop runs at once
        for (;;) {
            const std::int64_t ns = HostNanoseconds();
            if (ns >= nextEventsNs_) {
                ReadEvents(target);
                nextEventsNs_ = ns + EventInterval;
            }
            if (machine_.StopPending()) {
                stopping_ = true;
                return target;
            }
            const vpc::Time master = Master(ns);
            ShowDue(master, ns);
            const vpc::Time allowed = master + lead_;
            if (target <= allowed)
                return std::max(target, std::min(allowed + Stretch, target + CatchUpStep));
            // Sleep until the machine may go on, or the next refresh is due, whichever comes first.
            vpc::Time wait = target - allowed;
            if (!refreshes_.Empty())
                wait = std::min(wait, refreshes_.OldestReady() - master);
            const std::int64_t us = std::min(TimeToMicrosecondsCeil(wait), LongestSleepUs);
            std::this_thread::sleep_for(std::chrono::microseconds(std::max<std::int64_t>(us, 50)));
        }
    }

  private:
    void ShowDue(vpc::Time master, std::int64_t ns) {
        const std::size_t due = refreshes_.DueBy(master);
        if (due == 0 || ns < nextPresentNs_)
            return;
        if (master - refreshes_.NewestReadyOf(due) > StaleAge) {
            // Catching up after a stall: the picture is of the past; show it once the machine is
            // back at the master clock.
            refreshes_.Release(due, false);
            return;
        }
        std::swap(shownFrame_, refreshes_.NewestOf(due));
        haveShown_ = true;
        refreshes_.Release(due, true);
        screen_.Show(shownFrame_);
        ++shown_;
        if (presentIntervalNs_ > 0)
            nextPresentNs_ = std::max(nextPresentNs_ + presentIntervalNs_, ns);
    }

    void ReadEvents(vpc::Time now) {
        SDL_Event event;
        while (SDL_PollEvent(&event) != 0) {
            switch (event.type) {
                case SDL_QUIT:  // the window closed, or SIGINT / SIGTERM
                    machine_.RequestStop();
                    break;
                case SDL_KEYDOWN:
                case SDL_KEYUP:
                    OnKey(event.key, now);
                    break;
                case SDL_WINDOWEVENT:
                    if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                        event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                        screen_.Redraw();
                    }
                    break;
                case SDL_AUDIODEVICEREMOVED:
                    if (event.adevice.iscapture == 0 && audio_ != nullptr &&
                        event.adevice.which == audio_->DeviceId()) {
                        LoseAudio();
                    }
                    break;
                default:
                    break;
            }
        }
    }

    void OnKey(const SDL_KeyboardEvent& key, vpc::Time now) {
        const bool down = key.type == SDL_KEYDOWN;
        // Held keys repeat on the host; the intro only wants presses and releases.
        if (key.repeat != 0)
            return;
        switch (key.keysym.scancode) {
            case SDL_SCANCODE_ESCAPE:
                SendKey(down ? EscMake : static_cast<std::uint8_t>(EscMake | BreakBit), now);
                break;
            case SDL_SCANCODE_SPACE:
                SendKey(down ? SpaceMake : static_cast<std::uint8_t>(SpaceMake | BreakBit), now);
                break;
            case SDL_SCANCODE_RETURN:
            case SDL_SCANCODE_KP_ENTER:
                if (down && (key.keysym.mod & KMOD_ALT) != 0)
                    screen_.ToggleFullscreen();
                break;
            case SDL_SCANCODE_F12:
                if (down)
                    SaveShownFrame();
                break;
            default:
                break;
        }
    }

    // The key reaches the keyboard controller at the moment virtual time is about to pass.
    void SendKey(std::uint8_t scancode, vpc::Time at) {
        machine_.GetKeyboard().Send(at, scancode);
        machine_.Reschedule();
    }

    void SaveShownFrame() {
        if (!haveShown_)
            return;
        const std::filesystem::path file = NewScreenshotName();
        std::string error;
        if (file.empty()) {
            err_ << "intro: no free screenshot name in the current folder\n";
        } else if (SaveFrame(file, shownFrame_, error)) {
            err_ << "intro: screenshot saved as " << file.string() << "\n";
        } else {
            err_ << "intro: " << error << "\n";
        }
    }

    void LoseAudio() {
        if (audioLost_)
            return;
        const std::int64_t ns = HostNanoseconds();
        const vpc::Time master = Master(ns);
        audioLost_ = true;
        silentBase_ = master;
        silentBaseNs_ = ns;
        err_ << "intro: the audio output was lost; the music goes on silently\n";
    }

    vpc::Machine& machine_;
    SdlScreen& screen_;
    SdlAudioOutput* audio_;
    std::ostream& err_;
    std::vector<Screenshot> shots_;
    std::size_t nextShot_ = 0;
    std::string shotErrors_;

    vpc::Time lead_ = 0;
    std::int64_t startNs_ = 0;
    bool audioLost_ = false;
    vpc::Time silentBase_ = 0;
    std::int64_t silentBaseNs_ = 0;
    vpc::Time lastMaster_ = 0;
    bool stopping_ = false;
    std::int64_t nextEventsNs_ = 0;
    std::int64_t presentIntervalNs_ = 0;
    std::int64_t nextPresentNs_ = 0;

    RefreshQueue refreshes_;
    vpc::ScanFrame shownFrame_;
    bool haveShown_ = false;
    std::int64_t shown_ = 0;
};

}  // namespace

RealtimeOutcome RunRealtimeHost(const Options& options, std::ostream& err, RealtimeTestHooks testHooks) {
    RealtimeOutcome outcome;
    std::string error;
    std::optional<SdlVideoSystem> video;
    SdlScreen screen;
    if (!OpenWindow(video, screen, options, error)) {
        err << "intro: no display to open a window on (" << error
            << "); run with --headless, or render the intro to files with the capture options (see --help)\n";
        outcome.Status = 1;
        return outcome;
    }

    CsvFile trace;
    CsvFile frameLog;
    if (!options.Trace.empty() && !trace.Open(options.Trace, TraceHeader, error)) {
        err << "intro: " << error << "\n";
        outcome.Status = 1;
        return outcome;
    }
    if (!options.FrameLog.empty() && !frameLog.Open(options.FrameLog, FrameLogHeader, error)) {
        err << "intro: " << error << "\n";
        outcome.Status = 1;
        return outcome;
    }

    SdlAudioOutput audio;
    if (!options.NoSound && !audio.Open(error)) {
        err << "intro: no audio output (" << error << "); the intro runs silently\n";
    }

    vpc::Machine machine;
    for (const KeyEvent& key : options.Keys) machine.GetKeyboard().Send(key.At, key.Scancode);
    machine.Reschedule();
    platform::Hardware hardware(machine);
    std::optional<vpc::SoundCard> card;
    if (audio.IsOpen()) {
        card.emplace(machine);
        machine.AttachDevice(*card);
        hardware.SetSoundCard(&*card);
        card->SetAudioSink([&audio](std::span<const std::int16_t> samples) { audio.Write(samples); });
    }
    outcome.Sound = card.has_value();

    RealtimeSession session(machine, screen, audio.IsOpen() ? &audio : nullptr, err, options.Screenshots);
    machine.GetVga().SetScanOutSink([&session](const vpc::ScanFrame& f) { session.OnScanFrame(f); },
                                    machine.Now());
    machine.Reschedule();

    IntroHooks hooks;
    hooks.AfterTick = [&](const IntroState& s, const FrameTimerState& t) {
        if (trace.IsOpen())
            trace.Append(TraceRow(s, t));
        if (testHooks.Intro.AfterTick)
            testHooks.Intro.AfterTick(s, t);
        if (testHooks.TickClock)
            testHooks.TickClock(machine.Now(), session.Master(HostNanoseconds()));
    };
    hooks.AfterFrame = [&](const FrameRecord& f) {
        if (frameLog.IsOpen())
            frameLog.Append(FrameLogRow(f));
        if (testHooks.Intro.AfterFrame)
            testHooks.Intro.AfterFrame(f);
    };
    hooks.AfterDraw = testHooks.Intro.AfterDraw;

    Intro intro(hardware, EmbeddedTextAssets(), std::move(hooks));
    if (card)
        intro.UseModuleFile(LocateModule(assets::ModuleFileName, options.Module));
    machine.SetPacer([&session](vpc::Time target) { return session.Pace(target); });
    session.Start();
    intro.Run();
    machine.SetPacer({});
    audio.Close();

    outcome.FramesShown = session.FramesShown();
    outcome.FramesDropped = session.FramesDropped();
    outcome.LateSamplesDropped = audio.LateSamplesDropped();
    outcome.MostAhead = session.Lead() + Stretch;
    if (!trace.Close(error)) {
        err << "intro: " << error << "\n";
        outcome.Status = 1;
    }
    if (!frameLog.Close(error)) {
        err << "intro: " << error << "\n";
        outcome.Status = 1;
    }
    if (const std::string shotErrors = session.ShotErrors(); !shotErrors.empty()) {
        err << "intro: " << shotErrors;
        outcome.Status = 1;
    }
    return outcome;
}

int RunRealtime(const Options& options, std::ostream& err) {
    return RunRealtimeHost(options, err).Status;
}

}  // namespace intro::host
