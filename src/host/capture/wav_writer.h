#pragma once
// The capture's sound as a WAV file: 16-bit stereo at 48 kHz, exactly the samples the sound card
// rendered for the captured frames.
#include <cstdint>
#include <filesystem>
#include <span>

#include "host/capture/capture_metadata.h"
#include "host/capture/capture_output.h"

namespace intro::host {

class WavWriter {
  public:
    WavWriter() = default;
    ~WavWriter();  // an unfinished file is removed
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Each throws Error (std::logic_error for a Write or Finish with no file open). A title, date
    // and comment (the metadata's, when given) go into the file's INFO list.
    void Open(const std::filesystem::path& path, int sampleRate, const CaptureMetadata* metadata = nullptr);
    // Interleaved L,R samples.
    void Write(std::span<const std::int16_t> samples);
    void Finish();
    void Abandon();
    // After Abandon: the file was written in place and could only be emptied.
    bool LeftEmpty() const { return pending_.LeftEmpty(); }
    const std::filesystem::path& Path() const { return pending_.FinalPath(); }

  private:
    void* file_ = nullptr;  // the library's handle
    PendingFile pending_;
};

}  // namespace intro::host
