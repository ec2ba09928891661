#include "host/run/quick_run.h"

#include <algorithm>

#ifndef __EMSCRIPTEN__
#include "host/system/stop_signals.h"
#endif

namespace intro::host {

namespace {

// How far virtual time runs between two looks at the bounds (a few hundred a second of the
// processor's time: a stop is seen at once, and the looks cost nothing).
constexpr vpc::Time CheckInterval = vpc::Milliseconds(5);

bool StopSignalCame() {
#ifndef __EMSCRIPTEN__
    return PendingStopSignal() != 0;
#else
    return false;  // the page stops its worker itself
#endif
}

class QuickHost final : public RunHost {
  public:
    QuickHost(Run& run, const QuickRunBounds& bounds,
              const std::function<void(const vpc::ScanFrame&)>& refreshes)
        : run_(run), bounds_(bounds), refreshes_(refreshes) {}

    Needs Wants() const override { return {.Pacing = true, .Refreshes = static_cast<bool>(refreshes_)}; }
    vpc::Time Pace(vpc::Time target) override {
        if (end_ == QuickRunEnd::Ended) {
            if ((bounds_.Stopped && bounds_.Stopped()) || StopSignalCame()) {
                end_ = QuickRunEnd::Stopped;
                run_.Stop();
            } else if (target >= bounds_.Until) {
                end_ = QuickRunEnd::Limit;
                run_.Stop();
            }
        }
        return std::max(target, std::min(target + CheckInterval, bounds_.Until));
    }
    void OnRefresh(const vpc::ScanFrame& frame, vpc::Time) override { refreshes_(frame); }
    QuickRunEnd End() const { return end_; }

  private:
    Run& run_;
    const QuickRunBounds& bounds_;
    const std::function<void(const vpc::ScanFrame&)>& refreshes_;
    QuickRunEnd end_ = QuickRunEnd::Ended;
};

}  // namespace

QuickRunEnd PlayQuickly(Run& run, const QuickRunBounds& bounds,
                        const std::function<void(const vpc::ScanFrame&)>& refreshes) {
    QuickHost host(run, bounds, refreshes);
    run.Play(host);
    return host.End();
}

}  // namespace intro::host
