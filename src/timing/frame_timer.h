#pragma once
// The frame timer: channel 0 of the interval timer in one-shot mode, reloaded at the start of
// every vertical retrace with a count measured once as one frame less a margin and then nudged by
// +1 (interrupt came early) or -7 (it came during the retrace), so that the interrupt arrives just
// before each retrace and FrameTimerHook runs at its start.
#include <cstdint>
#include <functional>

#include "platform/hardware.h"

namespace intro {

struct FrameTimerState {
    std::uint16_t TimerReloadCount = InstallationCount;  // shared by both handlers and the calibration

    static constexpr std::uint16_t InstallationCount = 0x4100;  // 16,640 counts, about 71.7 Hz
    static constexpr std::uint16_t CalibrationMargin = 192;
    static constexpr std::uint16_t EarlyStep = 1;
    static constexpr std::uint16_t LateStep = 7;

    // Instruments for traces and tests; the intro's own decisions never read them.
    std::uint16_t LastLoadedCount = 0;  // the count the last interrupt loaded
    std::int32_t LastRetraceWait = 0;   // whole timer counts that interrupt waited for the retrace
    std::uint64_t TicksRun = 0;         // calls of FrameTimerHook so far
};

class FrameTimer {
  public:
    FrameTimer(platform::Hardware& hardware, std::function<void()> frameTimerHook);

    void InstallFrameTimer();
    void CalibrateFrameTimer();
    void RemoveFrameTimer();

    // IRQ 0 in protected mode: adjust, wait for the retrace, reload, run the hook, acknowledge.
    void FrameTimerInterrupt();
    // IRQ 0 taken while the processor ran real-mode code: the same, without the hook.
    void FrameTimerRealModeInterrupt();

    const FrameTimerState& State() const { return state_; }

  private:
    void AdjustAndReload();

    platform::Hardware& hw_;
    std::function<void()> frameTimerHook_;
    FrameTimerState state_;
};

}  // namespace intro
