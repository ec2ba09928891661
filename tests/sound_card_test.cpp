// The sound card on the virtual PC: its sample clock, the order numbering, row interrupts at the
// first sample of each row, a sample stream that does not depend on how time is stepped, and a
// song that goes on for ever.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "music/s3m_check.h"
#include "music_test_modules.h"
#include "vpc/machine.h"
#include "vpc/sound_card.h"

namespace intro::vpc {
namespace {

using intro::testing::HeardRow;

TEST(SampleClock, SampleTimesAreExactAndAgreeWithTheCount) {
    EXPECT_EQ(SampleTime(0), 0);
    EXPECT_EQ(SampleTime(48000), UnitsPerSecond);
    EXPECT_EQ(SampleTime(1), UnitsPerSecond / 48000);  // 312,899,550.52 units, floored
    // A week of samples: whole seconds stay exact, with no overflow on the way.
    const std::int64_t week = std::int64_t{48000} * 7 * 24 * 3600;
    EXPECT_EQ(SampleTime(week), UnitsPerSecond * 7 * 24 * 3600);
    EXPECT_EQ(SampleTime(week + 1) - SampleTime(week), UnitsPerSecond / 48000);
    for (const std::int64_t base : {std::int64_t{0}, std::int64_t{1'000'003}, week - 5000}) {
        for (std::int64_t n = base; n < base + 5000; ++n) {
            ASSERT_LT(SampleTime(n), SampleTime(n + 1)) << n;
            ASSERT_EQ(SamplesBeginningBy(SampleTime(n)), n + 1) << n;
            ASSERT_EQ(SamplesBeginningBy(SampleTime(n + 1) - 1), n + 1) << n;
        }
    }
    EXPECT_EQ(SamplesBeginningBy(-1), 0);
}

// The first sample at or after a moment: exact at and just past each sample's own moment, in the
// silence before the stream, and a week on.
TEST(SampleClock, FirstSampleAtOrAfterIsTheCeilingOfTheMoment) {
    const std::int64_t week = std::int64_t{48000} * 7 * 24 * 3600;
    for (const std::int64_t base : {std::int64_t{-48'000}, std::int64_t{0}, std::int64_t{1'000'003}, week}) {
        for (std::int64_t n = base; n < base + 2000; ++n) {
            ASSERT_EQ(FirstSampleAtOrAfter(SampleTime(n)), n) << n;
            ASSERT_EQ(FirstSampleAtOrAfter(SampleTime(n) + 1), n + 1) << n;
            ASSERT_EQ(FirstSampleAtOrAfter(SampleTime(n + 1) - 1), n + 1) << n;
        }
    }
    EXPECT_EQ(FirstSampleAtOrAfter(0), 0);
    EXPECT_EQ(FirstSampleAtOrAfter(-1), 0);
    EXPECT_EQ(FirstSampleAtOrAfter(-UnitsPerSecond), -48000);
    EXPECT_EQ(SampleTime(-48000), -UnitsPerSecond);
}

// Host nanoseconds and virtual time, both ways, exact to the unit and to the nanosecond.
TEST(HostClock, NanosecondsAndVirtualTimeConvertExactly) {
    EXPECT_EQ(NanosecondsToTime(0), 0);
    EXPECT_EQ(NanosecondsToTime(1'000'000'000), UnitsPerSecond);
    EXPECT_EQ(NanosecondsToTime(1'000'000), Milliseconds(1));
    EXPECT_EQ(NanosecondsToTime(1), 15'019);  // 15,019.178425 units, floored
    EXPECT_EQ(NanosecondsToTime(-1), -15'020);
    // A day and a bit: whole seconds, milliseconds and the rest all count.
    const std::int64_t day = 86'400LL * 1'000'000'000 + 123'456'789;
    EXPECT_EQ(NanosecondsToTime(day), 86'400 * UnitsPerSecond + 123 * Milliseconds(1) +
                                          456'789LL * (UnitsPerSecond / 1000) / 1'000'000);
    EXPECT_EQ(TimeToNanosecondsCeil(Milliseconds(3)), 3'000'000);
    EXPECT_EQ(TimeToNanosecondsCeil(1), 1);  // rounded up, so a sleep reaches the moment
    EXPECT_EQ(TimeToNanosecondsCeil(15'019), 1);
    EXPECT_EQ(TimeToNanosecondsCeil(15'020), 2);
    EXPECT_EQ(TimeToNanosecondsCeil(-5), 0);
    for (const std::int64_t ns :
         {std::int64_t{1}, std::int64_t{999'999}, std::int64_t{86'400} * 1'000'000'000}) {
        EXPECT_EQ(TimeToNanosecondsCeil(NanosecondsToTime(ns)), ns) << ns;
        EXPECT_EQ(NanosecondsToTime(TimeToNanosecondsCeil(NanosecondsToTime(ns))), NanosecondsToTime(ns))
            << ns;
    }
    EXPECT_EQ(FloorDiv(-7, 2), -4);
    EXPECT_EQ(FloorDiv(7, 2), 3);
    EXPECT_EQ(FloorDiv(-8, 2), -4);
}

TEST(OrderNumbering, SkipMarkersTakeNoNumber) {
    struct Case {
        const char* Name;
        std::vector<std::uint8_t> Player;
        std::vector<std::uint8_t> Raw;
        std::vector<std::uint8_t> Numbers;
    };
    const std::vector<Case> cases = {
        {"no markers", {3, 1, 2, 255}, {3, 1, 2, 255}, {0, 1, 2, 3}},
        {"skips kept by the player", {0, 254, 1, 254, 254, 2}, {0, 254, 1, 254, 254, 2}, {0, 1, 1, 2, 2, 2}},
        {"skips dropped by the player", {0, 1, 2}, {0, 254, 1, 254, 254, 2, 255}, {0, 1, 2}},
        {"list trimmed at the end marker", {5, 5}, {5, 254, 5, 255, 255, 255}, {0, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NumberOrders(c.Player, c.Raw), c.Numbers) << c.Name;
    }
    const std::vector<std::uint8_t> raw = {0, 254, 1, 2};
    EXPECT_THROW(NumberOrders(std::vector<std::uint8_t>{0, 2}, raw), ModuleRejected);
    EXPECT_THROW(NumberOrders(std::vector<std::uint8_t>{0, 254, 1, 2, 3}, raw), ModuleRejected);
}

// A machine with the card attached, a module loaded and a handler on the card's line that
// records every row interrupt.
struct CardBench {
    Machine machine;
    SoundCard card{machine};
    std::vector<HeardRow> heard;
    std::vector<std::int16_t> audio;

    explicit CardBench(const std::vector<std::uint8_t>& module) {
        machine.AttachDevice(card);
        card.SetAudioSink(
            [this](std::span<const std::int16_t> s) { audio.insert(audio.end(), s.begin(), s.end()); });
        card.LoadModule(module, music::CheckS3mModule(module).Orders);
        machine.GetCpu().SetProtectedModeHandler(SoundCard::Irq, [this] {
            heard.push_back({machine.Now(), card.AudibleRowStart(), card.AudiblePosition().Order,
                             card.AudiblePosition().Row});
            machine.Out(Pic::CommandPort, Pic::NonSpecificEoi);
        });
        machine.EnableInterrupts();
    }
};

TEST(SoundCard, RaisesItsInterruptAtTheFirstSampleOfEveryRowWithTheSongsOrderNumbers) {
    CardBench bench(intro::testing::TinySongBytes());  // orders 0, +++, 1, 2, ---
    const Time start = Milliseconds(7) + 12345;
    bench.machine.IdleUntil(start);
    bench.card.StartPlaying();
    const std::int64_t startSample = SamplesBeginningBy(start);
    bench.machine.IdleUntil(start + Milliseconds(2200));  // three patterns and a little of the next

    const auto& heard = bench.heard;
    ASSERT_GE(heard.size(), 3u * 64u + 10u);
    // The player's first tick comes one tick period (about 470 samples at tempo 255) after the start.
    const std::int64_t leadIn = heard[0].StartSample - startSample;
    EXPECT_GE(leadIn, 470);
    EXPECT_LE(leadIn, 471);
    for (std::size_t i = 0; i < heard.size(); ++i) {
        SCOPED_TRACE(i);
        // Interrupts are on and the processor idles: each is taken at the row's first sample.
        EXPECT_EQ(heard[i].At, SampleTime(heard[i].StartSample));
        // Three patterns of 64 rows, numbered without the skip marker, then order 0 again.
        EXPECT_EQ(heard[i].Order, (i / 64) % 3);
        EXPECT_EQ(heard[i].Row, i % 64);
        if (i > 0) {
            const std::int64_t rowLength = heard[i].StartSample - heard[i - 1].StartSample;
            EXPECT_GE(rowLength, 470);
            EXPECT_LE(rowLength, 471);
        }
    }
    EXPECT_EQ(bench.card.RowsHeard(), static_cast<std::int64_t>(heard.size()));
    EXPECT_EQ(bench.card.SongLoops(), 1);
}

TEST(SoundCard, StreamAndRowsDoNotDependOnHowTimeIsStepped) {
    const std::vector<std::uint8_t> module = intro::testing::TinySongBytes();
    const Time end = Milliseconds(1500) + 777;
    CardBench coarse(module);
    coarse.card.StartPlaying();
    coarse.machine.IdleUntil(end);

    CardBench fine(module);
    fine.card.StartPlaying();
    Time step = 1;
    while (fine.machine.Now() < end) {
        fine.machine.Spend(std::min(step, end - fine.machine.Now()));
        step = step * 7 % 4'000'000'007 + 13;  // irregular steps from one unit to a third of a ms
    }
    ASSERT_EQ(fine.machine.Now(), end);
    // Samples are handed over in blocks as time passes; a host flushes the rest at the end.
    for (CardBench* bench : {&coarse, &fine}) {
        EXPECT_GT(bench->card.SamplesRendered(), SamplesBeginningBy(end) - SoundCard::HandOverSamples);
        bench->card.Service(end);
    }

    EXPECT_EQ(coarse.card.SamplesRendered(), SamplesBeginningBy(end));
    EXPECT_EQ(fine.card.SamplesRendered(), SamplesBeginningBy(end));
    EXPECT_EQ(coarse.audio.size(), static_cast<std::size_t>(2 * SamplesBeginningBy(end)));
    EXPECT_TRUE(coarse.audio == fine.audio) << "the samples differ";
    ASSERT_EQ(coarse.heard.size(), fine.heard.size());
    for (std::size_t i = 0; i < coarse.heard.size(); ++i) {
        EXPECT_EQ(coarse.heard[i].StartSample, fine.heard[i].StartSample) << i;
        EXPECT_EQ(coarse.heard[i].Order, fine.heard[i].Order) << i;
        EXPECT_EQ(coarse.heard[i].Row, fine.heard[i].Row) << i;
    }
}

TEST(SoundCard, SilentBeforeTheFirstRowAndAfterTheStop) {
    CardBench bench(intro::testing::TinySongBytes());
    bench.machine.IdleUntil(Milliseconds(100));
    bench.card.StartPlaying();
    bench.machine.IdleUntil(Milliseconds(600));
    bench.card.StopPlaying();
    const std::size_t rowsAtStop = bench.heard.size();
    const std::int64_t stopSample = bench.card.SamplesRendered();
    bench.machine.IdleUntil(Milliseconds(900));
    bench.card.Service(Milliseconds(900));

    ASSERT_FALSE(bench.heard.empty());
    const auto firstRow = static_cast<std::size_t>(2 * bench.heard[0].StartSample);
    const auto stop = static_cast<std::size_t>(2 * stopSample);
    const auto& a = bench.audio;
    ASSERT_EQ(a.size(), static_cast<std::size_t>(2 * SamplesBeginningBy(Milliseconds(900))));
    EXPECT_TRUE(std::all_of(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(firstRow),
                            [](auto v) { return v == 0; }));
    EXPECT_TRUE(std::any_of(a.begin() + static_cast<std::ptrdiff_t>(firstRow),
                            a.begin() + static_cast<std::ptrdiff_t>(stop), [](auto v) { return v != 0; }));
    EXPECT_TRUE(
        std::all_of(a.begin() + static_cast<std::ptrdiff_t>(stop), a.end(), [](auto v) { return v == 0; }));
    EXPECT_EQ(bench.heard.size(), rowsAtStop) << "rows were heard after the stop";
    EXPECT_FALSE(bench.card.Playing());
}

TEST(SoundCard, GoesBackToOrderZeroAfterTheLastOrderForEver) {
    // One order whose pattern breaks at row 3; then a song that jumps back from its last order.
    CardBench bench(
        s3m::WriteModule(intro::testing::TinySong({0, 255}, 1, {{0, 3, s3m::Effect::PatternBreak, 0}})));
    bench.card.StartPlaying();
    bench.machine.IdleUntil(SampleTime(4 * 471 * 500));  // about 500 passes through the song
    const auto& heard = bench.heard;
    ASSERT_GE(heard.size(), 4u * 490u);
    for (std::size_t i = 0; i < heard.size(); ++i) {
        ASSERT_EQ(heard[i].Order, 0) << i;
        ASSERT_EQ(heard[i].Row, i % 4) << i;
    }
    EXPECT_GE(bench.card.SongLoops(), 490);
    EXPECT_TRUE(bench.card.Playing());

    CardBench jump(s3m::WriteModule(
        intro::testing::TinySong({0, 254, 1, 2, 255}, 3, {{2, 1, s3m::Effect::PositionJump, 2}})));
    jump.card.StartPlaying();
    jump.machine.IdleUntil(Milliseconds(2000));
    // Order 0, then order 1 and rows 0 and 1 of order 2 over and over: the jump names the
    // player's raw index 2, which the song numbers 1 because of the skip marker before it.
    ASSERT_GT(jump.heard.size(), 200u);
    for (std::size_t i = 0; i < jump.heard.size(); ++i) {
        const std::size_t k = (i - 64) % 66;
        const std::uint8_t order = i < 64 ? 0 : k < 64 ? 1 : 2;
        const std::size_t row = i < 64 ? i : k < 64 ? k : k - 64;
        ASSERT_EQ(jump.heard[i].Order, order) << i;
        ASSERT_EQ(jump.heard[i].Row, row) << i;
    }
}

}  // namespace
}  // namespace intro::vpc
