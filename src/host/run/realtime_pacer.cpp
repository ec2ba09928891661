#include "host/run/realtime_pacer.h"

#include <algorithm>
#include <utility>

#include "host/run/realtime_clock.h"
#include "vpc/sound_card.h"

namespace intro::host {

namespace {

// The first stereo sample at or after t.
std::int64_t FirstSampleAt(vpc::Time t) {
    return t <= 0 ? 0 : vpc::SamplesBeginningBy(t - 1);
}

}  // namespace

RealtimePacer::RealtimePacer(Run& run, RealtimeSide& side, PacerTuning tuning, vpc::Time begin)
    : run_(run), side_(side), tuning_(tuning), silentBase_(begin), lastMaster_(begin), begin_(begin) {}

void RealtimePacer::OnStart() {
    startNs_ = side_.ClockNs();
    silentBaseNs_ = startNs_;
    running_ = true;
    if (begin_ == 0)
        side_.Start();
    else
        side_.StartFrom(FirstSampleAt(begin_));
}

vpc::Time RealtimePacer::Hold(vpc::Time at, std::int64_t ns) {
    const vpc::Time master = Master(ns);
    held_ = true;
    holdAt_ = std::max(at, master);
    soundHeld_ = false;
    ServeHeld(ns);
    return holdAt_;
}

void RealtimePacer::ServeHeld(std::int64_t ns) {
    const vpc::Time master = Master(ns);
    if (!soundHeld_ && master >= holdAt_) {
        side_.PauseSound();
        soundHeld_ = true;
    }
    ShowDue(master, ns);
}

std::optional<vpc::Time> RealtimePacer::StepHeld(std::int64_t ns) {
    const std::size_t due = refreshes_.DueBy(holdAt_);
    if (due == refreshes_.Size())
        return std::nullopt;
    holdAt_ = refreshes_.ReadyAt(due);
    ServeHeld(ns);
    return holdAt_;
}

void RealtimePacer::Release(std::int64_t ns) {
    if (!held_)
        return;
    held_ = false;
    lastMaster_ = holdAt_;
    silentBase_ = holdAt_;
    silentBaseNs_ = ns;
    side_.ResumeSound(FirstSampleAt(holdAt_));
    soundHeld_ = false;
}

vpc::Time RealtimePacer::Master(std::int64_t ns) {
    using State = RealtimeSide::Heard::State;
    if (!running_)
        return lastMaster_;  // the run's begin, until it is there
    if (held_ && soundHeld_)
        return holdAt_;
    if (!silent_) {
        const RealtimeSide::Heard heard = side_.HeardAt(ns);
        switch (heard.Is) {
            case State::Playing:
                everHeard_ = true;
                lastMaster_ = std::max(lastMaster_, vpc::SampleTime(std::max<std::int64_t>(0, heard.Sample)));
                return held_ ? std::min(lastMaster_, holdAt_) : lastMaster_;
            case State::Waiting:
                if (ns - startNs_ < tuning_.AudioStartTimeoutNs)
                    return held_ ? std::min(lastMaster_, holdAt_) : lastMaster_;
                GoSilent(ns, "the audio output does not run; the music goes on silently");
                break;
            case State::Lost:
                GoSilent(ns, everHeard_ ? "the audio output was lost; the music goes on silently"
                                        : "the audio output does not run; the music goes on silently");
                break;
            case State::None:
                silent_ = true;  // the host's clock from the start
                break;
        }
    }
    lastMaster_ = std::max(lastMaster_, silentBase_ + NanosecondsToTime(ns - silentBaseNs_));
    return held_ ? std::min(lastMaster_, holdAt_) : lastMaster_;
}

void RealtimePacer::LoseAudio(std::int64_t ns) {
    if (silent_)
        return;
    Master(ns);
    if (!silent_)
        GoSilent(ns, "the audio output was lost; the music goes on silently");
}

// From here on the host's clock is the master, going on from where the audio clock was.
void RealtimePacer::GoSilent(std::int64_t ns, const char* why) {
    silent_ = true;
    silentBase_ = lastMaster_;
    silentBaseNs_ = ns;
    side_.SoundGone(why);
}

vpc::Time RealtimePacer::Pace(vpc::Time target) {
    if (stopping_)
        return target;  // the shutdown after a stop runs at once
    for (;;) {
        const std::int64_t ns = side_.ClockNs();
        side_.ReadInput(target, ns);
        if (run_.StopPending()) {
            stopping_ = true;
            return target;
        }
        const vpc::Time master = Master(ns);
        const bool presented = ShowDue(master, ns);
        const vpc::Time allowed = master + side_.Lead();
        // A wake that presents a refresh also lets the machine go on when it would be allowed to
        // within the stretch it is given: picture and machine then share one wake a refresh
        // rather than taking one each, and the machine still runs at most the lead and one
        // stretch ahead of the master clock.
        if (target <= allowed || (presented && target <= allowed + tuning_.Stretch)) {
            side_.RunningOn(ns);
            return std::max(target, std::min(allowed + tuning_.Stretch, target + tuning_.CatchUpStep));
        }
        // Sleep until the machine may go on, or the next refresh is due, whichever comes first.
        vpc::Time wait = target - allowed;
        if (!refreshes_.Empty())
            wait = std::min(wait, refreshes_.OldestReady() - master);
        side_.Sleep(wait);
    }
}

bool RealtimePacer::ShowDue(vpc::Time master, std::int64_t ns) {
    const std::size_t due = refreshes_.DueBy(master);
    if (due == 0 || !side_.MayPresent(ns))
        return false;
    if (master - refreshes_.NewestReadyOf(due) > tuning_.StaleAge) {
        // Catching up after a stall: the picture is of the past; show it once the machine is back
        // at the master clock.
        refreshes_.Release(due, false);
        return false;
    }
    // The refresh on screen becomes the one before; the storage of the one before that goes to
    // the queue for a refresh to come.
    std::swap(shownBefore_, shownFrame_);
    refreshes_.TakeNewestOf(due, shownFrame_);
    refreshes_.Release(due, true);
    ++shown_;
    side_.Present(*shownFrame_, ns);
    return true;
}

}  // namespace intro::host
