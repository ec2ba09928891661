#include "host/capture/ffmpeg_pipe.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/capture/y4m_writer.h"
#include "host/output/stop_signals.h"
#include "platform/error.h"

extern char** environ;

namespace intro::host {

namespace {

constexpr int AudioFd = 3;     // ffmpeg reads the sound from pipe:3
constexpr int OutputFd = 4;    // writes a device or a FIFO named as the output to pipe:4
constexpr int MetadataFd = 5;  // and reads the ffmetadata file from pipe:5
constexpr int PipeBytes = 1 << 20;
// How often a wait on ffmpeg looks at stop signals.
constexpr int LookMs = 100;
// ffmpeg has reported an error and taken nothing for this long: it has stopped for good.
constexpr std::int64_t StalledAfterErrorMs = 2000;
// ffmpeg has taken nothing for this long without saying why (slow encoders at the largest sizes
// take seconds a frame, never this long).
constexpr std::int64_t StalledMs = 120'000;
// After its inputs close, ffmpeg has this long to finish the file; after a termination request,
// this long before it is killed.
constexpr std::int64_t FinishingMs = 120'000;
constexpr std::int64_t TerminatingMs = 2000;
constexpr std::size_t MostMessageBytes = 4096;

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string DescribeStatus(int status) {
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

struct Chunk {
    const std::uint8_t* Data = nullptr;
    std::size_t Size = 0;
};

class FfmpegOutput final : public CaptureOutput {
  public:
    // header: the YUV4MPEG2 stream's, or empty for raw frames.
    explicit FfmpegOutput(std::string header) : header_(std::move(header)) {}
    ~FfmpegOutput() override { Abandon(); }

    void Start(const std::filesystem::path& path, const FfmpegStream& stream) {
        file_.Create(path);
        // A file is opened by ffmpeg by name (a temporary one, or the file itself where it can only
        // be written in place); a device or a FIFO is handed to it open.
        const bool through = file_.WritesThrough() && !file_.InPlace();
        if (!through)
            file_.CloseFd();
        std::array<int, 2> video{-1, -1};
        std::array<int, 2> audio{-1, -1};
        std::array<int, 2> messages{-1, -1};
        std::array<int, 2> metadata{-1, -1};
        if (::pipe2(video.data(), O_CLOEXEC) != 0 || ::pipe2(audio.data(), O_CLOEXEC) != 0 ||
            ::pipe2(messages.data(), O_CLOEXEC) != 0 || ::pipe2(metadata.data(), O_CLOEXEC) != 0) {
            const std::string reason = std::strerror(errno);
            for (auto* p : {&video, &audio, &messages, &metadata}) CloseBoth(*p);
            file_.Remove();
            throw Error("cannot make pipes for ffmpeg: " + reason);
        }
        // The metadata is a few hundred bytes, well within what a pipe holds: written whole now,
        // ffmpeg reads it to its end when it opens its inputs.
        const std::string text = FfmetadataText(stream.Metadata);
        const ssize_t wrote = ::write(metadata[1], text.data(), text.size());
        ::close(metadata[1]);
        metadata[1] = -1;
        if (wrote != static_cast<ssize_t>(text.size())) {
            for (auto* p : {&video, &audio, &messages, &metadata}) CloseBoth(*p);
            file_.Remove();
            throw Error("cannot hand ffmpeg the capture's title and chapters");
        }
        // The ends ffmpeg gets are moved above its own descriptors 0 to 5 first (with standard
        // input closed, a pipe could have been given descriptor 0), so placing them cannot clash.
        int output = through ? file_.Fd() : -1;
        for (int* end : {&video[0], &audio[0], &messages[1], &metadata[0], &output}) {
            if (*end >= 0 && *end <= MetadataFd) {
                const int moved = ::fcntl(*end, F_DUPFD_CLOEXEC, MetadataFd + 1);
                if (*end != file_.Fd())
                    ::close(*end);
                *end = moved;
            }
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, video[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, messages[1], STDERR_FILENO);
        posix_spawn_file_actions_adddup2(&actions, audio[0], AudioFd);
        posix_spawn_file_actions_adddup2(&actions, metadata[0], MetadataFd);
        if (through)
            posix_spawn_file_actions_adddup2(&actions, output, OutputFd);
        const std::string target = through           ? "pipe:" + std::to_string(OutputFd)
                                   : file_.InPlace() ? file_.FinalPath().string()
                                                     : file_.TempPath().string();
        std::vector<std::string> args = FfmpegArguments(stream, target);
        args.insert(args.begin(), "ffmpeg");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // ffmpeg starts with the signals as a fresh program has them, whatever this one blocks or
        // handles; one ignored by whoever started this program stays ignored for ffmpeg too.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        sigset_t reset;
        sigemptyset(&reset);
        sigaddset(&reset, SIGPIPE);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &reset);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        const int rc = ::posix_spawnp(&pid_, "ffmpeg", &actions, &attributes, argv.data(), environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(video[0]);
        ::close(audio[0]);
        ::close(messages[1]);
        ::close(metadata[0]);
        if (output >= 0 && output != file_.Fd())
            ::close(output);
        if (through)
            file_.CloseFd();  // ffmpeg has it now
        if (rc != 0) {
            pid_ = -1;
            ::close(video[1]);
            ::close(audio[1]);
            ::close(messages[0]);
            file_.Remove();
            throw Error(rc == ENOENT ? "ffmpeg is not installed (or not on PATH): it is needed for " +
                                           path.extension().string() +
                                           " files; install Debian's ffmpeg package, or capture to .y4m"
                                     : std::string("cannot start ffmpeg: ") + std::strerror(rc));
        }
        video_ = video[1];
        audio_ = audio[1];
        messages_ = messages[0];
        ::fcntl(video_, F_SETPIPE_SZ, PipeBytes);
        ::fcntl(audio_, F_SETPIPE_SZ, PipeBytes);
        for (int fd : {video_, audio_, messages_}) ::fcntl(fd, F_SETFL, O_NONBLOCK);
        lastProgressMs_ = NowMs();
    }

    void WriteFrame(std::span<const std::uint8_t> picture, std::span<const std::int16_t> audio) override {
        std::array<Chunk, 3> video{};
        std::size_t count = 0;
        if (!headerSent_) {
            if (!header_.empty())
                video[count++] = {reinterpret_cast<const std::uint8_t*>(header_.data()), header_.size()};
            headerSent_ = true;
        }
        if (!header_.empty())
            video[count++] = {reinterpret_cast<const std::uint8_t*>(Y4mFrameMarker),
                              sizeof Y4mFrameMarker - 1};
        video[count++] = {picture.data(), picture.size()};
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(audio.data());
        sound_.insert(sound_.end(), bytes, bytes + audio.size_bytes());
        Feed(video.data(), count, MaxSoundBacklog);
    }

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
        int status = 0;
        const WaitEnd end = Wait(FinishingMs, status);
        if (end != WaitEnd::Exited) {
            Stop();
            file_.Remove();
            throw Error((end == WaitEnd::Signal ? std::string("interrupted by ") + StopSignalName(signal_) +
                                                      " while ffmpeg was finishing the file"
                                                : "ffmpeg did not finish the file in " +
                                                      std::to_string(FinishingMs / 1000) + " s" + Reason()) +
                        "; " + file_.FinalPath().string() + " not written");
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            file_.Remove();
            throw Error("ffmpeg failed (" + DescribeStatus(status) + Reason() + "); " +
                        file_.FinalPath().string() + " not written");
        }
        file_.Commit();
    }

    void Abandon() override {
        ClosePipes();
        Stop();
        if (messages_ >= 0)
            ::close(messages_);
        messages_ = -1;
        file_.Remove();
    }

  private:
    // ffmpeg reads its two inputs at its own pace (while it studies the first frames it reads no
    // sound at all), so the sound waits here rather than holding up the frames; only this much
    // may pile up before the frames wait for it.
    static constexpr std::size_t MaxSoundBacklog = std::size_t{16} << 20;

    enum class WaitEnd { Exited, Signal, TimedOut };

    // Writes the video chunks completely and the sound until at most soundLimit bytes are left,
    // feeding whichever pipe ffmpeg is reading. Never waits long without looking at stop signals
    // and at what ffmpeg says: an ffmpeg that reports an error and stops reading (a full disk)
    // ends the capture with its reason.
    void Feed(Chunk* video, std::size_t count, std::size_t soundLimit) {
        std::size_t next = 0;
        while (next < count || SoundLeft() > soundLimit) {
            const auto want = [](bool more) { return static_cast<short>(more ? POLLOUT : 0); };
            std::array<pollfd, 3> fds{pollfd{video_, want(next < count), 0},
                                      pollfd{audio_, want(SoundLeft() > 0), 0}, pollfd{messages_, POLLIN, 0}};
            const int ready = ::poll(fds.data(), fds.size(), LookMs);
            if (ready < 0 && errno != EINTR)
                throw Error(std::string("waiting for ffmpeg: ") + std::strerror(errno));
            if (const int s = PendingStopSignal(); s != 0)
                throw Error(std::string("interrupted by ") + StopSignalName(s));
            if ((fds[2].revents & (POLLIN | POLLHUP)) != 0)
                ReadMessages();
            if (ready <= 0 || (fds[0].revents | fds[1].revents) == 0) {
                const std::int64_t idle = NowMs() - lastProgressMs_;
                if (idle > StalledMs || (!messageText_.empty() && idle > StalledAfterErrorMs)) {
                    throw Error("ffmpeg stopped taking the capture" + Reason() + "; " +
                                file_.FinalPath().string() + " not written");
                }
                continue;
            }
            if (next < count && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
                Push(video_, video[next]);
                if (video[next].Size == 0)
                    ++next;
            }
            if (SoundLeft() > 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
                Chunk sound{sound_.data() + soundSent_, SoundLeft()};
                Push(audio_, sound);
                soundSent_ = sound_.size() - sound.Size;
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
                if (errno == EAGAIN)
                    return;
                if (errno == EPIPE) {
                    ClosePipes();
                    int status = 0;
                    if (Wait(TerminatingMs, status) != WaitEnd::Exited)
                        Stop();
                    throw Error("ffmpeg stopped before the capture was complete (" + DescribeStatus(status) +
                                Reason() + "); " + file_.FinalPath().string() + " not written");
                }
                throw Error(std::string("cannot write to ffmpeg: ") + std::strerror(errno));
            }
            chunk.Data += n;
            chunk.Size -= static_cast<std::size_t>(n);
            lastProgressMs_ = NowMs();
        }
    }

    // Takes what ffmpeg has written on its standard error (errors only: it runs with -loglevel
    // error), passes it on to ours and keeps the last of it for the capture's own message.
    void ReadMessages() {
        if (messages_ < 0)
            return;
        std::array<char, 1024> buffer{};
        for (;;) {
            const ssize_t n = ::read(messages_, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (n == 0 || errno != EAGAIN) {
                    ::close(messages_);
                    messages_ = -1;
                }
                return;
            }
            try {
                WriteAll(STDERR_FILENO, buffer.data(), static_cast<std::size_t>(n), "standard error");
            } catch (const Error&) {
                // ffmpeg's words are kept for the capture's message all the same
            }
            messageText_.append(buffer.data(), static_cast<std::size_t>(n));
            if (messageText_.size() > MostMessageBytes)
                messageText_.erase(0, messageText_.size() - MostMessageBytes);
        }
    }

    // ": " and ffmpeg's last message, or nothing.
    std::string Reason() {
        ReadMessages();
        std::string text = messageText_;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
            text.pop_back();
        const std::size_t line = text.find_last_of('\n');
        if (line != std::string::npos)
            text.erase(0, line + 1);
        return text.empty() ? std::string() : ": " + text;
    }

    // Waits for ffmpeg to end, at most timeoutMs, reading its messages; a stop signal ends the
    // wait too.
    WaitEnd Wait(std::int64_t timeoutMs, int& status) {
        const std::int64_t until = NowMs() + timeoutMs;
        while (pid_ > 0) {
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_ || (r < 0 && errno != EINTR)) {
                pid_ = -1;
                break;
            }
            if (const int s = PendingStopSignal(); s != 0) {
                signal_ = s;
                return WaitEnd::Signal;
            }
            if (NowMs() >= until)
                return WaitEnd::TimedOut;
            pollfd p{messages_, POLLIN, 0};
            if (messages_ >= 0 && ::poll(&p, 1, 20) > 0)
                ReadMessages();
            else if (messages_ < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ReadMessages();
        return WaitEnd::Exited;
    }

    // Ends ffmpeg: a termination request, then, if it does not go, SIGKILL.
    void Stop() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        const std::int64_t until = NowMs() + TerminatingMs;
        int status = 0;
        while (pid_ > 0) {
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_ || (r < 0 && errno != EINTR)) {
                pid_ = -1;
                break;
            }
            if (NowMs() >= until) {
                ::kill(pid_, SIGKILL);
                while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
                }
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    void ClosePipes() {
        if (video_ >= 0)
            ::close(video_);
        if (audio_ >= 0)
            ::close(audio_);
        video_ = audio_ = -1;
    }

    static void CloseBoth(std::array<int, 2>& a) {
        for (int fd : a) {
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
    int messages_ = -1;  // ffmpeg's standard error
    std::string messageText_;
    std::int64_t lastProgressMs_ = 0;
    int signal_ = 0;
};

// H.264's preset: ffmpeg's default (medium) up to 1920x1440; above, a faster one, so a capture
// for video sites at 2880x2160 is still encoded faster than it plays.
const char* X264Preset(int width, int height) {
    return std::int64_t{width} * height > std::int64_t{1920} * 1440 ? "ultrafast" : nullptr;
}

}  // namespace

std::vector<std::string> FfmpegArguments(const FfmpegStream& stream, const std::filesystem::path& file) {
    const std::string rate = std::to_string(stream.SampleRate);
    std::vector<std::string> args = {"-nostdin", "-hide_banner",       "-loglevel", "error",
                                     "-y",       "-thread_queue_size", "64"};
    // the frames, as the program writes them
    if (stream.Lossless) {
        const std::string size = std::to_string(stream.Width) + "x" + std::to_string(stream.Height);
        const std::string fps = std::to_string(stream.Rate.Num) + "/" + std::to_string(stream.Rate.Den);
        args.insert(args.end(),
                    {"-f", "rawvideo", "-pix_fmt", "rgb24", "-video_size", size, "-framerate", fps});
    } else {
        args.insert(args.end(), {"-f", "yuv4mpegpipe"});
    }
    args.insert(args.end(), {"-i", "pipe:0",
                             // the sound; its format is given, so ffmpeg need not study it (which would make
                             // it wait for seconds of sound before it takes the second frame)
                             "-thread_queue_size", "1024", "-probesize", "32", "-analyzeduration", "0", "-f",
                             "s16le", "-ar", rate, "-ac", "2", "-i", "pipe:" + std::to_string(AudioFd),
                             // the title, year, comment and chapters
                             "-f", "ffmetadata", "-i", "pipe:" + std::to_string(MetadataFd), "-map", "0:v",
                             "-map", "1:a", "-map_metadata", "2", "-map_chapters", "2"});
    if (stream.Lossless) {
        // FFV1 version 3 in slices (encoded in parallel, each with a checksum), every frame a key
        // frame; RGB kept as RGB.
        args.insert(args.end(), {"-c:v", "ffv1", "-level", "3", "-slices", "16", "-slicecrc", "1", "-g", "1",
                                 "-pix_fmt", "bgr0", "-c:a", "flac"});
    } else {
        if (const char* preset = X264Preset(stream.Width, stream.Height);
            preset != nullptr && (stream.Format == "mp4" || stream.Format == "matroska"))
            args.insert(args.end(), {"-preset", preset});
        // what the frames' colours mean
        args.insert(args.end(), {"-color_range", "tv", "-colorspace", "bt709", "-color_primaries", "bt709",
                                 "-color_trc", "bt709"});
    }
    args.insert(args.end(), {"-f", stream.Format, file.string()});
    return args;
}

std::unique_ptr<CaptureOutput> OpenFfmpegOutput(const std::filesystem::path& path,
                                                const FfmpegStream& stream) {
    auto out = std::make_unique<FfmpegOutput>(
        stream.Lossless ? std::string() : Y4mHeader(stream.Width, stream.Height, stream.Rate));
    out->Start(path, stream);
    return out;
}

}  // namespace intro::host
