/*
 * Turns refreshes and sound samples into finished capture files through a pipeline of threads. On
 * the machine's thread OnFrame and OnAudio queue a job until its sound has arrived, then Submit
 * hands it over; workers convert jobs side by side, and one writer thread sends them out in frame
 * order. The waiting jobs and the sound buffer belong to the machine's thread and need no lock,
 * while inFlight_, spare_, closing_ and error_ are guarded by mutex_ as long as the threads run.
 * Open must come first, since it starts the threads that drain the queue, and Finish or Abandon
 * ends the session for good.
 */
#include "host/files/capture_session.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "host/files/capture_png.h"
#include "host/files/ffmpeg_pipe.h"
#include "host/files/stop_signals.h"
#include "host/files/y4m_writer.h"
#include "platform/error.h"
#include "vpc/sound_card.h"

namespace intro::host {

namespace {

// Division in C++ rounds toward zero, which does not suit times before 0: for FloorDiv(-1, 4) the
// quotient is 0 and the remainder -1, so the result is corrected to -1.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

constexpr std::int64_t SampleRate = vpc::SoundCard::SampleRate;
constexpr std::size_t Channels = vpc::SoundCard::Channels;

}  // namespace

// Works for negative t as well: t = -1 gives q = -1 and r = U - 1, the rounded-up part is then a
// full second of samples, and the result is sample 0.
std::int64_t FirstSampleAtOrAfter(vpc::Time t) {
    // Sample k begins at floor(k * U / rate); the first at or after t is ceil(t * rate / U), taken
    // apart into whole seconds so the product stays in range.
    const std::int64_t q = FloorDiv(t, vpc::UnitsPerSecond);
    const std::int64_t r = t - q * vpc::UnitsPerSecond;  // 0..U-1
    return q * SampleRate + (r * SampleRate + vpc::UnitsPerSecond - 1) / vpc::UnitsPerSecond;
}

std::int64_t FirstSampleOfFrame(std::int64_t n) {
    return FirstSampleAtOrAfter(n * vpc::FrameTime - AudioLead);
}

// Adding FrameTime - 1 turns the floor into a ceiling: t = 0 gives 0, while t = 1 and t =
// FrameTime both give 1.
std::int64_t FirstFrameAtOrAfter(vpc::Time t) {
    return FloorDiv(t + vpc::FrameTime - 1, vpc::FrameTime);
}

CaptureSession::CaptureSession(CaptureSettings settings)
    : settings_(std::move(settings)), converter_(settings_.Width, settings_.Height) {
    nextFrame_ = std::max<std::int64_t>(0, settings_.FirstFrame);
    // Frame 0's sound starts before time 0, where the card has no samples, so the base is held at
    // 0 and SubmitReady leaves that stretch silent.
    audioBase_ = std::max<std::int64_t>(0, FirstSampleOfFrame(nextFrame_));
}

CaptureSession::~CaptureSession() {
    Abandon();
}

void CaptureSession::Open() {
    try {
        if (!settings_.Video.empty()) {
            video_ = FfmpegFormatFor(settings_.Video)
                         ? OpenFfmpegOutput(settings_.Video, settings_.Width, settings_.Height, SampleRate)
                         : OpenY4mOutput(settings_.Video, settings_.Width, settings_.Height);
        }
        if (!settings_.Wav.empty()) {
            wav_.Open(settings_.Wav, SampleRate);
            wavOpen_ = true;
        }
        if (!settings_.FramesDir.empty()) {
            std::error_code ec;
            // True only when this call made the folder, so Abandon does not remove one that was
            // already there.
            madeFramesDir_ = std::filesystem::create_directories(settings_.FramesDir, ec);
            if (ec)
                throw Error("cannot make " + settings_.FramesDir.string() + ": " + ec.message());
        }
    } catch (const Error&) {
        Abandon();
        throw;
    }
    // hardware_concurrency may return 0 when the count is unknown; the max then still leaves one
    // worker.
    int workers = settings_.Workers;
    if (workers <= 0)
        workers = std::max(1, static_cast<int>(std::thread::hardware_concurrency()) - 1);
    // Frames in flight hold their 4:2:0 bytes (two more are held by the writer and by the wait
    // for sound), and each worker its RGB picture and scaling rows: at the largest sizes fewer of
    // both, so the capture's memory stays within FramesMemoryBudget whatever the number of
    // processors.
    const auto width = static_cast<std::size_t>(converter_.Width());
    const auto height = static_cast<std::size_t>(converter_.Height());
    const std::size_t perFrame = video_ ? converter_.FrameBytes() : 0;
    const std::size_t perWorker = width * 3 * 2 * static_cast<std::size_t>(vpc::ScanFrame::RasterLines) +
                                  (settings_.FramesDir.empty() ? 0 : width * height * 3);
    // The worker count also sizes the queue: 4 workers mean 10 jobs in flight and 12 frames
    // charged. Workers are cut first, down to one, and only then is the queue shortened, down to
    // one job.
    const auto need = [&](std::size_t w, std::size_t inFlight) {
        return (inFlight + 2) * perFrame + w * perWorker;
    };
    auto count = static_cast<std::size_t>(workers);
    while (count > 1 && need(count, count * 2 + 2) > FramesMemoryBudget) --count;
    workers = static_cast<int>(count);
    maxInFlight_ = count * 2 + 2;
    while (maxInFlight_ > 1 && need(count, maxInFlight_) > FramesMemoryBudget) --maxInFlight_;
    // Started only once the outputs are open, because the threads read video_ and wavOpen_ without
    // a lock.
    for (int i = 0; i < workers; ++i) workers_.emplace_back([this] { WorkerLoop(); });
    writer_ = std::thread([this] { WriterLoop(); });
}

// Expects rising numbers: one already passed is ignored, and a gap is filled with blank frames, so
// that job numbers, and with them the sound ranges, follow on without a hole.
void CaptureSession::OnFrame(const vpc::ScanFrame& frame) {
    if (frame.Number < nextFrame_ || RangeComplete() || Failed())
        return;
    // A refresh the VGA did not hand over comes before the first it did: refresh 0 had begun (in
    // its top border) before the capture was attached at power-on. The VGA was in text mode then,
    // so the monitor showed black.
    while (nextFrame_ < frame.Number && !RangeComplete()) {
        vpc::ScanFrame blank;
        blank.Number = nextFrame_;
        blank.Mode = 0x03;
        blank.Palettes.assign(1, vpc::Dac{});
        Take(blank);
    }
    if (!RangeComplete())
        Take(frame);
}

void CaptureSession::Take(const vpc::ScanFrame& frame) {
    nextFrame_ = frame.Number + 1;
    std::unique_ptr<Job> job;
    {
        std::lock_guard lock(mutex_);
        if (!spare_.empty()) {
            job = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    if (!job)
        job = std::make_unique<Job>();
    job->Number = frame.Number;
    job->Frame.Number = frame.Number;
    job->Frame.Mode = frame.Mode;
    job->Frame.Pixels = frame.Pixels;
    job->Frame.Palettes.assign(frame.Palettes.begin(), frame.Palettes.end());
    job->Frame.LinePalette = frame.LinePalette;
    // A reused job still has both flags set from its last trip; left so, no worker would claim it
    // and the writer would send out the old picture.
    job->Claimed = false;
    job->Converted = false;
    ++taken_;
    waitingForSound_.push_back(std::move(job));
    SubmitReady(false);
}

void CaptureSession::OnAudio(std::span<const std::int16_t> samples) {
    const auto count = static_cast<std::int64_t>(samples.size() / Channels);
    const std::int64_t begin = audioEnd_;
    // Counts skipped samples too, because this is the position in the card's stream that
    // SubmitReady compares with.
    audioEnd_ += count;
    // Keep only what the frames still to come will need.
    const std::int64_t skip = std::clamp<std::int64_t>(audioBase_ - begin, 0, count);
    // With audioBase_ 1000, begin 900 and count 300, skip is 100 and the last 200 samples are
    // kept.
    if (skip < count) {
        audio_.insert(audio_.end(), samples.begin() + skip * static_cast<std::ptrdiff_t>(Channels),
                      samples.end());
    }
    SubmitReady(false);
}

void CaptureSession::SubmitReady(bool endOfRun) {
    while (!waitingForSound_.empty() && !Failed()) {
        Job& job = *waitingForSound_.front();
        // One frame's end is the next one's first sample, so no sample is lost or doubled even
        // where frames differ in sample count.
        const std::int64_t first = FirstSampleOfFrame(job.Number);
        const std::int64_t end = FirstSampleOfFrame(job.Number + 1);
        if (!settings_.Silent && !endOfRun && audioEnd_ < end)
            return;
        job.Audio.assign(static_cast<std::size_t>(end - first) * Channels, 0);
        if (!settings_.Silent) {
            // Samples before the card's stream began, and after the run ended, are silence.
            const std::int64_t have = audioBase_ + static_cast<std::int64_t>(audio_.size() / Channels);
            for (std::int64_t s = std::max(first, audioBase_); s < std::min(end, have); ++s) {
                const auto from = static_cast<std::size_t>(s - audioBase_) * Channels;
                const auto to = static_cast<std::size_t>(s - first) * Channels;
                job.Audio[to] = audio_[from];
                job.Audio[to + 1] = audio_[from + 1];
            }
            // Drop the samples no later frame needs.
            const std::int64_t drop = std::clamp<std::int64_t>(
                end - audioBase_, 0, static_cast<std::int64_t>(audio_.size() / Channels));
            audio_.erase(audio_.begin(), audio_.begin() + drop * static_cast<std::ptrdiff_t>(Channels));
            audioBase_ += drop;
            // If the sound ran out before end, the base still moves on to where the next frame's
            // sound begins.
            if (audioBase_ < end)
                audioBase_ = end;
        }
        Submit(std::move(waitingForSound_.front()));
        waitingForSound_.pop_front();
    }
}

// Blocks the machine's thread while the queue is full, which bounds the memory held by frames.
// After a failure the job is dropped, since the threads no longer process any.
void CaptureSession::Submit(std::unique_ptr<Job> job) {
    std::unique_lock lock(mutex_);
    // The writer may be held up by its reader (ffmpeg, a pipe): the wait looks at stop signals,
    // which end the run from the machine's thread.
    while (!spaceFree_.wait_for(lock, std::chrono::milliseconds(100),
                                [this] { return inFlight_.size() < maxInFlight_ || failed_.load(); })) {
        if (PendingStopSignal() != 0)
            return;
    }
    if (failed_.load())
        return;
    inFlight_.push_back(std::move(job));
    workReady_.notify_one();
}

void CaptureSession::WorkerLoop() {
    WorkerScratch scratch;
    std::unique_lock lock(mutex_);
    for (;;) {
        Job* job = nullptr;
        // Queued frames are still converted after closing began; a failure ends the work at once.
        workReady_.wait(lock, [&] {
            if (failed_.load())
                return true;
            for (auto& j : inFlight_) {
                if (!j->Claimed) {
                    job = j.get();
                    return true;
                }
            }
            return closing_;
        });
        if (failed_.load() || job == nullptr)
            return;
        // Claimed under the lock so that no two workers take one job. The pointer stays good while
        // unlocked: the queue holds pointers to jobs, and WriterLoop removes a job only once
        // Converted is set.
        job->Claimed = true;
        lock.unlock();
        std::string error;
        if (video_) {
            job->Yuv.resize(converter_.FrameBytes());
            converter_.ToYuv420(job->Frame, job->Yuv.data(), scratch.Convert);
        }
        if (!settings_.FramesDir.empty()) {
            converter_.ToRgb(job->Frame, scratch.Rgb, scratch.Convert);
            try {
                WriteRgbPng(settings_.FramesDir / CaptureFrameName(job->Number), scratch.Rgb.data(),
                            converter_.Width(), converter_.Height());
            } catch (const Error& e) {
                error = e.what();
            }
        }
        lock.lock();
        job->Converted = true;
        if (error.empty() && !settings_.FramesDir.empty())
            framesWritten_.push_back(job->Number);
        if (!error.empty()) {
            // Fail locks mutex_ itself, and a std::mutex must not be locked twice by one thread.
            lock.unlock();
            Fail(error);
            lock.lock();
        }
        jobConverted_.notify_all();
    }
}

// Looks only at the front job: if frame 7 is converted before frame 6, it waits. When closing, the
// loop goes on until the queue is empty; after a failure it returns without draining it.
void CaptureSession::WriterLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        jobConverted_.wait(lock, [this] {
            return failed_.load() || (!inFlight_.empty() && inFlight_.front()->Converted) ||
                   (closing_ && inFlight_.empty());
        });
        if (failed_.load() || inFlight_.empty())
            return;
        std::unique_ptr<Job> job = std::move(inFlight_.front());
        inFlight_.pop_front();
        // The slot is freed before the write, so one job more than maxInFlight_ can exist
        // meanwhile; Open's estimate allows for it.
        spaceFree_.notify_one();
        lock.unlock();
        try {
            if (video_)
                video_->WriteFrame(job->Yuv, job->Audio);
            if (wavOpen_)
                wav_.Write(job->Audio);
        } catch (const Error& e) {
            Fail(e.what());
            return;
        }
        written_.fetch_add(1);
        lock.lock();
        spare_.push_back(std::move(job));
    }
}

// Only the first message is kept. Setting failed_ under the mutex matters although it is atomic: a
// thread that has tested its condition but is not yet asleep would otherwise miss the wake-up.
void CaptureSession::Fail(const std::string& message) {
    std::lock_guard lock(mutex_);
    if (!failed_.load())
        error_ = message;
    failed_.store(true);
    workReady_.notify_all();
    jobConverted_.notify_all();
    spaceFree_.notify_all();
}

// Lets queued jobs finish unless failed_ is set. The lock is given up before the joins because the
// threads need mutex_ to leave their loops. A second call finds nothing to join.
void CaptureSession::StopThreads() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        workReady_.notify_all();
        jobConverted_.notify_all();
    }
    for (std::thread& t : workers_) {
        if (t.joinable())
            t.join();
    }
    workers_.clear();
    if (writer_.joinable())
        writer_.join();
}

void CaptureSession::Finish() {
    if (finished_)
        return;
    // The last jobs must be queued before closing begins, and failed_ and error_ are read after
    // the joins, when no thread can change them.
    SubmitReady(true);
    StopThreads();
    finished_ = true;
    if (failed_.load()) {
        Abandon();
        throw Error(error_);
    }
    try {
        if (video_)
            video_->Finish();
        video_.reset();
        if (wavOpen_) {
            // Cleared before the call, so that if it throws, Abandon does not go on to
            // wav_.Abandon.
            wavOpen_ = false;
            wav_.Finish();
        }
    } catch (const Error&) {
        Abandon();
        throw;
    }
    committed_ = true;
}

// Also runs from the destructor after a successful Finish; video_ and wavOpen_ are then already
// cleared and committed_ keeps the PNGs.
void CaptureSession::Abandon() {
    {
        std::lock_guard lock(mutex_);
        failed_.store(true);
        closing_ = true;
        workReady_.notify_all();
        jobConverted_.notify_all();
        spaceFree_.notify_all();
    }
    // The threads must be gone before the outputs are abandoned and framesWritten_ is read, as
    // they use both.
    StopThreads();
    if (video_)
        video_->Abandon();
    video_.reset();
    if (wavOpen_)
        wav_.Abandon();
    wavOpen_ = false;
    // The PNGs written so far go too (and the folder, if this capture made it), so an unfinished
    // capture leaves nothing that looks like one.
    if (!committed_) {
        std::error_code ignored;
        for (std::int64_t n : framesWritten_)
            std::filesystem::remove(settings_.FramesDir / CaptureFrameName(n), ignored);
        if (madeFramesDir_)
            std::filesystem::remove(settings_.FramesDir, ignored);  // only if empty
    }
    framesWritten_.clear();
    finished_ = true;
}

}  // namespace intro::host
