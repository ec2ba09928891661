#pragma once
// The clock of the hosts that show the intro as it happens (the window, the web page), and what
// such a host is to its pacer and its viewer (RealtimeHost).
//
// The machine runs on the host's thread inside the intro; the host lives in the machine's pacer.
// Each time virtual time is about to pass the limit it was given, the pacer lets the host read its
// input, presents the newest refresh that is due, and sleeps until the master clock allows the
// next stretch of virtual time. The master clock is the audio output's heard sample while there is
// one, and the host's monotonic clock otherwise (from the start, or from the moment the output was
// lost). Virtual time runs a fixed lead ahead of the master so the audio output always has the
// samples it is about to play; a refresh is shown, and a sample heard, when the master clock
// reaches the virtual time it belongs to, so what is seen and heard at any moment is what the
// machine had at one and the same virtual moment. After a stall the machine catches up at full
// speed, in steps short enough that the host is still served.
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>

#include "host/run/refresh_queue.h"
#include "host/run/run.h"
#include "vpc/clock.h"
#include "vpc/vga.h"

namespace intro::host {

// A real-time host (the window, the web page): its clock and thread, its input, its picture and
// its sound. The pacer and the viewer's real-time driver (viewer.h) are all that call it.
class RealtimeHost {
  public:
    virtual ~RealtimeHost() = default;

    // The clock and the thread: the host's monotonic clock in nanoseconds; a sleep of about ns
    // (a host may cut it short to serve itself); and the machine running on without a sleep
    // (catching up, or flat out to a seek's target), for a host that must give its thread back
    // now and then.
    virtual std::int64_t ClockNs() = 0;
    virtual void Sleep(std::int64_t ns) = 0;
    virtual void RunningOn(std::int64_t ns, bool seeking) {
        static_cast<void>(ns);
        static_cast<void>(seeking);
    }

    // Reads the host's input and hands it to the viewer (keys, controls, a stop); `now` is the
    // virtual time about to pass.
    virtual void ReadInput(vpc::Time now, std::int64_t ns) = 0;

    // The picture: whether a refresh may be presented now (the display has taken the last one);
    // a refresh, with the one presented before it (null for the first) as it was then; the
    // viewer's display over it has changed and is redrawn now.
    virtual bool MayPresent(std::int64_t ns) = 0;
    virtual void Present(const vpc::ScanFrame& frame, const vpc::ScanFrame* before, std::int64_t ns) = 0;
    virtual void StatusChanged() = 0;
    // The refresh plan of a host with a display of its own (host/run/refresh_plan.h): the moment
    // a refresh presented at ns will be on the display, whose master time chooses the refresh (the
    // newest finished by then); whether each refresh is shown in turn instead (a display at the
    // VGA's rate); and the next moment after ns at which MayPresent will say yes (none: the
    // largest time there is).
    virtual std::int64_t ShownAt(std::int64_t ns) { return ns; }
    virtual bool EachInTurn() { return false; }
    virtual std::int64_t NextPresentNs(std::int64_t ns) {
        static_cast<void>(ns);
        return std::numeric_limits<std::int64_t>::max();
    }

    // The sound: the audio output begins with the stream's sample `first` (0 at the run's start,
    // later after a seek), dropping whatever it had; stops where it is (a pause, a seek); goes on
    // with sample `from`; is given the sound card's samples in stream order.
    virtual void StartSound(std::int64_t first) = 0;
    virtual void PauseSound() = 0;
    virtual void ResumeSound(std::int64_t from) = 0;
    virtual void PlaySound(std::span<const std::int16_t> samples) = 0;

    // The audio output's clock at ns.
    struct Heard {
        enum class State {
            None,     // there is no audio output
            Waiting,  // it has not begun to play yet
            Playing,  // Sample is the stream sample heard now
            Lost,     // it stopped for good
        };
        State Is = State::None;
        std::int64_t Sample = 0;
    };
    virtual Heard HeardAt(std::int64_t ns) = 0;
    // How far virtual time runs ahead of the master clock.
    virtual vpc::Time Lead() = 0;
    // The audio output is gone, or never began to play: the music goes on silently, and `why`
    // says so for the person watching (a note, not an error).
    virtual void SoundGone(const char* why) = 0;
};

struct PacerTuning {
    // Virtual time is given out in stretches of this length rather than at every event.
    vpc::Time Stretch = vpc::FrameTime;
    // The most virtual time given out at once while the machine catches up.
    vpc::Time CatchUpStep = vpc::Milliseconds(20);
    // A refresh finished this long before the master clock's time is not shown any more.
    vpc::Time StaleAge = std::numeric_limits<vpc::Time>::max();
    // With an audio output that has not begun to play this long after the start, the music goes
    // on silently.
    std::int64_t AudioStartTimeoutNs = std::numeric_limits<std::int64_t>::max();
};

// The pacer lasts as long as the host: each run it paces (the viewer makes a fresh one for a
// seek back) is begun on it at the moment it is shown from, and the picture on screen stays
// until the new run has one.
class RealtimePacer final : public RunHost {
  public:
    RealtimePacer(RealtimeHost& host, PacerTuning tuning) : host_(host), tuning_(tuning) {}

    RealtimeHost& Host() { return host_; }
    // The run to pace from here on; `begin`: the virtual time it is shown from (OnStart comes
    // there). The refreshes queued from the run before are let go.
    void Begin(Run& run, vpc::Time begin);
    // The run's virtual time (0 before the first).
    vpc::Time RunNow() const { return run_ != nullptr ? run_->Now() : 0; }

    Needs Wants() const override {
        return {.Pacing = true, .Refreshes = true, .Sound = run_ != nullptr && run_->HasSound()};
    }
    void OnStart() override;
    vpc::Time Pace(vpc::Time target) override;
    void OnRefresh(const vpc::ScanFrame& frame, vpc::Time ready) override { refreshes_.Push(frame, ready); }
    void OnSound(std::span<const std::int16_t> samples) override { host_.PlaySound(samples); }

    // Virtual time the master clock has reached at ns.
    vpc::Time Master(std::int64_t ns);

    // The viewer's pause: the master clock (and with it picture and sound) holds at `at`, or where
    // it is when that is later, and the audio output stops once it gets there. Returns where. A
    // run held before its OnStart holds at its begin from the first.
    vpc::Time Hold(vpc::Time at, std::int64_t ns);
    // While held: shows what is due by the hold (the picture it holds at) and stops the sound there.
    void ServeHeld(std::int64_t ns);
    // While held: the hold moves on to the next finished refresh, which is shown; none queued: none.
    std::optional<vpc::Time> StepHeld(std::int64_t ns);
    // The master clock goes on from the hold, the sound from its sample.
    void Release(std::int64_t ns);
    bool Held() const { return held_; }
    // While held where no refresh is finished yet: the monitor shows no picture (black).
    void ShowBlank(std::int64_t ns);

    // The refresh on screen (or the blank picture); null before the first.
    const vpc::ScanFrame* Shown() const { return shown_ > 0 ? shownFrame_.get() : nullptr; }
    std::int64_t FramesShown() const { return shown_; }
    std::int64_t FramesDropped() const { return refreshes_.Dropped(); }

  private:
    // Presents the newest refresh due by master, if the host may take one now; whether it did.
    bool ShowDue(vpc::Time master, std::int64_t ns);
    void GoSilent(std::int64_t ns, const char* why);

    RealtimeHost& host_;
    PacerTuning tuning_;
    Run* run_ = nullptr;
    std::int64_t startNs_ = 0;
    bool running_ = false;  // OnStart has come
    bool silent_ = false;   // the host's clock is the master (for good)
    bool everHeard_ = false;
    vpc::Time silentBase_ = 0;
    std::int64_t silentBaseNs_ = 0;
    vpc::Time lastMaster_ = 0;
    bool stopping_ = false;
    vpc::Time begin_ = 0;
    bool held_ = false;
    vpc::Time holdAt_ = 0;
    bool soundHeld_ = false;
    RefreshQueue refreshes_;
    std::unique_ptr<vpc::ScanFrame> shownFrame_ = std::make_unique<vpc::ScanFrame>();
    std::unique_ptr<vpc::ScanFrame> shownBefore_ = std::make_unique<vpc::ScanFrame>();
    std::int64_t shown_ = 0;
};

}  // namespace intro::host
