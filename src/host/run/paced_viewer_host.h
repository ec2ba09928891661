#pragma once
// What the window and the page share as the viewer's host: each run they show gets a
// RealtimePacer of its own, begun at the run's first shown moment, and the viewer's holds, steps
// and releases go to the pacer at the host's clock. A host adds its side's input, sleep, sound
// and display.
#include <cstdint>
#include <optional>

#include "host/run/realtime_pacer.h"
#include "host/run/run.h"
#include "host/run/viewer.h"
#include "vpc/clock.h"

namespace intro::host {

class PacedViewerHost : public ViewerHost {
  public:
    PacedViewerHost(RealtimeSide& side, PacerTuning tuning) : side_(side), tuning_(tuning) {}

    RunHost& Segment(Run& run, vpc::Time begin) override {
        if (pacer_) {
            shown_ += pacer_->FramesShown();
            dropped_ += pacer_->FramesDropped();
        }
        pacer_.emplace(run, side_, tuning_, begin);
        Attached(*pacer_, shown_, dropped_);
        run_ = &run;
        return *pacer_;
    }
    bool Realtime() const override { return true; }
    vpc::Time Shown() override { return pacer_ ? pacer_->Master(ClockNs()) : 0; }
    vpc::Time Hold(vpc::Time at) override { return pacer_->Hold(at, ClockNs()); }
    std::optional<vpc::Time> StepHeld() override { return pacer_->StepHeld(ClockNs()); }
    void Release() override { pacer_->Release(ClockNs()); }

    RealtimePacer* Pacer() { return pacer_ ? &*pacer_ : nullptr; }
    Run* CurrentRun() { return run_; }
    // Over every run shown so far.
    std::int64_t FramesShown() const { return shown_ + (pacer_ ? pacer_->FramesShown() : 0); }
    std::int64_t FramesDropped() const { return dropped_ + (pacer_ ? pacer_->FramesDropped() : 0); }

  protected:
    // The new run's pacer is in place; the runs before it showed and dropped this many refreshes.
    virtual void Attached(RealtimePacer& pacer, std::int64_t shownBefore, std::int64_t droppedBefore) = 0;

    // The run's virtual time, for input read while the pacer is not called.
    vpc::Time RunNow() const { return run_ != nullptr ? run_->Now() : 0; }
    bool Held() const { return pacer_ && pacer_->Held(); }
    // A held pacer keeps its picture up and its clock where it stands.
    void ServeHeld() { pacer_->ServeHeld(ClockNs()); }

  private:
    RealtimeSide& side_;
    PacerTuning tuning_;
    std::optional<RealtimePacer> pacer_;
    Run* run_ = nullptr;
    std::int64_t shown_ = 0;
    std::int64_t dropped_ = 0;
};

}  // namespace intro::host
