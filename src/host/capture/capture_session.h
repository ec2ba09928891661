#pragma once
// A capture in progress: takes each finished refresh from the VGA and the sound card's samples as
// virtual time passes them, makes the capture's frames from the refreshes on screen at their
// moments (capture_clock.h), pairs every frame with the sound that plays during it, converts the
// frames on worker threads and writes them, in order, to the outputs asked for (a .y4m or ffmpeg
// stream, a WAV file, a folder of PNGs).
//
// Sound and picture: the audio that goes with frame k, standing for the moment t_k, is the sound
// of the virtual time [t_k - AudioLead, t_(k+1) - AudioLead); at the VGA's own rate that is
// [n * FrameTime - AudioLead, (n + 1) * FrameTime - AudioLead) for refresh n, so each frame's
// sound ends where its vertical retrace, and with it the frame tick, begins. The first sample of a
// row therefore plays in the frame whose tick sees the row. In the file the sound runs AudioLead
// (37 lines, about 1.06 ms) behind the moments the picture's frames stand for. At any rate the
// sound is the card's, unchanged and unbroken.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "host/capture/capture_clock.h"
#include "host/capture/capture_metadata.h"
#include "host/capture/capture_output.h"
#include "host/capture/wav_writer.h"
#include "host/picture/capture_frame.h"
#include "vpc/vga.h"

namespace intro::host {

inline constexpr vpc::Time AudioLead = vpc::FrameTime - vpc::RetraceFirstLine * vpc::LineTime;
// What the frames in flight and the workers' pictures may hold at once.
inline constexpr std::size_t FramesMemoryBudget = std::size_t{384} << 20;

// The first sample of frame n's sound.
std::int64_t FirstSampleOfFrame(std::int64_t n);
// The first refresh that begins at or after t.
std::int64_t FirstFrameAtOrAfter(vpc::Time t);

struct CaptureSettings {
    std::filesystem::path Video;      // .y4m ("-": standard output), .mp4, .mkv or .webm; empty: none
    std::filesystem::path Wav;        // empty: none
    std::filesystem::path FramesDir;  // empty: none
    int Width = 1280;
    int Height = 960;
    // The span captured, in virtual time: at the VGA's rate from the first refresh that begins at
    // or after From, at another rate from From itself; frames stand for moments before To.
    vpc::Time From = 0;
    std::optional<vpc::Time> To;    // absent: to the run's end
    std::optional<FrameRate> Rate;  // absent: the VGA's own, one frame per refresh
    bool Blend = false;             // a frame mixes the refreshes on screen during it
    // The video as 8-bit RGB at the capture size, losslessly encoded (.mkv through ffmpeg).
    bool Lossless = false;
    PictureLook Look;          // the monitor and the scaling the frames show
    CaptureMetadata Metadata;  // for containers that take it
    std::string Captions;      // WebVTT, for a subtitle track in containers that take one; empty: none
    bool Silent = false;       // no sound card: the sound is silence
    int Workers = 0;           // 0: one for each processor but one
};

// The capture's clock: which moments its frames stand for.
CaptureClock ClockFor(const CaptureSettings& settings);
// How many frames the capture's span holds; the largest int64 when it runs to the run's end.
std::int64_t FramesInSpan(const CaptureSettings& settings);

class CaptureSession {
  public:
    explicit CaptureSession(CaptureSettings settings);
    ~CaptureSession();  // abandons whatever was not finished
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    // Creates the outputs and starts the workers. Throws Error, nothing left behind.
    void Open();

    // From the machine's thread.
    void OnFrame(const vpc::ScanFrame& frame);
    void OnAudio(std::span<const std::int16_t> samples);

    // True once every frame of the range has been made and has its sound (the run need not go on
    // for the capture).
    bool RangeComplete() const { return AllFramesMade() && waitingForSound_.empty(); }
    // A write failed: the run should stop; Finish reports it.
    bool Failed() const { return failed_.load(); }
    std::int64_t FramesTaken() const { return nextOut_; }
    std::int64_t FramesWritten() const { return written_.load(); }
    // The refreshes the written frames have covered, for a progress line counted in refreshes.
    std::int64_t RefreshesWritten() const { return refreshesWritten_.load(); }

    // The run has ended: the frames still waiting for sound get silence (the music has stopped),
    // everything is written and the files moved into place. Throws Error, nothing left behind.
    void Finish();
    void Abandon();
    // After Abandon: the files that were written in place, which could only be emptied.
    const std::vector<std::filesystem::path>& LeftEmpty() const { return leftEmpty_; }

  private:
    struct Job {
        std::int64_t Index = 0;    // the frame's place in the capture
        std::int64_t Number = 0;   // its PNG's number: the refresh, or at another rate its place
        std::int64_t Covered = 0;  // refreshes from the capture's first to this frame's last
        // The refreshes the frame shows, with their weights (one of WeightSum unless blended).
        std::vector<std::shared_ptr<const vpc::ScanFrame>> Frames;
        std::vector<int> Weights;
        std::vector<std::int16_t> Audio;
        std::vector<std::uint8_t> Picture;  // 4:2:0 bytes, or RGB for a lossless capture
        bool Claimed = false;
        bool Converted = false;
    };
    struct WorkerScratch {
        CaptureConverter::Scratch Convert;
        std::vector<std::vector<std::uint8_t>> Pictures;
        std::vector<std::uint8_t> Mixed;
        std::vector<std::uint8_t> Rgb;
    };

    bool AllFramesMade() const { return nextOut_ >= frames_; }
    void TakeRefresh(const vpc::ScanFrame& frame);
    void MakeFrame();
    void Convert(Job& job, WorkerScratch& scratch) const;
    void SubmitReady(bool endOfRun);
    void Submit(std::unique_ptr<Job> job);
    void WorkerLoop();
    void WriterLoop();
    void Fail(const std::string& message);
    void StopThreads();

    CaptureSettings settings_;
    CaptureConverter converter_;
    std::unique_ptr<CaptureOutput> video_;
    WavWriter wav_;
    bool wavOpen_ = false;

    // The machine's side.
    CaptureClock clock_;
    std::int64_t frames_ = 0;                                   // in the span
    std::int64_t firstRefresh_ = 0;                             // on screen at the first frame's moment
    std::int64_t nextRefresh_ = 0;                              // refreshes before this one have been seen
    std::int64_t nextOut_ = 0;                                  // frames before this one have been made
    std::deque<std::shared_ptr<const vpc::ScanFrame>> recent_;  // consecutive, still needed
    std::deque<std::unique_ptr<Job>> waitingForSound_;
    std::vector<std::int16_t> audio_;  // samples from audioBase_ on
    std::int64_t audioBase_ = 0;
    std::int64_t audioEnd_ = 0;  // samples received from the card, whose stream begins at sample 0

    // Shared with the threads.
    std::mutex mutex_;
    std::condition_variable workReady_;
    std::condition_variable jobConverted_;
    std::condition_variable spaceFree_;
    std::deque<std::unique_ptr<Job>> inFlight_;  // in frame order
    std::vector<std::unique_ptr<Job>> spare_;
    std::size_t maxInFlight_ = 4;
    bool closing_ = false;
    std::atomic<bool> failed_{false};
    std::string error_;
    std::atomic<std::int64_t> written_{0};
    std::atomic<std::int64_t> refreshesWritten_{0};
    std::vector<std::thread> workers_;
    std::thread writer_;
    bool finished_ = false;
    std::vector<std::int64_t> framesWritten_;  // the PNGs in the frames folder, by refresh
    bool madeFramesDir_ = false;
    bool committed_ = false;  // Finish succeeded: the files stay
    std::vector<std::filesystem::path> leftEmpty_;
};

}  // namespace intro::host
