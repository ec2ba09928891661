#include "host/run/realtime_pacer.h"

#include <algorithm>
#include <utility>

namespace intro::host {

void RealtimePacer::Begin(Run& run, vpc::Time begin) {
    run_ = &run;
    begin_ = begin;
    running_ = false;
    silentBase_ = begin;
    lastMaster_ = begin;
    stopping_ = false;
    held_ = false;
    soundHeld_ = false;
    refreshes_.Clear();
}

void RealtimePacer::OnStart() {
    startNs_ = host_.ClockNs();
    silentBaseNs_ = startNs_;
    running_ = true;
    host_.StartSound(vpc::FirstSampleAtOrAfter(begin_));
    // Held from its first moment (a seek while paused): the sound stands at its first sample.
    if (held_) {
        host_.PauseSound();
        soundHeld_ = true;
    }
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
        host_.PauseSound();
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
    host_.ResumeSound(vpc::FirstSampleAtOrAfter(holdAt_));
    soundHeld_ = false;
}

vpc::Time RealtimePacer::Master(std::int64_t ns) {
    using State = RealtimeHost::Heard::State;
    if (!running_)
        return lastMaster_;  // the run's begin, until it is there
    if (held_ && soundHeld_)
        return holdAt_;
    if (!silent_) {
        const RealtimeHost::Heard heard = host_.HeardAt(ns);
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
    lastMaster_ = std::max(lastMaster_, silentBase_ + vpc::NanosecondsToTime(ns - silentBaseNs_));
    return held_ ? std::min(lastMaster_, holdAt_) : lastMaster_;
}

// From here on the host's clock is the master, going on from where the audio clock was.
void RealtimePacer::GoSilent(std::int64_t ns, const char* why) {
    silent_ = true;
    silentBase_ = lastMaster_;
    silentBaseNs_ = ns;
    host_.SoundGone(why);
}

vpc::Time RealtimePacer::Pace(vpc::Time target) {
    if (stopping_)
        return target;  // the shutdown after a stop runs at once
    for (;;) {
        const std::int64_t ns = host_.ClockNs();
        host_.ReadInput(target, ns);
        if (run_->StopPending()) {
            stopping_ = true;
            return target;
        }
        const vpc::Time master = Master(ns);
        const bool presented = ShowDue(master, ns);
        const vpc::Time allowed = master + host_.Lead();
        // A wake that presents a refresh also lets the machine go on when it would be allowed to
        // within the stretch it is given: picture and machine then share one wake a refresh
        // rather than taking one each, and the machine still runs at most the lead and one
        // stretch ahead of the master clock.
        if (target <= allowed || (presented && target <= allowed + tuning_.Stretch)) {
            host_.RunningOn(ns, false);
            return std::max(target, std::min(allowed + tuning_.Stretch, target + tuning_.CatchUpStep));
        }
        if (presented)
            continue;  // a present may have waited for the display: the clock again first
        // Sleep until the machine may go on, or the next refresh is due, or the display's next
        // moment to take one comes (with a host that names its moments, a refresh already due
        // waits for the next of them rather than waking the host again and again; the moment is
        // waited for even with no refresh queued, as the one to show may be finished by then).
        const std::int64_t next = host_.NextPresentNs(ns);
        const bool scheduled = next != std::numeric_limits<std::int64_t>::max();
        vpc::Time wait = target - allowed;
        if (!refreshes_.Empty()) {
            const vpc::Time untilDue = refreshes_.OldestReady() - master;
            if (!scheduled || untilDue > 0)
                wait = std::min(wait, untilDue);
        }
        std::int64_t sleep = vpc::TimeToNanosecondsCeil(wait);
        if (scheduled && next > ns)
            sleep = std::min(sleep, next - ns);
        host_.Sleep(sleep);
    }
}

void RealtimePacer::ShowBlank(std::int64_t ns) {
    std::swap(shownBefore_, shownFrame_);
    *shownFrame_ = vpc::ScanFrame{};  // not in graphics mode: no picture
    shownFrame_->Palettes.assign(1, vpc::Dac{});
    ++shown_;
    host_.Present(*shownFrame_, shown_ > 1 ? shownBefore_.get() : nullptr, ns);
}

bool RealtimePacer::ShowDue(vpc::Time master, std::int64_t ns) {
    if (refreshes_.Empty() || !host_.MayPresent(ns))
        return false;
    // The newest refresh finished when the display will show it (the master clock then), never
    // past a hold.
    const std::int64_t shownAt = host_.ShownAt(ns);
    vpc::Time by = shownAt >= ns ? master + vpc::NanosecondsToTime(shownAt - ns)
                                 : master - vpc::NanosecondsToTime(ns - shownAt);
    if (held_)
        by = std::min(by, holdAt_);
    std::size_t due = refreshes_.DueBy(by);
    if (due == 0)
        return false;
    if (master - refreshes_.NewestReadyOf(due) > tuning_.StaleAge) {
        // Catching up after a stall: the picture is of the past; show it once the machine is back
        // at the master clock.
        refreshes_.Release(due, false);
        return false;
    }
    if (host_.EachInTurn() && !held_) {
        // A display at the VGA's rate shows each refresh in turn; one that has fallen more than a
        // refresh behind catches up by dropping the older ones.
        if (due > 2)
            refreshes_.Release(due - 2, false);
        due = 1;
    }
    // The refresh on screen becomes the one before; the storage of the one before that goes to
    // the queue for a refresh to come.
    std::swap(shownBefore_, shownFrame_);
    refreshes_.TakeNewestOf(due, shownFrame_);
    refreshes_.Release(due, true);
    ++shown_;
    host_.Present(*shownFrame_, shown_ > 1 ? shownBefore_.get() : nullptr, ns);
    return true;
}

}  // namespace intro::host
