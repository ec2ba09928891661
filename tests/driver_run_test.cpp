// Whole silent runs of the intro on the virtual PC, through the driver's public seam.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/intro.h"
#include "host/output/run_logs.h"
#include "platform/hardware.h"
#include "vpc/machine.h"

namespace intro {
namespace {

// One tick's state, copied out of the hook's arguments so that it outlives the run. RunIntro fills
// it by position from a brace list, so a field added or moved here must move there too; neighbours
// of the same type would swap without a compile error.
struct TickRow {
    std::int8_t Order;
    std::int16_t Row;
    std::int32_t TextTicks;
    std::int32_t Amplitude;
    std::int32_t WeightA;
    std::int32_t WeightB;
    std::int32_t ViewOffset;
    std::int32_t SlideLeftX;
    std::int32_t SlideRightX;
    std::int32_t Selector;
    std::uint32_t Angle;
    std::int32_t ZoomSpeed;
    std::int32_t Zoom;
    std::uint16_t Loaded;
    std::int32_t Wait;
};

struct RunResult {
    std::vector<TickRow> Ticks;  // Ticks[k - 1] is tick k
    std::string Trace;
    std::int64_t Frames = 0;
    vpc::Time EndedAt = 0;
    // Both final modes start at values the tests don't expect, so a run that never filled them in
    // would fail.
    std::uint8_t FinalMode = 0;
    vpc::Pit::Mode FinalPitMode = vpc::Pit::Mode::InterruptOnTerminalCount;
};

// Seconds counts virtual time, not real time. A release is a separate entry with the top bit of
// the scancode set: Esc goes down as 0x01 and up as 0x81.
struct KeyPress {
    double Seconds;
    std::uint8_t Scancode;
};

// Plays one complete intro on a machine of its own, so runs share no state. All keys are queued
// before the intro starts, and the final modes and end time are read after Run returns, so they
// include the shutdown.
RunResult RunIntro(const std::vector<KeyPress>& keys = {},
                   std::function<void(platform::Hardware&)> afterDraw = {}) {
    vpc::Machine machine;
    for (const auto& k : keys) machine.GetKeyboard().Send(vpc::SecondsToTime(k.Seconds), k.Scancode);
    machine.Reschedule();
    platform::Hardware hw(machine);
    RunResult run;
    IntroHooks hooks;
    // The hook holds a reference to run, which is declared before intro and so is still alive
    // whenever the hook fires.
    hooks.AfterTick = [&run](const IntroState& s, const FrameTimerState& t) {
        run.Ticks.push_back({static_cast<std::int8_t>(s.Music.Order), static_cast<std::int16_t>(s.Music.Row),
                             s.Tick.TextTickCount, s.Wobble.WobbleAmplitude, s.Palettes.PaletteWeightA,
                             s.Palettes.PaletteWeightB, s.Logo.LogoViewOffset, s.Scenes.SlideLeftX,
                             s.Scenes.SlideRightX, s.Scenes.EffectSelector, s.Roto.RotoAngle,
                             s.Roto.RotoZoomSpeed, s.Roto.RotoZoom, t.LastLoadedCount, t.LastRetraceWait});
        run.Trace += host::TraceRow(s, t);
        run.Trace += '\n';
    };
    hooks.AfterDraw = std::move(afterDraw);
    Intro intro(hw, EmbeddedTextAssets(), std::move(hooks));
    intro.Run();
    run.Frames = intro.FramesDrawn();
    run.EndedAt = machine.Now();
    run.FinalMode = machine.GetVga().Mode();
    run.FinalPitMode = machine.GetPit().CurrentMode();
    return run;
}

// The full run is made on the first call and then shared by the tests in this process; it is const
// so that no test can alter what another reads.
const RunResult& SilentRun() {
    static const RunResult run = RunIntro();
    return run;
}

// Takes the one-based tick number. The bounds-checked at() throws for a tick past the end, and
// also for 0, where the subtraction wraps to a huge index.
const TickRow& At(const RunResult& run, std::size_t tick) {
    return run.Ticks.at(tick - 1);
}

// The count follows from the position: order 32, row 60 is first reached in tick 256 * 32 + 4 * 60
// + 1 = 8433.
TEST(SilentRun, EndsAtOrder32Row60AfterExactly8433Ticks) {
    const RunResult& run = SilentRun();
    ASSERT_EQ(run.Ticks.size(), 8433u);
    EXPECT_EQ(run.Ticks.back().Order, 32);
    EXPECT_EQ(run.Ticks.back().Row, 60);
    EXPECT_EQ(run.Frames, 8433 - 256) << "drawing begins at order 1, tick 257";
    EXPECT_EQ(run.FinalMode, 0x03) << "text mode at the end";
    EXPECT_EQ(run.FinalPitMode, vpc::Pit::Mode::SquareWave) << "the timer back at 18.2 Hz";
}

TEST(SilentRun, PositionTextTicksAndKicksFollowTheInternalClock) {
    const RunResult& run = SilentRun();
    std::int32_t lastText = 0;
    int textTicks = 0;
    for (std::size_t k = 1; k <= run.Ticks.size(); ++k) {
        const TickRow& t = At(run, k);
        // Order k, row r is reached in tick 256k + 4r + 1.
        const std::size_t step = (k - 1) / 4;
        ASSERT_EQ(t.Order, static_cast<std::int8_t>(step / 64)) << "tick " << k;
        ASSERT_EQ(t.Row, static_cast<std::int16_t>(step % 64)) << "tick " << k;
        if (t.TextTicks != lastText) {
            ++textTicks;
            EXPECT_EQ(t.TextTicks, lastText + 1) << "tick " << k;
            // Checks only the phase. Below tick 258 the unsigned subtraction wraps, but 128
            // divides the wrap, so the remainder stays meaningful.
            EXPECT_EQ((k - 258) % 128, 0u) << "text tick in tick " << k;
            if (t.Order != 29) {
                EXPECT_EQ(t.Amplitude, 1984) << "kick in tick " << k;
            }
        }
        lastText = t.TextTicks;
        if (t.Order == 29) {
            EXPECT_EQ(t.Amplitude, 0) << "no wobble while the rotozoom fades out, tick " << k;
        }
    }
    // Ticks 258, 386 and so on up to 258 + 63 * 128 = 8322 make 64; the next would fall after the
    // end.
    EXPECT_EQ(textTicks, 64);
    EXPECT_EQ(At(run, 258).TextTicks, 1);
    // 1984 is 31 * 64, so a loss of 64 a tick leaves 64 after 30 ticks and 0 after 31.
    EXPECT_EQ(At(run, 258 + 31).Amplitude, 0) << "a kick dies away in 31 ticks";
    EXPECT_EQ(At(run, 258 + 30).Amplitude, 64);
}

// Order n begins in tick 256n + 1, so pairs such as 1280 and 1281 straddle a scene change and
// catch a switch that comes one tick early or late.
TEST(SilentRun, EveryScenesStateWhereItBeginsAndEnds) {
    const RunResult& run = SilentRun();
    const TickRow& hold = At(run, 1280);
    EXPECT_EQ(hold.ViewOffset, -192210);
    EXPECT_EQ(hold.WeightA, 256);
    EXPECT_EQ(At(run, 1281).ViewOffset, -192208);
    EXPECT_EQ(At(run, 1281).WeightA, 255);
    EXPECT_EQ(At(run, 1536).SlideLeftX, 302);
    EXPECT_EQ(At(run, 1537).ViewOffset, -7473);
    // The slide moves by 3 into its end position, -312, and must then stay there until the order
    // ends.
    EXPECT_EQ(At(run, 1537 + 172).SlideRightX, -309);
    EXPECT_EQ(At(run, 1537 + 173).SlideRightX, -312);
    EXPECT_EQ(At(run, 1792).SlideRightX, -312);
    EXPECT_EQ(At(run, 1793).ViewOffset, 0);
    EXPECT_EQ(At(run, 2049).WeightA, 255) << "the fast fade starts from angle 0";
    EXPECT_EQ(At(run, 2049).Selector, 0);
    // Rotozoom fade-in: 256/0 on entry, first step in tick 2,316, 64/192 on the 2,304th tick.
    EXPECT_EQ(At(run, 2305).Selector, 128);
    EXPECT_EQ(At(run, 2305).WeightA, 256);
    EXPECT_EQ(At(run, 2315).WeightA, 256);
    EXPECT_EQ(At(run, 2316).WeightA, 255);
    // One step every 12 ticks: 2304 ticks give 192 steps, and 256 - 192 = 64, reached only on the
    // last of them.
    EXPECT_EQ(At(run, 4607).WeightA, 65);
    EXPECT_EQ(At(run, 4608).WeightA, 64);
    EXPECT_EQ(At(run, 7424).WeightB, 192);
    EXPECT_EQ(At(run, 7425).WeightB, 188);
    // The fade-out drops weight B by 4 a tick, so 192 is used up after 48 ticks, at 7424 + 48 =
    // 7472; the weights then hold to the end of the order.
    EXPECT_EQ(At(run, 7472).WeightA, 256);
    EXPECT_EQ(At(run, 7680).WeightB, 0);
    EXPECT_EQ(At(run, 7681).Selector, 76);
    EXPECT_EQ(At(run, 7681).WeightA, 255);
    // One step a tick this time: 255 - 191 = 64, 191 ticks after 7681.
    EXPECT_EQ(At(run, 7872).WeightA, 64);
    EXPECT_EQ(At(run, 8433).WeightB, 192);
    for (std::size_t k = 2305; k <= 8433; k += 97) {
        const std::int64_t n = static_cast<std::int64_t>(k) - 2304;
        EXPECT_EQ(At(run, k).ZoomSpeed, n) << "tick " << k;
        // The speed grows by one a tick and is summed into the zoom, giving triangular numbers: n
        // = 98 gives 4851. The angle wraps at 4096, so n = 6112 gives 2016.
        EXPECT_EQ(At(run, k).Zoom, n * (n + 1) / 2) << "tick " << k;
        EXPECT_EQ(At(run, k).Angle, static_cast<std::uint32_t>(n & 4095)) << "tick " << k;
    }
}

TEST(SilentRun, FrameTimerLocksInDuringOrderZero) {
    const RunResult& run = SilentRun();
    // Before lock-in the count rises by one a frame; from about frame 192 on it cycles.
    for (std::size_t k = 2; k < 150; ++k)
        EXPECT_EQ(At(run, k).Loaded, At(run, k - 1).Loaded + 1) << "tick " << k;
    for (std::size_t k = 256; k <= run.Ticks.size(); ++k) {
        ASSERT_LE(At(run, k).Wait, 8) << "tick " << k;
        // The 16-bit counts are promoted to int, so a fall comes out as -7 rather than wrapping.
        // Seven rises of one and one such fall return to the same count.
        const int step = At(run, k).Loaded - At(run, k - 1).Loaded;
        ASSERT_TRUE(step == 1 || step == -7) << "tick " << k;
    }
}

TEST(SilentRun, TwoRunsGiveIdenticalTraces) {
    const RunResult again = RunIntro();
    EXPECT_EQ(again.Trace, SilentRun().Trace);
}

TEST(Keys, EscEndsTheIntroAtTheFirstEndTestAfterIt) {
    constexpr std::uint8_t Esc = 0x01;
    const RunResult run = RunIntro({{10.0, Esc}});
    const double endedAt = vpc::TimeToSeconds(run.EndedAt);
    EXPECT_GT(endedAt, 10.0);
    // Two refreshes at 70 Hz are about 29 ms; the other 10 ms allow for the shutdown.
    EXPECT_LT(endedAt, 10.0 + 2.0 / 70 + 0.01) << "within a frame of the press (plus shutdown)";
    EXPECT_EQ(run.FinalMode, 0x03);
    EXPECT_EQ(run.FinalPitMode, vpc::Pit::Mode::SquareWave);
}

// Order 0 lasts 256 ticks, a little under four seconds, so both presses land inside it. The held
// key ends the run at tick 257, the first one with a drawn frame.
TEST(Keys, EscDuringOrderZeroIsNotSeenButEscStillHeldEndsAfterTheFirstFrame) {
    constexpr std::uint8_t Esc = 0x01;
    constexpr std::uint8_t EscUp = 0x81;
    const RunResult released = RunIntro({{1.0, Esc}, {2.0, EscUp}});
    EXPECT_EQ(released.Ticks.size(), 8433u);
    const RunResult held = RunIntro({{2.0, Esc}});
    EXPECT_EQ(held.Frames, 1);
    EXPECT_EQ(held.Ticks.size(), 257u);
}

TEST(SlowFrames, APassLongerThanAFrameDropsFramesButKeepsTheTicks) {
    // Each pass takes a frame more than its drawing: every pass spans two refreshes.
    const RunResult slow = RunIntro({}, [](platform::Hardware& hw) { hw.Machine().Spend(vpc::FrameTime); });
    // The end position still comes in tick 8,433; the end test that sees it may come a tick or
    // two later, since ticks now also fall while a pass draws.
    ASSERT_GE(slow.Ticks.size(), 8433u);
    EXPECT_LE(slow.Ticks.size(), 8436u);
    EXPECT_EQ(At(slow, 8433).Order, 32);
    EXPECT_EQ(At(slow, 8433).Row, 60);
    // With two refreshes a pass, about half of the 8177 frames remain: 4088, give or take 10.
    EXPECT_LT(slow.Frames, (8433 - 256) / 2 + 10);
    EXPECT_GT(slow.Frames, (8433 - 256) / 2 - 10);
    // Same motion per tick as the fast run: the animation keeps its speed.
    for (std::size_t k = 2305; k <= 8433; k += 1000) {
        EXPECT_EQ(At(slow, k).Zoom, At(SilentRun(), k).Zoom) << "tick " << k;
    }
}

}  // namespace
}  // namespace intro
