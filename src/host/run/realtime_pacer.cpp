#include "host/run/realtime_pacer.h"

#include <algorithm>
#include <utility>

#include "host/run/realtime_clock.h"
#include "vpc/sound_card.h"

namespace intro::host {

RealtimePacer::RealtimePacer(Run& run, RealtimeSide& side, PacerTuning tuning)
    : run_(run), side_(side), tuning_(tuning) {}

void RealtimePacer::OnStart() {
    startNs_ = side_.ClockNs();
    silentBaseNs_ = startNs_;
    side_.Start();
}

vpc::Time RealtimePacer::Master(std::int64_t ns) {
    using State = RealtimeSide::Heard::State;
    if (!silent_) {
        const RealtimeSide::Heard heard = side_.HeardAt(ns);
        switch (heard.Is) {
            case State::Playing:
                everHeard_ = true;
                lastMaster_ = std::max(lastMaster_, vpc::SampleTime(std::max<std::int64_t>(0, heard.Sample)));
                return lastMaster_;
            case State::Waiting:
                if (ns - startNs_ < tuning_.AudioStartTimeoutNs)
                    return lastMaster_;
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
    return lastMaster_;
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
        ShowDue(master, ns);
        const vpc::Time allowed = master + side_.Lead();
        if (target <= allowed) {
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

void RealtimePacer::ShowDue(vpc::Time master, std::int64_t ns) {
    const std::size_t due = refreshes_.DueBy(master);
    if (due == 0 || !side_.MayPresent(ns))
        return;
    if (master - refreshes_.NewestReadyOf(due) > tuning_.StaleAge) {
        // Catching up after a stall: the picture is of the past; show it once the machine is back
        // at the master clock.
        refreshes_.Release(due, false);
        return;
    }
    refreshes_.TakeNewestOf(due, shownFrame_);
    refreshes_.Release(due, true);
    ++shown_;
    side_.Present(*shownFrame_, ns);
}

}  // namespace intro::host
