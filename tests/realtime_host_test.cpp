// The real-time host: its clocks and window geometry, a whole run in a window with the sound
// card against the offline host's run, a stall that must cost frames but no tick and no sync, and
// the ways a run ends (a signal, no display).
#include <gtest/gtest.h>

#include <png.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <SDL.h>

#include "host/picture/frame_scaler.h"
#include "host/picture/monitor_picture.h"
#include "host/run/realtime_clock.h"
#include "host/window/realtime_host.h"
#include "host/window/sdl_renderer.h"
#include "host/window/sdl_screen.h"
#include "s3m_writer.h"
#include "song/zevivova.h"
#include "support/environment.h"
#include "support/files.h"
#include "support/sdl_key_events.h"
#include "support/temp_folder.h"
#include "support/time_budget.h"
#include "vpc/vga.h"

// D-Bus, which SDL starts when a display is named (even for its dummy video driver), keeps a few
// allocations until the process ends.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}

namespace intro::host {
namespace {

TEST(RealtimeClock, DeviceClockFollowsTheCallbackAndStopsWithIt) {
    constexpr std::int64_t Period = 480;  // 10 ms at 48 kHz
    DeviceSampleClock clock(Period, 48'000);
    EXPECT_EQ(clock.HeardAt(5'000'000), 0) << "before the first period nothing is heard";
    const std::int64_t t0 = 1'000'000'000;
    clock.OnCallback(4 * Period, t0);
    struct Case {
        std::int64_t AfterNs;
        std::int64_t Heard;
    };
    const Case cases[] = {
        {0, 2 * Period},                // the period before the one just taken begins
        {5'000'000, 2 * Period + 240},  // half a period on
        {10'000'000, 3 * Period},       // the end of what the device has
        {900'000'000, 3 * Period},      // a device that stops calling stops the clock
    };
    for (const Case& c : cases) EXPECT_EQ(clock.HeardAt(t0 + c.AfterNs), c.Heard) << c.AfterNs << " ns";
    // A callback that comes early does not move the clock back.
    clock.OnCallback(5 * Period, t0 + 903'000'000);
    EXPECT_EQ(clock.HeardAt(t0 + 903'000'000), 3 * Period);
    EXPECT_EQ(clock.HeardAt(t0 + 908'000'000), 3 * Period + 240);
}

TEST(RealtimeScreen, PictureIsLetterboxedAtFourToThreeAndPrescaledToReachTheWindow) {
    struct Case {
        int Width, Height;
        ScreenRect Rect;
    };
    const Case cases[] = {
        {328, 246, {0, 0, 328, 246}},
        {1920, 1080, {240, 0, 1440, 1080}},  // pillarbox
        {800, 1000, {0, 200, 800, 600}},     // letterbox
        {0, 100, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const ScreenRect r = LetterboxRect(c.Width, c.Height);
        EXPECT_EQ(r.X, c.Rect.X) << c.Width << "x" << c.Height;
        EXPECT_EQ(r.Y, c.Rect.Y) << c.Width << "x" << c.Height;
        EXPECT_EQ(r.Width, c.Rect.Width) << c.Width << "x" << c.Height;
        EXPECT_EQ(r.Height, c.Rect.Height) << c.Width << "x" << c.Height;
    }
    EXPECT_EQ(SharpPrescale(414, 246), 1);  // scale 1: only smoothed down
    EXPECT_EQ(SharpPrescale(328, 984), 3);  // exact multiple
    EXPECT_EQ(SharpPrescale(414, 738), 2);  // the next whole factor above, then smoothed down
    EXPECT_EQ(SharpPrescale(0, 738), 1);
}

// Full screen goes to the display's 70 Hz mode at the desktop's size where there is one.
TEST(RealtimeScreen, FullScreenTakesTheDisplaysSeventyHertzModeAtTheDesktopsSize) {
    const auto mode = [](int w, int h, int hz, Uint32 format = SDL_PIXELFORMAT_RGB888) {
        SDL_DisplayMode m{};
        m.w = w;
        m.h = h;
        m.refresh_rate = hz;
        m.format = format;
        return m;
    };
    const SDL_DisplayMode desktop = mode(1920, 1080, 60);
    struct Case {
        const char* What;
        std::vector<SDL_DisplayMode> Modes;
        std::optional<std::size_t> Chosen;
    };
    const Case cases[] = {
        {"60 Hz only", {mode(1920, 1080, 60), mode(1280, 720, 60)}, std::nullopt},
        {"70 Hz at the desktop's size", {mode(1920, 1080, 60), mode(1920, 1080, 70)}, 1},
        {"70 Hz only at another size", {mode(1920, 1080, 60), mode(1280, 1024, 70)}, std::nullopt},
        {"75 and 72 Hz are not the VGA's", {mode(1920, 1080, 75), mode(1920, 1080, 72)}, std::nullopt},
        {"the desktop's depth first",
         {mode(1920, 1080, 70, SDL_PIXELFORMAT_RGB565), mode(1920, 1080, 70), mode(1920, 1080, 60)},
         1},
        {"no modes", {}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(VgaRateMode(c.Modes, desktop), c.Chosen) << c.What;
}

using test_support::EnvironmentVariable;
using test_support::ReadText;
using test_support::VirtualTimeBudget;

// The window at its --scale sizes shows the monitor's picture as the captured videos do: the same
// sharp scaling of the same raster-accurate picture (bands in mid-row and in the border included),
// byte for byte, whichever kernel blends its lines.
TEST(RealtimeScreen, WindowShowsTheMonitorPictureSharplyScaled) {
    const EnvironmentVariable video("SDL_VIDEODRIVER", "dummy");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    vpc::ScanFrame frame;
    frame.Mode = 0x13;
    for (std::size_t i = 0; i < frame.Pixels.size(); ++i)
        frame.Pixels[i] = static_cast<std::uint8_t>((i * 7) % 251);
    frame.Palettes.resize(2);
    for (std::size_t v = 0; v < 256; ++v) {
        frame.Palettes[0][v * 3] = static_cast<std::uint8_t>(v % 64);
        frame.Palettes[0][v * 3 + 1] = static_cast<std::uint8_t>((v / 4) % 64);
        frame.Palettes[0][v * 3 + 2] = static_cast<std::uint8_t>(63 - v % 64);
        frame.Palettes[1][v * 3] = 63;
    }
    frame.Palettes[1][0] = 40;  // a band in the border too
    // A colour change in the middle of row 50 (between its two scans) and back two rows later.
    for (std::size_t r = 0; r < frame.LinePalette.size(); ++r) {
        frame.LinePalette[r] = (r >= 7 + 101 && r < 7 + 105) ? 1 : 0;
    }
    // The same refresh again, then one with two pixels changed far apart: the window skips the
    // first (nothing to draw) and redraws the lines between the second's changes, which must come
    // out as a whole picture drawn afresh would.
    vpc::ScanFrame changed = frame;
    changed.Pixels[10 * 320 + 5] ^= 1;
    changed.Pixels[150 * 320 + 160] ^= 1;
    // Each blend kernel that runs here draws the window (at these widths the widest kernel takes
    // every pixel of a line).
    for (const auto& [kernel, scale] : {std::pair{BlendKernel::Vector, 1}, std::pair{BlendKernel::Vector, 2},
                                        std::pair{BlendKernel::Sse2, 1}, std::pair{BlendKernel::Plain, 2}}) {
        if (!BlendKernelRuns(kernel))
            continue;
        SCOPED_TRACE("scale " + std::to_string(scale) + ", kernel " +
                     std::to_string(static_cast<int>(kernel)));
        SdlScreen screen(kernel);
        ASSERT_NO_THROW(screen.Open(scale, false));
        const FrameScaler scaler(MonitorWidth, MonitorHeight, SdlScreen::BaseWidth * scale,
                                 SdlScreen::BaseHeight * scale);
        FrameScaler::Scratch scratch;
        const vpc::ScanFrame* before = nullptr;
        for (const vpc::ScanFrame* f : {&frame, &frame, &changed}) {
            screen.Show(*f, before);
            before = f;
            const std::vector<std::uint8_t> shown = screen.ReadPicture();
            std::vector<std::uint8_t> monitor;
            ComposeMonitorPicture(*f, monitor);
            std::vector<std::uint8_t> expected(shown.size());
            ASSERT_EQ(shown.size(),
                      static_cast<std::size_t>(scaler.TargetWidth() * scaler.TargetHeight() * 3));
            scaler.ScaleRgb(monitor.data(), expected.data(), scratch);
            EXPECT_TRUE(shown == expected) << (f == &changed ? "changed refresh" : "first refresh");
        }
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// ---- whole runs ----

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A fresh folder holding the soundtrack, made current for the test (the intro opens its module
// in the current folder).
class RunFolder {
  public:
    RunFolder() { s3m::SaveModule(soundtrack::Compose(), folder_ / "zevivova.s3m"); }
    std::filesystem::path operator/(const std::string& name) const { return folder_ / name; }

  private:
    test_support::TempFolder folder_{"realtime"};
    test_support::CurrentFolder current_{folder_.Path()};
};

// Runs a shell command line; returns the exit status (-1 when it did not exit normally).
int Shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The window host as a separate process. When built with the sanitizers, its leak check is left
// out: on a display, SDL loads system libraries (D-Bus, GL) that keep allocations to the exit and,
// once SDL has unloaded them, cannot even be named. The host's own code is leak-checked in this
// process by the in-process runs.
std::string Intro() {
    return std::string("ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 '") + INTRO_BINARY + "'";
}

// The offline host's trace (with its sound card, as the real-time host has one when audio opens).
std::vector<std::string> HeadlessTrace(const RunFolder& folder, const std::string& extra) {
    const int status = Shell(Intro() + " --headless --trace headless.csv " + extra + " 2>headless.err");
    EXPECT_EQ(status, 0) << ReadText(folder / "headless.err");
    return Lines(ReadText(folder / "headless.csv"));
}

struct RgbPicture {
    png_uint_32 Width = 0;
    png_uint_32 Height = 0;
    std::vector<std::uint8_t> Rgb;
};

RgbPicture ReadRgbPng(const std::filesystem::path& path) {
    RgbPicture picture;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0)
        return picture;
    image.format = PNG_FORMAT_RGB;
    picture.Rgb.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, picture.Rgb.data(), 0, nullptr) == 0)
        return {};
    picture.Width = image.width;
    picture.Height = image.height;
    return picture;
}

bool DisplayAvailable() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

// The CI run: under Xvfb with SDL's dummy audio driver, the window opens, the intro plays into
// order 1 and on until Esc at 6 s, and ends with status 0. Tick for tick it is the offline host's
// run, and the frame on screen at a known moment is the offline host's frame of that moment.
TEST(RealtimeHost, WindowRunMatchesTheOfflineRunTickForTickAndFrameForFrame) {
    if (!DisplayAvailable())
        GTEST_SKIP() << "no X display (DISPLAY is unset): run the suite under xvfb-run";
    const VirtualTimeBudget budget(15);  // six seconds played
    RunFolder folder;
    const int status =
        Shell("env -u SDL_VIDEODRIVER SDL_AUDIODRIVER=dummy " + Intro() +
              " --scale 1 --keys esc@6 --trace window.csv --screenshot 5:window.png 2>window.err");
    const std::string messages = ReadText(folder / "window.err");
    ASSERT_EQ(status, 0) << messages;
    EXPECT_EQ(messages.find("no audio output"), std::string::npos)
        << "the dummy audio output should open: " << messages;

    const std::vector<std::string> window = Lines(ReadText(folder / "window.csv"));
    const std::vector<std::string> headless =
        HeadlessTrace(folder, "--keys esc@6 --screenshot 5:headless.png");
    ASSERT_GT(window.size(), 400u) << "six seconds of ticks";
    EXPECT_EQ(window, headless);
    // Order 1 was reached: the frame loop ran.
    EXPECT_EQ(window.back().substr(window.back().find(',') + 1, 2), "1,");

    const RgbPicture shown = ReadRgbPng(folder / "window.png");
    const RgbPicture offline = ReadRgbPng(folder / "headless.png");
    ASSERT_EQ(shown.Width, 320u);
    ASSERT_EQ(shown.Height, 200u);
    ASSERT_EQ(offline.Width, 320u);
    EXPECT_TRUE(shown.Rgb == offline.Rgb) << "the window's frame at 5 s differs from the offline host's";
}

// The window under Xvfb presents by the refresh plan, as its present log shows: one row a
// refresh of the display (the window's own clock at the display's rate, as Xvfb's presents do
// not wait for a refresh), each VGA refresh at most once, and on a display slower than the VGA
// never two of them in a row left out between two refreshes of the display.
TEST(RealtimeHost, PresentsKeepTheRefreshPlan) {
    if (!DisplayAvailable())
        GTEST_SKIP() << "no X display (DISPLAY is unset): run the suite under xvfb-run";
    const VirtualTimeBudget budget(40);  // from 30 s on, four seconds played
    RunFolder folder;
    const int status = Shell("env -u SDL_VIDEODRIVER SDL_AUDIODRIVER=dummy " + Intro() +
                             " --scale 1 --start 30 --keys esc@4 --present-log present.csv 2>window.err");
    ASSERT_EQ(status, 0) << ReadText(folder / "window.err");
    const std::vector<std::string> lines = Lines(ReadText(folder / "present.csv"));
    ASSERT_GT(lines.size(), 150u) << "about four seconds of presents";
    EXPECT_EQ(lines.front(), "display_ns,refresh");
    std::vector<std::pair<std::int64_t, std::int64_t>> presents;  // display time, refresh
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::size_t comma = lines[i].find(',');
        ASSERT_NE(comma, std::string::npos) << lines[i];
        presents.emplace_back(std::stoll(lines[i].substr(0, comma)), std::stoll(lines[i].substr(comma + 1)));
    }
    // The display's period: the most common time between presents, to the millisecond.
    std::map<std::int64_t, int> periods;
    for (std::size_t i = 1; i < presents.size(); ++i)
        ++periods[(presents[i].first - presents[i - 1].first + 500'000) / 1'000'000];
    const std::int64_t periodMs = std::max_element(periods.begin(), periods.end(), [](auto a, auto b) {
                                      return a.second < b.second;
                                  })->first;
    const bool slower = periodMs * 70 > 1000 + 7;  // a display slower than the VGA's 70.086 Hz
    int neighbours = 0;                            // presents one display refresh apart
    int skips = 0;                                 // ... with a refresh left out between them
    std::int64_t neighbourNs = 0;
    for (std::size_t i = 1; i < presents.size(); ++i) {
        const auto [time, refresh] = presents[i];
        const auto [lastTime, lastRefresh] = presents[i - 1];
        ASSERT_GT(time, lastTime) << "row " << i;
        ASSERT_GT(refresh, lastRefresh) << "refresh " << refresh << " shown twice, row " << i;
        if (std::abs(time - lastTime - periodMs * 1'000'000) > 1'000'000)
            continue;
        ++neighbours;
        neighbourNs += time - lastTime;
        if (refresh - lastRefresh > 1)
            ++skips;
        EXPECT_LE(refresh - lastRefresh, slower ? 2 : 1) << "at " << time << " ns, row " << i;
    }
    std::printf(
        "Xvfb's display as the window sees it: %.2f Hz; %d of %d presents one refresh apart "
        "left a VGA refresh out\n",
        neighbours > 0 ? 1e9 * neighbours / static_cast<double>(neighbourNs) : 0.0, skips, neighbours);
    EXPECT_GT(neighbours, static_cast<int>(presents.size()) * 3 / 4)
        << "presents kept to the display's refreshes";
    if (slower && periodMs == 17) {
        // 60 Hz: one VGA refresh in seven left out, one display refresh in six skipping one.
        EXPECT_GT(skips * 10, neighbours) << skips;
        EXPECT_LT(skips * 4, neighbours) << skips;
    }
}

// A stall of half a second in the middle of the run: the machine falls behind its master clock,
// then catches up at full speed. Frames are dropped (and with sound, samples that came too late),
// but every tick runs and sees the position it sees in the offline host's run, where sound and
// picture are in lockstep; afterwards the machine is back at its lead.
TEST(RealtimeHost, StallCostsFramesButNoTickAndNoSync) {
    const VirtualTimeBudget budget(15);  // eight seconds played, each time
    const EnvironmentVariable video("SDL_VIDEODRIVER", "dummy");
    const EnvironmentVariable audio("SDL_AUDIODRIVER", "dummy");
    for (const bool sound : {true, false}) {
        SCOPED_TRACE(sound ? "with sound" : "silent");
        RunFolder folder;
        Options options;
        options.NoSound = !sound;
        options.Scale = 1;
        options.Trace = folder / "window.csv";
        options.Keys = {{vpc::SecondsToTime(8.0), 0x01}};

        struct Sample {
            vpc::Time Machine, Master;
        };
        std::vector<Sample> clocks;
        RealtimeTestHooks hooks;
        hooks.Intro.AfterFrame = [](const FrameRecord& f) {
            if (f.Frame == 60)
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
        };
        hooks.TickClock = [&clocks](vpc::Time machine, vpc::Time master) {
            clocks.push_back({machine, master});
        };
        std::ostringstream messages;
        const RealtimeOutcome outcome = RunRealtimeHost(options, messages, hooks);
        ASSERT_EQ(outcome.Status, 0) << messages.str();
        EXPECT_EQ(outcome.Sound, sound) << messages.str();

        EXPECT_EQ(Lines(ReadText(folder / "window.csv")),
                  HeadlessTrace(folder, std::string("--keys esc@8") + (sound ? "" : " --no-sound")));

        EXPECT_GE(outcome.FramesDropped, 20) << "half a second behind is some 35 refreshes";
        if (sound) {
            EXPECT_GT(outcome.LateSamplesDropped, 12'000)
                << "a quarter second and more of sound came too late";
        }

        ASSERT_FALSE(clocks.empty());
        vpc::Time mostBehind = 0;
        std::size_t stall = 0;
        for (std::size_t i = 0; i < clocks.size(); ++i) {
            const Sample& c = clocks[i];
            EXPECT_LE(c.Machine - c.Master, outcome.MostAhead) << "ran ahead at tick " << i + 1;
            if (c.Master - c.Machine > mostBehind) {
                mostBehind = c.Master - c.Machine;
                stall = i;
            }
        }
        // Most of the half second: on a busy machine the master clock's own thread (the audio
        // device's) is late too, and its clock moves on by less than the stall while it is held.
        EXPECT_GE(mostBehind, vpc::Milliseconds(300)) << "the stall did not hold the machine back";
        // A quarter second of master time after the stall, every tick is on time again.
        for (std::size_t i = stall; i < clocks.size(); ++i) {
            if (clocks[i].Master < clocks[stall].Master + vpc::Milliseconds(250))
                continue;
            EXPECT_LE(clocks[i].Master - clocks[i].Machine, vpc::Milliseconds(30))
                << "still behind at tick " << i + 1;
        }
    }
}

// What the viewer does reaches its target: F12 saves the frame on screen under a new name in the
// current folder, Esc reaches the intro's keyboard port and ends the run, and an audio output
// that goes away leaves the music clock running silently (said once), the run going on to its end.
TEST(RealtimeHost, KeysAndALostOutputReachTheirTargets) {
    const VirtualTimeBudget budget(12);  // order 1 at 3.7 s, then 60 frames
    const EnvironmentVariable video("SDL_VIDEODRIVER", "dummy");
    const EnvironmentVariable audio("SDL_AUDIODRIVER", "dummy");
    RunFolder folder;
    {
        std::ofstream taken(folder / "tidewater-0001.png");  // a name already taken
    }
    Options options;
    options.Scale = 1;
    options.Trace = folder / "window.csv";
    std::int64_t lastFrame = 0;
    RealtimeTestHooks hooks;
    hooks.Intro.AfterFrame = [&lastFrame](const FrameRecord& f) {
        lastFrame = f.Frame;
        const auto key = &test_support::PushSdlKey;
        if (f.Frame == 20) {
            key(SDL_KEYDOWN, SDL_SCANCODE_F12);
            key(SDL_KEYUP, SDL_SCANCODE_F12);
        }
        if (f.Frame == 30) {
            SDL_Event event{};
            event.type = SDL_AUDIODEVICEREMOVED;
            event.adevice.which = 2;  // the first output SDL opens after its default one
            event.adevice.iscapture = 0;
            SDL_PushEvent(&event);
        }
        if (f.Frame == 60)
            key(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE);
    };
    std::ostringstream messages;
    const RealtimeOutcome outcome = RunRealtimeHost(options, messages, hooks);
    ASSERT_EQ(outcome.Status, 0) << messages.str();
    ASSERT_TRUE(outcome.Sound);
    EXPECT_GE(lastFrame, 60);
    EXPECT_LE(lastFrame, 70) << "Esc did not end the intro";

    const RgbPicture shot = ReadRgbPng(folder / "tidewater-0002.png");
    EXPECT_EQ(shot.Width, 320u);
    EXPECT_EQ(shot.Height, 200u);
    EXPECT_NE(std::count(shot.Rgb.begin(), shot.Rgb.end(), std::uint8_t{0}),
              static_cast<std::ptrdiff_t>(shot.Rgb.size()))
        << "a frame of the frame loop is not black";
    EXPECT_NE(messages.str().find("screenshot saved as tidewater-0002.png"), std::string::npos)
        << messages.str();
    const std::string lost = "the audio output was lost";
    const std::string text = messages.str();
    ASSERT_NE(text.find(lost), std::string::npos) << text;
    EXPECT_EQ(text.find(lost, text.find(lost) + 1), std::string::npos) << "said more than once: " << text;
}

// SIGTERM (as SIGINT, or closing the window) during the wait for order 1, when keys are ignored,
// ends the intro at once and cleanly, with status 0.
TEST(RealtimeHost, TerminationDuringTheWaitForOrderOneEndsCleanly) {
    const VirtualTimeBudget budget(10);  // a second and a half played
    RunFolder folder;
    const int status =
        Shell("SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy " + Intro() +
              " --scale 1 --trace window.csv 2>window.err & pid=$!; sleep 1.5; kill -TERM $pid; "
              "wait $pid");
    EXPECT_EQ(status, 128 + SIGTERM) << ReadText(folder / "window.err");
    const std::vector<std::string> trace = Lines(ReadText(folder / "window.csv"));
    ASSERT_GT(trace.size(), 50u);
    EXPECT_LT(trace.size(), 200u) << "the run went on after the signal";
    const std::string& last = trace.back();
    EXPECT_LE(std::stoi(last.substr(last.find(',') + 1)), 0) << "the signal came in order 0: " << last;
}

TEST(RealtimeHost, WithoutADisplayItSaysWhatToUseInstead) {
    RunFolder folder;
    const int status =
        Shell("env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER " + Intro() + " 2>window.err");
    const std::string messages = ReadText(folder / "window.err");
    EXPECT_EQ(status, 1) << messages;
    EXPECT_NE(messages.find("--headless"), std::string::npos) << messages;
    EXPECT_EQ(std::count(messages.begin(), messages.end(), '\n'), 1) << messages;
}

}  // namespace
}  // namespace intro::host
