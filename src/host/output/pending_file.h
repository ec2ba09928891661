#pragma once
// How every file the program makes is written: under a temporary name beside its final one, and
// moved into place only once complete, so a run that fails (or is interrupted) never leaves a file
// that looks finished. What the path names decides the details:
// - a regular file, or nothing yet: a temporary file in the same folder, renamed onto the path by
//   Commit, so a failure or an interrupt leaves the old file or nothing;
// - a symbolic link: the same for the file it leads to (the link itself stays);
// - a device or a FIFO: written through, never replaced and never deleted (a FIFO waits for its
//   reader, looking at stop signals meanwhile);
// - a file that may be written in a folder that may not (no temporary file can be made beside
//   it): written in place, the one way left. Such a file cannot be removed either: one that is
//   not finished is emptied, so that nothing cut short is left looking whole.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "host/system/descriptor.h"

namespace intro::host {

class PendingFile {
  public:
    PendingFile() = default;
    ~PendingFile();  // removes the temporary file unless committed
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Opens the output for writing. Throws Error.
    void Create(const std::filesystem::path& finalPath);
    int Fd() const { return fd_.Get(); }
    // Written through (a device, a FIFO, a file written in place) rather than to a temporary file.
    bool WritesThrough() const { return through_; }
    // Written in place: a failure leaves the file empty.
    bool InPlace() const { return inPlace_; }
    // Removed, but written in place: it is there, emptied.
    bool LeftEmpty() const { return leftEmpty_; }
    // What a failure leaves, for messages: "FILE not written", or that it is left empty.
    std::string Unwritten() const;
    // The temporary file; empty when written through.
    const std::filesystem::path& TempPath() const { return temp_; }
    // The path as asked for, for messages.
    const std::filesystem::path& FinalPath() const { return final_; }
    // Closes the descriptor (if still open) and renames into place. Throws Error, the temporary
    // file removed (std::logic_error when nothing was created).
    void Commit();
    void CloseFd();
    // Forgets the descriptor without closing it (a library that took it over has closed it).
    void ReleaseFd() {
        sharedNonBlocking_.reset();
        fd_.Release();
    }
    // Closes and removes the temporary file; a device or a FIFO is left as it is, a file written
    // in place is emptied.
    void Remove();

  private:
    // Gives a descriptor shared with others (standard output) the flags it came with.
    void RestoreFlags();

    system::Descriptor fd_;
    // The descriptor shares its open file with the process's own (/dev/stdout: a pipe that other
    // programs write to as well): whether it was non-blocking, to leave it so.
    std::optional<bool> sharedNonBlocking_;
    bool through_ = false;
    bool inPlace_ = false;
    bool leftEmpty_ = false;
    std::filesystem::path temp_;
    std::filesystem::path final_;   // as asked
    std::filesystem::path target_;  // what the rename replaces: final_ with its links followed
};

// Writes all bytes to fd, retrying after interruptions and, on a descriptor that would block (a
// pipe, a FIFO), waiting for room while looking for stop signals. Throws Error naming `what`.
void WriteAll(int fd, const void* data, std::size_t size, const std::string& what);

// Waits until fd takes more bytes (true), or timeoutMs passes (false). Throws Error when a stop
// signal has come.
bool WaitForRoom(int fd, int timeoutMs, const std::string& what);

}  // namespace intro::host
