#include "host/capture/ffmpeg_pipe.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <thread>

#include "host/capture/y4m_writer.h"
#include "host/cli/seconds.h"
#include "host/system/descriptor.h"
#include "host/system/process.h"
#include "host/system/program.h"
#include "host/system/stop_signals.h"
#include "platform/error.h"

namespace intro::host {

namespace {

constexpr int AudioFd = 3;                         // ffmpeg reads the sound from pipe:3
constexpr int OutputFd = 4;                        // writes a device or a FIFO named as the output to pipe:4
constexpr int MetadataFd = 5;                      // and reads the ffmetadata file from pipe:5
constexpr int CaptionsFd = 6;                      // and the captions, as WebVTT, from pipe:6
constexpr std::size_t DefaultPipeBytes = 1 << 16;  // what a pipe holds unless asked for more
constexpr int PipeBytes = 1 << 20;
// How often a wait on ffmpeg looks at stop signals.
constexpr int LookMs = 100;
// ffmpeg has reported an error and taken nothing for this long: it has stopped for good.
constexpr std::int64_t StalledAfterErrorMs = 2000;
// ffmpeg has taken nothing for this long without saying why (slow encoders at the largest sizes
// take seconds a frame, never this long). A test that suspends a capture sets a shorter one in
// the environment, to show that the time it spends stopped does not count.
constexpr std::int64_t StalledMs = 120'000;
constexpr const char* StalledVariable = "INTRO_FFMPEG_STALL_SECONDS";
// After its inputs close, ffmpeg has this long to finish the file; after a termination request,
// this long before it is killed.
constexpr std::int64_t FinishingMs = 120'000;
constexpr int TerminatingMs = 2000;
constexpr std::size_t MostMessageBytes = 4096;

// StalledMs, or the environment's seconds in its place.
std::int64_t StallLimitMs() {
    const char* text = std::getenv(StalledVariable);
    if (text == nullptr)
        return StalledMs;
    const std::optional<Seconds> given = Seconds::Parse(text);
    if (!given || given->Time <= 0)
        throw Error(std::string(StalledVariable) + "=" + text + " wants seconds from " + Seconds::Range);
    return std::max<std::int64_t>(1, given->Time / vpc::Milliseconds(1));
}

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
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
        system::Pipe video;
        system::Pipe audio;
        system::Pipe messages;
        system::Pipe metadata;
        system::Pipe captions;
        const bool withCaptions = !stream.Captions.empty();
        for (system::Pipe* pipe : {&video, &audio, &messages, &metadata, &captions}) {
            if (pipe == &captions && !withCaptions)
                continue;
            if (const std::error_code failed = system::MakePipe(*pipe))
                throw Error("cannot make pipes for ffmpeg: " + failed.message());
        }
        // The metadata is a few hundred bytes and the captions a few thousand, well within what a
        // pipe holds: written whole now, ffmpeg reads each to its end when it opens its inputs.
        const auto handOver = [](system::Pipe& pipe, const std::string& text, const char* what) {
            if (text.size() > DefaultPipeBytes)
                system::SetPipeBytes(pipe.Write.Get(), static_cast<int>(text.size()));
            const system::Transfer wrote = system::Write(pipe.Write.Get(), text.data(), text.size());
            pipe.Write.Close();
            if (wrote.Bytes != text.size())
                throw Error(std::string("cannot hand ffmpeg the capture's ") + what);
        };
        handOver(metadata, FfmetadataText(stream.Metadata), "title and chapters");
        if (withCaptions)
            handOver(captions, stream.Captions, "captions");
        std::vector<system::ChildDescriptor> given = {{0, video.Read.Get()},
                                                      {2, messages.Write.Get()},
                                                      {AudioFd, audio.Read.Get()},
                                                      {MetadataFd, metadata.Read.Get()}};
        if (withCaptions)
            given.push_back({CaptionsFd, captions.Read.Get()});
        if (through)
            given.push_back({OutputFd, file_.Fd()});
        const std::string target = through           ? "pipe:" + std::to_string(OutputFd)
                                   : file_.InPlace() ? file_.FinalPath().string()
                                                     : file_.TempPath().string();
        std::vector<std::string> args = FfmpegArguments(stream, target);
        args.insert(args.begin(), "ffmpeg");
        const std::error_code started = ffmpeg_.Start(args, given);
        if (through)
            file_.CloseFd();  // ffmpeg has it now
        // (On a failure the pipes close as they go, and the destructor removes the file.)
        if (started == std::errc::no_such_file_or_directory) {
            throw Error("ffmpeg is not installed (or not on PATH): it is needed for " +
                        path.extension().string() + " files; " + system::FfmpegInstallAdvice() +
                        ", or capture to .y4m");
        }
        if (started)
            throw Error("cannot start ffmpeg: " + started.message());
        video_ = std::move(video.Write);
        audio_ = std::move(audio.Write);
        messages_ = std::move(messages.Read);
        system::SetPipeBytes(video_.Get(), PipeBytes);
        system::SetPipeBytes(audio_.Get(), PipeBytes);
        for (const system::Descriptor* fd : {&video_, &audio_, &messages_})
            system::SetNonBlocking(fd->Get(), true);
        NoteProgress();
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
        if (ffmpeg_.Running()) {
            try {
                Feed(nullptr, 0, 0);
            } catch (const Error&) {
                Abandon();
                throw;
            }
        }
        ClosePipes();
        if (!ffmpeg_.Running()) {
            file_.Remove();
            throw std::logic_error("ffmpeg is not running");
        }
        system::ExitStatus status;
        const WaitEnd end = Wait(FinishingMs, status);
        if (end != WaitEnd::Exited) {
            ffmpeg_.Stop(TerminatingMs);
            file_.Remove();
            throw Error((end == WaitEnd::Signal ? std::string("interrupted by ") + StopSignalName(signal_) +
                                                      " while ffmpeg was finishing the file"
                                                : "ffmpeg did not finish the file in " +
                                                      std::to_string(FinishingMs / 1000) + " s" + Reason()) +
                        "; " + file_.Unwritten());
        }
        if (!status.Succeeded()) {
            file_.Remove();
            throw Error("ffmpeg failed (" + status.Describe() + Reason() + "); " + file_.Unwritten());
        }
        file_.Commit();
    }

    void Abandon() override {
        ClosePipes();
        ffmpeg_.Stop(TerminatingMs);
        messages_.Close();
        file_.Remove();
    }
    std::filesystem::path LeftEmpty() const override {
        return file_.LeftEmpty() ? file_.FinalPath() : std::filesystem::path();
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
            std::array<system::Watch, 3> watches{system::Watch{video_.Get(), false, next < count},
                                                 system::Watch{audio_.Get(), false, SoundLeft() > 0},
                                                 system::Watch{messages_.Get(), true, false}};
            const system::Waited waited = system::WaitFor(watches, LookMs);
            if (waited.Error)
                throw Error("waiting for ffmpeg: " + waited.Error.message());
            if (waited.StopSignal != 0)
                throw Error(std::string("interrupted by ") + StopSignalName(waited.StopSignal));
            if (watches[2].Ready)
                ReadMessages();
            if (!watches[0].Ready && !watches[1].Ready) {
                const std::int64_t idle = IdleMs();
                if (idle > stalledMs_ || (!messageText_.empty() && idle > StalledAfterErrorMs)) {
                    throw Error("ffmpeg stopped taking the capture" + Reason() + "; " + file_.Unwritten());
                }
                continue;
            }
            if (next < count && watches[0].Ready) {
                Push(video_, video[next]);
                if (video[next].Size == 0)
                    ++next;
            }
            if (SoundLeft() > 0 && watches[1].Ready) {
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
    void Push(const system::Descriptor& pipe, Chunk& chunk) {
        while (chunk.Size > 0) {
            const system::Transfer wrote = system::Write(pipe.Get(), chunk.Data, chunk.Size);
            if (wrote.WouldBlock)
                return;
            if (wrote.Error == std::errc::broken_pipe) {
                ClosePipes();
                system::ExitStatus status;
                if (Wait(TerminatingMs, status) != WaitEnd::Exited)
                    ffmpeg_.Stop(TerminatingMs);
                throw Error("ffmpeg stopped before the capture was complete (" + status.Describe() +
                            Reason() + "); " + file_.Unwritten());
            }
            if (wrote.Error)
                throw Error("cannot write to ffmpeg: " + wrote.Error.message());
            chunk.Data += wrote.Bytes;
            chunk.Size -= wrote.Bytes;
            NoteProgress();
        }
    }

    // Takes what ffmpeg has written on its standard error (errors only: it runs with -loglevel
    // error), passes it on to ours and keeps the last of it for the capture's own message.
    void ReadMessages() {
        std::array<char, 1024> buffer{};
        while (messages_.IsOpen()) {
            const system::Transfer read = system::Read(messages_.Get(), buffer.data(), buffer.size());
            if (read.WouldBlock)
                return;
            if (read.Error || read.Bytes == 0) {
                messages_.Close();
                return;
            }
            try {
                WriteAll(system::StandardError, buffer.data(), read.Bytes, "standard error");
            } catch (const Error&) {
                // ffmpeg's words are kept for the capture's message all the same
            }
            messageText_.append(buffer.data(), read.Bytes);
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
    WaitEnd Wait(std::int64_t timeoutMs, system::ExitStatus& status) {
        const std::int64_t until = NowMs() + timeoutMs;
        while (!ffmpeg_.Ended(status)) {
            if (const int s = PendingStopSignal(); s != 0) {
                signal_ = s;
                return WaitEnd::Signal;
            }
            if (NowMs() >= until)
                return WaitEnd::TimedOut;
            std::array<system::Watch, 1> watch{system::Watch{messages_.Get(), true, false}};
            if (!messages_.IsOpen())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            else if (system::WaitFor(watch, 20).Ready > 0)
                ReadMessages();
        }
        ReadMessages();
        return WaitEnd::Exited;
    }

    void ClosePipes() {
        video_.Close();
        audio_.Close();
    }

    std::string header_;
    bool headerSent_ = false;
    std::vector<std::uint8_t> sound_;  // bytes not yet taken by ffmpeg from soundSent_ on
    std::size_t soundSent_ = 0;
    PendingFile file_;
    system::Process ffmpeg_;
    system::Descriptor video_;
    system::Descriptor audio_;
    system::Descriptor messages_;  // ffmpeg's standard error
    std::string messageText_;
    // How long ffmpeg has taken nothing, counted look by look: a look counts for at most twice
    // the time a look waits, so a capture suspended (Ctrl+Z, SIGSTOP) for minutes, with ffmpeg,
    // does not come back to a stall that never was.
    void NoteProgress() {
        idleMs_ = 0;
        lastLookMs_ = NowMs();
    }
    std::int64_t IdleMs() {
        const std::int64_t now = NowMs();
        idleMs_ += std::min<std::int64_t>(now - lastLookMs_, 2 * LookMs);
        lastLookMs_ = now;
        return idleMs_;
    }
    std::int64_t idleMs_ = 0;
    std::int64_t lastLookMs_ = 0;
    std::int64_t stalledMs_ = StallLimitMs();
    int signal_ = 0;
};

// H.264's preset: ffmpeg's default (medium) up to 1920x1440; above, a faster one, so a capture
// for video sites at 2880x2160 is still encoded faster than it plays.
const char* X264Preset(int width, int height) {
    return std::int64_t{width} * height > std::int64_t{1920} * 1440 ? "ultrafast" : nullptr;
}

// How many frames ffmpeg may hold read ahead of its encoder. It interleaves by time: it takes a
// frame only while the sound it has encoded reaches as far, and the sound encoder gives its
// packets a block at a time (FLAC's is the longest, 4608 samples), while the sound of a frame
// comes only after the frame: the queue must hold that block's frames twice over, or ffmpeg
// waits for sound that waits for it. Beyond that it is what ffmpeg may keep of the capture in
// memory: a lossless frame at 3840x2880 is 33 MB, so those get the least that is safe.
int VideoQueueFrames(const FfmpegStream& stream) {
    constexpr std::int64_t LongestSoundBlock = 4608;
    const std::int64_t blockFrames =
        (LongestSoundBlock * stream.Rate.Num + std::int64_t{stream.SampleRate} * stream.Rate.Den - 1) /
        (std::int64_t{stream.SampleRate} * stream.Rate.Den);
    return static_cast<int>(std::max<std::int64_t>(stream.Lossless ? 16 : 64, 2 * blockFrames));
}

}  // namespace

std::vector<std::string> FfmpegArguments(const FfmpegStream& stream, const std::filesystem::path& file) {
    const std::string rate = std::to_string(stream.SampleRate);
    std::vector<std::string> args = {"-nostdin",
                                     "-hide_banner",
                                     "-loglevel",
                                     "error",
                                     "-y",
                                     "-thread_queue_size",
                                     std::to_string(VideoQueueFrames(stream))};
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
                             "-f", "ffmetadata", "-i", "pipe:" + std::to_string(MetadataFd)});
    // the captions
    if (!stream.Captions.empty())
        args.insert(args.end(), {"-f", "webvtt", "-i", "pipe:" + std::to_string(CaptionsFd)});
    args.insert(args.end(), {"-map", "0:v", "-map", "1:a", "-map_metadata", "2", "-map_chapters", "2"});
    if (!stream.Captions.empty()) {
        // a subtitle track in the container's own kind of text, in English, shown only when chosen
        args.insert(args.end(), {"-map", "3:s", "-c:s", stream.Format == "mp4" ? "mov_text" : "webvtt",
                                 "-metadata:s:s:0", "language=eng", "-disposition:s:0", "0"});
    }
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
    // The same run makes the same file: no muxing date, no random track and segment IDs.
    args.insert(args.end(), {"-fflags", "+bitexact", "-f", stream.Format, file.string()});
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
