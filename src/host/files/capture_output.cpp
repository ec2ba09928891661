/*
 * Writes a file under a hidden temporary name and renames it into place when complete. Create
 * makes the temporary file in the target's own directory, which keeps the rename within one file
 * system; the caller writes through the descriptor, and Commit closes and renames. temp_ is
 * non-empty only while there is a temporary file to remove, and the failure paths and the
 * destructor rely on that through Remove.
 */
#include "host/files/capture_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace intro::host {

PendingFile::~PendingFile() {
    Remove();
}

bool PendingFile::Create(const std::filesystem::path& finalPath, std::string& error) {
    Remove();
    final_ = finalPath;
    const std::filesystem::path dir = finalPath.has_parent_path() ? finalPath.parent_path() : ".";
    std::string hidden(".");
    hidden += finalPath.filename().string();
    hidden += ".partial-XXXXXX";
    const std::string pattern = (dir / hidden).string();
    // mkstemp replaces the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = ::mkstemp(name.data());
    if (fd_ < 0) {
        error = "cannot create " + finalPath.string() + ": " + std::strerror(errno);
        return false;
    }
    temp_ = name.data();
    ::fchmod(fd_, S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH);
    return true;
}

void PendingFile::CloseFd() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool PendingFile::Commit(std::string& error) {
    if (temp_.empty()) {
        error = "internal: nothing to commit for " + final_.string();
        return false;
    }
    if (fd_ >= 0) {
        const int rc = ::close(fd_);
        // Cleared before the result is checked, so Remove does not close the same descriptor
        // number a second time.
        fd_ = -1;
        if (rc != 0) {
            error = "cannot write " + final_.string() + ": " + std::strerror(errno);
            Remove();
            return false;
        }
    }
    if (std::rename(temp_.c_str(), final_.c_str()) != 0) {
        error = "cannot move the finished file to " + final_.string() + ": " + std::strerror(errno);
        Remove();
        return false;
    }
    temp_.clear();
    return true;
}

void PendingFile::Remove() {
    CloseFd();
    if (!temp_.empty())
        ::unlink(temp_.c_str());
    temp_.clear();
}

bool WriteAll(int fd, const void* data, std::size_t size, const std::string& what, std::string& error) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        // write may take only part of the data, so pointer and size advance by what it accepted.
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = "cannot write " + what + ": " + std::strerror(errno);
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace intro::host
