// The seam every host uses: a run's outputs and clock never change what the intro does, a host's
// stop ends it at once, and the shared real-time pacer keeps the machine a lead ahead of its
// master clock and goes on silently when the audio output fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/output/run_logs.h"
#include "host/run/realtime_clock.h"
#include "host/run/realtime_pacer.h"
#include "host/run/refresh_queue.h"
#include "host/run/run.h"
#include "vpc/sound_card.h"

namespace intro::host {
namespace {

namespace fs = std::filesystem;
const fs::path BuildTop = fs::path(INTRO_BINARY).parent_path().parent_path();
// Inside a test, Run is the test's own member function.
using IntroRun = Run;

RunSettings Settings(bool sound, std::vector<std::string>& trace) {
    RunSettings settings;
    settings.Sound = sound;
    if (sound)
        settings.ModuleFile = (BuildTop / "zevivova.s3m").string();
    // Esc at 12 s: past order 1 with sound, so the frame loop and the shutdown both run.
    settings.Keys = {{vpc::SecondsToTime(12.0), 0x01}};
    settings.Watchers.AfterTick = [&trace](const IntroState& s, const FrameTimerState& t) {
        trace.push_back(TraceRow(s, t));
    };
    return settings;
}

struct FlatOut final : RunHost {
    Needs Wants() const override { return {}; }
};

// Paces in uneven steps and takes every output, as a host that keeps time would.
struct Watching final : RunHost {
    Needs Wants() const override { return {.Pacing = true, .Refreshes = true, .Sound = true}; }
    vpc::Time Pace(vpc::Time target) override {
        ++paces;
        return target + vpc::Milliseconds(1 + paces % 7);
    }
    void OnRefresh(const vpc::ScanFrame& frame, vpc::Time ready) override {
        if (lastRefresh >= 0) {
            EXPECT_EQ(frame.Number, lastRefresh + 1);
        }
        EXPECT_GE(ready, frame.Number * vpc::FrameTime);
        lastRefresh = frame.Number;
    }
    void OnSound(std::span<const std::int16_t> samples) override {
        samplesHeard += static_cast<std::int64_t>(samples.size() / vpc::SoundCard::Channels);
    }
    std::int64_t paces = 0;
    std::int64_t lastRefresh = -1;
    std::int64_t samplesHeard = 0;
};

TEST(Run, AHostsClockAndOutputsLeaveTheRunAsItIs) {
    for (const bool sound : {false, true}) {
        SCOPED_TRACE(sound ? "with sound" : "silent");
        std::vector<std::string> plain;
        std::vector<std::string> watched;
        IntroRun first(Settings(sound, plain));
        FlatOut flat;
        first.Play(flat);
        IntroRun second(Settings(sound, watched));
        Watching host;
        second.Play(host);

        ASSERT_GT(plain.size(), 600u) << "twelve seconds of ticks";
        EXPECT_EQ(watched, plain);
        EXPECT_EQ(second.FramesDrawn(), first.FramesDrawn());
        EXPECT_GT(host.paces, 1000);
        EXPECT_GE(host.lastRefresh, 800);
        if (sound) {
            // Every sample up to the end of the run, none twice.
            EXPECT_NEAR(static_cast<double>(host.samplesHeard),
                        static_cast<double>(vpc::SamplesBeginningBy(second.Now())),
                        static_cast<double>(vpc::SoundCard::HandOverSamples));
        } else {
            EXPECT_EQ(host.samplesHeard, 0);
        }
    }
}

TEST(Run, AStopFromTheHostEndsTheRunAtOnce) {
    std::vector<std::string> trace;
    IntroRun run(Settings(false, trace));
    struct Stopper final : RunHost {
        explicit Stopper(IntroRun& r) : run(r) {}
        Needs Wants() const override { return {.Pacing = true}; }
        vpc::Time Pace(vpc::Time target) override {
            if (target > vpc::SecondsToTime(3.0))
                run.Stop();
            return target + vpc::Milliseconds(5);
        }
        IntroRun& run;
    } host(run);
    run.Play(host);
    EXPECT_LT(run.Now(), vpc::SecondsToTime(3.5));
    EXPECT_GT(trace.size(), 150u);
    EXPECT_LT(trace.size(), 260u);
}

// A host on a clock of the test's own: sleeping moves it on, the audio output begins to play at
// `audioStartNs` and is lost at `audioLostNs`.
class FakeHost final : public RealtimeHost {
  public:
    FakeHost(std::int64_t audioStartNs, std::int64_t audioLostNs)
        : audioStartNs_(audioStartNs), audioLostNs_(audioLostNs) {}

    std::int64_t ClockNs() override {
        ns_ += 20'000;  // every look at the clock costs a little
        return ns_;
    }
    void Sleep(std::int64_t ns) override {
        ++sleeps;
        ns_ += std::max<std::int64_t>(1000, ns);
    }
    void ReadInput(vpc::Time, std::int64_t) override {}
    bool MayPresent(std::int64_t) override { return true; }
    void Present(const vpc::ScanFrame& frame, const vpc::ScanFrame* before, std::int64_t) override {
        ++presented;
        // The refresh before is handed on as it was shown, with no copy of the host's own.
        if (last.has_value() != (before != nullptr) ||
            (before != nullptr && (before->Number != last->Number || before->Pixels != last->Pixels))) {
            ++beforeWrong;
        }
        last = frame;
    }
    void StatusChanged() override {}
    void StartSound(std::int64_t) override {}
    void PauseSound() override {}
    void ResumeSound(std::int64_t) override {}
    void PlaySound(std::span<const std::int16_t>) override {}
    Heard HeardAt(std::int64_t ns) override {
        if (ns < audioStartNs_)
            return {Heard::State::Waiting, 0};
        if (ns >= audioLostNs_)
            return {Heard::State::Lost, 0};
        return {Heard::State::Playing, (ns - audioStartNs_) * vpc::SoundCard::SampleRate / 1'000'000'000};
    }
    vpc::Time Lead() override { return Lead_; }
    void SoundGone(const char* why) override { notes.emplace_back(why); }

    static constexpr vpc::Time Lead_ = vpc::Milliseconds(50);
    std::vector<std::string> notes;
    std::int64_t presented = 0;
    std::int64_t sleeps = 0;
    std::int64_t beforeWrong = 0;
    std::optional<vpc::ScanFrame> last;

  private:
    std::int64_t ns_ = 0;
    std::int64_t audioStartNs_;
    std::int64_t audioLostNs_;
};

// Refreshes come out as they went in, newest due first, however the queue reuses its storage:
// pushed in bursts that fill it past its capacity and taken one, several or none at a time.
TEST(RefreshQueue, EveryRefreshTakenIsTheOnePushedThen) {
    RefreshQueue queue;
    auto shown = std::make_unique<vpc::ScanFrame>();
    std::int64_t pushed = 0;
    std::int64_t expectedDropped = 0;
    const std::size_t bursts[] = {1, 3, 1, 20, 2, 5, 16, 1, 7};
    for (const std::size_t burst : bursts) {
        for (std::size_t i = 0; i < burst; ++i) {
            vpc::ScanFrame frame;
            frame.Number = ++pushed;
            frame.Pixels.fill(static_cast<std::uint8_t>(pushed));
            if (queue.Size() == RefreshQueue::Capacity)
                ++expectedDropped;
            queue.Push(frame, pushed * 10);
        }
        // Take the newest of all but the last one queued, as a presentation before that one is due.
        const std::size_t due = queue.DueBy((pushed - 1) * 10);
        if (due == 0)
            continue;
        queue.TakeNewestOf(due, shown);
        queue.Release(due, true);
        expectedDropped += static_cast<std::int64_t>(due) - 1;
        ASSERT_EQ(shown->Number, pushed - 1);
        EXPECT_EQ(shown->Pixels.front(), static_cast<std::uint8_t>(pushed - 1));
        EXPECT_EQ(shown->Pixels.back(), static_cast<std::uint8_t>(pushed - 1));
        ASSERT_EQ(queue.Size(), 1u);
        EXPECT_EQ(queue.OldestReady(), pushed * 10);
    }
    EXPECT_EQ(queue.Dropped(), expectedDropped);
}

TEST(RealtimePacer, KeepsTheLeadAndGoesOnSilentlyWhenTheOutputFails) {
    const struct {
        const char* what;
        std::int64_t startNs, lostNs;
        const char* note;
    } cases[] = {
        {"lost after playing", 200'000'000, 4'000'000'000,
         "the audio output was lost; the music goes on silently"},
        {"never plays", 1'000'000'000'000, 1'000'000'000'000,
         "the audio output does not run; the music goes on silently"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> trace;
        std::optional<IntroRun> run;
        std::optional<RealtimePacer> pacer;
        RunSettings settings = Settings(true, trace);
        vpc::Time mostAhead = 0;
        std::int64_t lastNs = 0;
        vpc::Time lastMaster = 0;
        FakeHost host(c.startNs, c.lostNs);
        settings.Watchers.AfterTick = [&](const IntroState& s, const FrameTimerState& t) {
            trace.push_back(TraceRow(s, t));
            lastNs = host.ClockNs();
            lastMaster = pacer->Master(lastNs);
            mostAhead = std::max(mostAhead, run->Now() - lastMaster);
        };
        run.emplace(std::move(settings));
        PacerTuning tuning;
        tuning.AudioStartTimeoutNs = 1'500'000'000;
        pacer.emplace(host, tuning);
        pacer->Begin(*run, 0);
        run->Play(*pacer);

        ASSERT_GT(trace.size(), 600u);
        EXPECT_LE(mostAhead, FakeHost::Lead_ + tuning.Stretch);
        ASSERT_EQ(host.notes.size(), 1u);
        EXPECT_EQ(host.notes[0], c.note);
        EXPECT_GT(pacer->FramesShown(), 600);
        EXPECT_EQ(host.presented, pacer->FramesShown());
        EXPECT_EQ(host.beforeWrong, 0);
        // The machine goes on at the wakes that present a refresh: about one sleep a refresh
        // (two, were the machine's stretches and the refreshes' moments waited for apart).
        EXPECT_LT(host.sleeps, host.presented * 6 / 5);
        // After the output failed, the host's clock drives the master on.
        EXPECT_GT(lastMaster, vpc::SecondsToTime(10.0));
    }
}

}  // namespace
}  // namespace intro::host
