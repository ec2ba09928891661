#pragma once
// The two CSV files a run writes for testing and inspection: the per-tick state trace and the
// per-frame checksum log.
#include <filesystem>
#include <string>

#include "driver/intro.h"
#include "host/output/pending_file.h"

namespace intro::host {

class CsvFile {
  public:
    CsvFile() = default;
    ~CsvFile();
    CsvFile(const CsvFile&) = delete;
    CsvFile& operator=(const CsvFile&) = delete;

    // Opens for writing (under a temporary name beside the file, renamed into place by Close; a
    // device or a FIFO written through, a stalled reader waited for only while no stop signal has
    // come) and writes the header line. Throws Error.
    void Open(const std::filesystem::path& path, const std::string& header);
    bool IsOpen() const { return pending_.Fd() >= 0; }
    void Append(const std::string& row);
    // Writes the rest, closes and moves the file into place. Throws Error when anything failed to
    // reach the file, and then nothing is left of it (an old file of that name stays).
    void Close();

  private:
    void Flush();

    PendingFile pending_;
    std::filesystem::path path_;
    std::string buffer_;
    std::string failure_;  // the first write error
};

extern const char* const TraceHeader;
extern const char* const FrameLogHeader;

std::string TraceRow(const IntroState& s, const FrameTimerState& timer);
std::string FrameLogRow(const FrameRecord& frame);

}  // namespace intro::host
