#include "host/output/pending_file.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>

#include "host/system/files.h"
#include "host/system/stop_signals.h"
#include "platform/error.h"

namespace intro::host {

namespace {

constexpr int MostLinks = 40;  // as the kernel allows in one path
constexpr int SignalLookMs = 100;

// The path with its symbolic links followed to what they name (which may not exist yet).
std::filesystem::path FollowLinks(std::filesystem::path path) {
    for (int hops = 0; hops < MostLinks; ++hops) {
        if (system::QueryFile(path, false).Kind != system::FileKind::Link)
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
system::Descriptor OpenFifo(const std::filesystem::path& path, const std::string& what) {
    for (;;) {
        std::error_code failed;
        system::Descriptor fd = system::OpenForWriting(path, system::WriteMode::FifoIfRead, failed);
        if (fd.IsOpen()) {
            system::SetNonBlocking(fd.Get(), false);
            return fd;
        }
        if (failed != std::errc::no_such_device_or_address && failed != std::errc::interrupted)
            throw Error("cannot write " + what + ": " + failed.message());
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
    leftEmpty_ = false;
    if (const std::optional<int> own = system::DescriptorNamed(finalPath)) {
        // One of the process's descriptors (/dev/stdout, /dev/fd/3): written through it, as the
        // shell set it up (appending, a pipe), never replaced.
        if (system::QueryDescriptor(*own).Kind == system::FileKind::Directory)
            throw Error("cannot write " + finalPath.string() + ": it is a folder");
        std::error_code failed;
        fd_ = system::Duplicate(*own, failed);
        if (!fd_.IsOpen())
            throw Error("cannot write " + finalPath.string() + ": " +
                        (failed == std::errc::bad_file_descriptor ? std::string("that descriptor is not open")
                                                                  : failed.message()));
        sharedNonBlocking_ = system::NonBlocking(fd_.Get());
        through_ = true;
        return;
    }
    target_ = FollowLinks(finalPath);
    const system::FileInfo info = system::QueryFile(target_);
    if (info.Kind == system::FileKind::Directory)
        throw Error("cannot write " + finalPath.string() + ": it is a folder");
    std::error_code failed;
    if (info.Exists() && info.Kind != system::FileKind::Regular) {
        // A device or a FIFO: what is written goes to it; it is never replaced.
        fd_ = info.Kind == system::FileKind::Fifo
                  ? OpenFifo(target_, finalPath.string())
                  : system::OpenForWriting(target_, system::WriteMode::Existing, failed);
        if (!fd_.IsOpen())
            throw Error("cannot write " + finalPath.string() + ": " + failed.message());
        through_ = true;
        return;
    }
    const std::filesystem::path dir = target_.has_parent_path() ? target_.parent_path() : ".";
    // The temporary name is the file's own with a dot before and ".partial-XXXXXX" after; of a
    // long name (a file name may have 255 bytes) only the first 200 bytes are kept there.
    std::string hidden(".");
    hidden += target_.filename().string().substr(0, 200);
    hidden += ".partial-";
    fd_ = system::CreateUniqueFile(dir / hidden, temp_, failed);
    if (!fd_.IsOpen() && info.Exists() &&
        (failed == std::errc::permission_denied || failed == std::errc::operation_not_permitted)) {
        // A file that may be written in a folder that may not be: written in place, the one way
        // left (a failure then leaves it empty, which the message says).
        std::error_code ignored;
        fd_ = system::OpenForWriting(target_, system::WriteMode::Truncate, ignored);
        if (fd_.IsOpen()) {
            through_ = true;
            inPlace_ = true;
            return;
        }
        failed = std::make_error_code(std::errc::permission_denied);
    }
    if (!fd_.IsOpen())
        throw Error("cannot create " + finalPath.string() + ": " + failed.message());
    // A file that is replaced keeps its permissions; a new one gets the usual ones (rw-r--r--).
    system::SetPermissions(fd_.Get(), info.Exists() ? info.Permissions : 0644);
}

void PendingFile::RestoreFlags() {
    if (sharedNonBlocking_ && fd_.IsOpen() && system::NonBlocking(fd_.Get()) != sharedNonBlocking_)
        system::SetNonBlocking(fd_.Get(), *sharedNonBlocking_);
    sharedNonBlocking_.reset();
}

void PendingFile::CloseFd() {
    RestoreFlags();
    fd_.Close();
}

void PendingFile::Commit() {
    if (through_) {
        RestoreFlags();
        const std::error_code closed = fd_.Close();
        through_ = false;
        inPlace_ = false;
        if (closed)
            throw Error("cannot write " + final_.string() + ": " + closed.message());
        return;
    }
    if (temp_.empty())
        throw std::logic_error("nothing to commit for " + final_.string());
    if (const std::error_code closed = fd_.Close()) {
        Remove();
        throw Error("cannot write " + final_.string() + ": " + closed.message());
    }
    if (const std::error_code moved = system::ReplaceFile(temp_, target_)) {
        Remove();
        throw Error("cannot move the finished file to " + final_.string() + ": " + moved.message());
    }
    temp_.clear();
}

std::string PendingFile::Unwritten() const {
    if (inPlace_ || leftEmpty_)
        return final_.string() +
               " is left empty (its folder may not be written, so it could only be written in place)";
    return final_.string() + " not written";
}

void PendingFile::Remove() {
    CloseFd();
    if (inPlace_) {
        // It cannot be removed: emptied, it cannot pass for a finished file.
        std::error_code ignored;
        leftEmpty_ = system::OpenForWriting(target_, system::WriteMode::Truncate, ignored).IsOpen();
    }
    inPlace_ = false;
    through_ = false;
    if (!temp_.empty())
        system::RemoveFile(temp_);
    temp_.clear();
}

bool WaitForRoom(int fd, int timeoutMs, const std::string& what) {
    std::array<system::Watch, 1> watch{system::Watch{fd, false, true}};
    const system::Waited waited = system::WaitFor(watch, timeoutMs);
    if (waited.Ready > 0)
        return true;
    if (waited.StopSignal != 0)
        throw Error(std::string("interrupted by ") + StopSignalName(waited.StopSignal) + " while writing " +
                    what);
    return false;
}

void WriteAll(int fd, const void* data, std::size_t size, const std::string& what) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const system::Transfer wrote = system::Write(fd, p, size);
        if (wrote.WouldBlock) {
            // A reader that takes nothing now: wait, looking for a stop now and then.
            while (!WaitForRoom(fd, SignalLookMs, what)) {
            }
            continue;
        }
        if (wrote.Error)
            throw Error("cannot write " + what + ": " + wrote.Error.message());
        p += wrote.Bytes;
        size -= wrote.Bytes;
    }
}

}  // namespace intro::host
