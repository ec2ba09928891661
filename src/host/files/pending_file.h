#pragma once
// How every file the program makes is written: under a temporary name beside its final one, and
// moved into place only once complete, so a run that fails (or is interrupted) never leaves a file
// that looks finished.
#include <cstddef>
#include <filesystem>
#include <string>

namespace intro::host {

// A file being written under a temporary name in the directory of its final path.
class PendingFile {
  public:
    PendingFile() = default;
    ~PendingFile();  // removes the temporary file unless committed
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Creates the temporary file and opens it for writing. Throws Error.
    void Create(const std::filesystem::path& finalPath);
    int Fd() const { return fd_; }
    const std::filesystem::path& TempPath() const { return temp_; }
    const std::filesystem::path& FinalPath() const { return final_; }
    // Closes the descriptor (if still open) and renames into place. Throws Error, the temporary
    // file removed.
    void Commit();
    void CloseFd();
    // Forgets the descriptor without closing it (a library that took it over has closed it).
    void ReleaseFd() { fd_ = -1; }
    void Remove();

  private:
    int fd_ = -1;
    std::filesystem::path temp_;
    std::filesystem::path final_;
};

// Writes all bytes to fd, retrying after interruptions. Throws Error naming `what`.
void WriteAll(int fd, const void* data, std::size_t size, const std::string& what);

}  // namespace intro::host
