#include "timing/frame_timer.h"

#include <utility>

namespace intro {

using platform::Hardware;

FrameTimer::FrameTimer(Hardware& hardware, std::function<void()> frameTimerHook)
    : hw_(hardware), frameTimerHook_(std::move(frameTimerHook)) {}

void FrameTimer::InstallFrameTimer() {
    hw_.DisableInterrupts();
    // Handler and count live together on this platform; there is no real-mode segment to form.
    hw_.HookTimerIrq([this] { FrameTimerInterrupt(); }, [this] { FrameTimerRealModeInterrupt(); });
    hw_.PitSetMode(Hardware::PitOneShot);
    hw_.PitWriteCount(FrameTimerState::InstallationCount);
    hw_.EnableInterrupts();
}

void FrameTimer::CalibrateFrameTimer() {
    hw_.DisableInterrupts();
    // The control word stops the installation's countdown before it can interrupt.
    hw_.PitSetMode(Hardware::PitOneShot);
    hw_.WaitForNextRetraceStart();  // a retrace already in progress is skipped
    hw_.PitWriteCount(0);           // 65,536
    hw_.WaitForNextRetraceStart();  // exactly one frame later
    const std::uint16_t remaining = hw_.PitReadCount();
    state_.TimerReloadCount = static_cast<std::uint16_t>(0u - remaining - FrameTimerState::CalibrationMargin);
    hw_.WaitForRetraceEnd();
    hw_.PitWriteCount(state_.TimerReloadCount);
    hw_.EnableInterrupts();
}

void FrameTimer::RemoveFrameTimer() {
    hw_.DisableInterrupts();
    hw_.UnhookTimerIrq();
    hw_.PitSetMode(Hardware::PitSquareWave);
    hw_.PitWriteCount(0);  // 65,536: the standard 18.2 Hz
    hw_.EnableInterrupts();
}

void FrameTimer::AdjustAndReload() {
    if (hw_.InRetrace()) {
        state_.TimerReloadCount =
            static_cast<std::uint16_t>(state_.TimerReloadCount - FrameTimerState::LateStep);
    } else {
        state_.TimerReloadCount =
            static_cast<std::uint16_t>(state_.TimerReloadCount + FrameTimerState::EarlyStep);
    }
    const platform::Time before = hw_.Now();
    // An interrupt that came after the retrace ended counted as early and now waits for the next
    // retrace, almost a frame with interrupts off: that frame gets no tick
    // (FrameTimerTest.AnInterruptAfterTheRetraceCountsEarlyAndItsFrameGetsNoTick).
    hw_.WaitForRetrace();
    state_.LastRetraceWait = static_cast<std::int32_t>((hw_.Now() - before) / platform::PitCount);
    hw_.PitWriteCount(state_.TimerReloadCount);
    state_.LastLoadedCount = state_.TimerReloadCount;
}

void FrameTimer::FrameTimerInterrupt() {
    AdjustAndReload();
    ++state_.TicksRun;
    if (frameTimerHook_)
        frameTimerHook_();
    hw_.PicEndOfInterrupt();
}

void FrameTimer::FrameTimerRealModeInterrupt() {
    // Keeps the timer locked to the retrace; that frame's step of the animation is left out
    // (FrameTimerTest.AnInterruptInRealModeReloadsButRunsNoTick).
    AdjustAndReload();
    hw_.PicEndOfInterrupt();
}

}  // namespace intro
