#pragma once
// Questions to the file system about what a path names, and the steps of writing a file safely
// (a temporary file beside it, renamed over it when complete: output/pending_file.h).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

#include "host/system/descriptor.h"

namespace intro::host::system {

enum class FileKind { None, Regular, Directory, Link, Fifo, CharacterDevice, Other };

struct FileInfo {
    FileKind Kind = FileKind::None;  // None: nothing there, or nothing that may be looked at
    std::uint64_t Device = 0;        // with Inode, the same pair for the same file
    std::uint64_t Inode = 0;
    unsigned Permissions = 0;  // the mode's permission bits (0644)
    bool Exists() const { return Kind != FileKind::None; }
};
// What path names, its last link followed (or, with followLinks false, the link itself).
FileInfo QueryFile(const std::filesystem::path& path, bool followLinks = true);
// What an open descriptor is; Kind None when it is not open.
FileInfo QueryDescriptor(int fd);
// The descriptor a path names as one of the process's own (/dev/stdout, /dev/stderr, /dev/fd/N,
// /proc/self/fd/N), or none. Such a path is the descriptor itself, whatever it is (a pipe, a file
// opened for appending), and is written through it.
std::optional<int> DescriptorNamed(const std::filesystem::path& path);
// A second descriptor for the same open file (its offset and flags shared), closed on exec.
Descriptor Duplicate(int fd, std::error_code& error);

enum class WriteMode {
    Existing,    // a file, device or FIFO as it is
    Truncate,    // a file, emptied first
    FifoIfRead,  // a FIFO only once it has a reader: else std::errc::no_such_device_or_address
};
// Opens path for writing, never as the program's controlling terminal; closes on exec.
Descriptor OpenForWriting(const std::filesystem::path& path, WriteMode mode, std::error_code& error);
// Creates a new file named prefix with six characters of its own after it, readable and writable
// by its owner only; made tells its name.
Descriptor CreateUniqueFile(const std::filesystem::path& prefix, std::filesystem::path& made,
                            std::error_code& error);
std::error_code SetPermissions(int fd, unsigned permissions);
// Puts the file from in the place of to, which it replaces whole in one step.
std::error_code ReplaceFile(const std::filesystem::path& from, const std::filesystem::path& to);
void RemoveFile(const std::filesystem::path& path);

// The running program's own file, every link resolved.
std::filesystem::path ProgramPath(std::error_code& error);

}  // namespace intro::host::system
