// The viewer's controls: the scene timeline they move by, and after each control the run that is
// shown (and logged, and heard) is the uninterrupted run at the same moments.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <SDL.h>

#include "host/capture/offline_host.h"
#include "host/cli/key_script.h"
#include "host/cli/options.h"
#include "host/run/realtime_pacer.h"
#include "host/run/scene_names.h"
#include "host/run/scene_timeline.h"
#include "host/run/viewer.h"
#include "host/run/viewer_overlay.h"
#include "host/window/realtime_host.h"
#include "platform/hardware.h"
#include "support/command_line.h"
#include "support/environment.h"
#include "support/sdl_key_events.h"
#include "support/temp_folder.h"
#include "support/tick_jumps.h"
#include "support/time_budget.h"
#include "vpc/clock.h"
#include "vpc/sound_card.h"
#include "vpc/vga.h"

namespace intro::host {
namespace {

namespace fs = std::filesystem;
const fs::path BuildTop = fs::path(INTRO_BINARY).parent_path().parent_path();

// Both kinds of run show every scene once, in order, from the first tick to the end; the song's
// pace differs between them, so do the times.
TEST(SceneTimeline, EveryRunShowsTheEightScenesInOrderAtItsOwnTimes) {
    const SceneTimeline music = MeasureSceneTimeline(true, (BuildTop / "zevivova.s3m").string());
    const SceneTimeline silent = MeasureSceneTimeline(false, "");
    for (const SceneTimeline* t : {&music, &silent}) {
        SCOPED_TRACE(t == &music ? "with sound" : "silent");
        ASSERT_EQ(t->Starts.size(), SceneNames.size());
        for (std::size_t i = 0; i < t->Starts.size(); ++i) {
            EXPECT_EQ(t->Starts[i].Scene, static_cast<std::int32_t>(i));
            if (i > 0) {
                EXPECT_GT(t->Starts[i].At, t->Starts[i - 1].At + vpc::UnitsPerSecond) << "scene " << i;
            }
        }
        EXPECT_EQ(t->Starts.front().At, 0) << "the first scene is there from power-on";
        EXPECT_GT(t->End, t->Starts.back().At + vpc::UnitsPerSecond);
        EXPECT_LT(t->End, 300 * vpc::UnitsPerSecond);
    }
    EXPECT_NE(music.Starts[1].At, silent.Starts[1].At);
}

TEST(SceneTimeline, NextAndPreviousGoToSceneStartsLikeChapters) {
    const vpc::Time s = vpc::UnitsPerSecond;
    const SceneTimeline t{{{0, 0}, {10 * s, 1}, {20 * s, 2}}, 30 * s};
    struct Case {
        vpc::Time At;
        std::int32_t Scene;
        vpc::Time Next, Previous;
    };
    const Case cases[] = {
        {0, 0, 10 * s, 0},               // at the beginning: nowhere further back
        {5 * s, 0, 10 * s, 0},           // into the first scene: its start
        {10 * s, 1, 20 * s, 0},          // at a scene's start: the one before
        {10 * s + s / 2, 1, 20 * s, 0},  // within the grace after its start: the one before
        {12 * s, 1, 20 * s, 10 * s},     // well into it: its own start
        {25 * s, 2, 30 * s, 20 * s},     // in the last scene: next is the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(vpc::TimeToSeconds(c.At));
        EXPECT_EQ(t.SceneAt(c.At), c.Scene);
        EXPECT_EQ(t.NextStart(c.At), c.Next);
        EXPECT_EQ(t.PreviousStart(c.At, s), c.Previous);
    }
    EXPECT_EQ(SceneName(5), "Rotozoomer");
    EXPECT_EQ(SceneName(8), "?");
    EXPECT_EQ(SceneName(-1), "?");
}

// The viewer's keys in a script come apart from the intro's, each in time order; --start is the
// viewer's beginning, and a capture's when it captures.
TEST(ViewerKeys, ScriptsAndTheCommandLineSayWhatTheViewerDoes) {
    const KeyScript r = ParseKeyScript("right@10,esc@30,p@20,period@21,pgdn@1,pgup@2,left@3,home@4,h@5");
    ASSERT_EQ(r.Keys.size(), 1u);
    EXPECT_EQ(r.Keys[0].At, vpc::SecondsToTime(30));
    const ViewerControl order[] = {
        ViewerControl::NextScene, ViewerControl::PreviousScene, ViewerControl::Back,  ViewerControl::Home,
        ViewerControl::Help,      ViewerControl::Forward,       ViewerControl::Pause, ViewerControl::Step};
    ASSERT_EQ(r.Controls.size(), std::size(order));
    for (std::size_t i = 0; i < r.Controls.size(); ++i) EXPECT_EQ(r.Controls[i].Control, order[i]) << i;
    EXPECT_EQ(r.Controls[0].At, vpc::SecondsToTime(1));

    const auto parse = &test_support::Parse;
    const auto window = parse({"--start", "33", "--keys", "p@1"});
    ASSERT_TRUE(window.Parsed);
    EXPECT_EQ(window.Parsed->Start, vpc::SecondsToTime(33));
    EXPECT_TRUE(window.Parsed->Viewed());
    const auto capture = parse({"--capture", "x.mp4", "--start", "33"});
    ASSERT_TRUE(capture.Parsed);
    EXPECT_FALSE(capture.Parsed->Start);
    EXPECT_EQ(capture.Parsed->From, vpc::SecondsToTime(33));
    EXPECT_FALSE(capture.Parsed->Viewed());
    EXPECT_EQ(parse({"--capture", "x.mp4", "--start", "3", "--from", "4"}).ExitCode, 2);
    EXPECT_EQ(parse({"--wav", "x.wav", "--keys", "right@3"}).ExitCode, 2);
    EXPECT_EQ(parse({"--start", "-1"}).ExitCode, 2);
    ASSERT_EQ(ParseKeyScript("comma@2").Controls.size(), 1u);
    EXPECT_EQ(ParseKeyScript("comma@2").Controls[0].Control, ViewerControl::StepBack);
}

// A folder of its own for each test's files, removed afterwards.
using TestFolder = test_support::TempFolder;

std::vector<std::vector<std::string>> ReadCsv(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::stringstream cells_in(line);
        std::string cell;
        while (std::getline(cells_in, cell, ',')) cells.push_back(cell);
        rows.push_back(std::move(cells));
    }
    return rows;
}

struct Logs {
    std::vector<std::vector<std::string>> Trace, Frames;
};

// A headless run through the offline host with these keys, as `intro --headless --keys`.
Logs HeadlessRun(const TestFolder& folder, bool sound, const std::string& keys,
                 std::optional<double> start = std::nullopt) {
    Options options;
    options.Headless = true;
    options.NoSound = !sound;
    options.Module = BuildTop / "zevivova.s3m";
    options.Trace = folder / "trace.csv";
    options.FrameLog = folder / "frames.csv";
    if (!keys.empty()) {
        KeyScript script = ParseKeyScript(keys);
        options.Keys = script.Keys;
        options.Controls = script.Controls;
    }
    if (start)
        options.Start = vpc::SecondsToTime(*start);
    std::ostringstream err;
    EXPECT_EQ(RunOffline(options, err), 0) << err.str();
    return {ReadCsv(folder / "trace.csv"), ReadCsv(folder / "frames.csv")};
}

// The tick a trace row or a frame-log row belongs to (the trace's first column, the log's second).
std::string TraceTick(const std::vector<std::string>& row) {
    return row.at(0);
}
std::string FrameTick(const std::vector<std::string>& row) {
    return row.at(1);
}

// The tick that runs at about t: ticks come once a refresh, from the end of the start-up's
// first four refreshes on.
std::int64_t TickNear(vpc::Time t) {
    return std::max<std::int64_t>(1, t / vpc::FrameTime - 3);
}

// How far apart two ticks are, with both in the message.
testing::AssertionResult TicksWithin(std::int64_t a, std::int64_t b, std::int64_t most) {
    if (std::abs(a - b) <= most)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "tick " << a << " is not within " << most << " of " << b;
}

// Each row has the straight run's row of the same tick.
void ExpectRowsOfTheStraightRun(const std::vector<std::vector<std::string>>& rows,
                                const std::vector<std::vector<std::string>>& straight,
                                std::string (*tick)(const std::vector<std::string>&), const char* what) {
    std::map<std::string, const std::vector<std::string>*> byTick;
    for (const auto& row : straight) byTick.emplace(tick(row), &row);
    int differing = 0;
    for (const auto& row : rows) {
        const auto it = byTick.find(tick(row));
        if (it == byTick.end() || *it->second != row) {
            if (++differing <= 3)
                ADD_FAILURE() << what << " row of tick " << tick(row) << " is not the straight run's";
        }
    }
    EXPECT_EQ(differing, 0) << what;
}

// The one jump of a trace; none: 0, 0.
test_support::TickJump TheTickJump(const std::vector<std::vector<std::string>>& trace) {
    const std::vector<test_support::TickJump> jumps = test_support::TickJumps(trace);
    EXPECT_LE(jumps.size(), 1u);
    return jumps.empty() ? test_support::TickJump{0, 0} : jumps.back();
}

class ViewerHeadless : public testing::TestWithParam<bool> {};

// The viewer's controls, scripted in a headless run: after each, every trace row and every
// frame-log row (screen and palette) is the uninterrupted run's of the same tick, and the ticks
// jump where the control sends the intro (a pause leaves the logs as they were).
TEST_P(ViewerHeadless, AfterEachControlTheRunIsTheStraightRunTickForTick) {
    const bool sound = GetParam();
    const vpc::Time s = vpc::UnitsPerSecond;
    const SceneTimeline scenes = MeasureSceneTimeline(sound, (BuildTop / "zevivova.s3m").string());
    TestFolder folder;
    const Logs straight = HeadlessRun(folder, sound, "");
    ASSERT_GT(straight.Trace.size(), 8000u);
    struct Case {
        const char* Keys;
        vpc::Time At, To;  // the control's time and where it sends the intro; no jump: To == At
        vpc::Time EscAt;   // the intro's time an Esc in the script reaches it; none: 0
    };
    const Case cases[] = {
        {"right@10", 10 * s, 15 * s, 0},
        {"pgdn@10", 10 * s, scenes.Starts.at(1).At, 0},
        {"left@40", 40 * s, 35 * s, 0},
        {"p@20,p@22", 20 * s, 20 * s, 0},
        {"home@30", 30 * s, 0, 0},
        // The intro's keys are in the viewer's time: moved by a seek, delayed by a pause.
        {"right@10,esc@30", 10 * s, 15 * s, 35 * s},
        {"p@20,p@22,esc@30", 20 * s, 20 * s, 28 * s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Keys);
        const Logs viewed = HeadlessRun(folder, sound, c.Keys);
        ExpectRowsOfTheStraightRun(viewed.Trace, straight.Trace, TraceTick, "trace");
        ExpectRowsOfTheStraightRun(viewed.Frames, straight.Frames, FrameTick, "frame log");
        const test_support::TickJump jump = TheTickJump(viewed.Trace);
        if (c.To == c.At) {
            EXPECT_EQ(jump.From, 0) << "no jump: " << jump.From << " -> " << jump.To;
        } else {
            EXPECT_TRUE(TicksWithin(jump.From, TickNear(c.At), 2));
            EXPECT_TRUE(TicksWithin(jump.To, TickNear(c.To), 2));
        }
        if (c.EscAt != 0) {
            EXPECT_TRUE(TicksWithin(std::stoll(viewed.Trace.back()[0]), TickNear(c.EscAt), 4))
                << "where Esc ended it";
        } else {
            EXPECT_EQ(viewed.Trace.back(), straight.Trace.back()) << "the run goes on to the intro's end";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SoundAndSilent, ViewerHeadless, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Sound" : "Silent"; });

// The trace of a silent headless run with Esc at `esc` and no other key.
std::vector<std::vector<std::string>> StraightTraceWithEscAt(const TestFolder& folder, vpc::Time esc) {
    Options options;
    options.Headless = true;
    options.NoSound = true;
    options.Trace = folder / "trace.csv";
    options.Keys = {{esc, 0x01}};
    std::ostringstream err;
    EXPECT_EQ(RunOffline(options, err), 0) << err.str();
    return ReadCsv(folder / "trace.csv");
}

// --start begins the logs there; steps while paused move the intro's time by whole refreshes, and
// the scripted keys after them come at the intro's time the viewer's clock says: the run is the
// straight run with Esc at that exact moment.
TEST(ViewerHeadlessExact, StartAndStepsKeepTheViewersClock) {
    TestFolder folder;
    const Logs started = HeadlessRun(folder, false, "", 100.0);
    const Logs straight = HeadlessRun(folder, false, "");
    ExpectRowsOfTheStraightRun(started.Trace, straight.Trace, TraceTick, "trace");
    ExpectRowsOfTheStraightRun(started.Frames, straight.Frames, FrameTick, "frame log");
    EXPECT_TRUE(TicksWithin(std::stoll(started.Trace.front()[0]), TickNear(100 * vpc::UnitsPerSecond), 1));

    const Logs stepped = HeadlessRun(folder, false, "p@20,period@21,period@21.5,p@22,esc@25");
    vpc::Time held = vpc::SecondsToTime(20);
    for (int step = 0; step < 2; ++step) held = (held / vpc::FrameTime + 1) * vpc::FrameTime;
    const vpc::Time esc = vpc::SecondsToTime(25) - (vpc::SecondsToTime(22) - held);
    EXPECT_EQ(stepped.Trace, StraightTraceWithEscAt(folder, esc));
}

// One refresh back while paused, offline: the seek goes to the moment one refresh before the hold,
// exactly. Steps on, one back, and the scripted Esc after: the run, each tick taken once (the
// ticks after the moment gone back to come again), is the straight run with Esc at the moment the
// viewer's clock says.
TEST(ViewerHeadlessExact, OneRefreshBackIsTheMomentOneRefreshEarlier) {
    TestFolder folder;
    const Logs viewed = HeadlessRun(folder, false, "p@20,period@21,period@21.5,comma@21.7,p@22,esc@25");
    vpc::Time held = vpc::SecondsToTime(20);
    for (int step = 0; step < 2; ++step) held = (held / vpc::FrameTime + 1) * vpc::FrameTime;
    held -= vpc::FrameTime;
    const vpc::Time esc = vpc::SecondsToTime(25) - (vpc::SecondsToTime(22) - held);
    std::vector<std::vector<std::string>> once;
    int again = 0;
    for (const auto& row : viewed.Trace) {
        if (!once.empty() && std::stoll(row[0]) <= std::stoll(once.back()[0])) {
            ++again;
            continue;
        }
        once.push_back(row);
    }
    EXPECT_GE(again, 1) << "the tick after the moment gone back to is logged again";
    EXPECT_LE(again, 2);
    EXPECT_EQ(once, StraightTraceWithEscAt(folder, esc));
}

// A real-time host of the test's own, on a clock that moves as the viewer sleeps: what it is shown,
// whether the viewer was paused then, and the display's times while paused.
class PictureHost final : public RealtimeHost {
  public:
    explicit PictureHost(Viewer& viewer) : viewer_(viewer) {}
    struct Shown {
        std::int64_t Number = 0;
        std::size_t Picture = 0;  // a hash of the pixels
        bool Paused = false;
        bool Graphics = false;  // in the intro's graphics mode (not: no picture)
    };
    std::vector<Shown> shown;
    std::vector<vpc::Time> heldAt;  // the display's time at each change while paused (not seeking)

    std::int64_t ClockNs() override { return ns_ += 20'000; }
    void Sleep(std::int64_t ns) override { ns_ += std::max<std::int64_t>(ns, 1000); }
    void ReadInput(vpc::Time, std::int64_t) override {}
    bool MayPresent(std::int64_t) override { return true; }
    void Present(const vpc::ScanFrame& frame, const vpc::ScanFrame*, std::int64_t) override {
        const std::string_view pixels(reinterpret_cast<const char*>(frame.Pixels.data()),
                                      frame.Pixels.size());
        shown.push_back({frame.Number, std::hash<std::string_view>{}(pixels), viewer_.Status().Paused,
                         frame.Mode == platform::Hardware::GraphicsMode});
    }
    void StatusChanged() override {
        const ViewerStatus status = viewer_.Status();
        if (status.Paused && !status.Seeking)
            heldAt.push_back(status.At);
    }
    void StartSound(std::int64_t) override {}
    void PauseSound() override {}
    void ResumeSound(std::int64_t) override {}
    void PlaySound(std::span<const std::int16_t>) override {}
    Heard HeardAt(std::int64_t) override { return {}; }
    vpc::Time Lead() override { return vpc::Milliseconds(50); }
    void SoundGone(const char*) override {}

  private:
    Viewer& viewer_;
    std::int64_t ns_ = 0;
};

struct PausedRun {
    std::vector<PictureHost::Shown> All, Paused;
    std::vector<vpc::Time> HeldAt;
};

// A silent real-time run with these viewer's keys, in the test's own time.
PausedRun RealtimeRun(const std::string& keys) {
    RunSettings settings;
    settings.Sound = false;
    const KeyScript script = ParseKeyScript(keys);
    settings.Keys = script.Keys;
    Viewer viewer(settings, 0, script.Controls);
    PictureHost host(viewer);
    RealtimePacer pacer(host, PacerTuning{});
    viewer.Play(pacer);
    PausedRun run{host.shown, {}, host.heldAt};
    for (const auto& s : host.shown) {
        if (s.Paused)
            run.Paused.push_back(s);
    }
    return run;
}

// In real time: two refreshes on and one back shows the refresh of the first step again, pixel
// for pixel, one refresh's time before the second; a Home while paused shows no picture under
// 0:00.00 (no refresh is finished there yet), not the picture from before.
TEST(ViewerRealtime, OneRefreshBackAndHomeWhilePausedShowTheirOwnPicture) {
    const PausedRun back = RealtimeRun("p@1,period@1.1,period@1.2,comma@1.3,p@1.5,esc@2");
    ASSERT_GE(back.Paused.size(), 3u);
    const auto& last = back.Paused[back.Paused.size() - 1];
    const auto& second = back.Paused[back.Paused.size() - 2];
    const auto& first = back.Paused[back.Paused.size() - 3];
    EXPECT_EQ(second.Number, first.Number + 1);
    EXPECT_EQ(last.Number, first.Number);
    EXPECT_EQ(last.Picture, first.Picture);
    // Paused, the first step, the second, one back (and the resume, playing).
    ASSERT_GE(back.HeldAt.size(), 4u);
    const vpc::Time* held = &back.HeldAt[back.HeldAt.size() - 4];
    EXPECT_EQ(held[2] - held[1], vpc::FrameTime);
    EXPECT_EQ(held[3], held[1]);

    const PausedRun home = RealtimeRun("p@12,home@12.2,p@12.5,esc@13");
    ASSERT_GE(home.Paused.size(), 2u);
    EXPECT_TRUE(home.Paused[home.Paused.size() - 2].Graphics) << "a picture before Home";
    EXPECT_FALSE(home.Paused.back().Graphics) << "the old picture stays after Home while paused";
    ASSERT_FALSE(home.HeldAt.empty());
    EXPECT_EQ(home.HeldAt.back(), 0);
}

// What a host is given by the viewer: the sound from the seek's target, sample for sample the
// straight run's, and first the refresh on screen there.
class Recorder final : public ViewerHost {
  public:
    struct Segment final : RunHost {
        Needs Wants() const override { return {.Refreshes = true, .Sound = true}; }
        void OnStart() override { started = true; }
        void OnRefresh(const vpc::ScanFrame& frame, vpc::Time ready) override {
            if (!started)
                refreshBeforeStart = true;
            if (refreshes++ == 0) {
                firstReady = ready;
                firstNumber = frame.Number;
            }
            pictures[frame.Number] = std::hash<std::string_view>{}(
                std::string_view(reinterpret_cast<const char*>(frame.Pixels.data()), frame.Pixels.size()));
        }
        void OnSound(std::span<const std::int16_t> s) override {
            if (!started)
                soundBeforeStart = true;
            samples.insert(samples.end(), s.begin(), s.end());
        }
        vpc::Time begin = 0;
        bool started = false;
        bool refreshBeforeStart = false;
        bool soundBeforeStart = false;
        std::int64_t refreshes = 0;
        vpc::Time firstReady = 0;
        std::int64_t firstNumber = 0;
        std::map<std::int64_t, std::size_t> pictures;  // a hash of each refresh's pixels by number
        std::vector<std::int16_t> samples;
    };
    RunHost& Segment(Run&, vpc::Time begin) override {
        segments.emplace_back(std::make_unique<struct Segment>());
        segments.back()->begin = begin;
        return *segments.back();
    }
    std::vector<std::unique_ptr<struct Segment>> segments;
};

TEST(ViewerSound, AfterASeekTheMusicIsTheStraightRunsFromTheTargetsSample) {
    RunSettings settings;
    settings.ModuleFile = (BuildTop / "zevivova.s3m").string();
    Recorder straight;
    Viewer(settings, 0, {}).Play(straight);
    ASSERT_EQ(straight.segments.size(), 1u);
    const std::vector<std::int16_t>& all = straight.segments[0]->samples;
    ASSERT_GT(all.size(), 100u * 48000 * 2);

    const struct {
        const char* Keys;
        int Runs;  // a seek forward runs on, one back begins a fresh run
    } cases[] = {{"right@10", 1}, {"left@40", 2}, {"pgdn@10,pgdn@20", 1}, {"home@30", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Keys);
        Recorder viewed;
        Viewer viewer(settings, 0, ParseKeyScript(c.Keys).Controls);
        viewer.Play(viewed);
        EXPECT_EQ(viewer.Runs(), c.Runs);
        ASSERT_GE(viewed.segments.size(), 2u);
        for (std::size_t i = 1; i < viewed.segments.size(); ++i) {
            const auto& seg = *viewed.segments[i];
            if (&seg != viewed.segments.back().get() && seg.samples.empty())
                continue;  // a segment the next seek left before its begin
            SCOPED_TRACE(vpc::TimeToSeconds(seg.begin));
            EXPECT_FALSE(seg.soundBeforeStart);
            EXPECT_FALSE(seg.refreshBeforeStart);
            // The first sample handed over is the first at or after the begin.
            const std::int64_t first = vpc::SamplesBeginningBy(seg.begin - 1);
            EXPECT_GE(vpc::SampleTime(first), seg.begin);
            EXPECT_LT(vpc::SampleTime(first - 1), seg.begin);
            const std::size_t from = static_cast<std::size_t>(first) * 2;
            const std::size_t n = std::min(seg.samples.size(), all.size() - from);
            ASSERT_GT(n, 48000u * 2) << "a second of sound at least";
            EXPECT_TRUE(std::equal(seg.samples.begin(), seg.samples.begin() + static_cast<std::ptrdiff_t>(n),
                                   all.begin() + static_cast<std::ptrdiff_t>(from)));
            // The picture starts with the refresh on screen at the begin.
            if (seg.begin < 2 * vpc::FrameTime)
                continue;  // none yet
            EXPECT_LE(seg.firstReady, seg.begin);
            EXPECT_GT(seg.firstReady + vpc::FrameTime + vpc::FrameTime / 2, seg.begin);
            // Every refresh is the straight run's, the first one too (drawn before the begin).
            for (const auto& [number, picture] : seg.pictures) {
                const auto it = straight.segments[0]->pictures.find(number);
                ASSERT_NE(it, straight.segments[0]->pictures.end());
                EXPECT_EQ(picture, it->second) << "refresh " << number;
            }
        }
    }
}

// The display and the help card: drawn where they belong, in the viewer's font, and nothing at
// all when neither is up.
TEST(ViewerOverlay, DisplayAndHelpCardAreDrawnOnlyWhenUp) {
    EXPECT_EQ(FormatIntroTime(vpc::SecondsToTime(83.456)), "1:23.45");
    EXPECT_EQ(FormatIntroTime(0), "0:00.00");
    EXPECT_EQ(GlyphRows('a'), GlyphRows('A'));
    EXPECT_EQ(GlyphRows('0')[0], 0x0E);  // " ### "
    EXPECT_EQ(std::count(GlyphRows('~'), GlyphRows('~') + 7, 0), 7) << "a character the font lacks is blank";

    ViewerOverlay overlay;
    const auto opaque = [&](int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x)
                n += (overlay.Argb[static_cast<std::size_t>(y * ViewerOverlay::Width + x)] >> 24) == 0xFF;
        }
        return n;
    };
    constexpr int W = ViewerOverlay::Width;
    constexpr int H = ViewerOverlay::Height;
    ViewerStatus status;
    status.At = vpc::SecondsToTime(33.1);
    status.Scene = 5;
    EXPECT_FALSE(DrawViewerOverlay(status, overlay));
    EXPECT_EQ(std::count(overlay.Argb.begin(), overlay.Argb.end(), 0u), W * H);
    status.Display = true;
    EXPECT_TRUE(DrawViewerOverlay(status, overlay));
    EXPECT_GT(opaque(0, H / 2, W / 2, H), 100) << "the display's text, bottom left";
    EXPECT_EQ(opaque(0, 0, W, H / 2), 0);
    status.Display = false;
    status.Help = true;
    EXPECT_TRUE(DrawViewerOverlay(status, overlay));
    EXPECT_GT(opaque(W / 4, 0, 3 * W / 4, H / 2), 300) << "the help card, top middle";
    EXPECT_EQ(opaque(0, 3 * H / 4, W / 4, H), 0) << "no display";

    // Captions over their lines: page row 26 (scan lines 59 and 60 of 414), the glyphs' middle at
    // column 100; the rows they stand on and nothing else.
    status.Help = false;
    EXPECT_TRUE(DrawViewerOverlay(status, overlay, {{"lumenfest 97", 26, 100}}));
    const int lineY = (7 + 2 * (26 + 5)) * H / 414;
    EXPECT_GT(opaque(104 - 36, lineY - 4, 104 + 36, lineY + 4), 100) << "the caption's text";
    EXPECT_EQ(opaque(0, 0, W, lineY - 6) + opaque(0, lineY + 6, W, H), 0) << "only on its line";
    EXPECT_EQ(opaque(104 + 40, 0, W, H) + opaque(0, 0, 104 - 40, H), 0) << "centred on its glyphs";
    // The photosensitivity warning, in the middle.
    EXPECT_TRUE(DrawViewerOverlay(status, overlay, {}, true));
    EXPECT_GT(opaque(W / 4, H / 3, 3 * W / 4, 2 * H / 3), 300);
    EXPECT_EQ(opaque(0, 0, W, H / 4), 0);
}

// The window under a display driver, scripted and pressed keys together: every trace and
// frame-log row is the straight run's of its tick, the ticks jump where the seeks go, and the help
// card and the display over the picture leave the frame log as it was.
TEST(ViewerWindow, SeeksAndPausesInTheWindowKeepTheStraightRunsRows) {
    const test_support::EnvironmentVariable video("SDL_VIDEODRIVER", "dummy");
    const test_support::EnvironmentVariable audio("SDL_AUDIODRIVER", "dummy");
    TestFolder folder;
    const Logs straight = HeadlessRun(folder, true, "");
    ASSERT_FALSE(HasFailure()) << "the straight run failed: the window's is not tried";
    // The window plays at most nine seconds of the intro, but the viewer measures its scenes beside
    // it, in a quick run of the whole intro.
    const test_support::VirtualTimeBudget budget(130);

    Options options;
    options.Scale = 1;
    options.Module = BuildTop / "zevivova.s3m";
    options.Trace = folder / "window-trace.csv";
    options.FrameLog = folder / "window-frames.csv";
    const KeyScript script = ParseKeyScript("right@1,p@2,p@2.5,left@3.5,esc@6");
    options.Keys = script.Keys;
    options.Controls = script.Controls;
    RealtimeTestHooks hooks;
    int frames = 0;
    hooks.Intro.AfterFrame = [&frames](const FrameRecord&) {
        // H and P pressed at the keyboard: the help card comes up, a pause and a resume.
        const auto key = &test_support::PushSdlKey;
        ++frames;
        if (frames == 20 || frames == 60 || frames == 61) {
            const SDL_Scancode code = frames == 20 ? SDL_SCANCODE_H : SDL_SCANCODE_P;
            key(SDL_KEYDOWN, code);
            key(SDL_KEYUP, code);
        }
    };
    std::ostringstream messages;
    const RealtimeOutcome outcome = RunRealtimeHost(options, messages, hooks);
    ASSERT_EQ(outcome.Status, 0) << messages.str();
    ASSERT_TRUE(outcome.Sound);
    const std::vector<std::vector<std::string>> trace = ReadCsv(folder / "window-trace.csv");
    const std::vector<std::vector<std::string>> log = ReadCsv(folder / "window-frames.csv");
    ExpectRowsOfTheStraightRun(trace, straight.Trace, TraceTick, "trace");
    ExpectRowsOfTheStraightRun(log, straight.Frames, FrameTick, "frame log");
    // Forward from 1 s to 6 s; the pause from 2 s to 2.5 s of the viewer's time stops the intro's,
    // so Left at 3.5 s comes at about 8 s of the intro's and goes back 5 s.
    const std::vector<test_support::TickJump> jumps = test_support::TickJumps(trace);
    const vpc::Time s = vpc::UnitsPerSecond;
    ASSERT_EQ(jumps.size(), 2u);
    EXPECT_TRUE(TicksWithin(jumps[0].From, TickNear(1 * s), 2));
    EXPECT_TRUE(TicksWithin(jumps[0].To, TickNear(6 * s), 2));
    EXPECT_TRUE(TicksWithin(jumps[1].From, TickNear(8 * s), 20)) << "the pressed pause moves it a little";
    EXPECT_TRUE(TicksWithin(jumps[1].From - jumps[1].To, 5 * s / vpc::FrameTime, 2));
    EXPECT_GT(log.size(), 100u);
}

}  // namespace
}  // namespace intro::host
