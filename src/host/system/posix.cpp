// The system layer on POSIX systems (Linux): descriptors, files, child processes, stop signals.
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/system/descriptor.h"
#include "host/system/files.h"
#include "host/system/process.h"
#include "host/system/program.h"
#include "host/system/stop_signals.h"

// Turns system calls into results a caller can test: errno becomes a std::error_code, a Transfer,
// an empty optional or a default FileInfo. Reads and writes retry when interrupted and report
// through TransferOf. HeldStopSignals blocks the stop signals, so one that arrives stays pending
// in the kernel, where PendingStopSignal sees it and WaitFor reports it beside the ready
// descriptors. Process keeps a child's id from Start until Ended, Stop or the destructor has
// reaped it, and Start undoes for the child the signal mask and ignored write signals set up here.
extern char** environ;

namespace intro::host {

namespace {

// Reads errno, so it must come straight after the failed call, before another call can change it.
std::error_code LastError() {
    return {errno, std::system_category()};
}

// A read or write's result (n bytes, or -1 with errno) as a Transfer.
system::Transfer TransferOf(ssize_t n) {
    system::Transfer t;
    // A count of 0 is a plain result with neither WouldBlock nor Error set; from a read of a pipe
    // that is the end of the stream. EINTR does not get this far, as the callers retry it.
    if (n >= 0)
        t.Bytes = static_cast<std::size_t>(n);
    else if (errno == EAGAIN || errno == EWOULDBLOCK)
        t.WouldBlock = true;
    else
        t.Error = LastError();
    return t;
}

// Milliseconds on the steady clock, so a deadline does not move when the wall clock is set. Only
// differences between two readings mean anything.
std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

namespace system {

// Descriptors

std::error_code Descriptor::Close() {
    if (fd_ < 0)
        return {};
    // A failed close is reported but not tried again: Linux frees the number even then, and
    // another thread may already have been given it.
    const int rc = ::close(Release());
    return rc == 0 ? std::error_code() : LastError();
}

std::error_code MakePipe(Pipe& pipe) {
    std::array<int, 2> ends{-1, -1};
    // O_CLOEXEC is set in the same call that makes the pipe, so a child started by another thread
    // at that moment cannot inherit the ends.
    if (::pipe2(ends.data(), O_CLOEXEC) != 0)
        return LastError();
    pipe.Read = Descriptor(ends[0]);
    pipe.Write = Descriptor(ends[1]);
    return {};
}

Transfer Write(int fd, const void* data, std::size_t size) {
    for (;;) {
        const ssize_t n = ::write(fd, data, size);
        if (n >= 0 || errno != EINTR)
            return TransferOf(n);
    }
}

Transfer WriteParts(int fd, std::span<const std::span<const std::uint8_t>> parts) {
    std::array<iovec, 4> vectors{};
    // One call takes at most four parts. With five, the last is left out and Bytes counts only
    // what was taken of the first four.
    const std::size_t count = std::min(parts.size(), vectors.size());
    for (std::size_t i = 0; i < count; ++i)
        vectors[i] = iovec{const_cast<std::uint8_t*>(parts[i].data()), parts[i].size()};
    for (;;) {
        const ssize_t n = ::writev(fd, vectors.data(), static_cast<int>(count));
        if (n >= 0 || errno != EINTR)
            return TransferOf(n);
    }
}

Transfer Read(int fd, void* data, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, data, size);
        if (n >= 0 || errno != EINTR)
            return TransferOf(n);
    }
}

std::optional<bool> NonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return std::nullopt;
    return (flags & O_NONBLOCK) != 0;
}

// The flag belongs to the open file, not to the number: duplicates, and other processes that share
// it through inheritance, change mode with it. A descriptor whose flags cannot be read is left
// alone.
void SetNonBlocking(int fd, bool on) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

void SetPipeBytes(int fd, int bytes) {
#ifdef F_SETPIPE_SZ
    ::fcntl(fd, F_SETPIPE_SZ, bytes);
#else
    (void)fd;
    (void)bytes;
#endif
}

bool IsTerminal(int fd) {
    return ::isatty(fd) == 1;
}

// On success the stream owns the descriptor, and fclose closes it; on failure the result is null
// and the descriptor stays with the caller.
std::FILE* StreamOf(int fd, const char* mode) {
    return ::fdopen(fd, mode);
}

// Looks at the first four watches at most and sets Ready on those. An interrupted poll is no
// error: it comes back with nothing ready, and the caller can wait again.
Waited WaitFor(std::span<Watch> watches, int timeoutMs) {
    std::array<pollfd, 4> fds{};
    const std::size_t count = std::min(watches.size(), fds.size());
    for (std::size_t i = 0; i < count; ++i) {
        const short events =
            static_cast<short>((watches[i].Read ? POLLIN : 0) | (watches[i].Write ? POLLOUT : 0));
        fds[i] = pollfd{watches[i].Fd, events, 0};
    }
    Waited waited;
    const int ready = ::poll(fds.data(), count, timeoutMs);
    if (ready < 0 && errno != EINTR)
        waited.Error = LastError();
    for (std::size_t i = 0; i < count; ++i) {
        // poll reports POLLERR and POLLHUP unasked. They count as ready so that the caller goes on
        // to read or write and meets the end or the error there, instead of waiting on.
        const short wanted = static_cast<short>((watches[i].Read ? POLLIN : 0) |
                                                (watches[i].Write ? POLLOUT : 0) | POLLERR | POLLHUP);
        watches[i].Ready = ready > 0 && (fds[i].revents & wanted) != 0;
        waited.Ready += watches[i].Ready ? 1 : 0;
    }
    // A blocked signal does not interrupt poll, so one that comes during the wait is noticed only
    // when poll returns, through a ready descriptor or the timeout.
    waited.StopSignal = PendingStopSignal();
    return waited;
}

// Files

namespace {

// What a stat result says of a file (a descriptor's is never a link).
FileInfo InfoOf(const struct stat& st) {
    FileInfo info;
    info.Kind = S_ISREG(st.st_mode)    ? FileKind::Regular
                : S_ISDIR(st.st_mode)  ? FileKind::Directory
                : S_ISLNK(st.st_mode)  ? FileKind::Link
                : S_ISFIFO(st.st_mode) ? FileKind::Fifo
                : S_ISCHR(st.st_mode)  ? FileKind::CharacterDevice
                                       : FileKind::Other;
    info.Device = static_cast<std::uint64_t>(st.st_dev);
    info.Inode = static_cast<std::uint64_t>(st.st_ino);
    // Drops the file type bits and keeps the set-id and sticky bits with the permissions: 0100644
    // becomes 0644.
    info.Permissions = static_cast<unsigned>(st.st_mode & 07777);
    return info;
}

}  // namespace

// Whatever the reason stat fails, a missing file or a folder that may not be searched, the answer
// is the same default FileInfo.
FileInfo QueryFile(const std::filesystem::path& path, bool followLinks) {
    struct stat st {};
    FileInfo info;
    if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0)
        return info;
    return InfoOf(st);
}

FileInfo QueryDescriptor(int fd) {
    struct stat st {};
    FileInfo info;
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return info;
    return InfoOf(st);
}

// Goes by the text of the path alone and does not check that the descriptor is open.
// "/dev/./fd/63" is normalised first and gives 63; "/dev/fd/" and "/dev/fd/3x" give nothing.
std::optional<int> DescriptorNamed(const std::filesystem::path& path) {
    const std::string p = path.lexically_normal().string();
    if (p == "/dev/stdin")
        return 0;
    if (p == "/dev/stdout")
        return 1;
    if (p == "/dev/stderr")
        return 2;
    for (const char* folder : {"/dev/fd/", "/proc/self/fd/"}) {
        const std::string prefix(folder);
        if (p.size() <= prefix.size() || p.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string digits = p.substr(prefix.size());
        // Nine digits are at most 999999999, which fits an int, so stoi cannot throw.
        if (digits.size() > 9 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        return std::stoi(digits);
    }
    return std::nullopt;
}

Descriptor Duplicate(int fd, std::error_code& error) {
    // The copy gets number 3 or higher, so it cannot land on a standard stream's number even when
    // that one is closed.
    Descriptor copy(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
    error = copy.IsOpen() ? std::error_code() : LastError();
    return copy;
}

Descriptor OpenForWriting(const std::filesystem::path& path, WriteMode mode, std::error_code& error) {
    // No mode has O_CREAT, so the file must exist. O_NONBLOCK makes opening a FIFO without a
    // reader fail at once (ENXIO) instead of waiting for one; the descriptor stays non-blocking
    // afterwards.
    const int flags = mode == WriteMode::Truncate     ? O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC
                      : mode == WriteMode::FifoIfRead ? O_WRONLY | O_NONBLOCK | O_CLOEXEC
                                                      : O_WRONLY | O_NOCTTY | O_CLOEXEC;
    Descriptor fd(::open(path.c_str(), flags));
    error = fd.IsOpen() ? std::error_code() : LastError();
    return fd;
}

Descriptor CreateUniqueFile(const std::filesystem::path& prefix, std::filesystem::path& made,
                            std::error_code& error) {
    std::string name = prefix.string() + "XXXXXX";
    // mkostemp writes the chosen letters over the X's in name itself, and creates the file
    // readable and writable by its owner only. made is set only on success.
    Descriptor fd(::mkostemp(name.data(), O_CLOEXEC));
    error = fd.IsOpen() ? std::error_code() : LastError();
    if (fd.IsOpen())
        made = name;
    return fd;
}

std::error_code SetPermissions(int fd, unsigned permissions) {
    return ::fchmod(fd, static_cast<mode_t>(permissions)) == 0 ? std::error_code() : LastError();
}

// rename swaps the name in one step, so others see the old file or the new one; both paths must be
// on the same file system.
std::error_code ReplaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : LastError();
}

void RemoveFile(const std::filesystem::path& path) {
    ::unlink(path.c_str());
}

std::filesystem::path ProgramPath(std::error_code& error) {
    return std::filesystem::canonical("/proc/self/exe", error);
}

// The program's start

std::vector<std::string> ProgramArguments(int argc, const char* const* argv) {
    return std::vector<std::string>(argv, argv + argc);
}

bool HasStandardStreams() {
    return true;  // whatever the parent gave, as every POSIX program has them
}

bool ShowMessageBox(const std::string&, const std::string&, bool) {
    return false;
}

std::string FfmpegInstallAdvice() {
    return "install Debian's ffmpeg package";
}

// Processes

bool ExitStatus::Succeeded() const {
    // Raw is the wait status, not the exit code: a child that exits with 1 gives 256, and one
    // killed by SIGKILL gives 9. Hence the macros here and in Describe.
    return WIFEXITED(Raw) && WEXITSTATUS(Raw) == 0;
}

std::string ExitStatus::Describe() const {
    if (WIFEXITED(Raw))
        return "exit status " + std::to_string(WEXITSTATUS(Raw));
    if (WIFSIGNALED(Raw))
        return "killed by signal " + std::to_string(WTERMSIG(Raw));
    return "status " + std::to_string(Raw);
}

Process::~Process() {
    if (id_ > 0) {
        ::kill(id_, SIGKILL);
        // The wait reaps the child, which would otherwise stay a zombie while this program runs.
        while (::waitpid(id_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

std::error_code Process::Start(const std::vector<std::string>& args,
                               std::span<const ChildDescriptor> descriptors) {
    // A descriptor the child gets at a number that one of them already has here is first copied
    // above them all, so placing one cannot overwrite another (and a copy to its own number,
    // which would keep it closing on exec, never happens).
    int highest = 2;
    for (const ChildDescriptor& d : descriptors) highest = std::max(highest, d.Number);
    std::vector<Descriptor> copies;
    std::vector<ChildDescriptor> placed(descriptors.begin(), descriptors.end());
    for (ChildDescriptor& d : placed) {
        // With 3 from 5 and 5 from 3, highest is 5: the sources are copied to, say, 6 and 7, then
        // 6 is placed at 3 and 7 at 5. The copies close here when Start returns, and in the child
        // on exec.
        if (d.From <= highest) {
            copies.emplace_back(::fcntl(d.From, F_DUPFD_CLOEXEC, highest + 1));
            if (!copies.back().IsOpen())
                return LastError();
            d.From = copies.back().Get();
        }
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const ChildDescriptor& d : placed) posix_spawn_file_actions_adddup2(&actions, d.From, d.Number);
    // posix_spawnp wants writable strings and a null at the end. The pointers lead into owned,
    // which must not change until the call is done.
    std::vector<std::string> owned = args;
    std::vector<char*> argv;
    for (std::string& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t reset;
    sigemptyset(&reset);
    sigaddset(&reset, SIGPIPE);  // what IgnoreWriteSignals set is ours, not the child's
    sigaddset(&reset, SIGXFSZ);
    // A blocked mask survives exec: without the empty one, a child started under HeldStopSignals
    // would not react to the SIGTERM that Stop sends.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &reset);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t id = -1;
    const int rc = ::posix_spawnp(&id, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so LastError would be wrong here.
    if (rc != 0)
        return {rc, std::system_category()};
    id_ = id;
    return {};
}

bool Process::Ended(ExitStatus& status) {
    if (id_ <= 0)
        return true;
    int raw = 0;
    const pid_t r = ::waitpid(id_, &raw, WNOHANG);
    if (r == id_)
        status.Raw = raw;
    // 0 means still running, and an interrupted call counts as that too. Once reaped, the id is
    // dropped, as the system may give it to another process that a later kill would hit.
    if (r == id_ || (r < 0 && errno != EINTR)) {
        id_ = -1;
        return true;
    }
    return false;
}

void Process::Stop(int graceMs) {
    if (id_ <= 0)
        return;
    ::kill(id_, SIGTERM);
    const std::int64_t until = NowMs() + graceMs;
    ExitStatus ignored;
    // Ended is asked about every 10 ms, so a child that ends early is not waited for further. With
    // graceMs 25 the checks fall near 0, 10, 20 and 30 ms, and the last one kills. Even graceMs 0
    // gets one check after SIGTERM.
    while (!Ended(ignored)) {
        if (NowMs() >= until) {
            ::kill(id_, SIGKILL);
            while (::waitpid(id_, nullptr, 0) < 0 && errno == EINTR) {
            }
            id_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace system

// Stop signals

namespace {

// The order decides which one PendingStopSignal reports when several are pending: SIGINT before
// SIGTERM before SIGHUP.
constexpr int StopSignals[] = {SIGINT, SIGTERM, SIGHUP};

bool IgnoredAtStart(int s) {
    struct sigaction current {};
    // With SA_SIGINFO set, the handler is in sa_sigaction, and sa_handler may not be read.
    return sigaction(s, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
           current.sa_handler == SIG_IGN;
}

}  // namespace

struct HeldStopSignals::Masks {
    sigset_t Held{};
    sigset_t Before{};
};

// Must come before other threads start: those already running keep their own mask and could still
// be ended by the signal.
HeldStopSignals::HeldStopSignals() : masks_(std::make_unique<Masks>()) {
    sigemptyset(&masks_->Held);
    for (int s : StopSignals) {
        if (!IgnoredAtStart(s))
            sigaddset(&masks_->Held, s);
    }
    // Threads started from here on inherit the mask, so the signal stays pending for the run to
    // find instead of being taken by whichever thread the kernel picks.
    pthread_sigmask(SIG_BLOCK, &masks_->Held, &masks_->Before);
}

HeldStopSignals::~HeldStopSignals() {
    // One that came is taken here, so it does not end the process once let through.
    const timespec now{0, 0};
    // Each call takes one pending signal without waiting, so the loop runs until none is left.
    while (sigtimedwait(&masks_->Held, nullptr, &now) > 0) {
    }
    // Restores the mask of the calling thread only, so the object must be destroyed on the thread
    // that made it.
    pthread_sigmask(SIG_SETMASK, &masks_->Before, nullptr);
}

// Looks without taking: the same signal is reported at each call until the destructor of
// HeldStopSignals takes it.
int PendingStopSignal() {
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) != 0)
        return 0;
    for (int s : StopSignals) {
        if (sigismember(&pending, s) == 1)
            return s;
    }
    return 0;
}

const char* StopSignalName(int s) {
    switch (s) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "a signal";
    }
}

// Ignored signals stay ignored across exec, so one added here must also go into the reset set in
// Process::Start.
void IgnoreWriteSignals() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace intro::host
