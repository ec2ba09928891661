#pragma once
// Where a capture goes: a stream of video frames (4:2:0 bytes) each with the audio that plays
// during it. A file is written under a temporary name beside its final one and only moved into
// place by Finish, so a run that fails never leaves a file that looks complete.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace intro::host {

class CaptureOutput {
  public:
    virtual ~CaptureOutput() = default;
    // One frame and its audio (interleaved L,R); false with error set when it could not be written.
    virtual bool WriteFrame(std::span<const std::uint8_t> yuv, std::span<const std::int16_t> audio,
                            std::string& error) = 0;
    // Completes the output; false with error set (and nothing left behind) when that failed.
    virtual bool Finish(std::string& error) = 0;
    // Gives up: whatever was written is removed. Safe after a failed Finish.
    virtual void Abandon() = 0;
};

// A file being written under a temporary name in the directory of its final path.
class PendingFile {
  public:
    PendingFile() = default;
    ~PendingFile();  // removes the temporary file unless committed
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Creates the temporary file and opens it for writing; false with error set.
    bool Create(const std::filesystem::path& finalPath, std::string& error);
    int Fd() const { return fd_; }
    const std::filesystem::path& TempPath() const { return temp_; }
    const std::filesystem::path& FinalPath() const { return final_; }
    // Closes the descriptor (if still open) and renames into place; false with error set, the
    // temporary file removed.
    bool Commit(std::string& error);
    void CloseFd();
    // Forgets the descriptor without closing it (a library that took it over has closed it).
    void ReleaseFd() { fd_ = -1; }
    void Remove();

  private:
    int fd_ = -1;
    std::filesystem::path temp_;
    std::filesystem::path final_;
};

// Writes all bytes to fd, retrying after interruptions; false with error set.
bool WriteAll(int fd, const void* data, std::size_t size, const std::string& what, std::string& error);

}  // namespace intro::host
