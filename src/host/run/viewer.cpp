#include "host/run/viewer.h"

#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <utility>

#include "host/run/realtime_pacer.h"
#include "timing/scenes.h"
#include "vpc/device.h"
#include "vpc/sound_card.h"

namespace intro::host {

namespace {

using Kind = ViewerEvent::Kind;
using Do = ViewerAction::Kind;

// On its way to a seek's target the machine is given this much virtual time at once, and a
// real-time host is served at least this often in its own time.
constexpr vpc::Time FlatOutStep = vpc::Milliseconds(20);
constexpr std::int64_t ServeIntervalNs = 2'000'000;
// While paused a real-time host is served this often.
constexpr std::int64_t HeldSleepNs = 5'000'000;
// The passes of the frame loop in this stretch before a seek's target are drawn.
constexpr vpc::Time DrawnAhead = vpc::Milliseconds(100);
// Ticks remembered to say where a shown moment is (about seven seconds).
constexpr std::size_t TicksKept = 512;

// The calling thread runs only when the others have nothing to do (where the system allows it).
[[maybe_unused]] void GiveWay() {
#ifdef __linux__
    // Linux keeps a nice value for each thread.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19);
#endif
}

ViewerEvent EventOf(Kind kind, std::int64_t ns = 0) {
    ViewerEvent e;
    e.Is = kind;
    e.Ns = ns;
    return e;
}

ViewerEvent ControlEventOf(ViewerControl control) {
    ViewerEvent e = EventOf(Kind::Control);
    e.Control = control;
    return e;
}

}  // namespace

// How the viewer's runs meet a host: the host for each part of a run that is shown, the pace of
// the machine, the intro's time on screen, the host's clock.
class Viewer::Driver {
  public:
    virtual ~Driver() = default;
    virtual RunHost& Segment(Run& run, vpc::Time begin) = 0;
    // On the way to the target (nothing is shown): the host served now and then.
    virtual void OnTheWay(vpc::Time t) = 0;
    // The host's input, taken while the run is shown.
    virtual void TakeInput(vpc::Time t) = 0;
    // While paused: returns a limit beyond t when the machine must run on, t when the pause ended.
    virtual vpc::Time Hold(vpc::Time t) = 0;
    // While playing: how far the segment's host lets the machine run.
    virtual vpc::Time HostPace(vpc::Time t) = 0;
    // The run is at the target, and its segment's host is about to have it; `picture`: a refresh
    // is on screen there.
    virtual void Arrived(bool picture) = 0;
    // While playing: the intro's time shown and heard now (the machine is moving on to t).
    virtual vpc::Time Shown(vpc::Time t) = 0;
    virtual std::int64_t ClockNs() = 0;
    // Carries out what the machine said.
    virtual void Do(const ViewerAction& action) = 0;
};

// The run's host for one run: it passes the run on to the segment's host once the run is where
// it is to be shown from, and stands in for it until then.
class Viewer::Adapter final : public RunHost {
  public:
    explicit Adapter(Viewer& viewer) : v_(viewer) {}

    Needs Wants() const override {
        const Needs seg = v_.segment_->Wants();
        return {.Pacing = true, .Refreshes = seg.Refreshes, .Sound = seg.Sound};
    }
    vpc::Time Pace(vpc::Time target) override {
        v_.movingTo_ = target;
        if (v_.Ending())
            return v_.EndRun(target);
        const bool wasStarted = v_.started_;
        const vpc::Time limit = v_.Pace(target);
        if (!wasStarted && v_.started_)
            Begin();
        return limit;
    }
    void OnRefresh(const vpc::ScanFrame& frame, vpc::Time ready) override {
        if (v_.Ending())
            return;
        if (v_.started_) {
            v_.segment_->OnRefresh(frame, ready);
            return;
        }
        // Only the last refresh before the begin matters: it is on screen there.
        if (ready + 2 * vpc::FrameTime >= v_.state_.Target)
            v_.before_.emplace(frame, ready);
    }
    void OnSound(std::span<const std::int16_t> samples) override {
        const std::int64_t count = static_cast<std::int64_t>(samples.size()) / vpc::SoundCard::Channels;
        const std::int64_t first = vpc::FirstSampleAtOrAfter(v_.state_.Target);
        const std::int64_t from = std::clamp<std::int64_t>(first - seen_, 0, count);
        seen_ += count;
        if (from == count || v_.Ending())
            return;
        const auto kept = samples.subspan(static_cast<std::size_t>(from * vpc::SoundCard::Channels));
        if (v_.started_)
            v_.segment_->OnSound(kept);
        else
            early_.insert(early_.end(), kept.begin(), kept.end());
    }
    // A seek forward on the same run: what was kept for the old begin is of no use.
    void Rebegin() { early_.clear(); }

  private:
    // The run is at the begin: the segment's host takes it, with the refresh on screen there and
    // the samples from there that came before.
    void Begin() {
        // The viewer first: a pause it is in holds the run from its first moment.
        v_.driver_->Arrived(v_.before_.has_value());
        v_.segment_->OnStart();
        if (v_.before_) {
            v_.segment_->OnRefresh(v_.before_->first, v_.before_->second);
            v_.before_.reset();
        }
        if (!early_.empty()) {
            v_.segment_->OnSound(early_);
            early_.clear();
        }
    }

    Viewer& v_;
    std::int64_t seen_ = 0;  // stereo samples the run has handed over
    std::vector<std::int16_t> early_;
};

// ---- offline: flat out, the scripted controls at their moments ----

class Viewer::Offline final : public Driver {
  public:
    Offline(Viewer& viewer, ViewerHost& host) : v_(viewer), host_(host) {}

    RunHost& Segment(Run& run, vpc::Time begin) override { return host_.Segment(run, begin); }
    vpc::Time Shown(vpc::Time t) override {
        static_cast<void>(t);
        return v_.run_->Now();
    }
    std::int64_t ClockNs() override { return 0; }
    // Nothing is shown offline: there is always "a picture".
    void Arrived(bool) override { v_.Feed(EventOf(Kind::Arrived)); }
    void Do(const ViewerAction& a) override {
        switch (a.Is) {
            case Do::NeedTimeline: {
                ViewerEvent e = EventOf(Kind::Timeline);
                e.Scenes = std::make_shared<const SceneTimeline>(v_.MeasureTimeline());
                v_.Feed(e);
                break;
            }
            case Do::SeekTo:
            case Do::PressKey:
            case Do::Hold:
            case Do::Resume:
            case Do::Display:
            case Do::Blank:
                break;  // the viewer's own, or nothing to show
        }
    }

    void OnTheWay(vpc::Time) override {}
    void TakeInput(vpc::Time) override {}
    vpc::Time HostPace(vpc::Time t) override {
        return v_.segment_->Wants().Pacing ? v_.segment_->Pace(t) : vpc::Never;
    }

    // While paused nothing happens between two scripted controls: the viewer's time jumps to the
    // next one (or to the next key before it).
    vpc::Time Hold(vpc::Time t) override {
        while (v_.state_.Paused && !v_.Ending() && v_.started_) {
            const ViewerState& s = v_.state_;
            if (s.Steps > 0) {
                ViewerEvent e = EventOf(Kind::Stepped);
                e.Intro = (s.HeldAt / vpc::FrameTime + 1) * vpc::FrameTime;
                e.Viewer = ViewerTime(s, s.HeldAt, 0);
                v_.Feed(e);
                if (v_.state_.HeldAt > t)
                    return v_.state_.HeldAt;
                continue;
            }
            const bool control = v_.nextControl_ < v_.controls_.size();
            const bool key = v_.nextKey_ < v_.keys_.size() &&
                             (!control || v_.keys_[v_.nextKey_].At <= v_.controls_[v_.nextControl_].At);
            if (key) {
                v_.PressKey(v_.keys_[v_.nextKey_++].Scancode, std::max(s.HeldAt, v_.run_->Now()));
                continue;
            }
            if (control) {
                const ControlEvent c = v_.controls_[v_.nextControl_++];
                ViewerEvent e = ControlEventOf(c.Control);
                e.Intro = s.HeldAt;
                e.Viewer = c.At;
                v_.Feed(e);
                continue;
            }
            // A pause that nothing ends: the run ends here.
            v_.Stop();
        }
        return t;
    }

  private:
    Viewer& v_;
    ViewerHost& host_;
};

// ---- in real time: the pacer keeps the machine on the host's clock ----

class Viewer::Live final : public Driver {
  public:
    Live(Viewer& viewer, RealtimePacer& pacer) : v_(viewer), pacer_(pacer), host_(pacer.Host()) {}

    RunHost& Segment(Run& run, vpc::Time begin) override {
        pacer_.Begin(run, begin);
        return pacer_;
    }
    vpc::Time Shown(vpc::Time t) override {
        static_cast<void>(t);
        return pacer_.Master(host_.ClockNs());
    }
    std::int64_t ClockNs() override { return host_.ClockNs(); }
    void Arrived(bool picture) override {
        ViewerEvent e = EventOf(Kind::Arrived);
        e.Picture = picture;
        v_.Feed(e);
    }
    void Do(const ViewerAction& a) override {
        switch (a.Is) {
            case Do::SeekTo:
                host_.PauseSound();
                seekAsked_ = true;
                break;
            case Do::Hold: {
                ViewerEvent e = EventOf(Kind::Held);
                e.Intro = pacer_.Hold(a.At, host_.ClockNs());
                v_.Feed(e);
                break;
            }
            case Do::Resume:
                pacer_.Release(host_.ClockNs());
                break;
            case Do::NeedTimeline:
                WaitForTimeline();
                break;
            case Do::Display:
                host_.StatusChanged();
                break;
            case Do::Blank:
                pacer_.ShowBlank(host_.ClockNs());
                break;
            case Do::PressKey:
                break;  // the viewer's own
        }
    }

    // A real-time host's scenes are measured beside the run, on a thread that gives way to the
    // run's own, once the viewer is used: a run that is only watched never pays for them (a whole
    // quick run of the intro), and one that is steered has them by the time a scene key needs
    // them, or soon after.
    void MeasureBeside() {
#ifndef __EMSCRIPTEN__  // the web page has no threads: there they are measured when first wanted
        if (measuring_.valid() || v_.state_.Timeline)
            return;
        measuring_ = std::async(std::launch::async, [&v = v_] {
            GiveWay();
            return v.MeasureTimeline();
        });
#endif
    }

    void OnTheWay(vpc::Time t) override {
        const std::int64_t ns = host_.ClockNs();
        if (ns >= nextServeNs_) {
            Serve(t);
            nextServeNs_ = ns + ServeIntervalNs;
        }
        if (!v_.Ending() && t < v_.state_.Target)
            host_.RunningOn(ns, true);
    }
    vpc::Time HostPace(vpc::Time t) override {
        return pacer_.Pace(t);
    }

  private:
    // The host's input, then what came of it.
    void Serve(vpc::Time t) {
        const std::int64_t ns = host_.ClockNs();
        host_.ReadInput(v_.run_->Now(), ns);
        if (pacer_.Held())
            pacer_.ServeHeld(ns);
        TakeInput(t);
    }

    void TakeInput(vpc::Time t) override {
        // The scenes measured beside, once they are there (for the display while seeking).
        if (measuring_.valid() && measuring_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            ViewerEvent e = EventOf(Kind::Timeline);
            e.Scenes = std::make_shared<const SceneTimeline>(measuring_.get());
            v_.Feed(e);
        }
        while (!v_.input_.empty() && !v_.stopped_) {
            const ViewerEvent e = v_.input_.front();
            v_.input_.erase(v_.input_.begin());
            if (e.Is == Kind::Control)
                MeasureBeside();
            v_.Feed(v_.At(e, t));
        }
    }

    // While paused: the host is served, and the pause's controls taken, until it ends; a step
    // whose refresh is not finished yet lets the machine run on to finish it.
    vpc::Time Hold(vpc::Time t) override {
        const auto standing = [this] {
            return v_.state_.Paused && !v_.Ending() && v_.started_ && !v_.state_.Seeking;
        };
        while (standing()) {
            Serve(t);
            if (!standing())
                break;
            const std::int64_t ns = host_.ClockNs();
            if (v_.state_.Steps > 0) {
                const std::optional<vpc::Time> at = pacer_.StepHeld(ns);
                if (!at)
                    return t + vpc::FrameTime;  // the machine finishes the next refresh first
                ViewerEvent e = EventOf(Kind::Stepped);
                e.Intro = *at;
                e.Viewer = ViewerTime(v_.state_, v_.state_.HeldAt, ns);
                e.Ns = ns;
                v_.Feed(e);
                if (v_.state_.HeldAt > t)
                    return v_.state_.HeldAt;
                continue;
            }
            // The scripted keys and controls that come while the intro stands.
            const vpc::Time horizon = ViewerTime(v_.state_, v_.state_.HeldAt, ns);
            const bool anyControl = v_.nextControl_ < v_.controls_.size();
            const bool control = anyControl && v_.controls_[v_.nextControl_].At <= horizon;
            const bool key = v_.nextKey_ < v_.keys_.size() && v_.keys_[v_.nextKey_].At <= horizon &&
                             (!anyControl || v_.keys_[v_.nextKey_].At <= v_.controls_[v_.nextControl_].At);
            if (key) {
                v_.PressKey(v_.keys_[v_.nextKey_++].Scancode, std::max(v_.state_.HeldAt, v_.run_->Now()));
                continue;
            }
            if (control) {
                const ControlEvent c = v_.controls_[v_.nextControl_++];
                ViewerEvent e = ControlEventOf(c.Control);
                e.Intro = v_.state_.HeldAt;
                e.Viewer = c.At;
                e.Ns = ns;
                v_.Feed(e);
                continue;
            }
            v_.Feed(EventOf(Kind::Tick, ns));
            host_.Sleep(HeldSleepNs);
        }
        return t;
    }

    // The scenes are wanted now: the sound stops as for the seek they are wanted for, and the host
    // is served until they are there (from the thread beside, or the page), or they are measured
    // here. The host's other input waits.
    void WaitForTimeline() {
        MeasureBeside();
        const auto given = [this] {
            return std::find_if(v_.input_.begin(), v_.input_.end(),
                                [](const ViewerEvent& e) { return e.Is == Kind::Timeline; });
        };
        bool paused = false;
        if (measuring_.valid() &&
            measuring_.wait_for(std::chrono::seconds(0)) == std::future_status::timeout) {
            host_.PauseSound();
            paused = true;
            while (!v_.stopped_ && given() == v_.input_.end() &&
                   measuring_.wait_for(std::chrono::milliseconds(2)) == std::future_status::timeout) {
                const std::int64_t ns = host_.ClockNs();
                host_.ReadInput(v_.run_->Now(), ns);
                if (pacer_.Held())
                    pacer_.ServeHeld(ns);
            }
        }
        if (v_.stopped_)
            return;
        ViewerEvent e = EventOf(Kind::Timeline);
        if (const auto it = given(); it != v_.input_.end()) {
            e = *it;
            v_.input_.erase(it);
        } else {
            e.Scenes = std::make_shared<const SceneTimeline>(measuring_.valid() ? measuring_.get()
                                                                                : v_.MeasureTimeline());
        }
        seekAsked_ = false;
        v_.Feed(e);
        // A scene key with no scene to go to seeks nowhere: the sound stopped for the wait plays on
        // from where it stood (the master clock follows it, so the run would stand for good).
        if (paused && !seekAsked_ && !v_.stopped_)
            host_.ResumeSound(vpc::FirstSampleAtOrAfter(pacer_.Master(host_.ClockNs())));
    }

    Viewer& v_;
    RealtimePacer& pacer_;
    RealtimeHost& host_;
    std::int64_t nextServeNs_ = 0;
    std::future<SceneTimeline> measuring_;
    bool seekAsked_ = false;  // a seek was asked for since the scenes were given
};

// ---- what both drivers share: the runs, the keys, the machine ----

Viewer::Viewer(RunSettings settings, vpc::Time start, std::vector<ControlEvent> controls)
    : settings_(std::move(settings)), controls_(std::move(controls)), state_(StartingState(start)) {
    keys_ = std::move(settings_.Keys);
    settings_.Keys.clear();
}

Viewer::~Viewer() = default;

SceneTimeline Viewer::MeasureTimeline() const {
    return MeasureSceneTimeline(settings_.Sound, settings_.ModuleFile, MeasuringBounds());
}

QuickRunBounds Viewer::MeasuringBounds() const {
    return {.Until = measureUntil_, .Stopped = [this] { return over_.load(); }};
}

void Viewer::Play(ViewerHost& host) {
    Offline driver(*this, host);
    PlayAll(driver);
}

void Viewer::Play(RealtimePacer& pacer) {
    Live driver(*this, pacer);
    if (!controls_.empty())  // scripted controls steer the viewer from the start
        driver.MeasureBeside();
    PlayAll(driver);
}

void Viewer::PlayAll(Driver& driver) {
    driver_ = &driver;
    struct Done {
        Viewer& v;
        ~Done() {
            v.driver_ = nullptr;
            v.over_.store(true);
        }
    } done{*this};
    for (;;) {
        restart_ = false;
        PlayOne();
        if (!restart_ || stopped_)
            break;
    }
}

void Viewer::PlayOne() {
    const vpc::Time begin = state_.Target;
    RunSettings settings = settings_;  // the keys and the watchers are the viewer's, below
    settings.Keys.clear();
    settings.Watchers = {};
    settings.Refreshes = {};
    for (const KeyEvent& key : given_) {
        if (key.At < begin)
            settings.Keys.push_back(key);
    }
    given_ = settings.Keys;
    // The watchers see only the run that is shown: from the begin on, and not after a restart.
    const auto live = [this] { return !Ending() && run_->Now() >= state_.Target; };
    const IntroHooks& base = settings_.Watchers;
    settings.Watchers.AfterTick = [this, live, &base](const IntroState& s, const FrameTimerState& t) {
        if (ticks_.size() == TicksKept)
            ticks_.erase(ticks_.begin(), ticks_.begin() + TicksKept / 2);
        ticks_.push_back(
            {run_->Now(), static_cast<std::int8_t>(s.Music.Order), static_cast<std::int16_t>(s.Music.Row)});
        if (base.AfterTick && live())
            base.AfterTick(s, t);
    };
    if (base.AfterFrame) {
        settings.Watchers.AfterFrame = [live, &base](const FrameRecord& f) {
            if (live())
                base.AfterFrame(f);
        };
    }
    // A test's charge of foreground time is part of the run, shown or not.
    settings.Watchers.AfterDraw = base.AfterDraw;
    // Until shortly before the begin no picture is seen: the refresh on screen at the begin shows
    // what the passes just before it drew.
    settings.Watchers.SkipDrawing = [this, &base] {
        const bool unseen = Ending() || (!started_ && run_->Now() < state_.Target - DrawnAhead);
        return unseen && (!base.SkipDrawing || base.SkipDrawing());
    };
    if (settings_.Refreshes) {
        settings.Refreshes = [this, live](const vpc::ScanFrame& frame) {
            if (live())
                settings_.Refreshes(frame);
        };
    }
    Run run(std::move(settings));
    run_ = &run;
    ++runs_;
    started_ = false;
    before_.reset();
    ticks_.clear();
    segment_ = &driver_->Segment(run, begin);
    Adapter adapter(*this);
    adapter_ = &adapter;
    struct Done {
        Viewer& v;
        Run& run;
        ~Done() {
            v.endedAt_ = run.Now();
            v.run_ = nullptr;
            v.adapter_ = nullptr;
            v.segment_ = nullptr;
        }
    } done{*this, run};
    run.Play(adapter);
}

vpc::Time Viewer::Pace(vpc::Time t) {
    for (;;) {
        if (!started_) {
            if (t < state_.Target)
                driver_->OnTheWay(t);
            if (Ending())
                return EndRun(t);
            if (t < state_.Target)
                return std::min(state_.Target, t + FlatOutStep);
            started_ = true;
            return t;  // the adapter hands the run to the segment's host, which paces it from here
        }
        driver_->TakeInput(t);
        DeliverControls(t);
        if (Ending())
            return EndRun(t);
        if (!started_)
            continue;  // a seek forward on this run
        if (state_.Paused) {
            const vpc::Time limit = driver_->Hold(t);
            if (Ending())
                return EndRun(t);
            if (limit > t || !started_)
                return std::max(limit, t);
            continue;
        }
        const vpc::Time hostLimit = driver_->HostPace(t);
        if (run_->StopPending())
            return t;  // the host ends the run (a signal, a limit, the window closed)
        if (!input_.empty())
            continue;
        vpc::Time limit = std::max(t, hostLimit);
        if (nextControl_ < controls_.size())
            limit = std::max(t, std::min(limit, controls_[nextControl_].At - state_.Offset));
        DeliverKeys(limit);
        return limit;
    }
}

vpc::Time Viewer::EndRun(vpc::Time t) {
    run_->Stop();
    return t;
}

void Viewer::Feed(const ViewerEvent& event) {
    ViewerStep step = Next(std::move(state_), event);
    state_ = std::move(step.State);
    for (const ViewerAction& a : step.Actions) {
        switch (a.Is) {
            case Do::SeekTo:
                MoveRun(a.At);
                break;
            case Do::PressKey:
                PressKey(a.Scancode, movingTo_);
                break;
            case Do::Hold:
            case Do::Resume:
            case Do::NeedTimeline:
            case Do::Display:
            case Do::Blank:
                break;  // the driver's
        }
        driver_->Do(a);
    }
}

vpc::Time Viewer::IntroNow(vpc::Time t) {
    if (state_.Seeking || !started_)
        return state_.Target;
    if (state_.Paused)
        return state_.HeldAt;
    return driver_->Shown(t);
}

ViewerEvent Viewer::At(ViewerEvent e, vpc::Time t) {
    e.Ns = driver_->ClockNs();
    if (e.Is != Kind::SeekTo)
        e.Intro = IntroNow(t);
    e.Viewer = ViewerTime(state_, IntroNow(t), e.Ns);
    return e;
}

// The scripted controls due while playing: each at the intro's time its viewer's time comes to,
// which the last limit given to the machine did not pass (the machine is moving on to t now).
void Viewer::DeliverControls(vpc::Time t) {
    while (!state_.Paused && !Ending() && started_ && nextControl_ < controls_.size() &&
           controls_[nextControl_].At - state_.Offset < t) {
        const ControlEvent c = controls_[nextControl_++];
        ViewerEvent e = ControlEventOf(c.Control);
        e.Intro = c.At - state_.Offset;
        e.Viewer = c.At;
        e.Ns = driver_->ClockNs();
        Feed(e);
    }
}

// Each scripted key reaches the keyboard at its own time, as if it had been scheduled from the
// start.
void Viewer::DeliverKeys(vpc::Time limit) {
    while (nextKey_ < keys_.size() && keys_[nextKey_].At - state_.Offset <= limit) {
        PressKey(keys_[nextKey_].Scancode, std::max(keys_[nextKey_].At - state_.Offset, run_->Now()));
        ++nextKey_;
    }
}

void Viewer::MoveRun(vpc::Time target) {
    // The keys given at or after the target are of a future that will not come now.
    std::erase_if(given_, [target](const KeyEvent& k) { return k.At >= target; });
    if (target > movingTo_) {
        // This run goes on to the target: from there a new segment shows it.
        started_ = false;
        before_.reset();
        adapter_->Rebegin();
        segment_ = &driver_->Segment(*run_, target);
    } else {
        restart_ = true;
    }
}

void Viewer::Control(ViewerControl control) {
    input_.push_back(ControlEventOf(control));
}

void Viewer::Seek(vpc::Time target) {
    ViewerEvent e = EventOf(Kind::SeekTo);
    e.Intro = std::max<vpc::Time>(0, target);
    input_.push_back(e);
}

void Viewer::Key(std::uint8_t scancode) {
    ViewerEvent e = EventOf(Kind::Key);
    e.Scancode = scancode;
    input_.push_back(e);
}

void Viewer::SetTimeline(SceneTimeline timeline) {
    ViewerEvent e = EventOf(Kind::Timeline);
    e.Scenes = std::make_shared<const SceneTimeline>(std::move(timeline));
    input_.push_back(e);
}

void Viewer::PressKey(std::uint8_t scancode, vpc::Time at) {
    if (run_ == nullptr)
        return;
    at = std::max(at, state_.Target);
    given_.push_back({at, scancode});
    run_->PressKey(scancode, at);
}

void Viewer::Stop() {
    stopped_ = true;
    over_.store(true);
    if (run_ != nullptr)
        run_->Stop();
}

ViewerStatus Viewer::Status() {
    ViewerStatus s;
    s.Paused = state_.Paused;
    s.Seeking = run_ != nullptr && (state_.Seeking || restart_);
    s.Help = state_.Help;
    const std::int64_t ns = driver_ != nullptr ? driver_->ClockNs() : 0;
    s.Display = state_.DisplayUp && ns < state_.DisplayUntilNs;
    if (run_ == nullptr || s.Seeking)
        s.At = state_.Target;
    else if (state_.Paused)
        s.At = state_.HeldAt;
    else
        s.At = driver_->Shown(movingTo_);
    if (s.Seeking) {
        // The song position there is not known until the run is there; the scene is, once the
        // timeline has been measured.
        s.Order = -1;
        s.Row = -1;
        s.Scene = state_.Timeline ? state_.Timeline->SceneAt(s.At) : -1;
        return s;
    }
    for (auto it = ticks_.rbegin(); it != ticks_.rend(); ++it) {
        if (it->At <= s.At) {
            s.Order = it->Order;
            s.Row = it->Row;
            break;
        }
    }
    s.Scene = SceneFor(static_cast<std::int8_t>(s.Order));
    return s;
}

}  // namespace intro::host
