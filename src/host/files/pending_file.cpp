/*
 * Keeps an unfinished file under a hidden temporary name until Commit renames it. An empty temp_
 * means there is nothing to commit or remove, which makes Remove harmless to repeat.
 */
#include "host/files/pending_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/error.h"

namespace intro::host {

PendingFile::~PendingFile() {
    Remove();
}

void PendingFile::Create(const std::filesystem::path& finalPath) {
    Remove();
    final_ = finalPath;
    // The same directory keeps the rename within one file system; a bare file name means the
    // current directory.
    const std::filesystem::path dir = finalPath.has_parent_path() ? finalPath.parent_path() : ".";
    std::string hidden(".");
    hidden += finalPath.filename().string();
    hidden += ".partial-XXXXXX";
    const std::string pattern = (dir / hidden).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkstemp replaces the X's with a unique ending and opens the file for its owner only, so the
    // mode is widened afterwards.
    fd_ = ::mkstemp(name.data());
    if (fd_ < 0)
        throw Error("cannot create " + finalPath.string() + ": " + std::strerror(errno));
    temp_ = name.data();
    ::fchmod(fd_, S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH);
}

void PendingFile::CloseFd() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void PendingFile::Commit() {
    if (temp_.empty())
        throw Error("internal: nothing to commit for " + final_.string());
    // The descriptor may already be closed, as it is for ffmpeg. Otherwise close can still report
    // a late write error, which must stop the rename.
    if (fd_ >= 0) {
        const int rc = ::close(fd_);
        fd_ = -1;
        if (rc != 0) {
            const std::string reason = std::strerror(errno);
            Remove();
            throw Error("cannot write " + final_.string() + ": " + reason);
        }
    }
    if (std::rename(temp_.c_str(), final_.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        Remove();
        throw Error("cannot move the finished file to " + final_.string() + ": " + reason);
    }
    // Without this, the destructor would try to unlink the old temporary name.
    temp_.clear();
}

void PendingFile::Remove() {
    CloseFd();
    if (!temp_.empty())
        ::unlink(temp_.c_str());
    temp_.clear();
}

void WriteAll(int fd, const void* data, std::size_t size, const std::string& what) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    // write may take only part of the data, so the loop continues from there.
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw Error("cannot write " + what + ": " + std::strerror(errno));
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace intro::host
