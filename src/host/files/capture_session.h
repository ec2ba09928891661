#pragma once
// A capture in progress: takes each finished refresh from the VGA and the sound card's samples as
// virtual time passes them, pairs every frame with the sound that plays during it, converts the
// frames on worker threads and writes them, in order, to the outputs asked for (a .y4m or ffmpeg
// stream, a WAV file, a folder of PNGs).
//
// Sound and picture: the audio that goes with frame n is the sound of the virtual time
// [n * FrameTime - AudioLead, (n + 1) * FrameTime - AudioLead), so each frame's sound ends where
// its vertical retrace, and with it the frame tick, begins. The first sample of a row therefore
// plays in the frame whose tick sees the row. In the file the sound runs AudioLead (37 lines,
// about 1.06 ms) behind the moments the picture's frames began on the monitor.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "host/files/capture_frame.h"
#include "host/files/capture_output.h"
#include "host/files/wav_writer.h"
#include "vpc/vga.h"

namespace intro::host {

inline constexpr vpc::Time AudioLead = vpc::FrameTime - vpc::RetraceFirstLine * vpc::LineTime;
// What the frames in flight and the workers' pictures may hold at once.
inline constexpr std::size_t FramesMemoryBudget = std::size_t{384} << 20;

// The first sample (of the card's stream, which begins at virtual time 0; earlier samples are
// silence) whose moment is at or after t.
std::int64_t FirstSampleAtOrAfter(vpc::Time t);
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
    std::int64_t FirstFrame = 0;  // refresh numbers, end exclusive
    std::int64_t EndFrame = std::numeric_limits<std::int64_t>::max();
    bool Silent = false;  // no sound card: the sound is silence
    int Workers = 0;      // 0: one for each processor but one
};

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

    // True once every frame of the range has been taken (the run need not go on for the capture).
    bool RangeComplete() const { return nextFrame_ >= settings_.EndFrame; }
    // A write failed: the run should stop; Finish reports it.
    bool Failed() const { return failed_.load(); }
    std::int64_t FramesTaken() const { return taken_; }
    std::int64_t FramesWritten() const { return written_.load(); }

    // The run has ended: the frames still waiting for sound get silence (the music has stopped),
    // everything is written and the files moved into place. Throws Error, nothing left behind.
    void Finish();
    void Abandon();

  private:
    struct Job {
        std::int64_t Number = 0;
        vpc::ScanFrame Frame;
        std::vector<std::int16_t> Audio;
        std::vector<std::uint8_t> Yuv;
        bool Claimed = false;
        bool Converted = false;
    };
    struct WorkerScratch {
        CaptureConverter::Scratch Convert;
        std::vector<std::uint8_t> Rgb;
    };

    void Take(const vpc::ScanFrame& frame);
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
    std::int64_t nextFrame_ = 0;  // refreshes before this one have been taken or skipped
    std::int64_t taken_ = 0;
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
    std::vector<std::thread> workers_;
    std::thread writer_;
    bool finished_ = false;
    std::vector<std::int64_t> framesWritten_;  // the PNGs in the frames folder, by refresh
    bool madeFramesDir_ = false;
    bool committed_ = false;  // Finish succeeded: the files stay
};

}  // namespace intro::host
