#include "host/capture/capture_session.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>

#include "host/capture/capture_png.h"
#include "host/capture/ffmpeg_pipe.h"
#include "host/capture/y4m_writer.h"
#include "host/picture/monitor_picture.h"
#include "host/run/guarded.h"
#include "host/system/stop_signals.h"
#include "platform/error.h"
#include "vpc/sound_card.h"

namespace intro::host {

namespace {

constexpr std::int64_t SampleRate = vpc::SoundCard::SampleRate;
constexpr std::size_t Channels = vpc::SoundCard::Channels;

}  // namespace

std::int64_t FirstSampleOfFrame(std::int64_t n) {
    return vpc::FirstSampleAtOrAfter(n * vpc::FrameTime - AudioLead);
}

std::int64_t FirstFrameAtOrAfter(vpc::Time t) {
    return vpc::FloorDiv(t + vpc::FrameTime - 1, vpc::FrameTime);
}

CaptureClock ClockFor(const CaptureSettings& settings) {
    const vpc::Time from = std::max<vpc::Time>(0, settings.From);
    if (settings.Rate)
        return CaptureClock(*settings.Rate, from);
    return CaptureClock(VgaRefreshRate, FirstFrameAtOrAfter(from) * vpc::FrameTime);
}

std::int64_t FramesInSpan(const CaptureSettings& settings) {
    if (!settings.To)
        return std::numeric_limits<std::int64_t>::max();
    return ClockFor(settings).FramesBefore(*settings.To);
}

CaptureSession::CaptureSession(CaptureSettings settings)
    : settings_(std::move(settings)),
      converter_(settings_.Width, settings_.Height, settings_.Look),
      clock_(ClockFor(settings_)),
      frames_(FramesInSpan(settings_)) {
    firstRefresh_ = clock_.RefreshAt(0);
    audioBase_ = std::max<std::int64_t>(0, vpc::FirstSampleAtOrAfter(clock_.At(0) - AudioLead));
}

CaptureSession::~CaptureSession() {
    Abandon();
}

void CaptureSession::Open() {
    // Frames of an earlier capture would mix with this one's (a shorter capture leaving some of
    // them, an interrupted one removing those it wrote over): the folder is new or empty.
    if (!settings_.FramesDir.empty()) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(settings_.FramesDir, ec)) {
            throw Error("--frames " + settings_.FramesDir.string() + " is not empty (it holds " +
                        entry.path().filename().string() +
                        "), and frames of two captures would mix there; give a new or empty folder");
        }
    }
    try {
        if (!settings_.Video.empty()) {
            const FrameRate rate = clock_.Rate();
            if (const std::optional<std::string> format = FfmpegFormatFor(settings_.Video)) {
                FfmpegStream stream;
                stream.Format = *format;
                stream.Width = settings_.Width;
                stream.Height = settings_.Height;
                stream.Rate = rate;
                stream.SampleRate = SampleRate;
                stream.Lossless = settings_.Lossless;
                stream.Metadata = settings_.Metadata;
                stream.Captions = settings_.Captions;
                video_ = OpenFfmpegOutput(settings_.Video, stream);
            } else {
                video_ = OpenY4mOutput(settings_.Video, settings_.Width, settings_.Height, rate);
            }
        }
        if (!settings_.Wav.empty()) {
            wav_.Open(settings_.Wav, SampleRate, &settings_.Metadata);
            wavOpen_ = true;
        }
        if (!settings_.FramesDir.empty()) {
            std::error_code ec;
            madeFramesDir_ = std::filesystem::create_directories(settings_.FramesDir, ec);
            if (ec)
                throw Error("cannot make " + settings_.FramesDir.string() + ": " + ec.message());
        }
    } catch (const Error&) {
        Abandon();
        throw;
    }
    int workers = settings_.Workers;
    if (workers <= 0)
        workers = std::max(1, static_cast<int>(std::thread::hardware_concurrency()) - 1);
    // Frames in flight hold their 4:2:0 bytes (two more are held by the writer and by the wait
    // for sound), and each worker its RGB picture and scaling rows: at the largest sizes fewer of
    // both, so the capture's memory stays within FramesMemoryBudget whatever the number of
    // processors.
    const auto width = static_cast<std::size_t>(converter_.Width());
    const auto height = static_cast<std::size_t>(converter_.Height());
    // (a lossless frame holds RGB, twice the 4:2:0 bytes)
    const std::size_t perFrame =
        !video_ ? 0 : (settings_.Lossless ? width * height * 3 : converter_.FrameBytes());
    const std::size_t perWorker = width * 3 * 2 * static_cast<std::size_t>(vpc::ScanFrame::RasterLines) +
                                  (settings_.FramesDir.empty() ? 0 : width * height * 3);
    const auto need = [&](std::size_t w, std::size_t inFlight) {
        return (inFlight + 2) * perFrame + w * perWorker;
    };
    auto count = static_cast<std::size_t>(workers);
    while (count > 1 && need(count, count * 2 + 2) > FramesMemoryBudget) --count;
    workers = static_cast<int>(count);
    maxInFlight_ = count * 2 + 2;
    while (maxInFlight_ > 1 && need(count, maxInFlight_) > FramesMemoryBudget) --maxInFlight_;
    for (int i = 0; i < workers; ++i) workers_.emplace_back([this] { WorkerLoop(); });
    writer_ = std::thread([this] { WriterLoop(); });
}

void CaptureSession::OnFrame(const vpc::ScanFrame& frame) {
    if (frame.Number < nextRefresh_ || AllFramesMade() || Failed())
        return;
    // A refresh the VGA did not hand over comes before the first it did: refresh 0 had begun (in
    // its top border) before the capture was attached at power-on. The VGA was in text mode then,
    // so the monitor showed black.
    while (nextRefresh_ < frame.Number && !AllFramesMade()) {
        vpc::ScanFrame blank;
        blank.Number = nextRefresh_;
        blank.Mode = 0x03;
        blank.Palettes.assign(1, vpc::Dac{});
        TakeRefresh(blank);
    }
    if (!AllFramesMade())
        TakeRefresh(frame);
}

void CaptureSession::TakeRefresh(const vpc::ScanFrame& frame) {
    nextRefresh_ = frame.Number + 1;
    // Refreshes no frame shows (between two frames' moments, at a lower rate) are passed over.
    if (frame.Number < clock_.RefreshAt(nextOut_))
        return;
    recent_.push_back(std::make_shared<const vpc::ScanFrame>(frame));
    // Every frame whose refreshes have all been seen is made: one refresh can be on screen for
    // several frames (at a higher rate than the VGA's).
    while (!AllFramesMade()) {
        const std::int64_t last =
            settings_.Blend ? (clock_.At(nextOut_ + 1) - 1) / vpc::FrameTime : clock_.RefreshAt(nextOut_);
        if (last > frame.Number)
            break;
        MakeFrame();
    }
    while (!recent_.empty() && recent_.front()->Number < clock_.RefreshAt(nextOut_)) recent_.pop_front();
}

void CaptureSession::MakeFrame() {
    const std::int64_t k = nextOut_++;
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
    job->Index = k;
    job->Frames.clear();
    job->Weights.clear();
    const auto add = [&](std::int64_t refresh, int weight) {
        // recent_ holds consecutive refreshes; at the run's end the last one stands in for those
        // that never came.
        const auto at = std::clamp<std::int64_t>(refresh - recent_.front()->Number, 0,
                                                 static_cast<std::int64_t>(recent_.size()) - 1);
        job->Frames.push_back(recent_[static_cast<std::size_t>(at)]);
        job->Weights.push_back(weight);
    };
    if (settings_.Blend) {
        for (const CaptureClock::Share& share : clock_.Shares(k)) add(share.Refresh, share.Weight);
    } else {
        add(clock_.RefreshAt(k), CaptureClock::WeightSum);
    }
    job->Number = settings_.Rate ? k : job->Frames.front()->Number;
    job->Covered = job->Frames.back()->Number - firstRefresh_ + 1;
    job->Claimed = false;
    job->Converted = false;
    waitingForSound_.push_back(std::move(job));
    SubmitReady(false);
}

void CaptureSession::OnAudio(std::span<const std::int16_t> samples) {
    const auto count = static_cast<std::int64_t>(samples.size() / Channels);
    const std::int64_t begin = audioEnd_;
    audioEnd_ += count;
    // Keep only what the frames still to come will need.
    const std::int64_t skip = std::clamp<std::int64_t>(audioBase_ - begin, 0, count);
    if (skip < count) {
        audio_.insert(audio_.end(), samples.begin() + skip * static_cast<std::ptrdiff_t>(Channels),
                      samples.end());
    }
    SubmitReady(false);
}

void CaptureSession::SubmitReady(bool endOfRun) {
    while (!waitingForSound_.empty() && !Failed()) {
        Job& job = *waitingForSound_.front();
        const std::int64_t first = vpc::FirstSampleAtOrAfter(clock_.At(job.Index) - AudioLead);
        const std::int64_t end = vpc::FirstSampleAtOrAfter(clock_.At(job.Index + 1) - AudioLead);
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
            if (audioBase_ < end)
                audioBase_ = end;
        }
        Submit(std::move(waitingForSound_.front()));
        waitingForSound_.pop_front();
    }
}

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
        job->Claimed = true;
        lock.unlock();
        std::string error;
        try {
            Convert(*job, scratch);
            if (!settings_.FramesDir.empty()) {
                const std::vector<std::uint8_t>& rgb =
                    settings_.Lossless && video_ ? job->Picture : scratch.Rgb;
                WriteRgbPng(settings_.FramesDir / CaptureFrameName(job->Number), rgb.data(),
                            converter_.Width(), converter_.Height());
            }
        } catch (const Error& e) {
            error = e.what();
        } catch (const std::bad_alloc&) {
            error = OutOfMemoryMessage;
        }
        lock.lock();
        job->Converted = true;
        if (error.empty() && !settings_.FramesDir.empty())
            framesWritten_.push_back(job->Number);
        if (!error.empty()) {
            lock.unlock();
            Fail(error);
            lock.lock();
        }
        jobConverted_.notify_all();
    }
}

void CaptureSession::Convert(Job& job, WorkerScratch& scratch) const {
    const bool rgbVideo = video_ && settings_.Lossless;
    const bool rgbFrames = !settings_.FramesDir.empty();
    std::vector<std::uint8_t>& rgb = rgbVideo ? job.Picture : scratch.Rgb;
    if (job.Frames.size() == 1 && converter_.Drawn() && video_ && !settings_.Lossless && rgbFrames) {
        // Drawn once at the capture size, for the frame's PNG and the video alike.
        ComposeMonitorPicture(*job.Frames.front(), scratch.Mixed);
        converter_.PictureToRgb(scratch.Mixed.data(), rgb, scratch.Convert);
        job.Picture.resize(converter_.FrameBytes());
        RgbToYuv420(rgb.data(), converter_.Width(), converter_.Height(), job.Picture.data());
        return;
    }
    if (job.Frames.size() == 1) {
        const vpc::ScanFrame& frame = *job.Frames.front();
        if (video_ && !settings_.Lossless) {
            job.Picture.resize(converter_.FrameBytes());
            converter_.ToYuv420(frame, job.Picture.data(), scratch.Convert);
        }
        if (rgbVideo || rgbFrames)
            converter_.ToRgb(frame, rgb, scratch.Convert);
        return;
    }
    // A blend: the monitor's pictures mixed, then converted as one.
    scratch.Pictures.resize(job.Frames.size());
    std::vector<const std::uint8_t*> pictures;
    for (std::size_t i = 0; i < job.Frames.size(); ++i) {
        ComposeMonitorPicture(*job.Frames[i], scratch.Pictures[i]);
        pictures.push_back(scratch.Pictures[i].data());
    }
    MixPictures(pictures, job.Weights, CaptureClock::WeightSum, scratch.Mixed);
    if (video_ && !settings_.Lossless) {
        job.Picture.resize(converter_.FrameBytes());
        converter_.PictureToYuv420(scratch.Mixed.data(), job.Picture.data(), scratch.Convert);
    }
    if (rgbVideo || rgbFrames)
        converter_.PictureToRgb(scratch.Mixed.data(), rgb, scratch.Convert);
}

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
        spaceFree_.notify_one();
        lock.unlock();
        try {
            if (video_)
                video_->WriteFrame(job->Picture, job->Audio);
            if (wavOpen_)
                wav_.Write(job->Audio);
        } catch (const Error& e) {
            Fail(e.what());
            return;
        } catch (const std::bad_alloc&) {
            Fail(OutOfMemoryMessage);
            return;
        }
        written_.fetch_add(1);
        refreshesWritten_.store(job->Covered);
        job->Frames.clear();  // the refreshes go as soon as no frame needs them
        lock.lock();
        spare_.push_back(std::move(job));
    }
}

void CaptureSession::Fail(const std::string& message) {
    std::lock_guard lock(mutex_);
    if (!failed_.load())
        error_ = message;
    failed_.store(true);
    workReady_.notify_all();
    jobConverted_.notify_all();
    spaceFree_.notify_all();
}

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
            wavOpen_ = false;
            wav_.Finish();
        }
    } catch (const Error&) {
        Abandon();
        throw;
    }
    committed_ = true;
}

void CaptureSession::Abandon() {
    {
        std::lock_guard lock(mutex_);
        failed_.store(true);
        closing_ = true;
        workReady_.notify_all();
        jobConverted_.notify_all();
        spaceFree_.notify_all();
    }
    StopThreads();
    if (video_) {
        video_->Abandon();
        if (!video_->LeftEmpty().empty())
            leftEmpty_.push_back(video_->LeftEmpty());
    }
    video_.reset();
    if (wavOpen_) {
        wav_.Abandon();
        if (wav_.LeftEmpty())
            leftEmpty_.push_back(wav_.Path());
    }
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
