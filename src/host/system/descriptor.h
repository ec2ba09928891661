#pragma once
// Open files and pipe ends of the operating system, and the reads, writes and waits on them that
// the hosts need. A descriptor is the system's small number for what is open (0 to 2 the standard
// streams); Descriptor owns one and closes it when it goes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <system_error>

namespace intro::host::system {

inline constexpr int StandardOutput = 1;
inline constexpr int StandardError = 2;

class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { Close(); }
    Descriptor(Descriptor&& other) noexcept : fd_(other.Release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            Close();
            fd_ = other.Release();
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes it (if open); what the close reported, which for a file can be a failed write.
    std::error_code Close();

  private:
    int fd_ = -1;
};

// Both ends close on exec: a child gets only the descriptors it is given (process.h).
struct Pipe {
    Descriptor Read;
    Descriptor Write;
};
std::error_code MakePipe(Pipe& pipe);

// What one read or write did: how many bytes it moved, or why it moved none. Interruptions are
// retried. A read of 0 bytes with no error is the end of the stream.
struct Transfer {
    std::size_t Bytes = 0;
    bool WouldBlock = false;  // a non-blocking descriptor that takes (or has) nothing now
    std::error_code Error;    // std::errc::broken_pipe: the reader has gone
};
Transfer Write(int fd, const void* data, std::size_t size);
// The parts in order, as far as the descriptor takes them in one go.
Transfer WriteParts(int fd, std::span<const std::span<const std::uint8_t>> parts);
Transfer Read(int fd, void* data, std::size_t size);

// Whether the descriptor's reads and writes return at once instead of waiting; none when it
// cannot be asked.
std::optional<bool> NonBlocking(int fd);
void SetNonBlocking(int fd, bool on);
// Asks for a pipe that holds this many bytes; where that cannot be set, the pipe stays as it is.
void SetPipeBytes(int fd, int bytes);
// Whether the descriptor is a terminal.
bool IsTerminal(int fd);
// A C stream on the descriptor, which then belongs to the stream; null (the descriptor still the
// caller's) when none can be made.
std::FILE* StreamOf(int fd, const char* mode);

// One descriptor a wait looks at. Ready says, after the wait, that a read or a write would not
// wait (it may find the other end gone).
struct Watch {
    int Fd = -1;  // below 0: left out
    bool Read = false;
    bool Write = false;
    bool Ready = false;
};
struct Waited {
    int Ready = 0;       // how many watches are ready
    int StopSignal = 0;  // a held stop signal that has come (stop_signals.h), or 0
    std::error_code Error;
};
// Waits until a watch is ready or timeoutMs passes, then looks for a stop signal: a wait on a
// reader that stalls is made of such short ones, each followed by that look.
Waited WaitFor(std::span<Watch> watches, int timeoutMs);

}  // namespace intro::host::system
