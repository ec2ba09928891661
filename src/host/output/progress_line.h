#pragma once
// The one-line progress report of a capture, redrawn in place on a terminal: frames done of the
// total, speed as a multiple of real time, time left. Nothing is shown when the stream is not a
// terminal.
#include <chrono>
#include <cstdint>
#include <string>

namespace intro::host {

// The text of the line (without the carriage return): framesDone of total at the VGA's refresh
// rate, after elapsedMs of wall-clock time.
std::string FormatProgress(std::int64_t framesDone, std::int64_t totalFrames, std::int64_t elapsedMs);

class ProgressLine {
  public:
    // fd is the stream (standard error); enabled only when it is a terminal.
    ProgressLine(int fd, std::int64_t totalFrames);
    bool Enabled() const { return enabled_; }
    // Redraws at most ten times a second.
    void Update(std::int64_t framesDone);
    // The final state, then a line break.
    void Finish(std::int64_t framesDone);

  private:
    void Draw(std::int64_t framesDone);

    int fd_;
    bool enabled_;
    std::int64_t total_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
    std::size_t lastWidth_ = 0;
};

}  // namespace intro::host
