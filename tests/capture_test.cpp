// Captures: ten seconds to .y4m and .wav checked frame by frame and sample by sample against a
// headless run of the same refreshes, the sound's step with the picture, a capture through ffmpeg
// read back with ffprobe, and the ways a capture can fail without leaving a file that looks whole.
#include <gtest/gtest.h>
#include <png.h>
#include <sndfile.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "driver/intro.h"
#include "host/capture/capture_clock.h"
#include "host/capture/capture_metadata.h"
#include "host/capture/capture_png.h"
#include "host/capture/capture_session.h"
#include "host/capture/ffmpeg_pipe.h"
#include "host/capture/offline_host.h"
#include "host/cli/options.h"
#include "host/output/progress_line.h"
#include "host/picture/capture_frame.h"
#include "host/picture/picture_look.h"
#include "host/run/run.h"
#include "host/run/scene_names.h"
#include "platform/hardware.h"
#include "support/temp_folder.h"
#include "timing/scenes.h"
#include "vpc/machine.h"
#include "vpc/sound_card.h"

namespace intro::host {
namespace {

namespace fs = std::filesystem;

// The build's top folder: the intro finds its module there.
const fs::path BuildTop = fs::path(INTRO_BINARY).parent_path().parent_path();

// One refresh in units of 1 / (25,175,000 x 48,000) s, where a sample is a whole 25,175,000.
constexpr std::int64_t FrameIn = std::int64_t{359'200} * 48'000;

using test_support::CurrentFolder;
using test_support::TempFolder;

// What one finished run of the binary left behind. A default Process, with Status -1 and empty
// texts, is also what RunIntro returns when it cannot make its pipes, so a test that expects an
// exit status fails on it.
struct Process {
    // The exit status as the program gave it, or -1 when it was ended by a signal.
    int Status = -1;
    std::string Err;
    std::string Out;
};

// Runs the intro binary in the build's top folder with args; stdoutFile (if given) becomes its
// standard output, otherwise it is collected. pathVariable replaces PATH when given.
Process RunIntro(const std::vector<std::string>& args,
                 const std::optional<fs::path>& stdoutFile = std::nullopt,
                 const std::optional<std::string>& pathVariable = std::nullopt) {
    std::array<int, 2> err{};
    std::array<int, 2> out{};
    // Both pipes must exist before the fork, so that parent and child hold the same ends.
    if (::pipe(err.data()) != 0 || ::pipe(out.data()) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        // 120 and, after a failed execv, 121 are statuses no test here expects, so a child that
        // never became the intro is told apart from one that ran and failed. _exit leaves without
        // flushing the output buffers copied from the test process, which would otherwise be
        // printed twice.
        if (::chdir(BuildTop.c_str()) != 0)
            ::_exit(120);
        // The file is opened after the chdir, so a relative stdoutFile would be taken from the
        // build's top folder, not from the test's own.
        int fd = out[1];
        if (stdoutFile)
            fd = ::open(stdoutFile->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::close(err[0]);
        ::close(out[0]);
        // execv gets the binary's full path and does no PATH search, so the new PATH affects just
        // what the intro itself looks up, such as ffmpeg.
        if (pathVariable)
            ::setenv("PATH", pathVariable->c_str(), 1);
        std::vector<std::string> all{INTRO_BINARY};
        all.insert(all.end(), args.begin(), args.end());
        // argv points into the strings of all, so all must not change from here on. execv needs
        // the closing null pointer to find the end of the list.
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(INTRO_BINARY, argv.data());
        ::_exit(121);
    }
    ::close(err[1]);
    ::close(out[1]);
    // The parent has just closed its own copies of the write ends. While it held them, the reads
    // below would never see the end of the stream, even after the child was gone.
    Process p;
    // Both pipes are drained in turn; the outputs asked for here are small.
    std::array<char, 4096> buffer{};
    // Standard output is read to its end before standard error is looked at. With a stdoutFile the
    // first of the two simply comes back empty.
    for (int fd : {out[0], err[0]}) {
        // read returns 0 at the end of the stream and a negative number on an error; both end the
        // loop with what has come so far.
        for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) {
            (fd == out[0] ? p.Out : p.Err).append(buffer.data(), static_cast<std::size_t>(n));
        }
        ::close(fd);
    }
    // The wait comes after the draining: a child blocked on a full pipe could not exit, and a
    // parent already waiting for it would not empty that pipe.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // WEXITSTATUS has a meaning for a normal exit alone, hence the test first.
    p.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return p;
}

// Frames are kept as checksums, not as pixels: the 701 pictures of the ten-second test, at 115,200
// bytes each, would be about 80 MB per capture.
std::uint32_t Crc(const std::uint8_t* data, std::size_t size) {
    return static_cast<std::uint32_t>(::crc32(0, data, static_cast<uInt>(size)));
}

// A Y4M file cut down to what the tests compare: its header line and one checksum per whole frame.
struct Y4mFile {
    std::string Header;
    std::vector<std::uint32_t> FrameCrcs;
    // Turns false at the first wrong marker or short frame; the checksums of the frames before it
    // are kept.
    bool WellFormed = true;
};

// The frame size is the caller's to know, since the header is stored but not parsed. With a wrong
// frameBytes the next marker is looked for in the wrong place and WellFormed turns false. A file
// that cannot be opened gives an empty header and no frames but stays WellFormed, so callers check
// the number of frames too.
Y4mFile ReadY4m(const fs::path& path, std::size_t frameBytes) {
    Y4mFile y;
    std::ifstream in(path, std::ios::binary);
    std::getline(in, y.Header);
    std::vector<std::uint8_t> frame(frameBytes);
    // Markers are lines, but the pixels after them are read by count, because a pixel byte may
    // well equal a newline.
    for (std::string marker; std::getline(in, marker);) {
        if (marker != "FRAME") {
            y.WellFormed = false;
            break;
        }
        in.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
        // A file that breaks off inside a picture is caught here, and the partial picture gets no
        // checksum.
        if (static_cast<std::size_t>(in.gcount()) != frame.size()) {
            y.WellFormed = false;
            break;
        }
        y.FrameCrcs.push_back(Crc(frame.data(), frame.size()));
    }
    return y;
}

// Returns the samples interleaved, left then right, and sets rate. When the file cannot be opened
// rate keeps its old value, so callers start it at 0 and check it.
std::vector<std::int16_t> ReadWav(const fs::path& path, int& rate) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr)
        return {};
    // libsndfile's frames are one sample per channel: 480,000 frames in stereo make 960,000
    // values. sf_read_short below counts single values, so it takes the vector's whole size.
    std::vector<std::int16_t> samples(static_cast<std::size_t>(info.frames * info.channels));
    sf_read_short(f, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(f);
    rate = info.samplerate;
    // Anything but stereo comes back empty, because the callers count and index in pairs.
    return info.channels == 2 ? samples : std::vector<std::int16_t>{};
}

// A headless run as the reference: the video frames of refreshes [first, end) at the given size,
// the card's whole sample stream, and for every row change a tick saw: the refresh of that tick
// and the sample at which the row began.
struct Reference {
    // Keyed by the refresh's own number, not by its place in the capture: frame 0 of a capture
    // from 20 s is found under 1402.
    std::map<std::int64_t, std::uint32_t> FrameCrcs;
    // Interleaved stereo from the card's first sample on, so sample s of the left channel is at
    // index 2 * s.
    std::vector<std::int16_t> Samples;
    // A row as seen from both sides: the refresh whose tick first saw it in the music state, and
    // the card's sample with which it began to sound. The test for being in step compares the two.
    struct SeenRow {
        std::int64_t TickFrame = 0;
        std::int64_t FirstSample = 0;
    };
    std::vector<SeenRow> Rows;
};

// Runs the intro inside the test process with sinks on the picture and the sound, and hooks on its
// ticks. The frames go through the same CaptureConverter class as is declared for captures, so
// equal pictures give equal checksums. The current folder must be the build's top folder when this
// is called.
Reference RunReference(std::int64_t first, std::int64_t end, int width, int height) {
    Reference ref;
    vpc::Machine machine;
    platform::Hardware hardware(machine);
    vpc::SoundCard card(machine);
    machine.AttachDevice(card);
    hardware.SetSoundCard(&card);
    CaptureConverter converter(width, height);
    CaptureConverter::Scratch scratch;
    std::vector<std::uint8_t> yuv(converter.FrameBytes());
    machine.GetVga().SetScanOutSink(
        [&](const vpc::ScanFrame& f) {
            // Refreshes outside the span are dropped before the conversion, which spares the work
            // for the seconds leading up to it.
            if (f.Number < first || f.Number >= end)
                return;
            converter.ToYuv420(f, yuv.data(), scratch);
            ref.FrameCrcs[f.Number] = Crc(yuv.data(), yuv.size());
        },
        machine.Now());
    machine.Reschedule();
    // Rows as the card made them audible: (first sample, order, row).
    struct HeardRow {
        // The sample, in the card's own count, at which the row became audible.
        std::int64_t Start;
        vpc::SoundCard::SongPosition Position;
    };
    // In the order in which the rows were heard, newest last; the search after a tick relies on
    // that.
    std::vector<HeardRow> heard;
    std::int64_t rowsSeen = 0;
    // The card is asked for its latest row alone, so a row must be noted before the next one
    // begins. That is why this is called from the audio sink and from the tick as well, and why
    // more than one new row between two calls is a failure: the earlier one's start would be lost.
    auto noteRows = [&] {
        EXPECT_LE(card.RowsHeard() - rowsSeen, 1) << "two rows began between two looks";
        if (card.RowsHeard() != rowsSeen) {
            rowsSeen = card.RowsHeard();
            heard.push_back({card.AudibleRowStart(), card.AudiblePosition()});
        }
    };
    // The samples are stored first and the rows looked at afterwards, once per block the card
    // hands over.
    card.SetAudioSink([&](std::span<const std::int16_t> s) {
        ref.Samples.insert(ref.Samples.end(), s.begin(), s.end());
        noteRows();
    });
    IntroHooks hooks;
    // Order 255 is handled below as having no position, so starting from it keeps the state before
    // the music from counting as a row.
    MusicPosition last{255, 0};
    // Rows are noted before the music position is looked up, so that a row that began since the
    // last audio block is already in heard when this tick asks for it.
    hooks.AfterTick = [&](const IntroState& s, const FrameTimerState&) {
        noteRows();
        // Ticks that see the same row again leave here. Both the search and the stop request below
        // therefore happen on ticks that bring a new position.
        if (s.Music.Order == last.Order && s.Music.Row == last.Row)
            return;
        last = s.Music;
        if (s.Music.Order == 255)
            return;
        // The row this tick saw: the latest heard with that position.
        for (auto it = heard.rbegin(); it != heard.rend(); ++it) {
            // The search runs from the newest row back, so a position that is played a second time
            // is matched with its latest start, not its first.
            if (it->Position.Order == s.Music.Order && it->Position.Row == s.Music.Row) {
                // Dividing the machine's time by the length of a refresh gives the number of the
                // refresh the tick fell in.
                ref.Rows.push_back({machine.Now() / vpc::FrameTime, it->Start});
                break;
            }
        }
        // The run goes on for a second past the span, so that the sound belonging to its last
        // frames has been delivered as well before the machine stops.
        if (machine.Now() > end * vpc::FrameTime + vpc::UnitsPerSecond)
            machine.RequestStop();
    };
    // The pacer answers at once with a moment 5 ms further on and does no waiting, so this run is
    // not held to real time.
    machine.SetPacer([](vpc::Time t) { return t + vpc::Milliseconds(5); });
    // The hooks refer to the local variables above, so the intro has to finish within this
    // function.
    Intro intro(hardware, EmbeddedTextAssets(), std::move(hooks));
    intro.Run();
    return ref;
}

// The binary writes the capture in its own process, then RunReference plays the same intro here,
// and the two are compared in pictures, in samples and in the place of each music row.
TEST(Capture, TenSecondsToY4mAndWavMatchTheHeadlessRunFrameByFrameAndInStep) {
    ASSERT_TRUE(fs::exists(BuildTop / "zevivova.s3m")) << "the soundtrack target builds the module";
    TempFolder dir;
    const fs::path video = dir.Path() / "ten.y4m";
    const fs::path wav = dir.Path() / "ten.wav";
    constexpr int W = 320;
    constexpr int H = 240;
    const Process run = RunIntro({"--capture", video.string(), "--wav", wav.string(), "--from", "20", "--to",
                                  "30", "--capture-size", "320x240"});
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Err, "") << "no progress line when stderr is not a terminal";
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"ten.wav", "ten.y4m"})) << "no temporary files left";

    // Frames from the exact rate: refreshes beginning in [20 s, 30 s), a refresh being
    // 359,200 / 25,175,000 s: the first is ceil(20 * 25175000 / 359200).
    const std::int64_t first = (20 * 25'175'000 + 359'199) / 359'200;
    // Adding 359,199 before the division rounds up. 20 s is 503,500,000 dots, or 1401.7 refreshes,
    // so the first is 1402; 30 s is 755,250,000, or 2102.6, so the end, which is not included, is
    // 2103.
    const std::int64_t end = (30 * 25'175'000 + 359'199) / 359'200;
    ASSERT_EQ(end - first, 701);

    // One full plane of brightness and two colour planes of a quarter each: 320 * 240 * 3 / 2 =
    // 115,200 bytes.
    const Y4mFile y4m = ReadY4m(video, static_cast<std::size_t>(W * H * 3 / 2));
    EXPECT_TRUE(y4m.WellFormed);
    // The space closing the searched text makes sure that the rate ends there and is not the
    // beginning of a longer number.
    EXPECT_NE(y4m.Header.find("YUV4MPEG2 W320 H240 F25175000:359200 "), std::string::npos) << y4m.Header;
    ASSERT_EQ(static_cast<std::int64_t>(y4m.FrameCrcs.size()), end - first);

    const CurrentFolder here(BuildTop);  // the module is read from there
    const Reference ref = RunReference(first, end, W, H);
    // Checked before the loop, because at(n) throws for a refresh the reference does not have.
    ASSERT_EQ(static_cast<std::int64_t>(ref.FrameCrcs.size()), end - first);
    int differing = 0;
    for (std::int64_t n = first; n < end; ++n) {
        // The second half of the condition runs for a mismatch alone, so differing counts them all
        // while just the first three are reported one by one.
        if (y4m.FrameCrcs[static_cast<std::size_t>(n - first)] != ref.FrameCrcs.at(n) && differing++ < 3) {
            ADD_FAILURE() << "frame of refresh " << n << " differs from the headless run's";
        }
    }
    EXPECT_EQ(differing, 0);
    // The frames are not all alike: the capture shows the intro moving.
    std::set<std::uint32_t> distinct(y4m.FrameCrcs.begin(), y4m.FrameCrcs.end());
    // Guards against a comparison that passes because both sides show one still picture.
    EXPECT_GT(distinct.size(), 100u);

    int rate = 0;
    const std::vector<std::int16_t> sound = ReadWav(wav, rate);
    ASSERT_EQ(rate, 48000);
    const auto samples = static_cast<std::int64_t>(sound.size() / 2);
    // Audio as long as the video within one frame: |samples / 48000 - frames / rate| < 1 / rate.
    const std::int64_t videoLength = (end - first) * FrameIn;  // in 1 / (25175000 * 48000) s
    // In these units both lengths are whole numbers and nothing is rounded. 701 refreshes last as
    // long as about 480,093.8 samples, and the allowed difference of one refresh is about 684.9
    // samples.
    const std::int64_t audioLength = samples * 25'175'000;
    EXPECT_LT(std::abs(audioLength - videoLength), FrameIn) << samples << " samples";

    // The sound is the card's, unchanged, from the first sample of the first frame's span on.
    const std::int64_t s0 = FirstSampleOfFrame(first);
    // The comparison below reads from sample s0 on in the reference, so the reference has to reach
    // at least as far as the file does. The factor 2 is for the two channels.
    ASSERT_LE(static_cast<std::size_t>((s0 + samples) * 2), ref.Samples.size());
    EXPECT_TRUE(std::equal(sound.begin(), sound.end(), ref.Samples.begin() + s0 * 2));
    EXPECT_TRUE(std::any_of(sound.begin(), sound.end(), [](std::int16_t v) { return v != 0; }))
        << "music plays";

    // In step: a row's first sample plays, in the file, during the frame in which the tick saw it.
    int rowsChecked = 0;
    // Works in whole units, as above. A row starting 1000 samples into the file is at
    // 25,175,000,000; one refresh is 17,241,600,000, so the row lies in the file's frame 1, and
    // its tick must have come in refresh first + 1.
    for (const Reference::SeenRow& row : ref.Rows) {
        if (row.TickFrame < first || row.TickFrame >= end)
            continue;
        ++rowsChecked;
        const std::int64_t k = row.FirstSample - s0;  // its place in the file's sound
        // frame (f - first) plays from (f - first) / R to (f - first + 1) / R, R = 25175000 / 359200.
        const std::int64_t at = k * 25'175'000;
        const std::int64_t from = (row.TickFrame - first) * FrameIn;
        EXPECT_GE(at, from) << "row seen in refresh " << row.TickFrame << " sounds in an earlier frame";
        EXPECT_LT(at, from + FrameIn) << "row seen in refresh " << row.TickFrame << " sounds later";
    }
    // Without this the loop would also pass if no row had fallen in the span.
    EXPECT_GT(rowsChecked, 50);
}

// No --wav is given here: picture and sound go into one file, and ffprobe is asked whether both
// arrived.
TEST(Capture, ThroughFfmpegToMkvWithBothStreams) {
    // command -v fails when the shell finds no such program, and && requires both tools. Their
    // absence skips the test and does not fail it.
    if (std::system("command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null") != 0) {
        GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
    }
    TempFolder dir;
    const fs::path video = dir.Path() / "short.mkv";
    const Process run = RunIntro({"--capture", video.string(), "--to", "2", "--capture-size", "320x240"});
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"short.mkv"});
    // With -count_frames ffprobe decodes the stream and counts, so the number checked below does
    // not rest on what the container claims. The path is in single quotes for the shell and must
    // contain none itself.
    const std::string command =
        "ffprobe -v error -count_frames -show_entries "
        "stream=codec_type,width,height,r_frame_rate,nb_read_frames,sample_rate,channels:"
        "format=duration -of default=noprint_wrappers=1 '" +
        video.string() + "'";
    FILE* probe = ::popen(command.c_str(), "r");
    ASSERT_NE(probe, nullptr);
    std::string text;
    std::array<char, 256> line{};
    while (std::fgets(line.data(), static_cast<int>(line.size()), probe) != nullptr) text += line.data();
    ::pclose(probe);
    EXPECT_NE(text.find("codec_type=video"), std::string::npos) << text;
    EXPECT_NE(text.find("codec_type=audio"), std::string::npos) << text;
    EXPECT_NE(text.find("width=320\nheight=240"), std::string::npos) << text;
    // The rate as the container keeps it (Matroska counts time in milliseconds): 70.086 a second.
    const auto rate = text.find("r_frame_rate=");
    ASSERT_NE(rate, std::string::npos);
    // 13 is the length of "r_frame_rate="; the text from there to the end of the line is a
    // fraction such as 50/1.
    const std::string fraction = text.substr(rate + 13, text.find('\n', rate) - rate - 13);
    // stod stops at the slash, so the first call reads the numerator, and the second starts just
    // after it.
    const double fps = std::stod(fraction) / std::stod(fraction.substr(fraction.find('/') + 1));
    EXPECT_NEAR(fps, 25'175'000.0 / 359'200.0, 0.001) << fraction;

    EXPECT_NE(text.find("sample_rate=48000\nchannels=2"), std::string::npos) << text;
    // Refreshes beginning in [0, 2 s): 141.
    EXPECT_NE(text.find("nb_read_frames=141"), std::string::npos) << text;
    // 9 further on, past "duration=", stands the number of seconds.
    const auto at = text.find("duration=");
    ASSERT_NE(at, std::string::npos);
    // The file lasts as long as its 141 whole refreshes, about 2.012 s, not the 2 s asked for.
    EXPECT_NEAR(std::stod(text.substr(at + 9)), 141 * 359'200.0 / 25'175'000.0, 0.03) << text;
}

// Runs the binary into one kind of failure after another. For each it wants exit status 1, the
// reason on standard error, and a target folder as empty as before.
TEST(Capture, FailuresSayWhyAndLeaveNoFinishedLookingFile) {
    TempFolder dir;
    // A stand-in ffmpeg that takes a little of the stream and quits.
    const fs::path fakeBin = dir.Path() / "bin";
    fs::create_directories(fakeBin);
    {
        std::ofstream script(fakeBin / "ffmpeg");
        // 100,000 bytes are less than a single 4:2:0 picture at 320x240, which takes 115,200, so
        // the stream breaks off early. The 3 comes back in the expected message.
        script << "#!/bin/sh\nhead -c 100000 >/dev/null\nexit 3\n";
    }
    // Without the execute permission the script would not count as a program on the PATH.
    fs::permissions(fakeBin / "ffmpeg", fs::perms::owner_all);
    const fs::path out = dir.Path() / "out";
    fs::create_directories(out);
    const fs::path emptyBin = dir.Path() / "empty";
    fs::create_directories(emptyBin);

    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        // Where standard output goes; nullopt collects it through the pipe.
        std::optional<fs::path> Stdout;
        // Replaces PATH for the run; nullopt keeps the test's own.
        std::optional<std::string> Path;
        // Part of the text expected on standard error, not the whole of it.
        const char* Message;
    };
    const std::vector<Case> cases = {
        {"ffmpeg quits early",
         {"--capture", (out / "a.mp4").string(), "--to", "5", "--capture-size", "320x240"},
         std::nullopt,
         fakeBin.string() + ":/usr/bin:/bin",
         "ffmpeg stopped before the capture was complete (exit status 3)"},
        {"ffmpeg missing",
         {"--capture", (out / "b.webm").string(), "--to", "1"},
         std::nullopt,
         emptyBin.string(),
         "ffmpeg is not installed"},
        {"disk full",
         {"--capture", "-", "--to", "5", "--capture-size", "320x240"},
         fs::path("/dev/full"),
         std::nullopt,
         "No space left on device"},
        {"no such folder",
         {"--capture", (out / "none" / "c.y4m").string()},
         std::nullopt,
         std::nullopt,
         "cannot create"},
        {"range after the end",
         {"--wav", (out / "d.wav").string(), "--from", "900"},
         std::nullopt,
         std::nullopt,
         "ended before the capture began"},
    };
    // The cases share the folder out, so a file left by one would make the later ones fail too;
    // the first name reported by SCOPED_TRACE is the one to look at.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const Process p = RunIntro(c.Args, c.Stdout, c.Path);
        EXPECT_EQ(p.Status, 1) << p.Err;
        EXPECT_NE(p.Err.find(c.Message), std::string::npos) << p.Err;
        std::vector<std::string> left;
        // Lists whatever is there, whatever it is called, so temporary files under other names are
        // caught along with the targets.
        for (const auto& e : fs::directory_iterator(out)) left.push_back(e.path().filename().string());
        // left.front() needs an entry, and gtest evaluates the message just when the check fails,
        // that is when left has one.
        EXPECT_TRUE(left.empty()) << "left behind: " << left.front();
    }
    // A bad size is a bad command line.
    EXPECT_EQ(RunIntro({"--capture", "-", "--capture-size", "1281x960"}).Status, 2);
    // Status 2 stands for a command line that is refused, apart from the 1 of a run that started
    // and failed.
    EXPECT_EQ(RunIntro({"--capture", "-", "--capture-size", "100x80"}).Status, 2);
}

// Forks by itself because RunIntro returns after the child has ended, and this child has to be
// signalled while it works.
TEST(Capture, ATerminationRequestStopsTheRunAndRemovesItsFiles) {
    TempFolder dir;
    const fs::path video = dir.Path() / "whole.y4m";
    const fs::path wav = dir.Path() / "whole.wav";
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(BuildTop.c_str()) != 0)
            ::_exit(120);
        // Nobody reads this child's messages, so they are thrown away.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        ::execl(INTRO_BINARY, INTRO_BINARY, "--capture", video.c_str(), "--wav", wav.c_str(), nullptr);
        ::_exit(121);
    }
    // The whole intro at 1280x960 takes well over this, even on a fast machine.
    ::usleep(300'000);
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A process that SIGTERM kills outright is not WIFEXITED. A normal exit shows that the program
    // took the signal and came to its own end, where it can remove its files.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself, not by the run";
    // 128 plus the signal's number is the shell's convention, here 143.
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_TRUE(dir.Names().empty()) << "left behind: " << dir.Names().front();
}

// Plays the intro once without and once with a capture, and compares the logs the two runs wrote.
TEST(Capture, ACaptureDoesNotChangeWhatTheIntroDoes) {
    TempFolder dir;
    const auto d = dir.Path().string();
    const Process plain =
        RunIntro({"--headless", "--trace", d + "/plain.csv", "--frame-log", d + "/plain.frames"});
    // The capture stops at 2 s, but its logs must still be as long as those of the plain run,
    // which had no limit.
    const Process captured =
        RunIntro({"--capture", d + "/c.y4m", "--to", "2", "--capture-size", "320x240", "--trace",
                  d + "/captured.csv", "--frame-log", d + "/captured.frames"});
    ASSERT_EQ(plain.Status, 0) << plain.Err;
    ASSERT_EQ(captured.Status, 0) << captured.Err;
    // A file that cannot be opened reads as an empty string.
    auto read = [](const fs::path& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string trace = read(dir.Path() / "plain.csv");
    // Counting the lines first keeps two empty traces from passing as equal.
    EXPECT_GT(std::count(trace.begin(), trace.end(), '\n'), 8000) << "the whole run, with its music";
    EXPECT_EQ(read(dir.Path() / "captured.csv"), trace) << "a trace asks for the whole run, capture or not";
    EXPECT_EQ(read(dir.Path() / "captured.frames"), read(dir.Path() / "plain.frames"));
}

TEST(Capture, PngFramesOnePerRefresh) {
    TempFolder dir;
    const Process run = RunIntro(
        {"--frames", dir.Path().string(), "--from", "16", "--to", "16.1", "--capture-size", "320x240"});
    ASSERT_EQ(run.Status, 0) << run.Err;
    // Refreshes 1122 to 1128 begin in [16 s, 16.1 s).
    std::vector<std::string> expected;
    // 16 s is 1121.4 refreshes and 16.1 s is 1128.4, so the span begins at 1122 and ends before
    // 1129: seven files. The numbers are padded to six digits, so sorting by name is sorting by
    // time.
    for (int n = 1122; n <= 1128; ++n) expected.push_back("frame_00" + std::to_string(n) + ".png");
    EXPECT_EQ(dir.Names(), expected);
    std::ifstream png(dir.Path() / expected[0], std::ios::binary);
    // A PNG begins with 8 bytes of signature, then the length and the name of the header chunk, 4
    // bytes each, then width at byte 16 and height at byte 20.
    std::array<unsigned char, 24> head{};
    png.read(reinterpret_cast<char*>(head.data()), head.size());
    EXPECT_EQ(head[1], 'P');
    // PNG numbers have their highest byte first: 320 is 0, 0, 1, 64, and (1 << 8) | 64 gives it
    // back.
    EXPECT_EQ((head[16] << 24) | (head[17] << 16) | (head[18] << 8) | head[19], 320);
    EXPECT_EQ((head[20] << 24) | (head[21] << 16) | (head[22] << 8) | head[23], 240);
}

TEST(Capture, SampleAndFrameArithmetic) {
    // Frame 0's sound begins 37 lines before power-on: silence the card never made.
    EXPECT_EQ(FirstSampleOfFrame(0), -((37 * vpc::LineTime) * 48000 / vpc::UnitsPerSecond));
    // Four values around the rounding up: a moment exactly on a refresh's beginning belongs to
    // that refresh, and one unit later the answer is the next.
    EXPECT_EQ(FirstFrameAtOrAfter(0), 0);
    EXPECT_EQ(FirstFrameAtOrAfter(1), 1);
    EXPECT_EQ(FirstFrameAtOrAfter(vpc::FrameTime), 1);
    EXPECT_EQ(FirstFrameAtOrAfter(vpc::FrameTime + 1), 2);
}

// The speed compares the captured time with the time spent: 701 frames are 10.0 s of intro, and
// done in 0.5 s that is 20.0x. The 7,760 still to do, at 1,402 a second, take 5.5 s, shown as
// 0:06. With nothing done there is no speed and the line stops after the count. In the last row 70
// frames in a second are 0.998 of real time and show as 0.9x, so the speed is cut off, not
// rounded.
TEST(Capture, ProgressLineText) {
    struct Row {
        // Frames done, frames in total, and the milliseconds spent so far.
        std::int64_t Done, Total, Ms;
        const char* Text;
    };
    for (const Row& r : {Row{0, 8461, 0, "capture: 0/8461 frames"},
                         Row{701, 8461, 500, "capture: 701/8461 frames  20.0x real time  0:06 left"},
                         Row{8461, 8461, 60'000, "capture: 8461/8461 frames  2.0x real time  0:00 left"},
                         Row{70, 8461, 1000, "capture: 70/8461 frames  0.9x real time  2:00 left"}}) {
        EXPECT_EQ(FormatProgress(r.Done, r.Total, r.Ms), r.Text);
    }
}

TEST(Capture, FfmpegIsGivenAnArgumentVectorForEachContainer) {
    EXPECT_EQ(FfmpegFormatFor("a.mp4"), "mp4");
    EXPECT_EQ(FfmpegFormatFor("a.mkv"), "matroska");
    EXPECT_EQ(FfmpegFormatFor("a.webm"), "webm");
    // No format means that ffmpeg is not needed for this file name.
    EXPECT_EQ(FfmpegFormatFor("a.y4m"), std::nullopt);
    FfmpegStream stream;
    stream.Format = "mp4";
    stream.Width = 1280;
    stream.Height = 960;
    const auto args = FfmpegArguments(stream, "/tmp/it's here.mp4");
    EXPECT_EQ(args.back(), "/tmp/it's here.mp4") << "a file name is one argument, quotes and all";
    // ffmpeg's pipe:3 is an input read from file descriptor 3, so whoever starts it must have that
    // descriptor open in the child.
    EXPECT_NE(std::find(args.begin(), args.end(), "pipe:3"), args.end());
    EXPECT_NE(std::find(args.begin(), args.end(), "yuv4mpegpipe"), args.end());
}

// --- Captures for archives and video sites: other frame rates, blends, lossless, chapters, titles.

// What ffprobe says, as text.
std::string Probe(const std::string& arguments, const fs::path& file) {
    // The arguments go to the shell as they stand and are split at their spaces; the file name is
    // quoted and must hold no single quote. A probe that fails to start gives an empty text, in
    // which the callers' searches find nothing.
    const std::string command = "ffprobe -v error " + arguments + " '" + file.string() + "'";
    FILE* probe = ::popen(command.c_str(), "r");
    if (probe == nullptr)
        return {};
    std::string text;
    std::array<char, 4096> chunk{};
    for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), probe)) > 0;)
        text.append(chunk.data(), n);
    ::pclose(probe);
    return text;
}

// A PNG's pixels as 8-bit RGB, read with libpng; empty when it cannot be read.
std::vector<std::uint8_t> ReadPngRgb(const fs::path& path) {
    // libpng's simplified interface wants the structure zeroed and its version set before the
    // first call.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0)
        return {};
    // Set between the two calls, this makes libpng convert whatever the file holds to three bytes
    // a pixel. PNG_IMAGE_SIZE depends on it, so it has to come first.
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means rows packed without gaps, which is how the tests compare them.
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0)
        return {};
    return pixels;
}

// True when both ffmpeg and ffprobe are on the PATH; the tests that decode or probe a file are
// skipped otherwise.
bool HaveFfmpeg() {
    return std::system("command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null") == 0;
}

// Checks the arithmetic alone, without running the intro: how rates are read, which moment a frame
// stands for, which refresh it shows, and how a blend is divided.
TEST(CaptureRate, FramesStandForMomentsOfTheirOwnRate) {
    struct Row {
        const char* Text;
        bool Ok;
        FrameRate Rate;
    };
    // Rates are kept as fractions in lowest terms: 59.94 is 5994/100 and becomes 2997/50. 1000 is
    // accepted and 1001 is not; 0.5 is too low.
    for (const Row& r :
         {Row{"60", true, {60, 1}}, Row{"50", true, {50, 1}}, Row{"59.94", true, {2997, 50}},
          Row{"60000/1001", true, {60000, 1001}}, Row{"1000", true, {1000, 1}}, Row{"0", false, {}},
          Row{"1001", false, {}}, Row{"0.5", false, {}}, Row{"sixty", false, {}}, Row{"60/0", false, {}},
          Row{"60.", false, {}}, Row{"-60", false, {}}, Row{"1/1000000", false, {}}}) {
        FrameRate rate;
        std::string error;
        EXPECT_EQ(ParseFrameRate(r.Text, rate, error), r.Ok) << r.Text;
        if (r.Ok)
            EXPECT_EQ(rate, r.Rate) << r.Text;
        else
            EXPECT_NE(error.find("--capture-rate"), std::string::npos) << r.Text;
    }

    // At the VGA's own rate from a refresh, frame k is refresh first + k, exactly.
    const CaptureClock vga(VgaRefreshRate, 1402 * vpc::FrameTime);
    // The frame numbers go well beyond the intro's length, where a rounding error added up frame
    // by frame would show.
    for (const std::int64_t k : {0, 1, 699, 8460, 100'000}) {
        EXPECT_EQ(vga.At(k), (1402 + k) * vpc::FrameTime);
        EXPECT_EQ(vga.RefreshAt(k), 1402 + k);
        const auto shares = vga.Shares(k);
        ASSERT_EQ(shares.size(), 1u);
        EXPECT_EQ(shares[0].Refresh, 1402 + k);
    }
    EXPECT_EQ(vga.FramesBefore(30 * vpc::UnitsPerSecond), 2103 - 1402);

    // At 60 a second: ten seconds are 600 frames; frame k stands for k / 60 s exactly (to a unit)
    // and shows the refresh that began last by then.
    const CaptureClock sixty({60, 1}, 0);
    // Counts the frames whose moment is earlier than the given time. Frame 600 stands at exactly
    // 10 s, so it is left out there and counted one unit later.
    EXPECT_EQ(sixty.FramesBefore(10 * vpc::UnitsPerSecond), 600);
    EXPECT_EQ(sixty.FramesBefore(10 * vpc::UnitsPerSecond + 1), 601);
    EXPECT_EQ(sixty.At(60), vpc::UnitsPerSecond);
    EXPECT_EQ(sixty.At(7), 7 * vpc::UnitsPerSecond / 60);
    // 599 / 60 s is 9.983 s, or 699.7 refreshes, so refresh 699 is on screen.
    EXPECT_EQ(sixty.RefreshAt(599), 599 * vpc::UnitsPerSecond / 60 / vpc::FrameTime);
    // NTSC's rate: the moments never drift, however long the capture.
    const CaptureClock ntsc({60000, 1001}, 0);
    // 60,000 frames at 60000/1001 a second take exactly 1001 s, a whole number of units, so a
    // drift of a single unit would be seen.
    EXPECT_EQ(ntsc.At(60000), 1001 * vpc::UnitsPerSecond);
    EXPECT_EQ(ntsc.FramesBefore(1001 * vpc::UnitsPerSecond), 60000);

    // A blended frame's shares are the refreshes' times on screen during it, adding up exactly.
    for (const std::int64_t k : {0, 1, 2, 3, 4, 5, 6, 599}) {
        const auto shares = sixty.Shares(k);
        int sum = 0;
        for (const auto& s : shares) sum += s.Weight;
        // The sum must be exact: with a little more or less, a blend of identical pictures would
        // come out brighter or darker than they are.
        EXPECT_EQ(sum, CaptureClock::WeightSum) << k;
        // 16.67 ms against 14.27 ms, so one frame cannot fit inside one refresh.
        ASSERT_GE(shares.size(), 2u) << "a sixtieth of a second is longer than a refresh";
        EXPECT_EQ(shares.front().Refresh, sixty.RefreshAt(k));
        // The frame's end is not part of it. The 1 taken off keeps out a refresh that begins just
        // as the next frame does and would have no time on screen.
        EXPECT_EQ(shares.back().Refresh, (sixty.At(k + 1) - 1) / vpc::FrameTime);
        // The first refresh's share: from the frame's moment to the refresh's end.
        const double first =
            static_cast<double>((shares.front().Refresh + 1) * vpc::FrameTime - sixty.At(k)) /
            static_cast<double>(sixty.At(k + 1) - sixty.At(k));
        // For frame 0, refresh 0 is on screen for 14.268 of 16.667 ms, a share of 0.856. One unit
        // of weight is allowed for the rounding to whole weights.
        EXPECT_NEAR(shares.front().Weight, first * CaptureClock::WeightSum, 1.0) << k;
    }
}

// Three captures of the same ten seconds: at the VGA's rate, at 60 a second, and at 60 blended.
// The first holds every refresh that begins in the span and so serves as the reference for the
// other two.
TEST(CaptureRate, TenSecondsAtSixtyAreTheRefreshesOnScreenAtEachSixtiethWithTheSoundUnchanged) {
    TempFolder dir;
    const auto d = dir.Path().string();
    constexpr std::size_t FrameBytes = 320 * 240 * 3 / 2;
    const std::vector<std::string> span{"--from", "20", "--to", "30", "--capture-size", "320x240"};
    // Appends the common span and size; args is a copy, so the caller's list is left alone.
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.end(), span.begin(), span.end());
        return args;
    };
    const Process vga = RunIntro(with({"--capture", d + "/vga.y4m", "--wav", d + "/vga.wav"}));
    const Process sixty =
        RunIntro(with({"--capture", d + "/60.y4m", "--wav", d + "/60.wav", "--capture-rate", "60"}));
    const Process blend =
        RunIntro(with({"--capture", d + "/blend.y4m", "--capture-rate", "60", "--capture-blend"}));
    ASSERT_EQ(vga.Status, 0) << vga.Err;
    ASSERT_EQ(sixty.Status, 0) << sixty.Err;
    ASSERT_EQ(blend.Status, 0) << blend.Err;

    const Y4mFile v = ReadY4m(dir.Path() / "vga.y4m", FrameBytes);
    const Y4mFile s = ReadY4m(dir.Path() / "60.y4m", FrameBytes);
    const Y4mFile b = ReadY4m(dir.Path() / "blend.y4m", FrameBytes);
    // A damaged file could still have the right number of frames before the damage, so this is
    // checked along with the counts.
    ASSERT_TRUE(v.WellFormed && s.WellFormed && b.WellFormed);
    EXPECT_NE(s.Header.find(" F60:1 "), std::string::npos) << s.Header;
    ASSERT_EQ(s.FrameCrcs.size(), 600u);
    ASSERT_EQ(b.FrameCrcs.size(), 600u);
    ASSERT_EQ(v.FrameCrcs.size(), 701u);

    // Frame k stands for 20 s + k / 60 and shows the refresh that began last by then, which the VGA
    // capture (from refresh 1402, the first to begin at or after 20 s) holds as its frame n - 1402.
    const CaptureClock clock({60, 1}, 20 * vpc::UnitsPerSecond);
    const std::int64_t first = 1402;
    int compared = 0;
    int blendedDiffer = 0;
    int blendedSame = 0;
    for (std::int64_t k = 0; k < 600; ++k) {
        const std::int64_t n = clock.RefreshAt(k);
        if (n < first)
            continue;  // on screen at 20 s, begun before it: not in the VGA capture
        ++compared;
        // Takes a refresh number from 1402 on; the two checks around it keep the index inside the
        // VGA capture.
        const auto crc = [&](std::int64_t refresh) {
            return v.FrameCrcs[static_cast<std::size_t>(refresh - first)];
        };
        EXPECT_EQ(s.FrameCrcs[static_cast<std::size_t>(k)], crc(n)) << "frame " << k << " refresh " << n;
        // A blend of refreshes that all look the same is that picture; of different ones, a mix.
        const auto shares = clock.Shares(k);
        // The blend can reach beyond refresh n, so its last refresh is checked before crc is asked
        // for it. The VGA capture ends with refresh 2102.
        if (shares.back().Refresh - first >= static_cast<std::int64_t>(v.FrameCrcs.size()))
            continue;
        bool alike = true;
        // Equal checksums mean that the picture stood still for the whole frame.
        for (const auto& share : shares) alike = alike && crc(share.Refresh) == crc(n);
        if (alike) {
            EXPECT_EQ(b.FrameCrcs[static_cast<std::size_t>(k)], crc(n)) << "blended frame " << k;
            ++blendedSame;
        } else if (b.FrameCrcs[static_cast<std::size_t>(k)] != crc(n)) {
            // Counted, not required of each frame: a small change with a small share can round
            // away and leave the picture of n.
            ++blendedDiffer;
        }
    }
    // Frame 0 is the one left out: at 20 s refresh 1401 is still on screen.
    EXPECT_EQ(compared, 599);
    EXPECT_GT(blendedSame, 10);
    EXPECT_GT(blendedDiffer, 100);

    // The sound: ten seconds of it, to the sample, the card's own stream as the VGA capture has it.
    int rate = 0;
    const std::vector<std::int16_t> atSixty = ReadWav(dir.Path() / "60.wav", rate);
    const std::vector<std::int16_t> atVga = ReadWav(dir.Path() / "vga.wav", rate);
    ASSERT_EQ(atSixty.size(), std::size_t{480'000} * 2);
    // The number of samples by which the 60-a-second sound starts before the VGA capture's. It
    // must be above 0, since refresh 1402 begins after 20 s, and no more than about one refresh,
    // which 48'000 / 70 + 1 = 686 bounds.
    const std::int64_t lead = FirstSampleOfFrame(first) - vpc::FirstSampleAtOrAfter(clock.At(0) - AudioLead);
    ASSERT_GT(lead, 0);
    ASSERT_LT(lead, 48'000 / 70 + 1);
    EXPECT_TRUE(std::equal(atVga.begin(), atVga.begin() + (480'000 - lead) * 2, atSixty.begin() + lead * 2))
        << "the sound at 60 frames a second is the same stream, begun at its own first frame";
}

TEST(CaptureRate, BadCaptureOptionsAreABadCommandLine) {
    // Besides rates out of range, these are options that lack their partner: a blend without a
    // rate of its own, and lossless with an MP4 or with no picture at all. The failure message
    // uses args[2], so a new row needs at least three arguments.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--capture", "-", "--capture-rate", "0"},
             {"--capture", "-", "--capture-rate", "fast"},
             {"--capture", "-", "--capture-rate", "5000"},
             {"--capture", "-", "--capture-blend"},
             {"--capture", "out.mp4", "--lossless"},
             {"--wav", "out.wav", "--lossless"},
         }) {
        const Process p = RunIntro(args);
        EXPECT_EQ(p.Status, 2) << args[2] << " " << p.Err;
        EXPECT_NE(p.Err.find("--"), std::string::npos) << p.Err;
    }
}

// One run writes the same frames twice, as video and as PNGs. The video is decoded again and must
// give the PNGs' pixels to the last bit.
TEST(CaptureLossless, EveryFrameDecodesToTheFramesPngsExactly) {
    if (!HaveFfmpeg())
        GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
    TempFolder dir;
    const fs::path video = dir.Path() / "exact.mkv";
    const fs::path frames = dir.Path() / "frames";
    // A stretch with the logo fading over the text, at 50 a second blended: mixed pictures too.
    const Process run =
        RunIntro({"--capture", video.string(), "--lossless", "--frames", frames.string(), "--from", "33",
                  "--to", "34", "--capture-size", "640x480", "--capture-rate", "50", "--capture-blend"});
    ASSERT_EQ(run.Status, 0) << run.Err;
    const std::string streams =
        Probe("-show_entries stream=codec_name,pix_fmt,r_frame_rate -of default=noprint_wrappers=1", video);
    EXPECT_NE(streams.find("codec_name=ffv1"), std::string::npos) << streams;
    EXPECT_NE(streams.find("codec_name=flac"), std::string::npos) << streams;
    EXPECT_NE(streams.find("r_frame_rate=50/1"), std::string::npos) << streams;

    // Decoded by ffmpeg to 8-bit RGB, frame by frame.
    const fs::path raw = dir.Path() / "decoded.rgb";
    const std::string decode =
        "ffmpeg -v error -i '" + video.string() + "' -f rawvideo -pix_fmt rgb24 '" + raw.string() + "'";
    ASSERT_EQ(std::system(decode.c_str()), 0);
    std::ifstream in(raw, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // 640 * 480 * 3 = 921,600 bytes; one second at 50 a second makes 50 such pictures.
    constexpr std::size_t FrameBytes = 640 * 480 * 3;
    ASSERT_EQ(bytes.size(), 50 * FrameBytes);
    std::set<std::uint32_t> distinct;
    // At a rate other than the VGA's the PNGs are numbered by frame from 0, not by refresh as in
    // PngFramesOnePerRefresh.
    for (std::size_t k = 0; k < 50; ++k) {
        const std::vector<std::uint8_t> png =
            ReadPngRgb(frames / CaptureFrameName(static_cast<std::int64_t>(k)));
        // Has to stop the test: the comparison below reads as many decoded bytes as the PNG has.
        ASSERT_EQ(png.size(), FrameBytes) << "frame " << k;
        const auto* frame = reinterpret_cast<const std::uint8_t*>(bytes.data()) + k * FrameBytes;
        EXPECT_TRUE(std::equal(png.begin(), png.end(), frame)) << "frame " << k;
        distinct.insert(Crc(frame, FrameBytes));
    }
    EXPECT_GT(distinct.size(), 20u) << "the picture moves in this second";
}

// Makes a short file of each kind and reads its tags back with ffprobe, then holds the title and
// year against the text the intro itself shows.
TEST(CaptureMetadata, TitleYearAndCommentInEveryContainerThatTakesThem) {
    if (!HaveFfmpeg())
        GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
    TempFolder dir;
    std::string version = RunIntro({"--version"}).Out;  // "tidewater 0.1.0"
    while (!version.empty() && version.back() == '\n') version.pop_back();
    // rfind with position 0 looks at the beginning alone, so this is a test for a prefix.
    ASSERT_EQ(version.rfind("tidewater ", 0), 0u) << version;
    for (const char* name : {"t.mp4", "t.mkv", "t.webm", "t.wav"}) {
        SCOPED_TRACE(name);
        const fs::path video = dir.Path() / name;
        // A WAV is asked for with --wav and takes no capture size.
        const bool wav = video.extension() == ".wav";
        const Process run = RunIntro(wav ? std::vector<std::string>{"--wav", video.string(), "--to", "0.5"}
                                         : std::vector<std::string>{"--capture", video.string(), "--to",
                                                                    "0.5", "--capture-size", "320x240"});
        ASSERT_EQ(run.Status, 0) << run.Err;
        std::string tags = Probe("-show_entries format_tags -of default=noprint_wrappers=1", video);
        // Containers differ in how they write tag names, so names and values are compared in lower
        // case. The cast matters because tolower is undefined for the negative values a plain char
        // can have.
        for (char& c : tags) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_NE(tags.find("tag:title=tidewater\n"), std::string::npos) << tags;
        EXPECT_NE(tags.find("tag:date=1997\n"), std::string::npos) << tags;
        EXPECT_NE(tags.find("tag:comment="), std::string::npos) << tags;
        EXPECT_NE(tags.find(" " + version + " "), std::string::npos)
            << "the program and its version: " << tags;
    }
    // The title and the year are the intro's own, as its text has them.
    std::string text;
    for (const std::uint8_t c : EmbeddedTextAssets().TextScript) text += static_cast<char>(c);
    const CaptureMetadata m = ProgramMetadata("1");
    std::string title = m.Title;
    for (char& c : title) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(text.find(":" + title + ":"), std::string::npos);
    // The text has the year with two digits, so the first two are dropped.
    EXPECT_NE(text.find("lumenfest " + m.Year.substr(2)), std::string::npos);
}

// Works out where the scenes should begin from two sources, the trace of the captured run for
// which tick had which scene and a run in this process for when that tick came, and compares this
// with the chapters ffprobe finds.
TEST(CaptureChapters, OneChapterPerSceneInsideTheSpanAtTheTimesOfTheRunCaptured) {
    if (!HaveFfmpeg())
        GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
    TempFolder dir;
    struct Case {
        const char* Name;
        std::vector<std::string> Span;
        vpc::Time From;  // the moment the file's time 0 stands for
        vpc::Time To;    // and the end of the last chapter, at most
        double Slack;    // the container's own rounding of chapter times, in seconds
    };
    // The moment the first file's time 0 stands for is this refresh's beginning, not 20 s itself.
    const std::int64_t first = FirstFrameAtOrAfter(20 * vpc::UnitsPerSecond);
    const std::vector<Case> cases = {
        // From the first refresh at or after 20 s, at the VGA's rate; Matroska keeps nanoseconds.
        {"span.mkv", {"--from", "20", "--to", "80"}, first * vpc::FrameTime, 80 * vpc::UnitsPerSecond, 1e-6},
        // The whole run at 60 a second; MP4's chapters count milliseconds.
        {"whole.mp4", {"--capture-rate", "60"}, 0, std::numeric_limits<vpc::Time>::max(), 1e-3},
    };
    // When the frame ticks come: the trace numbers them, a run here times them.
    std::vector<vpc::Time> tickTimes;
    {
        RunSettings settings;
        settings.ModuleFile = (BuildTop / "zevivova.s3m").string();
        // The hook needs the run, and the run is built from the settings that hold the hook. The
        // empty optional breaks the circle: the lambda refers to it and uses it once Play makes
        // the ticks come, after emplace has filled it.
        std::optional<host::Run> run;
        settings.Watchers.AfterTick = [&](const IntroState&, const FrameTimerState&) {
            tickTimes.push_back(run->Now());
        };
        run.emplace(std::move(settings));
        // A host that asks for nothing, neither picture nor sound; the ticks are what this run is
        // for.
        struct FlatOut final : RunHost {
            Needs Wants() const override { return {}; }
        } host;
        run->Play(host);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const fs::path video = dir.Path() / c.Name;
        const fs::path trace = dir.Path() / "trace.csv";
        std::vector<std::string> args{"--capture", video.string(), "--capture-size",
                                      "320x240",   "--trace",      trace.string()};
        args.insert(args.end(), c.Span.begin(), c.Span.end());
        const Process run = RunIntro(args);
        ASSERT_EQ(run.Status, 0) << run.Err;

        // The scene changes of the run captured, from its trace, at the moments of their ticks.
        std::ifstream in(trace);
        std::string line;
        // The trace's first line is its column names.
        std::getline(in, line);
        struct Change {
            vpc::Time At;
            std::int32_t Scene;
        };
        std::vector<Change> changes;
        vpc::Time runEnd = 0;
        while (std::getline(in, line)) {
            // stoll stops at the comma and so reads the first column, the tick's number; the order
            // follows after that comma.
            const auto tick = static_cast<std::size_t>(std::stoll(line));
            const int order = std::stoi(line.substr(line.find(',') + 1));
            // The cast turns order 255 into -1, the signed form SceneFor is given.
            const std::int32_t scene = SceneFor(static_cast<std::int8_t>(order));
            // Ticks count from 1 and tickTimes from 0, hence the tick - 1 below. The check keeps a
            // trace longer than the run timed here from reading past the end.
            ASSERT_LE(tick, tickTimes.size());
            const vpc::Time at = tickTimes[tick - 1];
            // The first scene is dated 0 and not at its first tick, because the file's first
            // chapter has to begin with the file.
            if (changes.empty())
                changes.push_back({0, scene});
            else if (changes.back().Scene != scene)
                changes.push_back({at, scene});
            runEnd = at;
        }
        // The trace covers the whole run even when the capture ends at 80 s. A scene that came
        // back would add a ninth change.
        ASSERT_EQ(changes.size(), 8u) << "every scene, once";
        // The scenes the span shows, with where they begin in the file.
        const vpc::Time to = std::min(c.To, runEnd);
        std::vector<std::pair<double, std::string>> expected;
        for (std::size_t i = 0; i < changes.size(); ++i) {
            // A scene lasts until the next begins, the last one until the run's last tick.
            const vpc::Time ends = i + 1 < changes.size() ? changes[i + 1].At : runEnd;
            // Keeps the scenes that share some time with the span. One already running at From is
            // cut to begin at 0: with From at 20 s, a scene from 12 s to 25 s begins at 0 and the
            // next at 5.
            if (ends > c.From && changes[i].At < to) {
                expected.emplace_back(vpc::TimeToSeconds(std::max(changes[i].At, c.From) - c.From),
                                      std::string(SceneName(changes[i].Scene)));
            }
        }

        const std::string text = Probe("-show_chapters -of csv=p=0", video);
        std::istringstream rows(text);
        std::vector<std::pair<double, std::string>> chapters;
        double lastEnd = 0;
        for (std::string row; std::getline(rows, row);) {
            // id,time_base,start,start_time,end,end_time,title
            std::vector<std::string> f;
            std::istringstream fields(row);
            for (std::string field; std::getline(fields, field, ',');) f.push_back(field);
            // Splitting at commas works as long as no scene name contains one.
            ASSERT_EQ(f.size(), 7u) << row;
            // lastEnd starts at 0, so this also demands that the first chapter begins with the
            // file.
            EXPECT_NEAR(std::stod(f[3]), lastEnd, 1e-9) << "chapters follow each other: " << row;
            chapters.emplace_back(std::stod(f[3]), f[6]);
            lastEnd = std::stod(f[5]);
        }
        ASSERT_EQ(chapters.size(), expected.size()) << text;
        // A chapter may be off by up to one refresh, plus the container's rounding.
        const double refresh = vpc::TimeToSeconds(vpc::FrameTime);
        for (std::size_t i = 0; i < chapters.size(); ++i) {
            EXPECT_EQ(chapters[i].second, expected[i].second) << i;
            EXPECT_NEAR(chapters[i].first, expected[i].first, refresh + c.Slack) << chapters[i].second;
        }
        EXPECT_NEAR(lastEnd, vpc::TimeToSeconds(to - c.From), refresh + c.Slack)
            << "the last ends with the span";
    }
}

}  // namespace
}  // namespace intro::host

// --- The monitor's looks in captures: the CRT model and whole pixels, drawn at the capture size.

namespace intro::host {
namespace {

// The monitor's own picture of the refresh at `seconds`: a 328x414 capture is that picture.
std::vector<std::uint8_t> MonitorPictureAt(const TempFolder& dir, const std::string& seconds) {
    // A folder for each moment, so that the loop below finds this run's frame and no other.
    const fs::path frames = dir.Path() / ("monitor-" + seconds);
    // Appending a digit makes a span of 10 ms from a text with one decimal: "30.0" ends at
    // "30.01". A refresh takes 14.27 ms, so at most one begins in it; here it is 2103, at 30.006
    // s.
    const Process run = RunIntro(
        {"--frames", frames.string(), "--capture-size", "328x414", "--from", seconds, "--to", seconds + "1"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    for (const auto& entry : fs::directory_iterator(frames)) return ReadPngRgb(entry.path());
    return {};
}

// For runs meant to write a single PNG. Another number of files is reported as a failure, and an
// empty folder gives an empty picture.
std::vector<std::uint8_t> OnlyFrame(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
    EXPECT_EQ(files.size(), 1u) << folder;
    return files.empty() ? std::vector<std::uint8_t>{} : ReadPngRgb(files.front());
}

// A capture's frames in each look are the reference's drawing of the monitor's picture.
TEST(CaptureLook, FramesAreTheModelsDrawingOfTheMonitorsPicture) {
    TempFolder dir;
    const std::vector<std::uint8_t> picture = MonitorPictureAt(dir, "30.0");
    // The renderer is handed a bare pointer and cannot see a picture that is too small, so the
    // size is checked here.
    ASSERT_EQ(picture.size(), std::size_t{328 * 414 * 3});
    struct Case {
        const char* Monitor;
        const char* Scaling;
        int Width, Height;
    };
    for (const Case& c : {Case{"crt", "sharp", 1600, 1200},
                          {"crt", "integer", 2560, 1440},
                          {"sharp", "integer", 1920, 1080}}) {
        SCOPED_TRACE(testing::Message()
                     << c.Monitor << " " << c.Scaling << " " << c.Width << "x" << c.Height);
        const fs::path frames = dir.Path() / (std::string(c.Monitor) + c.Scaling);
        const std::string size = std::to_string(c.Width) + "x" + std::to_string(c.Height);
        const Process run = RunIntro({"--frames", frames.string(), "--capture-size", size, "--from", "30.0",
                                      "--to", "30.01", "--monitor", c.Monitor, "--scaling", c.Scaling});
        ASSERT_EQ(run.Status, 0) << run.Err;
        // At these sizes the looks are drawn as asked, so there is no message like the one the
        // next test looks for.
        EXPECT_EQ(run.Err, "");
        PictureLook look;
        ASSERT_TRUE(ParseMonitorKind(c.Monitor, look.Monitor));
        ASSERT_TRUE(ParseScalingKind(c.Scaling, look.Scaling));
        const LookRenderer renderer(look, c.Width, c.Height);
        std::vector<std::uint8_t> expected(static_cast<std::size_t>(c.Width * c.Height * 3));
        LookRenderer::Scratch scratch;
        renderer.Render(picture.data(), expected.data(), scratch);
        // Compared as a truth value, which keeps long lists of bytes out of a failure's message.
        EXPECT_TRUE(OnlyFrame(frames) == expected);
    }
}

// Below 1200 lines the CRT monitor says why it is not drawn, and the frames are today's sharp ones.
TEST(CaptureLook, ACrtCaptureTooSmallForBeamLinesIsSharp) {
    TempFolder dir;
    const auto capture = [&](const std::vector<std::string>& look, const std::string& name) {
        std::vector<std::string> args = {"--frames", (dir.Path() / name).string(), "--from", "30.0", "--to",
                                         "30.01"};
        args.insert(args.end(), look.begin(), look.end());
        return RunIntro(args);
    };
    const Process crt = capture({"--monitor", "crt"}, "crt");
    ASSERT_EQ(crt.Status, 0) << crt.Err;
    EXPECT_NE(crt.Err.find("1200 lines"), std::string::npos) << crt.Err;
    EXPECT_NE(crt.Err.find("sharp"), std::string::npos) << crt.Err;
    const Process sharp = capture({}, "sharp");
    ASSERT_EQ(sharp.Status, 0) << sharp.Err;
    EXPECT_TRUE(OnlyFrame(dir.Path() / "crt") == OnlyFrame(dir.Path() / "sharp"));
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"--monitor", "tv"}, std::vector<std::string>{"--scaling", "nearest"}}) {
        const Process p = capture(bad, "bad");
        EXPECT_EQ(p.Status, 2) << bad[1];
        // The message has to name the option at fault, not just refuse the command line.
        EXPECT_NE(p.Err.find(bad[0]), std::string::npos) << p.Err;
    }
}

// A lossless CRT capture holds exactly the frames its PNGs do.
TEST(CaptureLook, LosslessCrtFramesDecodeToTheirPngs) {
    if (!HaveFfmpeg())
        GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
    TempFolder dir;
    const fs::path video = dir.Path() / "crt.mkv";
    const fs::path frames = dir.Path() / "frames";
    // 50 s is 3504.3 refreshes and 50.05 s is 3507.8, so the frames are 3505, 3506 and 3507. At
    // 5,760,000 bytes a picture, the short span keeps the decoded file small.
    const Process run =
        RunIntro({"--capture", video.string(), "--lossless", "--frames", frames.string(), "--from", "50",
                  "--to", "50.05", "--capture-size", "1600x1200", "--monitor", "crt"});
    ASSERT_EQ(run.Status, 0) << run.Err;
    const fs::path raw = dir.Path() / "decoded.rgb";
    const std::string decode =
        "ffmpeg -v error -i '" + video.string() + "' -f rawvideo -pix_fmt rgb24 '" + raw.string() + "'";
    ASSERT_EQ(std::system(decode.c_str()), 0);
    std::ifstream in(raw, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    constexpr std::size_t FrameBytes = 1600 * 1200 * 3;
    std::vector<fs::path> pngs;
    for (const auto& entry : fs::directory_iterator(frames)) pngs.push_back(entry.path());
    // A folder is listed in no particular order, while the decoded pictures are in order of time;
    // the padded numbers make the two agree.
    std::sort(pngs.begin(), pngs.end());
    ASSERT_EQ(bytes.size(), pngs.size() * FrameBytes);
    ASSERT_GE(pngs.size(), 3u);
    for (std::size_t k = 0; k < pngs.size(); ++k) {
        const std::vector<std::uint8_t> png = ReadPngRgb(pngs[k]);
        // The decoded bytes are plain char, which may be signed: 200 would read as -56 and differ
        // from the PNG's 200 without the cast.
        EXPECT_TRUE(std::equal(png.begin(), png.end(),
                               bytes.begin() + static_cast<std::ptrdiff_t>(k * FrameBytes),
                               [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }))
            << pngs[k];
    }
}

}  // namespace
}  // namespace intro::host
