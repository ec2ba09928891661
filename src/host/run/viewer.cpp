#include "host/run/viewer.h"

#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <utility>

#include "host/run/realtime_clock.h"
#include "timing/scenes.h"
#include "vpc/device.h"
#include "vpc/sound_card.h"

namespace intro::host {

namespace {

// On its way to a seek's target the machine is given this much virtual time at once, and a
// real-time host is served at least this often in its own time.
constexpr vpc::Time FlatOutStep = vpc::Milliseconds(20);
constexpr std::int64_t ServeIntervalNs = 2'000'000;
// While paused the host is served this often.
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

// The first stereo sample at or after t.
std::int64_t FirstSampleAt(vpc::Time t) {
    return t <= 0 ? 0 : vpc::SamplesBeginningBy(t - 1);
}

}  // namespace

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
        const bool wasStarted = v_.started_;
        const vpc::Time limit = v_.Pace(target);
        if (!wasStarted && v_.started_)
            Begin();
        return limit;
    }
    void OnRefresh(const vpc::ScanFrame& frame, vpc::Time ready) override {
        if (v_.restart_ || v_.stopped_)
            return;
        if (v_.started_) {
            v_.segment_->OnRefresh(frame, ready);
            return;
        }
        // Only the last refresh before the begin matters: it is on screen there.
        if (ready + 2 * vpc::FrameTime >= v_.begin_)
            v_.before_.emplace(frame, ready);
    }
    void OnSound(std::span<const std::int16_t> samples) override {
        const std::int64_t count = static_cast<std::int64_t>(samples.size()) / vpc::SoundCard::Channels;
        const std::int64_t first = FirstSampleAt(v_.begin_);
        const std::int64_t from = std::clamp<std::int64_t>(first - seen_, 0, count);
        seen_ += count;
        if (from == count || v_.restart_ || v_.stopped_)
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
        v_.segment_->OnStart();
        if (v_.before_) {
            v_.segment_->OnRefresh(v_.before_->first, v_.before_->second);
            v_.before_.reset();
        }
        if (!early_.empty()) {
            v_.segment_->OnSound(early_);
            early_.clear();
        }
        if (v_.host_->Realtime())
            v_.host_->StatusChanged();
    }

    Viewer& v_;
    std::int64_t seen_ = 0;  // stereo samples the run has handed over
    std::vector<std::int16_t> early_;
};

Viewer::Viewer(RunSettings settings, vpc::Time start, std::vector<ControlEvent> controls)
    : settings_(std::move(settings)), controls_(std::move(controls)), begin_(start) {
    keys_ = std::move(settings_.Keys);
    settings_.Keys.clear();
    offset_ = -start;  // the viewer's time begins at 0 where the intro's is `start`
}

Viewer::~Viewer() = default;

const SceneTimeline& Viewer::Timeline() {
    if (!timeline_.valid()) {
        timeline_ =
            std::async(std::launch::deferred, [sound = settings_.Sound, module = settings_.ModuleFile] {
                return MeasureSceneTimeline(sound, module);
            }).share();
    }
    // Still being measured beside the run: the sound stops as for the seek it is wanted for, and
    // the host is served until the scenes are there.
    if (host_ != nullptr && host_->Realtime() &&
        timeline_.wait_for(std::chrono::seconds(0)) == std::future_status::timeout) {
        host_->Seeking();
        while (timeline_.wait_for(std::chrono::milliseconds(2)) == std::future_status::timeout)
            host_->Serve();
    }
    return timeline_.get();
}

// A real-time host's scenes are measured beside the run, on a thread that gives way to the run's
// own, once the viewer is used: a run that is only watched never pays for them (a whole quick run
// of the intro), and one that is steered has them by the time a scene key needs them, or soon
// after.
void Viewer::MeasureTimelineBeside() {
#ifndef __EMSCRIPTEN__  // the web page has no threads: there it is measured when first asked for
    if (host_ == nullptr || !host_->Realtime() || timeline_.valid())
        return;
    timeline_ = std::async(std::launch::async, [sound = settings_.Sound, module = settings_.ModuleFile] {
                    GiveWay();
                    return MeasureSceneTimeline(sound, module);
                }).share();
#endif
}

void Viewer::Play(ViewerHost& host) {
    host_ = &host;
    if (!controls_.empty())  // scripted controls steer the viewer from the start
        MeasureTimelineBeside();
    for (;;) {
        restart_ = false;
        PlayOne(begin_);
        if (!restart_ || stopped_)
            break;
    }
    host_ = nullptr;
}

void Viewer::PlayOne(vpc::Time begin) {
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
    const auto live = [this] { return !restart_ && !stopped_ && run_->Now() >= begin_; };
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
        const bool unseen = restart_ || stopped_ || (!started_ && run_->Now() < begin_ - DrawnAhead);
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
    begin_ = begin;
    started_ = false;
    holding_ = false;
    before_.reset();
    ticks_.clear();
    segment_ = &host_->Segment(run, begin);
    Adapter adapter(*this);
    adapter_ = &adapter;
    struct Done {
        Viewer& v;
        ~Done() {
            v.run_ = nullptr;
            v.adapter_ = nullptr;
            v.segment_ = nullptr;
        }
    } done{*this};
    struct Ended {
        Viewer& v;
        Run& run;
        ~Ended() { v.endedAt_ = run.Now(); }
    } ended{*this, run};
    run.Play(adapter);
}

vpc::Time Viewer::IntroNow(vpc::Time machine) {
    if (!started_)
        return begin_;
    if (paused_)
        return heldAt_;
    return host_->Realtime() ? host_->Shown() : machine;
}

vpc::Time Viewer::ViewerNow(vpc::Time machine) {
    if (paused_) {
        if (!host_->Realtime())
            return pauseViewer_;
        return pauseViewer_ + NanosecondsToTime(std::max<std::int64_t>(0, host_->ClockNs() - pauseNs_));
    }
    return IntroNow(machine) + offset_;
}

// The scripted controls due while playing: each at the intro's time its viewer's time comes to,
// which the last limit given to the machine did not pass (the machine is moving on to t now).
void Viewer::DeliverControls(vpc::Time t) {
    while (!paused_ && !restart_ && !stopped_ && started_ && nextControl_ < controls_.size() &&
           controls_[nextControl_].At - offset_ < t) {
        const ControlEvent c = controls_[nextControl_++];
        Apply(c.Control, c.At - offset_, c.At);
    }
}

// The scripted keys for the intro up to the limit the machine is given: each reaches the keyboard
// at its own time, as if it had been scheduled from the start.
void Viewer::DeliverKeys(vpc::Time limit) {
    while (nextKey_ < keys_.size() && keys_[nextKey_].At - offset_ <= limit) {
        PressKey(keys_[nextKey_].Scancode, std::max(keys_[nextKey_].At - offset_, run_->Now()));
        ++nextKey_;
    }
}

vpc::Time Viewer::Pace(vpc::Time t) {
    movingTo_ = t;
    if (stopped_ || restart_) {
        run_->Stop();
        return t;
    }
    const bool realtime = host_->Realtime();
    const auto applyPending = [&] {
        while (!pending_.empty() && !stopped_) {
            const Pending p = pending_.front();
            pending_.erase(pending_.begin());
            ApplyPending(p, IntroNow(t), ViewerNow(t));
        }
    };
    for (;;) {
        if (!started_) {
            if (t < begin_) {
                if (realtime) {
                    const std::int64_t ns = host_->ClockNs();
                    if (ns >= nextServeNs_) {
                        host_->Serve();
                        nextServeNs_ = ns + ServeIntervalNs;
                        applyPending();
                    }
                }
                if (stopped_ || restart_) {
                    run_->Stop();
                    return t;
                }
                if (t < begin_)
                    return std::min(begin_, t + FlatOutStep);
            }
            started_ = true;
            // The adapter hands the run to the segment's host when this call returns; the host
            // paces it from the next call on.
            return t;
        }
        applyPending();
        DeliverControls(t);
        if (stopped_ || restart_) {
            run_->Stop();
            return t;
        }
        if (!started_)
            continue;  // a seek forward on this run
        if (paused_) {
            const vpc::Time limit = HoldLoop(t);
            if (stopped_ || restart_) {
                run_->Stop();
                return t;
            }
            if (limit > t || !started_)
                return std::max(limit, t);
            continue;
        }
        const vpc::Time hostLimit = segment_->Wants().Pacing ? segment_->Pace(t) : vpc::Never;
        if (run_->StopPending())
            return t;  // the host ends the run (a signal, a limit, the window closed)
        if (!pending_.empty())
            continue;
        vpc::Time limit = std::max(t, hostLimit);
        if (nextControl_ < controls_.size())
            limit = std::max(t, std::min(limit, controls_[nextControl_].At - offset_));
        DeliverKeys(limit);
        return limit;
    }
}

// While paused: the host is served, and the pause's controls taken, until it ends. Returns a
// limit beyond t when the machine must run on (to finish the refresh a step goes to).
vpc::Time Viewer::HoldLoop(vpc::Time t) {
    const bool realtime = host_->Realtime();
    if (realtime && !holding_) {
        // A pause that began before this segment (a seek while paused): it holds at its begin.
        heldAt_ = host_->Hold(heldAt_);
        holding_ = true;
    }
    while (paused_ && !stopped_ && !restart_ && started_) {
        if (realtime) {
            host_->Serve();
            while (!pending_.empty() && !stopped_ && paused_) {
                const Pending p = pending_.front();
                pending_.erase(pending_.begin());
                ApplyPending(p, heldAt_, ViewerNow(t));
            }
            if (!paused_ || stopped_ || restart_ || !started_)
                break;
        }
        if (steps_ > 0) {
            if (realtime) {
                const std::optional<vpc::Time> at = host_->StepHeld();
                if (!at)
                    return t + vpc::FrameTime;  // the machine finishes the next refresh first
                const vpc::Time viewerNow = ViewerNow(t);
                heldAt_ = *at;
                pauseViewer_ = viewerNow;
                pauseNs_ = host_->ClockNs();
            } else {
                heldAt_ = (heldAt_ / vpc::FrameTime + 1) * vpc::FrameTime;
            }
            --steps_;
            Noted();
            if (heldAt_ > t)
                return heldAt_;
            continue;
        }
        // The scripted keys and controls that come while the intro stands.
        // Offline nothing happens between two scripted controls, so the viewer's time jumps.
        const bool anyControl = nextControl_ < controls_.size();
        const vpc::Time horizon =
            realtime ? ViewerNow(t) : (anyControl ? controls_[nextControl_].At : vpc::Never);
        const bool control = anyControl && controls_[nextControl_].At <= horizon;
        const bool key = nextKey_ < keys_.size() && keys_[nextKey_].At <= horizon &&
                         (!anyControl || keys_[nextKey_].At <= controls_[nextControl_].At);
        if (key) {
            PressKey(keys_[nextKey_++].Scancode, std::max(heldAt_, run_->Now()));
            continue;
        }
        if (control) {
            const ControlEvent c = controls_[nextControl_++];
            if (!realtime)
                pauseViewer_ = c.At;  // the viewer's time jumps to it: nothing happens between
            Apply(c.Control, heldAt_, c.At);
            continue;
        }
        if (!realtime) {
            // A pause that nothing ends: the run ends here.
            Stop();
            break;
        }
        if (displayUp_ && host_->ClockNs() >= displayUntilNs_) {
            displayUp_ = false;
            host_->StatusChanged();
        }
        host_->Sleep(HeldSleepNs);
    }
    return t;
}

void Viewer::Noted() {
    if (!host_->Realtime())
        return;
    displayUntilNs_ = host_->ClockNs() + DisplayNs;
    displayUp_ = true;
    host_->StatusChanged();
}

void Viewer::Apply(ViewerControl control, vpc::Time introNow, vpc::Time viewerNow) {
    const bool realtime = host_->Realtime();
    switch (control) {
        case ViewerControl::Pause:
            if (!paused_) {
                paused_ = true;
                steps_ = 0;
                heldAt_ = introNow;
                holding_ = realtime && started_;
                if (holding_)
                    heldAt_ = host_->Hold(introNow);
                pauseViewer_ = viewerNow;
                pauseNs_ = host_->ClockNs();
            } else {
                paused_ = false;
                offset_ = viewerNow - heldAt_;
                if (holding_)
                    host_->Release();
                holding_ = false;
            }
            break;
        case ViewerControl::Step:
            if (paused_)
                ++steps_;
            break;
        case ViewerControl::Back:
            SeekTo(std::max<vpc::Time>(0, introNow - SeekStep), viewerNow);
            break;
        case ViewerControl::Forward:
            SeekTo(introNow + SeekStep, viewerNow);
            break;
        case ViewerControl::PreviousScene:
            SeekTo(Timeline().PreviousStart(introNow, PreviousSceneGrace), viewerNow);
            break;
        case ViewerControl::NextScene: {
            const SceneTimeline& timeline = Timeline();
            const vpc::Time next = timeline.NextStart(introNow);
            if (next < timeline.End)  // in the last scene there is no next one to go to
                SeekTo(next, viewerNow);
            break;
        }
        case ViewerControl::Home:
            SeekTo(0, viewerNow);
            break;
        case ViewerControl::Help:
            help_ = !help_;
            break;
    }
    Noted();
}

void Viewer::SeekTo(vpc::Time target, vpc::Time viewerNow) {
    if (paused_) {
        heldAt_ = target;
        pauseViewer_ = viewerNow;
        pauseNs_ = host_->ClockNs();
        steps_ = 0;
    } else {
        offset_ = viewerNow - target;
    }
    if (host_->Realtime())
        host_->Seeking();
    // The keys given at or after the target are of a future that will not come now.
    std::erase_if(given_, [target](const KeyEvent& k) { return k.At >= target; });
    // The machine is moving on to movingTo_.
    const bool ahead = target > movingTo_;
    if (ahead) {
        // This run goes on to the target: from there a new segment shows it.
        begin_ = target;
        started_ = false;
        before_.reset();
        adapter_->Rebegin();
        holding_ = false;
        segment_ = &host_->Segment(*run_, target);
    } else {
        begin_ = target;
        restart_ = true;
    }
}

void Viewer::Control(ViewerControl control) {
    MeasureTimelineBeside();
    pending_.push_back({control, std::nullopt});
}

void Viewer::Seek(vpc::Time target) {
    pending_.push_back({ViewerControl::Pause, std::max<vpc::Time>(0, target)});
}

void Viewer::ApplyPending(const Pending& p, vpc::Time introNow, vpc::Time viewerNow) {
    if (!p.SeekTo) {
        Apply(p.Control, introNow, viewerNow);
        return;
    }
    SeekTo(*p.SeekTo, viewerNow);
    Noted();
}

void Viewer::SetTimeline(SceneTimeline timeline) {
    std::promise<SceneTimeline> measured;
    measured.set_value(std::move(timeline));
    timeline_ = measured.get_future().share();
}

void Viewer::PressKey(std::uint8_t scancode, vpc::Time at) {
    if (run_ == nullptr)
        return;
    at = std::max(at, begin_);
    given_.push_back({at, scancode});
    run_->PressKey(scancode, at);
}

void Viewer::Stop() {
    stopped_ = true;
    if (run_ != nullptr)
        run_->Stop();
}

ViewerStatus Viewer::Status() {
    ViewerStatus s;
    s.Paused = paused_;
    s.Seeking = run_ != nullptr && (!started_ || restart_);
    s.Help = help_;
    if (host_ != nullptr && host_->Realtime())
        s.Display = host_->ClockNs() < displayUntilNs_;
    if (!started_ || restart_ || run_ == nullptr)
        s.At = begin_;
    else if (paused_)
        s.At = heldAt_;
    else
        s.At = host_->Realtime() ? host_->Shown() : run_->Now();
    if (s.Seeking) {
        // The song position there is not known until the run is there; the scene is, once the
        // timeline has been measured.
        s.Order = -1;
        s.Row = -1;
        s.Scene = -1;
        if (timeline_.valid() && timeline_.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            s.Scene = timeline_.get().SceneAt(s.At);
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
