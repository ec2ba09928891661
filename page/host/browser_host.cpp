// The browser host: the intro on a web page, with its sound through an audio worklet.
//
// The intro's driver is a loop that waits on the machine, and a page's main thread must never
// block. The machine's pacer is where the host lives, as in the real-time host: each time virtual
// time is about to pass the limit the host gave, the host takes the page's keys, shows the newest
// refresh that is due, hands the new samples to the audio worklet and, when the machine is ahead
// of the master clock, sleeps. Sleeping here means giving the thread back to the browser
// (emscripten_sleep, with the program built for asyncify): the call stack of the intro is set
// aside, the browser runs its events, the worklet's reports and its painting, and the intro goes
// on where it was a few milliseconds later.
//
// The master clock is the worklet's sample clock: the worklet plays stream sample n at its own
// pace and reports how far it has got; virtual time runs a fixed lead ahead of it, so the worklet
// always has the samples it is about to play, and a refresh is shown when the master clock
// reaches the virtual time it belongs to. Should the audio output never start (no device, a
// browser that keeps it suspended), the page clock takes its place and the music goes on silently.
#include <emscripten.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "assets/assets.h"
#include "browser_page.h"
#include "driver/intro.h"
#include "host/captions/caption_cues.h"
#include "host/cli/key_script.h"
#include "host/picture/monitor_picture.h"
#include "host/run/guarded.h"
#include "host/run/realtime_clock.h"
#include "host/run/realtime_pacer.h"
#include "host/run/run.h"
#include "host/run/scene_names.h"
#include "host/run/scene_timeline.h"
#include "host/run/viewer.h"
#include "music/replay_kit.h"
#include "platform/hardware.h"
#include "vpc/sound_card.h"

namespace intro::host {

namespace {

constexpr std::int64_t UsPerMs = 1000;
constexpr std::int64_t NsPerMs = 1000 * UsPerMs;
// Virtual time runs this far ahead of the worklet's output: enough to cover a report's way to the
// page and the times the page's thread is away from the machine (its own work, garbage
// collection, painting), so that the worklet has its samples in time.
constexpr std::int64_t LeadSamples = 4800;  // 100 ms
// Virtual time is given out in stretches of this length rather than at every event.
constexpr vpc::Time Stretch = vpc::Milliseconds(16);
// The pacer gives at most this much virtual time at once while the machine catches up.
constexpr vpc::Time CatchUpStep = vpc::Milliseconds(20);
// While catching up the thread is still given back to the browser at least this often.
constexpr std::int64_t LongestRunUs = 10 * UsPerMs;
// The longest single sleep.
constexpr std::int64_t LongestSleepMs = 16;
// With no report from the worklet this long after the start, its output is taken not to run.
constexpr std::int64_t AudioStartTimeoutUs = 1500 * UsPerMs;
// Samples are passed to the worklet in batches of at least this many frames (or at a sleep).
constexpr std::size_t AudioBatchFrames = 1200;
// What the page reports for an audio output that has stopped for good.
constexpr std::int32_t AudioLost = -2;
// The page passes the viewer's controls among the keys, as ControlBase + the control's number.
constexpr std::int32_t ControlBase = 0x100;
constexpr std::int32_t ControlCount = 9;
// ... and a seek to a time as SeekBase + the intro's milliseconds.
constexpr std::int32_t SeekBase = 0x10000;
// What the worklet is told to do with its stream (intro_page_audio_control).
constexpr std::int32_t AudioStartAt = 0;  // drop what is queued, play on from sample `from`
constexpr std::int32_t AudioPause = 1;    // stand where it is, keeping what is queued
constexpr std::int32_t AudioResume = 2;   // play on from sample `from`
// The display's picture follows the playhead this often while it is up.
constexpr std::int64_t StatusIntervalUs = 50 * UsPerMs;
// ... and this often while it is not (for the page's timeline).
constexpr std::int64_t QuietStatusIntervalUs = 250 * UsPerMs;
// While the machine runs flat out to a seek's target, the worker takes its messages this often.
constexpr std::int64_t SeekYieldUs = 50 * UsPerMs;
// The flags of intro_page_status.
constexpr std::int32_t StatusPaused = 1;
constexpr std::int32_t StatusSeeking = 2;
constexpr std::int32_t StatusDisplay = 4;
constexpr std::int32_t StatusHelp = 8;

// The page's clock as a running count of microseconds (the page hands it over modulo 2^32).
class PageClock {
  public:
    PageClock() : last_(intro_page_clock_us()) {}
    std::int64_t Microseconds() {
        const std::uint32_t now = intro_page_clock_us();
        total_ += static_cast<std::int64_t>(static_cast<std::uint32_t>(now - last_));
        last_ = now;
        return total_;
    }
    // How long ago (in microseconds) the page clock read `then`, modulo 2^32.
    std::int64_t Since(std::uint32_t then) const {
        return static_cast<std::int64_t>(static_cast<std::uint32_t>(last_ - then));
    }

  private:
    std::uint32_t last_ = 0;
    std::int64_t total_ = 0;
};

// Only the intro's own keys reach the keyboard controller; the page filters the rest.
bool IsIntroKey(std::int32_t scancode) {
    const auto make = static_cast<std::uint8_t>(scancode & ~BreakBit);
    return scancode >= 0 && scancode <= 0xFF &&
           (make == platform::Hardware::EscMake || make == platform::Hardware::SpaceMake);
}

// The short form of a monitor picture: the border lines above, one line for each of the 200 rows
// (each scanned twice by the VGA), the border lines below.
constexpr int RowLines = vpc::BorderLines + 200 + vpc::BorderLines;  // 214

constexpr std::size_t PixelsOf(int lines) {
    return static_cast<std::size_t>(MonitorWidth) * static_cast<std::size_t>(lines);
}

// The raster line that line `line` of the short form shows.
constexpr int RasterOfRowLine(int line) {
    if (line < vpc::BorderLines)
        return line;
    if (line < vpc::BorderLines + 200)
        return vpc::BorderLines + 2 * (line - vpc::BorderLines);
    return line + 200;
}

// Whether both scans of every row are in the same colours, so that the short form shows it all.
bool RowsScanAlike(const vpc::ScanFrame& frame) {
    for (int row = 0; row < 200; ++row) {
        const auto raster = static_cast<std::size_t>(vpc::BorderLines + 2 * row);
        if (frame.LinePalette[raster] != frame.LinePalette[raster + 1])
            return false;
    }
    return true;
}

// Whether two refreshes are in the same mode and colours on every line.
bool SameColours(const vpc::ScanFrame& frame, const vpc::ScanFrame& before) {
    return frame.Mode == before.Mode && frame.LinePalette == before.LinePalette &&
           frame.Palettes == before.Palettes;
}

// The lines [first, end) of the picture (in the short form or not) that differ between two
// refreshes in the same colours: the band from the first changed row to the last, nothing when
// the two are alike.
std::pair<int, int> ChangedLines(const vpc::ScanFrame& frame, const vpc::ScanFrame& before, bool rowLines) {
    int firstRow = 0;
    const auto rowDiffers = [&](int row) {
        const auto at = static_cast<std::ptrdiff_t>(row) * 320;
        return std::memcmp(frame.Pixels.data() + at, before.Pixels.data() + at, 320) != 0;
    };
    while (firstRow < 200 && !rowDiffers(firstRow)) ++firstRow;
    if (firstRow == 200)
        return {0, 0};
    int endRow = 200;
    while (endRow > firstRow + 1 && !rowDiffers(endRow - 1)) --endRow;
    if (rowLines)
        return {vpc::BorderLines + firstRow, vpc::BorderLines + endRow};
    return {vpc::BorderLines + 2 * firstRow, vpc::BorderLines + 2 * endRow};
}

// The page as a real-time host: its keys and the viewer's controls, the worklet's sample clock,
// the canvas, the viewer's display.
class PageHost final : public RealtimeHost {
  public:
    explicit PageHost(Viewer& viewer)
        : viewer_(viewer), sampleClock_(intro_page_audio_report_period(), vpc::SoundCard::SampleRate) {
        audio_.reserve(2 * AudioBatchFrames * vpc::SoundCard::Channels);
        runStartUs_ = clock_.Microseconds();
    }
    // The pacer, for the page's instruments.
    void Watch(const RealtimePacer& pacer) { pacer_ = &pacer; }

    std::int64_t ClockNs() override { return clock_.Microseconds() * 1000; }
    void Sleep(std::int64_t ns) override {
        Yield(
            static_cast<unsigned>(std::clamp<std::int64_t>((ns + NsPerMs - 1) / NsPerMs, 1, LongestSleepMs)));
    }
    // Running on without a sleep: the page is let breathe now and then, less often on the way to
    // a seek's target, where every give-away delays the picture.
    void RunningOn(std::int64_t ns, bool seeking) override {
        if (ns / 1000 - runStartUs_ >= (seeking ? SeekYieldUs : LongestRunUs))
            Yield(0);
    }

    void ReadInput(vpc::Time, std::int64_t) override {
        for (std::int32_t key = intro_page_next_key(); key >= 0; key = intro_page_next_key()) {
            if (key >= SeekBase) {
                viewer_.Seek(vpc::Milliseconds(key - SeekBase));
            } else if (key >= ControlBase && key < ControlBase + ControlCount) {
                viewer_.Control(static_cast<ViewerControl>(key - ControlBase));
            } else if (IsIntroKey(key)) {
                viewer_.Key(static_cast<std::uint8_t>(key));
            }
        }
        if (intro_page_stop_requested() != 0)
            viewer_.Stop();
        if (!timelineTaken_ && intro_page_timeline_size() >= 0)
            TakeTimeline();
    }

    bool MayPresent(std::int64_t) override { return intro_page_may_present() != 0; }
    // The refresh goes to the page as the lines of its monitor picture that differ from the
    // picture sent before (the page's canvas holds that one). A refresh whose two scans of each
    // row are alike (all but a mid-frame palette change) is sent in its short form, one line a row.
    void Present(const vpc::ScanFrame& frame, const vpc::ScanFrame* before, std::int64_t) override {
        SendStatus(false);
        const bool rowLines = RowsScanAlike(frame);
        const int lines = rowLines ? RowLines : MonitorHeight;
        const bool sameForm =
            before != nullptr && sentRowLines_ == rowLines && rgba_.size() == PixelsOf(lines);
        rgba_.resize(PixelsOf(lines));
        sentRowLines_ = rowLines;
        walk_.Begin(frame);
        const auto rasterOf = [rowLines](int line) { return rowLines ? RasterOfRowLine(line) : line; };
        const auto at = [this](int line) {
            return rgba_.data() + static_cast<std::size_t>(line) * MonitorWidth;
        };
        int first = 0;
        int end = lines;
        if (sameForm && SameColours(frame, *before)) {
            // The rows that changed, from the pixels alone.
            std::tie(first, end) = ChangedLines(frame, *before, rowLines);
            for (int line = first; line < end; ++line) walk_.Line(rasterOf(line), at(line));
        } else if (sameForm) {
            // Other colours (a fade): each line composed, and kept where it differs from the one sent.
            first = lines;
            end = 0;
            line_.resize(MonitorWidth);
            for (int line = 0; line < lines; ++line) {
                walk_.Line(rasterOf(line), line_.data());
                if (std::memcmp(line_.data(), at(line), MonitorWidth * sizeof(std::uint32_t)) != 0) {
                    std::copy(line_.begin(), line_.end(), at(line));
                    first = std::min(first, line);
                    end = line + 1;
                }
            }
            if (end <= first)
                first = end = 0;
        } else {
            for (int line = 0; line < lines; ++line) walk_.Line(rasterOf(line), at(line));
        }
        intro_page_present(reinterpret_cast<const std::uint8_t*>(rgba_.data()), MonitorWidth, lines, first,
                           end, static_cast<std::int32_t>(frame.Number));
        const std::int64_t busy = busyUs_ + clock_.Microseconds() - runStartUs_;
        intro_page_stats(static_cast<std::int32_t>(pacer_->FramesShown()),
                         static_cast<std::int32_t>(pacer_->FramesDropped()),
                         static_cast<std::int32_t>(busy / UsPerMs));
    }
    void StatusChanged() override { SendStatus(true); }

    // The stream (again) from sample `first`: what the worklet has queued is dropped.
    void StartSound(std::int64_t first) override {
        audio_.clear();
        written_ = first;
        Restart(first);
        intro_page_audio_control(AudioStartAt, static_cast<std::int32_t>(first));
    }
    void PauseSound() override {
        FlushAudio();
        intro_page_audio_control(AudioPause, 0);
    }
    void ResumeSound(std::int64_t from) override {
        Restart(from);
        intro_page_audio_control(AudioResume, static_cast<std::int32_t>(from));
    }
    // Samples from the sound card, in stream order.
    void PlaySound(std::span<const std::int16_t> samples) override {
        audio_.insert(audio_.end(), samples.begin(), samples.end());
        if (audio_.size() >= AudioBatchFrames * vpc::SoundCard::Channels)
            FlushAudio();
    }
    Heard HeardAt(std::int64_t ns) override {
        const std::int32_t taken = intro_page_audio_taken();
        if (taken == AudioLost)
            return {Heard::State::Lost, 0};
        if (taken < 0 && !reported_)
            return {Heard::State::Waiting, 0};
        reported_ = true;
        if (taken >= 0 && taken != lastTaken_) {
            const std::int64_t reportUs = ns / 1000 - clock_.Since(intro_page_audio_report_us());
            sampleClock_.OnCallback(taken, reportUs * 1000);
            lastTaken_ = taken;
        }
        latency_ = std::max(0, intro_page_audio_latency());
        return {Heard::State::Playing, sampleClock_.HeardAt(ns) - latency_};
    }
    // The lead is counted from the worklet's output, which is the latency ahead of the ear.
    vpc::Time Lead() override { return vpc::SampleTime(LeadSamples + latency_); }
    void SoundGone(const char* why) override {
        silent_ = true;
        intro_page_note(why);
    }

    // What is left of the stream goes to the worklet when the intro has ended.
    void Finish() { FlushAudio(); }

  private:
    // The viewer's display for the page to draw over the picture: at once when forced, else while
    // it is up (and once as it goes), as the playhead moves.
    void SendStatus(bool force) {
        const std::int64_t now = clock_.Microseconds();
        if (!force && now - statusSentUs_ < StatusIntervalUs)
            return;
        const ViewerStatus status = viewer_.Status();
        const bool up = status.Display || status.Help || status.Seeking;
        if (!force && !up && !statusUp_ && now - statusSentUs_ < QuietStatusIntervalUs)
            return;
        statusUp_ = up;
        statusSentUs_ = now;
        const std::int32_t flags = (status.Paused ? StatusPaused : 0) | (status.Seeking ? StatusSeeking : 0) |
                                   (status.Display ? StatusDisplay : 0) | (status.Help ? StatusHelp : 0);
        const std::string name(SceneName(status.Scene));
        intro_page_status(static_cast<std::int32_t>(vpc::TimeToSeconds(status.At) * 1000.0), status.Order,
                          status.Row, status.Scene, flags, status.Scene >= 0 ? name.c_str() : "");
    }

    // The scenes the page measured in a worker of its own.
    void TakeTimeline() {
        timelineTaken_ = true;
        const std::int32_t size = intro_page_timeline_size();
        const auto at = [](std::int32_t i) {
            return static_cast<vpc::Time>(
                (static_cast<std::uint64_t>(static_cast<std::uint32_t>(intro_page_timeline_hi(i))) << 32) |
                static_cast<std::uint32_t>(intro_page_timeline_lo(i)));
        };
        SceneTimeline timeline;
        for (std::int32_t i = 0; i < size; ++i)
            timeline.Starts.push_back({at(i), intro_page_timeline_scene(i)});
        timeline.End = at(size);
        viewer_.SetTimeline(std::move(timeline));
    }

    // The worklet plays on from stream sample `from`: its first report after this is awaited.
    void Restart(std::int64_t from) {
        sampleClock_.Restart(from);
        lastTaken_ = -1;
    }

    // Gives the thread back to the browser for about ms milliseconds.
    void Yield(unsigned ms) {
        FlushAudio();
        const std::int64_t before = clock_.Microseconds();
        busyUs_ += before - runStartUs_;
        emscripten_sleep(ms);
        runStartUs_ = clock_.Microseconds();
    }

    void FlushAudio() {
        if (audio_.empty())
            return;
        const auto frames = static_cast<std::int32_t>(audio_.size() / vpc::SoundCard::Channels);
        if (!silent_)  // once the output has gone nobody plays them
            intro_page_audio_write(audio_.data(), frames, static_cast<std::int32_t>(written_));
        written_ += frames;
        audio_.clear();
    }

    Viewer& viewer_;
    const RealtimePacer* pacer_ = nullptr;
    bool reported_ = false;  // the worklet has reported once
    bool timelineTaken_ = false;
    bool statusUp_ = false;
    std::int64_t statusSentUs_ = 0;
    PageClock clock_;
    DeviceSampleClock sampleClock_;
    std::int32_t lastTaken_ = -1;
    std::int64_t latency_ = 0;  // samples between the worklet's output and the ear
    bool silent_ = false;
    std::int64_t runStartUs_ = 0;
    std::int64_t busyUs_ = 0;
    std::vector<std::int16_t> audio_;
    std::int64_t written_ = 0;
    // The picture as the canvas takes it: bytes red, green, blue, alpha (WebAssembly is
    // little-endian).
    static std::uint32_t Rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        return 0xFF000000u | (std::uint32_t{b} << 16) | (std::uint32_t{g} << 8) | std::uint32_t{r};
    }
    MonitorLines<std::uint32_t> walk_{Rgba};
    std::vector<std::uint32_t> rgba_;  // the picture last sent, whole
    std::vector<std::uint32_t> line_;
    bool sentRowLines_ = false;
};

// The whole intro with its sound card, paced by the page and watched through the viewer.
void RunBrowser(vpc::Time start) {
    Viewer viewer(RunSettings{}, start, {});
    PageHost host(viewer);
    PacerTuning tuning;
    tuning.Stretch = Stretch;
    tuning.CatchUpStep = CatchUpStep;
    tuning.AudioStartTimeoutNs = AudioStartTimeoutUs * 1000;
    RealtimePacer pacer(host, tuning);
    host.Watch(pacer);
    viewer.Play(pacer);
    host.Finish();
}
}  // namespace

}  // namespace intro::host

// Reads and checks the module (in the current folder) as a run would load it: 0 when it loads, else
// the exit status, with the program's message told to the page (intro_page_finished).
extern "C" EMSCRIPTEN_KEEPALIVE int intro_page_check() {
    return intro::host::Guarded(
        [] {
            static_cast<void>(intro::music::ReadModuleFile(intro::assets::ModuleFileName));
            return 0;
        },
        [](int failed, const std::string& line) {
            std::fprintf(stderr, "%s\n", line.c_str());
            intro_page_finished(failed, line.c_str());
        });
}

// Measures the scenes of a run with sound (the module is in the current folder) and tells the page
// where each begins and where the run ends (scene -1), virtual times as two 32-bit halves; a module
// that cannot be loaded ends it at once, with the program's message (intro_page_finished).
extern "C" EMSCRIPTEN_KEEPALIVE int intro_page_measure() {
    return intro::host::Guarded(
        [] {
            const intro::host::SceneTimeline timeline = intro::host::MeasureSceneTimeline(true, "");
            const auto tell = [](intro::vpc::Time at, std::int32_t scene) {
                const auto bits = static_cast<std::uint64_t>(at);
                const std::string name(scene >= 0 ? intro::host::SceneName(scene) : "");
                intro_page_scene(static_cast<std::int32_t>(bits >> 32),
                                 static_cast<std::int32_t>(bits & 0xFFFFFFFFu), scene, name.c_str());
            };
            for (const intro::host::SceneStart& start : timeline.Starts) tell(start.At, start.Scene);
            tell(timeline.End, -1);
            return 0;
        },
        [](int failed, const std::string& line) {
            std::fprintf(stderr, "%s\n", line.c_str());
            intro_page_finished(failed, line.c_str());
        });
}

// Measures the captions of a run with sound (the module is in the current folder) and tells the
// page each cue, by the refreshes it is up on; a module that cannot be loaded ends it at once, with
// the program's message (intro_page_finished).
extern "C" EMSCRIPTEN_KEEPALIVE int intro_page_measure_captions() {
    return intro::host::Guarded(
        [] {
            for (const intro::host::CaptionCue& cue : intro::host::MeasureCaptions(true, "", {})) {
                intro_page_caption(static_cast<std::int32_t>(intro::host::RefreshAtOrAfter(cue.Start)),
                                   static_cast<std::int32_t>(intro::host::RefreshAtOrAfter(cue.End)), cue.Row,
                                   cue.Left, cue.Right, cue.Text.c_str());
            }
            return 0;
        },
        [](int failed, const std::string& line) {
            std::fprintf(stderr, "%s\n", line.c_str());
            intro_page_finished(failed, line.c_str());
        });
}

// Runs the whole intro from `startMs` milliseconds of its time on; the page calls it once,
// asynchronously, after the start gesture. Returns the exit status the native program would have,
// and tells the page how the run ended.
extern "C" EMSCRIPTEN_KEEPALIVE int intro_page_run(std::int32_t startMs) {
    const int status = intro::host::Guarded(
        [startMs] {
            intro::host::RunBrowser(intro::vpc::Milliseconds(std::max<std::int32_t>(0, startMs)));
            return 0;
        },
        [](int failed, const std::string& line) {
            std::fprintf(stderr, "%s\n", line.c_str());
            intro_page_finished(failed, line.c_str());
        });
    if (status == 0)
        intro_page_finished(0, "");
    return status;
}
