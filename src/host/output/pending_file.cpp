#include "host/output/pending_file.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/output/stop_signals.h"
#include "platform/error.h"

namespace intro::host {

namespace {

constexpr int MostLinks = 40;  // as the kernel allows in one path
constexpr int SignalLookMs = 100;

// The path with its symbolic links followed to what they name (which may not exist yet).
std::filesystem::path FollowLinks(std::filesystem::path path) {
    for (int hops = 0; hops < MostLinks; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::error_code ec;
        const std::filesystem::path to = std::filesystem::read_symlink(path, ec);
        if (ec)
            throw Error("cannot read the link " + path.string() + ": " + ec.message());
        path = to.is_absolute() ? to : path.parent_path() / to;
    }
    throw Error("cannot write " + path.string() + ": too many symbolic links");
}

// Opens a FIFO for writing once it has a reader; gives up on a stop signal. The descriptor is
// blocking, as any other: a writer that looks at signals while its reader stalls sets it
// non-blocking itself.
int OpenFifo(const std::filesystem::path& path, const std::string& what) {
    for (;;) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        if (errno != ENXIO && errno != EINTR)
            throw Error("cannot write " + what + ": " + std::strerror(errno));
        if (const int s = PendingStopSignal(); s != 0)
            throw Error(std::string("interrupted by ") + StopSignalName(s) +
                        " while waiting for a reader of " + what);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

PendingFile::~PendingFile() {
    Remove();
}

void PendingFile::Create(const std::filesystem::path& finalPath) {
    Remove();
    final_ = finalPath;
    through_ = false;
    inPlace_ = false;
    target_ = FollowLinks(finalPath);
    struct stat st {};
    const bool exists = ::stat(target_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        throw Error("cannot write " + finalPath.string() + ": it is a folder");
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a FIFO: what is written goes to it; it is never replaced.
        fd_ = S_ISFIFO(st.st_mode) ? OpenFifo(target_, finalPath.string())
                                   : ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0)
            throw Error("cannot write " + finalPath.string() + ": " + std::strerror(errno));
        through_ = true;
        return;
    }
    const std::filesystem::path dir = target_.has_parent_path() ? target_.parent_path() : ".";
    std::string hidden(".");
    hidden += target_.filename().string();
    hidden += ".partial-XXXXXX";
    const std::string pattern = (dir / hidden).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = ::mkstemp(name.data());
    if (fd_ < 0 && (errno == EACCES || errno == EPERM) && exists) {
        // A file that may be written in a folder that may not be: written in place, the one way
        // left (a failure then leaves it cut short, which the message says).
        fd_ = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
        if (fd_ >= 0) {
            through_ = true;
            inPlace_ = true;
            return;
        }
        errno = EACCES;
    }
    if (fd_ < 0)
        throw Error("cannot create " + finalPath.string() + ": " + std::strerror(errno));
    temp_ = name.data();
    // A file that is replaced keeps its permissions; a new one gets the usual ones.
    ::fchmod(fd_, exists ? (st.st_mode & 07777) : (S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH));
}

void PendingFile::CloseFd() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void PendingFile::Commit() {
    if (through_) {
        const int rc = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        through_ = false;
        if (rc != 0)
            throw Error("cannot write " + final_.string() + ": " + std::strerror(errno));
        return;
    }
    if (temp_.empty())
        throw Error("internal: nothing to commit for " + final_.string());
    if (fd_ >= 0) {
        const int rc = ::close(fd_);
        fd_ = -1;
        if (rc != 0) {
            const std::string reason = std::strerror(errno);
            Remove();
            throw Error("cannot write " + final_.string() + ": " + reason);
        }
    }
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        Remove();
        throw Error("cannot move the finished file to " + final_.string() + ": " + reason);
    }
    temp_.clear();
}

void PendingFile::Remove() {
    CloseFd();
    through_ = false;
    if (!temp_.empty())
        ::unlink(temp_.c_str());
    temp_.clear();
}

bool WaitForRoom(int fd, int timeoutMs, const std::string& what) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, timeoutMs) > 0)
        return true;
    if (const int s = PendingStopSignal(); s != 0)
        throw Error(std::string("interrupted by ") + StopSignalName(s) + " while writing " + what);
    return false;
}

void WriteAll(int fd, const void* data, std::size_t size, const std::string& what) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                // A reader that takes nothing now: wait, looking for a stop now and then.
                while (!WaitForRoom(fd, SignalLookMs, what)) {
                }
                continue;
            }
            throw Error("cannot write " + what + ": " + std::strerror(errno));
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace intro::host
