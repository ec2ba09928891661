#pragma once
// The viewer: the intro watched like a film, paused, stepped and moved about in, exact to the
// frame, the same on every host.
//
// A run of the intro cannot go back, but it is deterministic and cheap, so the viewer moves the
// intro's time with fresh runs: a seek back (or to a point the machine has already passed) is a
// new run that goes flat out to the target, with the keys the intro had been given before it; a
// seek forward lets the run it has go flat out to the target. Until the target nothing is shown,
// heard or logged; from there on the host takes the run as if it had begun there, so what it shows
// and plays (and what the logs say) is what the uninterrupted run has at the same moments. A pause
// holds picture and sound where they are and lets the machine stand.
//
// The viewer keeps a clock of its own for the scripted keys (key_script.h): it runs with the
// intro's time while playing, on while paused, and stays put when a seek moves the intro's time.
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <vector>

#include "host/cli/key_script.h"
#include "host/run/run.h"
#include "host/run/scene_timeline.h"
#include "vpc/clock.h"
#include "vpc/vga.h"

namespace intro::host {

// How far Left and Right move; how long the display stays up after a control; how soon after a
// scene's start Page Up goes to the one before instead.
inline constexpr vpc::Time SeekStep = 5 * vpc::UnitsPerSecond;
inline constexpr std::int64_t DisplayNs = 2'000'000'000;
inline constexpr vpc::Time PreviousSceneGrace = vpc::UnitsPerSecond;

// What the on-screen display (and the page's timeline) shows.
struct ViewerStatus {
    vpc::Time At = 0;  // the intro's time of what is shown
    int Order = 0;     // the song position then (order as a signed byte); -1 while seeking
    int Row = 0;
    std::int32_t Scene = 0;  // -1 while not known
    bool Paused = false;
    bool Seeking = false;  // a seek's run is on its way to the target
    bool Display = false;  // the display is up (for a while after each control)
    bool Help = false;     // the help card is up
};

// What a host gives the viewer. The offline host only takes runs; a real-time host (the window,
// the page) also keeps the picture and reads its input while the machine runs without it or stands.
class ViewerHost {
  public:
    virtual ~ViewerHost() = default;

    // The host for a run that is shown from `begin` on (its OnStart comes when the run is there).
    // It lasts until the next call, or until Viewer::Play returns.
    virtual RunHost& Segment(Run& run, vpc::Time begin) = 0;
    // Whether the host shows the run as it happens; the rest is for those that do.
    virtual bool Realtime() const { return false; }
    // The host's monotonic clock in nanoseconds.
    virtual std::int64_t ClockNs() { return 0; }
    // Reads input, keeps the last picture up and the display current, while the segment's host
    // is not called (a seek's way to its target, a pause).
    virtual void Serve() {}
    virtual void Sleep(std::int64_t ns) { static_cast<void>(ns); }
    // The intro's time of what is shown and heard now.
    virtual vpc::Time Shown() { return 0; }
    // A seek begins: the sound stops, the picture stays.
    virtual void Seeking() {}
    // Picture and sound hold at `at`, or where they are when that is later: returns where.
    virtual vpc::Time Hold(vpc::Time at) { return at; }
    // While held: shows the next refresh the machine has finished and returns its time; none when
    // the machine has not finished one yet.
    virtual std::optional<vpc::Time> StepHeld() { return std::nullopt; }
    // Picture and sound go on from where they are held.
    virtual void Release() {}
    // What the display shows has changed (redraw it over the picture).
    virtual void StatusChanged() {}
};

class Viewer {
  public:
    // `start`: the intro's time it begins at. `controls`: the scripted controls; the intro's keys
    // (settings.Keys) are in the viewer's time too.
    Viewer(RunSettings settings, vpc::Time start, std::vector<ControlEvent> controls);
    ~Viewer();
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;

    // Plays the intro to its end (or a stop) on the host, run after run. A module that cannot be
    // loaded throws.
    void Play(ViewerHost& host);

    // From the host's input, while Play runs:
    void Control(ViewerControl control);
    // To the intro's time `target` (the page's timeline).
    void Seek(vpc::Time target);
    // The scenes, measured elsewhere (the page, which has no threads, measures them in a worker
    // of its own); until then they are measured when first asked for.
    void SetTimeline(SceneTimeline timeline);
    // A key for the intro (set-1 make code, or make code + 0x80 on release); `at` is the virtual
    // time about to pass.
    void PressKey(std::uint8_t scancode, vpc::Time at);
    // Ends the run cleanly (the window closed).
    void Stop();

    ViewerStatus Status();
    // Runs begun (for tests: seeks back cost a fresh run, seeks forward do not).
    int Runs() const { return runs_; }
    // The virtual time at which the last run ended.
    vpc::Time EndedAt() const { return endedAt_; }

  private:
    class Adapter;
    friend class Adapter;

    void PlayOne(vpc::Time begin);
    vpc::Time Pace(vpc::Time target);
    void Apply(ViewerControl control, vpc::Time introNow, vpc::Time viewerNow);
    void SeekTo(vpc::Time target, vpc::Time viewerNow);
    void DeliverControls(vpc::Time t);
    void DeliverKeys(vpc::Time limit);
    vpc::Time IntroNow(vpc::Time machine);
    vpc::Time ViewerNow(vpc::Time machine);
    const SceneTimeline& Timeline();
    void MeasureTimelineBeside();
    void Noted();
    vpc::Time HoldLoop(vpc::Time t);

    RunSettings settings_;
    std::vector<KeyEvent> keys_;  // scripted, in the viewer's time
    std::size_t nextKey_ = 0;
    std::vector<ControlEvent> controls_;  // scripted
    std::size_t nextControl_ = 0;
    std::vector<KeyEvent> given_;  // the keys the intro was given, in its own time
    // From the host's input, not applied yet: a control, or a seek to a time.
    struct Pending {
        ViewerControl Control = ViewerControl::Pause;
        std::optional<vpc::Time> SeekTo;
    };
    void ApplyPending(const Pending& p, vpc::Time introNow, vpc::Time viewerNow);
    std::vector<Pending> pending_;
    std::shared_future<SceneTimeline> timeline_;

    ViewerHost* host_ = nullptr;
    Run* run_ = nullptr;
    Adapter* adapter_ = nullptr;
    RunHost* segment_ = nullptr;
    vpc::Time movingTo_ = 0;  // where the machine is moving to (the last Pace)
    std::int64_t nextServeNs_ = 0;
    vpc::Time begin_ = 0;   // the intro's time the run is shown from
    bool started_ = false;  // the run has reached begin_ and the segment's host has it
    bool restart_ = false;  // the run ends here and a fresh one goes to begin_
    bool stopped_ = false;
    vpc::Time offset_ = 0;  // the viewer's time less the intro's, while playing
    bool paused_ = false;
    bool holding_ = false;       // the segment's host holds picture and sound for the pause
    vpc::Time heldAt_ = 0;       // the intro's time held while paused
    vpc::Time pauseViewer_ = 0;  // the viewer's time when the pause began (or last moved)
    std::int64_t pauseNs_ = 0;   // the host's clock then
    int steps_ = 0;              // steps asked for while paused, not yet taken
    bool help_ = false;
    std::int64_t displayUntilNs_ = 0;
    bool displayUp_ = false;
    // The song position at each tick lately, to say where the shown moment is.
    struct TickAt {
        vpc::Time At = 0;
        int Order = 0;
        int Row = 0;
    };
    std::vector<TickAt> ticks_;
    // The newest refresh finished before the shown run's begin: what is on screen there.
    std::optional<std::pair<vpc::ScanFrame, vpc::Time>> before_;
    int runs_ = 0;
    vpc::Time endedAt_ = 0;
};

}  // namespace intro::host
