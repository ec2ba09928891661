// The retrace-locked frame timer on the virtual PC.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/hardware.h"
#include "timing/frame_timer.h"
#include "vpc/machine.h"

namespace intro {
namespace {

using vpc::FrameTime;
using vpc::LineTime;
using vpc::PitCount;

struct TickSeen {
    vpc::Time At;
    std::uint16_t Loaded;
    std::int32_t Wait;
};

class FrameTimerTest : public ::testing::Test {
  protected:
    FrameTimerTest() : hw(machine), timer(hw, [this] { OnTick(); }) { hw.EnableInterrupts(); }

    void OnTick() {
        ticks.push_back({machine.Now(), timer.State().LastLoadedCount, timer.State().LastRetraceWait});
    }
    // Time since the start of the retrace the clock is in (or the last one).
    static vpc::Time SinceRetraceStart(vpc::Time t) {
        return (t % FrameTime) - vpc::RetraceFirstLine * LineTime;
    }
    void RunFrames(int frames) {
        const vpc::Time end = machine.Now() + frames * FrameTime;
        while (machine.Now() < end) hw.IdleUntilInterrupt();
    }

    vpc::Machine machine;
    platform::Hardware hw;
    FrameTimer timer;
    std::vector<TickSeen> ticks;
};

TEST_F(FrameTimerTest, CalibrationMeasuresOneFrameFromRetraceStartToRetraceStart) {
    timer.InstallFrameTimer();
    timer.CalibrateFrameTimer();
    const std::uint16_t measured = timer.State().TimerReloadCount;
    // A frame is 17,024.5 counts, the margin 192; the bus cycles of the polls and the count's
    // writes and reads take a count or two off the measure.
    EXPECT_GE(measured, 17020 - 192);
    EXPECT_LE(measured, 17026 - 192);
    EXPECT_EQ(machine.GetPit().CurrentMode(), vpc::Pit::Mode::InterruptOnTerminalCount);
    EXPECT_TRUE(ticks.empty()) << "the installation's countdown never runs out";
}

TEST_F(FrameTimerTest, CalibrationBegunInsideARetraceSkipsIt) {
    machine.Spend(vpc::RetraceFirstLine * LineTime + LineTime);  // in the middle of the first retrace
    ASSERT_TRUE(hw.InRetrace());
    timer.InstallFrameTimer();
    timer.CalibrateFrameTimer();
    const std::uint16_t measured = timer.State().TimerReloadCount;
    EXPECT_GE(measured, 17020 - 192);
    EXPECT_LE(measured, 17026 - 192);
    // The count was loaded at the end of the retrace two frames on: one to skip, one to measure.
    EXPECT_EQ(machine.Now() / FrameTime, 2);
}

TEST_F(FrameTimerTest, LocksOnWithinAboutTwoHundredFramesThenCyclesSevenEarlyOneLate) {
    timer.InstallFrameTimer();
    timer.CalibrateFrameTimer();
    const std::uint16_t calibrated = timer.State().TimerReloadCount;
    RunFrames(600);
    ASSERT_GE(ticks.size(), 598u);
    // Every tick runs at the start of a retrace, never before it.
    for (const auto& t : ticks) {
        const vpc::Time since = SinceRetraceStart(t.At);
        ASSERT_GE(since, 0);
        ASSERT_LT(since, 76 * PitCount);
    }
    // Before lock-in the interrupt comes ever closer: the count rises by one a frame.
    EXPECT_EQ(ticks[0].Loaded, calibrated + 1);
    EXPECT_EQ(ticks[100].Loaded, calibrated + 101);
    std::size_t firstLate = 0;
    for (std::size_t i = 1; i < ticks.size(); ++i) {
        if (ticks[i].Loaded < ticks[i - 1].Loaded) {
            firstLate = i;
            break;
        }
    }
    EXPECT_GT(firstLate, 170u);
    EXPECT_LT(firstLate, 210u);
    // Locked: seven +1 frames and one -7 frame, waits of at most 8 counts.
    int early = 0;
    int late = 0;
    std::uint16_t lowest = 0xFFFF;
    std::uint16_t highest = 0;
    for (std::size_t i = firstLate + 1; i < ticks.size(); ++i) {
        const int step = ticks[i].Loaded - ticks[i - 1].Loaded;
        ASSERT_TRUE(step == 1 || step == -7) << "tick " << i << " step " << step;
        (step == 1 ? early : late) += 1;
        EXPECT_LE(ticks[i].Wait, 8) << "tick " << i;
        lowest = std::min(lowest, ticks[i].Loaded);
        highest = std::max(highest, ticks[i].Loaded);
    }
    // The count swings over 8 values, just under the frame less the handler's few bus cycles.
    EXPECT_LE(highest - lowest, 8);
    EXPECT_LE(highest, 17024);
    EXPECT_GE(lowest, 17024 - 14);
    EXPECT_NEAR(static_cast<double>(early) / late, 7.0, 0.3);
}

TEST_F(FrameTimerTest, AnInterruptAfterTheRetraceCountsEarlyAndItsFrameGetsNoTick) {
    timer.InstallFrameTimer();
    timer.CalibrateFrameTimer();
    RunFrames(300);  // locked
    const std::size_t before = ticks.size();
    const std::uint16_t count = timer.State().TimerReloadCount;
    // Hold interrupts off across the next retrace: the interrupt is taken after it has ended.
    ASSERT_TRUE(hw.InRetrace()) << "just after a tick";
    const vpc::Time nextRetrace =
        (machine.Now() / FrameTime + 1) * FrameTime + vpc::RetraceFirstLine * LineTime;
    hw.DisableInterrupts();
    machine.Spend(nextRetrace + 100 * LineTime - machine.Now());
    hw.EnableInterrupts();
    // Taken now, outside a retrace: +1, then it waits for the next retrace and ticks there.
    ASSERT_EQ(ticks.size(), before + 1);
    EXPECT_EQ(ticks.back().Loaded, static_cast<std::uint16_t>(count + 1));
    EXPECT_GT(ticks.back().Wait, 13000) << "it waited, interrupts off, for the next retrace";
    EXPECT_EQ(ticks.back().At / FrameTime, nextRetrace / FrameTime + 1) << "the frame in between has no tick";
}

TEST_F(FrameTimerTest, AnInterruptInRealModeReloadsButRunsNoTick) {
    timer.InstallFrameTimer();
    timer.CalibrateFrameTimer();
    RunFrames(300);
    const std::size_t before = ticks.size();
    const vpc::Time start = machine.Now();
    machine.RealModeWindow(FrameTime);  // a DOS call spanning one whole frame
    ASSERT_GE(machine.Now() - start, FrameTime);
    EXPECT_EQ(ticks.size(), before) << "no tick in the real-mode window";
    EXPECT_NE(timer.State().LastLoadedCount, ticks.back().Loaded)
        << "but the count was adjusted and reloaded";
    RunFrames(3);
    ASSERT_GE(ticks.size(), before + 3);
    for (std::size_t i = ticks.size() - 3; i < ticks.size(); ++i) {
        EXPECT_LT(SinceRetraceStart(ticks[i].At), 76 * PitCount) << "still locked to the retrace";
        if (i > before) {
            EXPECT_EQ(ticks[i].At / FrameTime, ticks[i - 1].At / FrameTime + 1);
        }
    }
}

TEST_F(FrameTimerTest, RemovalRestoresTheStandardRateAndTheOldHandlers) {
    const std::uint32_t biosBefore = machine.BiosTickCount();
    timer.InstallFrameTimer();
    timer.CalibrateFrameTimer();
    RunFrames(140);  // two seconds
    EXPECT_EQ(machine.BiosTickCount(), biosBefore) << "the time of day stands still while installed";
    timer.RemoveFrameTimer();
    EXPECT_EQ(machine.GetPit().CurrentMode(), vpc::Pit::Mode::SquareWave);
    EXPECT_EQ(machine.GetPit().Reload(), 65536);
    const std::size_t ticksAtRemoval = ticks.size();
    machine.Spend(vpc::UnitsPerSecond);
    EXPECT_EQ(ticks.size(), ticksAtRemoval);
    EXPECT_EQ(machine.BiosTickCount() - biosBefore, 18u);
}

}  // namespace
}  // namespace intro
