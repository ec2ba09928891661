#pragma once
// The two CSV files a run writes for testing and inspection: the per-tick state trace and the
// per-frame checksum log.
#include <cstdio>
#include <filesystem>
#include <string>

#include "driver/intro.h"

namespace intro::host {

class CsvFile {
  public:
    CsvFile() = default;
    ~CsvFile();
    CsvFile(const CsvFile&) = delete;
    CsvFile& operator=(const CsvFile&) = delete;

    // Opens for writing and writes the header line. Throws Error.
    void Open(const std::filesystem::path& path, const std::string& header);
    bool IsOpen() const { return file_ != nullptr; }
    void Append(const std::string& row);
    // Flushes and closes. Throws Error when anything failed to reach the file.
    void Close();

  private:
    std::FILE* file_ = nullptr;
    std::filesystem::path path_;
    std::string buffer_;
    bool failed_ = false;
};

extern const char* const TraceHeader;
extern const char* const FrameLogHeader;

std::string TraceRow(const IntroState& s, const FrameTimerState& timer);
std::string FrameLogRow(const FrameRecord& frame);

}  // namespace intro::host
