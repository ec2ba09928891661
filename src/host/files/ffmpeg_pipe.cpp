/*
 * Runs ffmpeg as a child process and streams a capture into it through two pipes, one for frames
 * and one for sound. OpenFfmpegOutput picks the container from the extension and calls Start,
 * which must come before any WriteFrame. WriteFrame queues the sound and lets Feed serve both
 * pipes with poll, since ffmpeg may stop reading one while it waits for the other. Finish drains
 * the queue, closes the pipes, waits for ffmpeg and renames the temporary file into place.
 * Abandon, also run by the destructor, stops ffmpeg and removes that file.
 */
#include "host/files/ffmpeg_pipe.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/files/y4m_writer.h"
#include "platform/error.h"

extern char** environ;

namespace intro::host {

namespace {

constexpr int AudioFd = 3;  // ffmpeg reads the sound from pipe:3
// Asked for with F_SETPIPE_SZ, whose result is not checked: a pipe that stays smaller only costs
// more rounds of poll.
constexpr int PipeBytes = 1 << 20;

std::string DescribeStatus(int status) {
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// A view of bytes still to be written. Push moves Data forward and shrinks Size, so a chunk that
// was cut short resumes where it stopped.
struct Chunk {
    const std::uint8_t* Data = nullptr;
    std::size_t Size = 0;
};

class FfmpegOutput final : public CaptureOutput {
  public:
    explicit FfmpegOutput(std::string header) : header_(std::move(header)) {}
    // After a successful Finish this does nothing: the pipes and pid_ are -1 and the temporary
    // name is cleared.
    ~FfmpegOutput() override { Abandon(); }

    void Start(const std::filesystem::path& path, const std::string& format, int sampleRate) {
        file_.Create(path);
        file_.CloseFd();  // ffmpeg opens the file by name
        std::array<int, 2> video{-1, -1};
        std::array<int, 2> audio{-1, -1};
        // O_CLOEXEC keeps the write ends out of ffmpeg. If it inherited them, it would hold its
        // own inputs open and never see their end. The copies made by dup2 below do not carry the
        // flag.
        if (::pipe2(video.data(), O_CLOEXEC) != 0 || ::pipe2(audio.data(), O_CLOEXEC) != 0) {
            const std::string reason = std::strerror(errno);
            CloseAll(video, audio);
            file_.Remove();
            throw Error("cannot make pipes for ffmpeg: " + reason);
        }
        // The ends ffmpeg reads are moved above its own descriptors 0 to 3 first (with standard
        // input closed, a pipe could have been given descriptor 0), so placing them cannot clash.
        for (int* end : {&video[0], &audio[0]}) {
            // F_DUPFD_CLOEXEC gives the lowest free descriptor from 4 up, so an end at 0 moves to
            // 4 or higher while one already at 5 stays.
            if (*end <= AudioFd) {
                const int moved = ::fcntl(*end, F_DUPFD_CLOEXEC, AudioFd + 1);
                ::close(*end);
                *end = moved;
            }
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, video[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, audio[0], AudioFd);
        // argv points into these strings, so args must stay unchanged and alive until posix_spawnp
        // has returned.
        std::vector<std::string> args = FfmpegArguments(format, file_.TempPath(), sampleRate);
        args.insert(args.begin(), "ffmpeg");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // ffmpeg starts with the signals as a fresh program has them, whatever this one blocks or ignores.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        sigset_t reset;
        sigemptyset(&reset);
        // Ignored signals and the signal mask both survive exec. RunOffline ignores SIGPIPE and
        // blocks SIGTERM, so without this reset the SIGTERM sent by Abandon would stay pending in
        // ffmpeg.
        sigaddset(&reset, SIGPIPE);
        sigaddset(&reset, SIGINT);
        sigaddset(&reset, SIGTERM);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &reset);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        // posix_spawnp returns the error number itself, so the checks below use rc and not errno.
        const int rc = ::posix_spawnp(&pid_, "ffmpeg", &actions, &attributes, argv.data(), environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(video[0]);
        ::close(audio[0]);
        if (rc != 0) {
            // A failed spawn leaves pid_ unspecified, and a positive value would make Abandon
            // signal and wait for a process that is not ours.
            pid_ = -1;
            ::close(video[1]);
            ::close(audio[1]);
            file_.Remove();
            throw Error(rc == ENOENT ? "ffmpeg is not installed (or not on PATH): it is needed for " +
                                           path.extension().string() +
                                           " files; install Debian's ffmpeg package, or capture to .y4m"
                                     : std::string("cannot start ffmpeg: ") + std::strerror(rc));
        }
        // The read ends are already closed on this side, so a write fails with EPIPE once ffmpeg
        // is gone. The write ends become non-blocking so that a full pipe cannot hold up the other
        // one.
        video_ = video[1];
        audio_ = audio[1];
        ::fcntl(video_, F_SETPIPE_SZ, PipeBytes);
        ::fcntl(audio_, F_SETPIPE_SZ, PipeBytes);
        ::fcntl(video_, F_SETFL, O_NONBLOCK);
        ::fcntl(audio_, F_SETFL, O_NONBLOCK);
    }

    void WriteFrame(std::span<const std::uint8_t> yuv, std::span<const std::int16_t> audio) override {
        std::array<Chunk, 3> video{};
        std::size_t count = 0;
        if (!headerSent_) {
            video[count++] = {reinterpret_cast<const std::uint8_t*>(header_.data()), header_.size()};
            headerSent_ = true;
        }
        video[count++] = {reinterpret_cast<const std::uint8_t*>(Y4mFrameMarker), sizeof Y4mFrameMarker - 1};
        video[count++] = {yuv.data(), yuv.size()};
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(audio.data());
        // The sound is copied because part of it may still be queued after the return. The frame
        // is not, as Feed sends all video chunks before it returns.
        sound_.insert(sound_.end(), bytes, bytes + audio.size_bytes());
        Feed(video.data(), count, MaxSoundBacklog);
    }

    // The pipes must be closed before the wait: ffmpeg ends its file only when its inputs end, so
    // the other order would leave both processes waiting. Only exit status 0 lets the file take
    // its final name.
    void Finish() override {
        if (pid_ > 0) {
            try {
                Feed(nullptr, 0, 0);
            } catch (const Error&) {
                Abandon();
                throw;
            }
        }
        ClosePipes();
        if (pid_ < 0) {
            file_.Remove();
            throw Error("internal: ffmpeg is not running");
        }
        const int status = Wait();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            file_.Remove();
            throw Error("ffmpeg failed (" + DescribeStatus(status) + "); " + file_.FinalPath().string() +
                        " not written");
        }
        file_.Commit();
    }

    // May be called repeatedly and in any state. ffmpeg is reaped before the file is removed, so
    // it is no longer writing to it.
    void Abandon() override {
        ClosePipes();
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            Wait();
        }
        file_.Remove();
    }

  private:
    // ffmpeg reads its two inputs at its own pace (while it studies the first frames it reads no
    // sound at all), so the sound waits here rather than holding up the frames; only this much
    // may pile up before the frames wait for it.
    static constexpr std::size_t MaxSoundBacklog = std::size_t{16} << 20;

    // Writes the video chunks completely and the sound until at most soundLimit bytes are left,
    // feeding whichever pipe ffmpeg is reading.
    void Feed(Chunk* video, std::size_t count, std::size_t soundLimit) {
        std::size_t next = 0;
        // Video chunks must all go out, but sound only has to fall to the limit. With 20 MiB
        // queued and a 16 MiB limit, the loop runs on until at least 4 MiB is taken; Finish passes
        // 0 to empty the queue.
        while (next < count || SoundLeft() > soundLimit) {
            const auto want = [](bool more) { return static_cast<short>(more ? POLLOUT : 0); };
            std::array<pollfd, 2> fds{pollfd{video_, want(next < count), 0},
                                      pollfd{audio_, want(SoundLeft() > 0), 0}};
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR)
                    continue;
                throw Error(std::string("waiting for ffmpeg: ") + std::strerror(errno));
            }
            // An error or hang-up also leads to a write, so that Push meets EPIPE and reports how
            // ffmpeg ended.
            if (next < count && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
                Push(video_, video[next]);
                if (video[next].Size == 0)
                    ++next;
            }
            if (SoundLeft() > 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
                Chunk sound{sound_.data() + soundSent_, SoundLeft()};
                Push(audio_, sound);
                soundSent_ = sound_.size() - sound.Size;
                // Sent bytes are dropped only when they exceed 1 MiB and half the buffer, which
                // saves moving the rest after every write. With 3 MiB sent of 5, the last 2 MiB
                // move to the front; with 3 of 8, nothing moves.
                if (soundSent_ > (std::size_t{1} << 20) && soundSent_ * 2 > sound_.size()) {
                    sound_.erase(sound_.begin(), sound_.begin() + static_cast<std::ptrdiff_t>(soundSent_));
                    soundSent_ = 0;
                }
            }
        }
    }
    std::size_t SoundLeft() const { return sound_.size() - soundSent_; }

    // Writes what the pipe takes now; a pipe that ffmpeg has closed means it has stopped.
    void Push(int fd, Chunk& chunk) {
        while (chunk.Size > 0) {
            const ssize_t n = ::write(fd, chunk.Data, chunk.Size);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                // The pipe is full; the chunk keeps its unsent rest for the next round of poll.
                if (errno == EAGAIN)
                    return;
                if (errno == EPIPE) {
                    // Both pipes close before the wait, since ffmpeg may have closed one input and
                    // still be reading the other.
                    ClosePipes();
                    const int status = Wait();
                    throw Error("ffmpeg stopped before the capture was complete (" + DescribeStatus(status) +
                                "); " + file_.FinalPath().string() + " not written");
                }
                throw Error(std::string("cannot write to ffmpeg: ") + std::strerror(errno));
            }
            chunk.Data += n;
            chunk.Size -= static_cast<std::size_t>(n);
        }
    }

    // Returns 0 when there is no child, which would read as success, so Finish checks pid_ first.
    // Clearing pid_ matters because the system may reuse the number once the child is reaped.
    int Wait() {
        int status = 0;
        while (pid_ > 0 && ::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }

    void ClosePipes() {
        if (video_ >= 0)
            ::close(video_);
        if (audio_ >= 0)
            ::close(audio_);
        video_ = audio_ = -1;
    }

    static void CloseAll(std::array<int, 2>& a, std::array<int, 2>& b) {
        // A pipe that was never made still holds -1 and is skipped.
        for (int fd : {a[0], a[1], b[0], b[1]}) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    std::string header_;
    bool headerSent_ = false;
    std::vector<std::uint8_t> sound_;  // bytes not yet taken by ffmpeg from soundSent_ on
    std::size_t soundSent_ = 0;
    PendingFile file_;
    pid_t pid_ = -1;
    int video_ = -1;
    int audio_ = -1;
};

}  // namespace

// The comparison is case-sensitive: "a.mp4" gives "mp4", but "a.MP4" gives none.
std::optional<std::string> FfmpegFormatFor(const std::filesystem::path& path) {
    const std::string ext = path.extension().string();
    if (ext == ".mp4")
        return "mp4";
    if (ext == ".mkv")
        return "matroska";
    if (ext == ".webm")
        return "webm";
    return std::nullopt;
}

std::vector<std::string> FfmpegArguments(const std::string& format, const std::filesystem::path& file,
                                         int sampleRate) {
    const std::string rate = std::to_string(sampleRate);
    // -y is needed because the temporary file already exists when ffmpeg opens it, and -f before
    // the file because its temporary name does not end in the container's extension. Options apply
    // to the input or output that follows them, so their order matters.
    return {"-nostdin", "-hide_banner", "-loglevel", "error", "-y",
            // the frames, as the program writes them
            "-thread_queue_size", "64", "-f", "yuv4mpegpipe", "-i", "pipe:0",
            // the sound; its format is given, so ffmpeg need not study it (which would make it wait for
            // seconds of sound before it takes the second frame)
            "-thread_queue_size", "1024", "-probesize", "32", "-analyzeduration", "0", "-f", "s16le", "-ar",
            rate, "-ac", "2", "-i", "pipe:" + std::to_string(AudioFd), "-map", "0:v", "-map", "1:a",
            // what the frames' colours mean
            "-color_range", "tv", "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709",
            "-f", format, file.string()};
}

std::unique_ptr<CaptureOutput> OpenFfmpegOutput(const std::filesystem::path& path, int width, int height,
                                                int sampleRate) {
    const std::optional<std::string> format = FfmpegFormatFor(path);
    if (!format)
        throw Error("internal: no ffmpeg format for " + path.string());
    // If Start throws, the destructor cleans up whatever it had set up.
    auto out = std::make_unique<FfmpegOutput>(Y4mHeader(width, height));
    out->Start(path, *format, sampleRate);
    return out;
}

}  // namespace intro::host
