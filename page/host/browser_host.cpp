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
#include <iostream>
#include <span>
#include <string>
#include <vector>

#include "browser_page.h"
#include "driver/intro.h"
#include "host/files/monitor_picture.h"
#include "host/run/guarded.h"
#include "host/run/key_script.h"
#include "host/run/realtime_clock.h"
#include "host/run/realtime_pacer.h"
#include "host/run/run.h"
#include "platform/hardware.h"
#include "vpc/sound_card.h"

namespace intro::host {

namespace {

constexpr std::int64_t UsPerMs = 1000;
// Virtual time runs this far ahead of the worklet's output: enough to cover a report's way to the
// page and the times the page's thread is away from the machine (its own work, garbage
// collection, painting), so that the worklet has its samples in time.
constexpr std::int64_t LeadSamples = 4800;  // 100 ms
// Virtual time is given out in stretches of this length rather than at every event.
constexpr vpc::Time Stretch = vpc::Milliseconds(8);
// The pacer gives at most this much virtual time at once while the machine catches up.
constexpr vpc::Time CatchUpStep = vpc::Milliseconds(20);
// While catching up the thread is still given back to the browser at least this often.
constexpr std::int64_t LongestRunUs = 10 * UsPerMs;
// The longest single sleep.
constexpr std::int64_t LongestSleepMs = 4;
// With no report from the worklet this long after the start, its output is taken not to run.
constexpr std::int64_t AudioStartTimeoutUs = 1500 * UsPerMs;
// Samples are passed to the worklet in batches of at least this many frames (or at a sleep).
constexpr std::size_t AudioBatchFrames = 1200;
// What the page reports for an audio output that has stopped for good.
constexpr std::int32_t AudioLost = -2;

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

// The page's side of the pacer: its keys, the worklet's sample clock, the canvas.
class PageSide final : public RealtimeSide {
  public:
    explicit PageSide(Run& run)
        : run_(run), sampleClock_(intro_page_audio_report_period(), vpc::SoundCard::SampleRate) {
        audio_.reserve(2 * AudioBatchFrames * vpc::SoundCard::Channels);
    }
    void Attach(const RealtimePacer& pacer) { pacer_ = &pacer; }

    void Start() override { runStartUs_ = clock_.Microseconds(); }
    std::int64_t ClockNs() override { return clock_.Microseconds() * 1000; }

    void ReadInput(vpc::Time now, std::int64_t) override {
        for (std::int32_t key = intro_page_next_key(); key >= 0; key = intro_page_next_key()) {
            if (IsIntroKey(key))
                run_.PressKey(static_cast<std::uint8_t>(key), now);
        }
        if (intro_page_stop_requested() != 0)
            run_.Stop();
    }

    Heard HeardAt(std::int64_t ns) override {
        const std::int32_t taken = intro_page_audio_taken();
        if (taken == AudioLost)
            return {Heard::State::Lost, 0};
        if (taken < 0)
            return {Heard::State::Waiting, 0};
        if (taken != lastTaken_) {
            const std::int64_t reportUs = ns / 1000 - clock_.Since(intro_page_audio_report_us());
            sampleClock_.OnCallback(taken, reportUs * 1000);
            lastTaken_ = taken;
        }
        latency_ = std::max(0, intro_page_audio_latency());
        return {Heard::State::Playing, sampleClock_.HeardAt(ns) - latency_};
    }
    // The lead is counted from the worklet's output, which is the latency ahead of the ear.
    vpc::Time Lead() override { return vpc::SampleTime(LeadSamples + latency_); }

    // Samples from the sound card, in stream order.
    void Play(std::span<const std::int16_t> samples) override {
        audio_.insert(audio_.end(), samples.begin(), samples.end());
        if (audio_.size() >= AudioBatchFrames * vpc::SoundCard::Channels)
            FlushAudio();
    }

    bool MayPresent(std::int64_t) override { return intro_page_may_present() != 0; }
    void Present(const vpc::ScanFrame& frame, std::int64_t) override {
        rgba_.resize(static_cast<std::size_t>(MonitorWidth) * MonitorHeight);
        walk_.Begin(frame);
        for (int raster = 0; raster < MonitorHeight; ++raster)
            walk_.Line(raster, rgba_.data() + static_cast<std::size_t>(raster) * MonitorWidth);
        intro_page_present(reinterpret_cast<const std::uint8_t*>(rgba_.data()), MonitorWidth, MonitorHeight,
                           static_cast<std::int32_t>(frame.Number));
        const std::int64_t busy = busyUs_ + clock_.Microseconds() - runStartUs_;
        intro_page_stats(static_cast<std::int32_t>(pacer_->FramesShown()),
                         static_cast<std::int32_t>(pacer_->FramesDropped()),
                         static_cast<std::int32_t>(busy / UsPerMs));
    }

    // Behind the master: run on, but let the page breathe now and then.
    void RunningOn(std::int64_t ns) override {
        if (ns / 1000 - runStartUs_ >= LongestRunUs)
            Yield(0);
    }
    void Sleep(vpc::Time wait) override {
        const std::int64_t ms = std::clamp<std::int64_t>(
            (TimeToMicrosecondsCeil(wait) + UsPerMs - 1) / UsPerMs, 1, LongestSleepMs);
        Yield(static_cast<unsigned>(ms));
    }
    void SoundGone(const char* why) override {
        silent_ = true;
        intro_page_note(why);
    }

    // What is left of the stream goes to the worklet when the intro has ended.
    void Finish() { FlushAudio(); }

  private:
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

    Run& run_;
    const RealtimePacer* pacer_ = nullptr;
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
    std::vector<std::uint32_t> rgba_;
};

// The whole intro with its sound card, paced by the page.
void RunBrowser() {
    Run run(RunSettings{});
    PageSide side(run);
    PacerTuning tuning;
    tuning.Stretch = Stretch;
    tuning.CatchUpStep = CatchUpStep;
    tuning.AudioStartTimeoutNs = AudioStartTimeoutUs * 1000;
    RealtimePacer pacer(run, side, tuning);
    side.Attach(pacer);
    run.Play(pacer);
    side.Finish();
}

}  // namespace

}  // namespace intro::host

// Runs the whole intro; the page calls it once, asynchronously, after the start gesture. Returns
// the exit status the native program would have, and tells the page how the run ended.
extern "C" EMSCRIPTEN_KEEPALIVE int intro_page_run() {
    const int status = intro::host::Guarded(
        [] {
            intro::host::RunBrowser();
            return 0;
        },
        [](int failed, const std::string& line) {
            std::cerr << line << "\n";
            intro_page_finished(failed, line.c_str());
        });
    if (status == 0)
        intro_page_finished(0, "");
    return status;
}
