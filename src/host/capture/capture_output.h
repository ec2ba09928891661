#pragma once
// Where a capture goes: a stream of video frames (4:2:0 bytes, or RGB for a lossless capture) each
// with the audio that plays during it. A file is written as a PendingFile and only moved into place by
// Finish, so a run that fails never leaves a file that looks complete.
#include <cstdint>
#include <filesystem>
#include <span>

#include "host/output/pending_file.h"

namespace intro::host {

class CaptureOutput {
  public:
    virtual ~CaptureOutput() = default;
    // One frame and its audio (interleaved L,R). Throws Error.
    virtual void WriteFrame(std::span<const std::uint8_t> picture, std::span<const std::int16_t> audio) = 0;
    // Completes the output. Throws Error, nothing left behind.
    virtual void Finish() = 0;
    // Gives up: whatever was written is removed (a file written in place is emptied). Safe after a
    // failed Finish.
    virtual void Abandon() = 0;
    // After Abandon: the file that could only be emptied, not removed; empty when none was.
    virtual std::filesystem::path LeftEmpty() const = 0;
};

}  // namespace intro::host
