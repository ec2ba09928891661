#pragma once
// The capture's sound as a WAV file: 16-bit stereo at 48 kHz, exactly the samples the sound card
// rendered for the captured frames.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "host/files/capture_output.h"

namespace intro::host {

class WavWriter {
  public:
    WavWriter() = default;
    ~WavWriter();  // an unfinished file is removed
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    bool Open(const std::filesystem::path& path, int sampleRate, std::string& error);
    // Interleaved L,R samples.
    bool Write(std::span<const std::int16_t> samples, std::string& error);
    bool Finish(std::string& error);
    void Abandon();

  private:
    void* file_ = nullptr;  // the library's handle
    PendingFile pending_;
};

}  // namespace intro::host
