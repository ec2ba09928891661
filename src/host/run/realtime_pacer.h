#pragma once
// The clock of the hosts that show the intro as it happens (the window, the web page).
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

// What a real-time host does for its pacer.
class RealtimeSide {
  public:
    virtual ~RealtimeSide() = default;

    // The run begins: the audio output starts at its sample 0.
    virtual void Start() {}
    // The run is shown from a later moment (the viewer's seek): the audio output starts at the
    // stream's sample firstSample. A host without seeks keeps the start at sample 0.
    virtual void StartFrom(std::int64_t firstSample) {
        static_cast<void>(firstSample);
        Start();
    }
    // The viewer holds picture and sound: the audio output stops where it is, and later goes on
    // with the stream's sample `from`.
    virtual void PauseSound() {}
    virtual void ResumeSound(std::int64_t from) { static_cast<void>(from); }
    // The host's monotonic clock in nanoseconds.
    virtual std::int64_t ClockNs() = 0;
    // Reads the host's input (keys for the run, a request to stop); `now` is the virtual time
    // about to pass.
    virtual void ReadInput(vpc::Time now, std::int64_t ns) = 0;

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
    // The sound card's samples, in stream order.
    virtual void Play(std::span<const std::int16_t> samples) = 0;

    // Whether a refresh may be presented now (the display has taken the last one).
    virtual bool MayPresent(std::int64_t ns) = 0;
    virtual void Present(const vpc::ScanFrame& frame, std::int64_t ns) = 0;

    // The machine is behind the master clock and runs on at once.
    virtual void RunningOn(std::int64_t ns) { static_cast<void>(ns); }
    // Gives the thread away until the machine may go on (`wait` of virtual time, at most).
    virtual void Sleep(vpc::Time wait) = 0;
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

class RealtimePacer final : public RunHost {
  public:
    // `begin`: the virtual time the run is shown from (the viewer's seek; OnStart comes there).
    RealtimePacer(Run& run, RealtimeSide& side, PacerTuning tuning, vpc::Time begin = 0);

    Needs Wants() const override { return {.Pacing = true, .Refreshes = true, .Sound = run_.HasSound()}; }
    void OnStart() override;
    vpc::Time Pace(vpc::Time target) override;
    void OnRefresh(const vpc::ScanFrame& frame, vpc::Time ready) override { refreshes_.Push(frame, ready); }
    void OnSound(std::span<const std::int16_t> samples) override { side_.Play(samples); }

    // Virtual time the master clock has reached at ns.
    vpc::Time Master(std::int64_t ns);
    // The audio output went away: the master clock goes on from here on the host's clock.
    void LoseAudio(std::int64_t ns);

    // The viewer's pause: the master clock (and with it picture and sound) holds at `at`, or where
    // it is when that is later, and the audio output stops once it gets there. Returns where.
    vpc::Time Hold(vpc::Time at, std::int64_t ns);
    // While held: shows what is due by the hold (the picture it holds at) and stops the sound there.
    void ServeHeld(std::int64_t ns);
    // While held: the hold moves on to the next finished refresh, which is shown; none queued: none.
    std::optional<vpc::Time> StepHeld(std::int64_t ns);
    // The master clock goes on from the hold, the sound from its sample.
    void Release(std::int64_t ns);
    bool Held() const { return held_; }

    // The refresh on screen; null before the first.
    const vpc::ScanFrame* Shown() const { return shown_ > 0 ? shownFrame_.get() : nullptr; }
    // The refresh shown before it, kept as it was until the next one is shown (so that a side can
    // compare the two without a copy of its own); null before the second.
    const vpc::ScanFrame* ShownBefore() const { return shown_ > 1 ? shownBefore_.get() : nullptr; }
    std::int64_t FramesShown() const { return shown_; }
    std::int64_t FramesDropped() const { return refreshes_.Dropped(); }

  private:
    // Presents the newest refresh due by master, if the side may take one now; whether it did.
    bool ShowDue(vpc::Time master, std::int64_t ns);
    void GoSilent(std::int64_t ns, const char* why);

    Run& run_;
    RealtimeSide& side_;
    PacerTuning tuning_;
    std::int64_t startNs_ = 0;
    bool running_ = false;  // OnStart has come
    bool silent_ = false;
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
