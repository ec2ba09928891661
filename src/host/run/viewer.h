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
//
// What the viewer decides is a pure state machine (viewer_machine.h). Two small drivers carry it
// out: offline (the headless host, a test) the machine runs flat out and the scripted controls come
// at their moments, the viewer's time jumping over a pause to the next one; in real time (the
// window, the page) a RealtimePacer keeps the machine on the host's clock and the host's input comes
// in while it runs, seeks or stands.
#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include "host/cli/key_script.h"
#include "host/run/run.h"
#include "host/run/scene_timeline.h"
#include "host/run/viewer_machine.h"
#include "vpc/clock.h"
#include "vpc/vga.h"

namespace intro::host {

class RealtimePacer;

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

// What the offline driver is given: the host for each part of a run that is shown, from `begin`
// on (its OnStart comes when the run is there). It lasts until the next call, or until
// Viewer::Play returns.
class ViewerHost {
  public:
    virtual ~ViewerHost() = default;
    virtual RunHost& Segment(Run& run, vpc::Time begin) = 0;
};

class Viewer {
  public:
    // `start`: the intro's time it begins at. `controls`: the scripted controls; the intro's keys
    // (settings.Keys) are in the viewer's time too.
    Viewer(RunSettings settings, vpc::Time start, std::vector<ControlEvent> controls);
    ~Viewer();
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;

    // Plays the intro to its end (or a stop), run after run: offline on the host's segments, or
    // in real time on the pacer and its host. A module that cannot be loaded throws.
    void Play(ViewerHost& host);
    void Play(RealtimePacer& pacer);

    // From a real-time host's input, while Play runs (taken at the driver's next look):
    void Control(ViewerControl control);
    // To the intro's time `target` (the page's timeline).
    void Seek(vpc::Time target);
    // A key for the intro pressed on the host (set-1 make code, or make code + 0x80 on release).
    void Key(std::uint8_t scancode);
    // The scenes, measured elsewhere (the page, which has no threads, measures them in a worker
    // of its own); until then they are measured when first wanted.
    void SetTimeline(SceneTimeline timeline);
    // Ends the run cleanly (the window closed), at once.
    void Stop();
    // The quick runs that measure for the viewing (the scenes, the window's captions) stop at
    // `until` (--max-time), and once the viewing has ended or been stopped.
    void BoundMeasuring(vpc::Time until) { measureUntil_ = until; }
    QuickRunBounds MeasuringBounds() const;

    ViewerStatus Status();
    // Runs begun (for tests: seeks back cost a fresh run, seeks forward do not).
    int Runs() const { return runs_; }
    // The virtual time at which the last run ended.
    vpc::Time EndedAt() const { return endedAt_; }

  private:
    class Adapter;
    class Driver;
    class Offline;
    class Live;
    friend class Adapter;

    void PlayAll(Driver& driver);
    void PlayOne();
    // Virtual time is about to pass t: how far the machine may run (the run's pacer).
    vpc::Time Pace(vpc::Time t);
    // The machine takes an event: the state moves on and the driver carries out what it says.
    void Feed(const ViewerEvent& event);
    // The scripted controls due while playing, up to the virtual time t.
    void DeliverControls(vpc::Time t);
    // The scripted keys for the intro up to the limit the machine is given.
    void DeliverKeys(vpc::Time limit);
    void PressKey(std::uint8_t scancode, vpc::Time at);
    // The run goes to `target`: on, when it is still ahead; else a fresh run.
    void MoveRun(vpc::Time target);
    // The intro's and the viewer's time now (the machine is moving on to t).
    vpc::Time IntroNow(vpc::Time t);
    ViewerEvent At(ViewerEvent event, vpc::Time t);
    // The run ends here (a stop, or a restart for a seek back).
    bool Ending() const { return stopped_ || restart_; }
    vpc::Time EndRun(vpc::Time t);
    SceneTimeline MeasureTimeline() const;

    RunSettings settings_;
    std::vector<KeyEvent> keys_;  // scripted, in the viewer's time
    std::size_t nextKey_ = 0;
    std::vector<ControlEvent> controls_;  // scripted
    std::size_t nextControl_ = 0;
    std::vector<KeyEvent> given_;  // the keys the intro was given, in its own time
    ViewerState state_;
    std::vector<ViewerEvent> input_;  // from the host, not taken yet

    Driver* driver_ = nullptr;
    Run* run_ = nullptr;
    Adapter* adapter_ = nullptr;
    RunHost* segment_ = nullptr;
    vpc::Time movingTo_ = 0;  // where the machine is moving to (the last Pace)
    bool started_ = false;    // the run has reached the target and the segment's host has it
    bool restart_ = false;    // the run ends here and a fresh one goes to the target
    bool stopped_ = false;
    vpc::Time measureUntil_ = DefaultMaxTime;
    // Stopped, or played to its end: a quick run measuring beside it (on a thread of its own)
    // stops.
    std::atomic<bool> over_{false};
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
