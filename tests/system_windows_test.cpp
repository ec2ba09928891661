// The Windows system layer where it differs from POSIX: descriptors handed to a child at given
// numbers (ffmpeg's pipe:3), pipe ends that move only what fits, files named by their volume
// and index, replacing a file that exists, and the program's own path.
#include <gtest/gtest.h>

#include <windows.h>
// windows.h names its own ReplaceFile (a macro for ReplaceFileA or ReplaceFileW).
#undef ReplaceFile

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/system/descriptor.h"
#include "host/system/files.h"
#include "host/system/process.h"

namespace fs = std::filesystem;
namespace sys = intro::host::system;

namespace {

// A folder of one test's own, emptied before use and removed afterwards. Its name joins the
// process id and the test's name, so test programs running side by side do not share one. It must
// be made inside a running test, because current_test_info() is null elsewhere.
class Folder {
  public:
    Folder() {
        path_ =
            fs::temp_directory_path() / ("tidewater-system-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are used again, so an earlier run that was cut short may have left a folder
        // of this very name; its files must not be seen by this test.
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~Folder() {
        std::error_code ec;
        // The overload with an error code reports a failed removal instead of throwing, which
        // matters in a destructor.
        fs::remove_all(path_, ec);
    }
    const fs::path& Path() const { return path_; }

  private:
    fs::path path_;
};

void WriteText(const fs::path& path, const std::string& text) {
    // Binary mode keeps "\n" as one byte; text mode on Windows would write two.
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes the whole text however little each call takes: `done` moves on by the bytes taken and the
// next call starts there. A failed ASSERT leaves only this helper; the caller carries on with the
// failure recorded.
void WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const sys::Transfer t = sys::Write(fd, text.data() + done, text.size() - done);
        ASSERT_FALSE(t.Error) << t.Error.message();
        if (t.WouldBlock) {
            // A full pipe is waited on for room rather than tried again in a tight loop. The
            // result is not looked at, since the next write finds out whether there is room.
            std::array<sys::Watch, 1> watch{sys::Watch{fd, false, true}};
            sys::WaitFor(watch, 50);
        }
        done += t.Bytes;
    }
}

}  // namespace

// Takes one pipe through its states in order: empty, full, drained, and closed by the writer. A
// second pipe then loses its reader. Each step relies on the state the one before it left.
TEST(WindowsPipes, NonBlockingEndsMoveWhatFitsAndSayWhenTheOtherEndHasGone) {
    sys::Pipe pipe;
    ASSERT_FALSE(sys::MakePipe(pipe));
    sys::SetNonBlocking(pipe.Read.Get(), true);
    sys::SetNonBlocking(pipe.Write.Get(), true);
    EXPECT_EQ(sys::NonBlocking(pipe.Write.Get()), std::optional<bool>(true));

    std::array<char, 16> buffer{};
    // An empty pipe whose writer is still open must say WouldBlock. That is what tells it from the
    // end of the data, checked further down, where no bytes come without WouldBlock.
    const sys::Transfer empty = sys::Read(pipe.Read.Get(), buffer.data(), buffer.size());
    EXPECT_TRUE(empty.WouldBlock);
    std::array<sys::Watch, 1> readable{sys::Watch{pipe.Read.Get(), true, false}};
    EXPECT_EQ(sys::WaitFor(readable, 30).Ready, 0);

    // Filling the pipe: the writes are taken, then not at all, never waited on.
    const std::vector<char> block(256 * 1024, 'x');
    std::size_t taken = 0;
    bool blocked = false;
    // The limit of 64 blocks of 256 KiB, 16 MiB in all, ends the loop even if the pipe never
    // reports itself full; the check on `blocked` then fails instead of the test hanging.
    for (int i = 0; i < 64 && !blocked; ++i) {
        const sys::Transfer t = sys::Write(pipe.Write.Get(), block.data(), block.size());
        ASSERT_FALSE(t.Error) << t.Error.message();
        taken += t.Bytes;
        blocked = t.WouldBlock;
    }
    EXPECT_TRUE(blocked);
    EXPECT_GT(taken, 0u);
    std::array<sys::Watch, 1> writable{sys::Watch{pipe.Write.Get(), false, true}};
    EXPECT_EQ(sys::WaitFor(readable, 30).Ready, 1);

    // Reading it all back gives room again, then the end once the writer has gone.
    std::vector<char> back(block.size());
    std::size_t read = 0;
    // This loop leaves on WouldBlock, so the write end has to stay open until it is done. With the
    // writer gone, a read gives zero bytes without WouldBlock and the loop would not end.
    for (;;) {
        const sys::Transfer t = sys::Read(pipe.Read.Get(), back.data(), back.size());
        ASSERT_FALSE(t.Error);
        if (t.WouldBlock)
            break;
        read += t.Bytes;
    }
    // Partial writes were counted by the bytes taken, so equal totals show that nothing reported
    // as written was lost.
    EXPECT_EQ(read, taken);
    EXPECT_EQ(sys::WaitFor(writable, 30).Ready, 1);
    pipe.Write.Close();
    // The end counts as something to read: a waiting reader has to wake up to learn that the
    // writer has gone.
    EXPECT_EQ(sys::WaitFor(readable, 30).Ready, 1);
    const sys::Transfer end = sys::Read(pipe.Read.Get(), buffer.data(), buffer.size());
    EXPECT_FALSE(end.WouldBlock);
    EXPECT_FALSE(end.Error);
    EXPECT_EQ(end.Bytes, 0u);

    // A writer whose reader has gone is told so.
    sys::Pipe other;
    ASSERT_FALSE(sys::MakePipe(other));
    sys::SetNonBlocking(other.Write.Get(), true);
    other.Read.Close();
    EXPECT_EQ(sys::Write(other.Write.Get(), "a", 1).Error, std::errc::broken_pipe);
}

// ffmpeg gets its frames on standard input and its sound and metadata at descriptors 3 and 5, as
// the captures give them; what it makes of them shows it read each at the right number.
TEST(WindowsProcess, AChildFindsItsDescriptorsAtTheirNumbers) {
    Folder folder;
    const fs::path out = folder.Path() / "out.mkv";
    const fs::path log = folder.Path() / "log.txt";
    sys::Pipe video, audio, metadata, messages;
    for (sys::Pipe* p : {&video, &audio, &metadata, &messages}) ASSERT_FALSE(sys::MakePipe(*p));
    const std::string meta = ";FFMETADATA1\ntitle=pipes at their numbers\n";
    // Nobody reads this pipe yet, so the text has to fit in it with a single write. Closing the
    // write end afterwards gives ffmpeg an end to the metadata.
    ASSERT_EQ(sys::Write(metadata.Write.Get(), meta.data(), meta.size()).Bytes, meta.size());
    metadata.Write.Close();
    // Each pair is the number in the child, then the descriptor here. The numbers skip 4, so
    // handing the pipes over merely in sequence would not put the metadata at 5.
    const std::vector<sys::ChildDescriptor> given = {
        {0, video.Read.Get()}, {2, messages.Write.Get()}, {3, audio.Read.Get()}, {5, metadata.Read.Get()}};
    sys::Process ffmpeg;
    // The values after -map and -map_metadata count the inputs in the order of their -i, not
    // descriptors: 0 is the video on pipe:0, 1 the sound on pipe:3 and 2 the metadata on pipe:5.
    const std::vector<std::string> args = {"ffmpeg",    "-nostdin",     "-hide_banner",
                                           "-loglevel", "error",        "-y",
                                           "-f",        "yuv4mpegpipe", "-i",
                                           "pipe:0",    "-f",           "s16le",
                                           "-ar",       "8000",         "-ac",
                                           "2",         "-i",           "pipe:3",
                                           "-f",        "ffmetadata",   "-i",
                                           "pipe:5",    "-map",         "0:v",
                                           "-map",      "1:a",          "-map_metadata",
                                           "2",         "-c:v",         "ffv1",
                                           "-c:a",      "flac",         "-f",
                                           "matroska",  out.string()};
    const std::error_code started = ffmpeg.Start(args, given);
    if (started == std::errc::no_such_file_or_directory)
        GTEST_SKIP() << "no ffmpeg.exe on PATH";
    ASSERT_FALSE(started) << started.message();
    // The child has its own copies of these ends. Keeping ours would hide its exit: a pipe still
    // open for reading here does not break for the writer, and messages would not come to an end.
    video.Read.Close();
    audio.Read.Close();
    metadata.Read.Close();
    messages.Write.Close();

    // Ten frames of 16x16 and a second of sound, from two threads as a capture writes them.
    std::string frames = "YUV4MPEG2 W16 H16 F10:1 Ip A1:1 C420jpeg\n";
    for (int i = 0; i < 10; ++i)
        frames += "FRAME\n" + std::string(16 * 16 * 3 / 2, static_cast<char>(16 + i * 20));
    // The two streams are fed at the same time because ffmpeg may wait for one while the pipe of
    // the other is full; a single thread writing them in turn could then wait for ever. The sound
    // is 8000 samples of two channels at two bytes each, 32000 bytes or one second, as long as ten
    // frames at 10 per second.
    std::thread sound([&audio] {
        WriteAll(audio.Write.Get(), std::string(8000 * 4, '\x10'));
        audio.Write.Close();
    });
    WriteAll(video.Write.Get(), frames);
    // Closing the write end is what tells ffmpeg that the video is over; without it the child
    // would go on waiting for frames.
    video.Write.Close();
    sound.join();

    std::string said;
    sys::ExitStatus status;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ffmpeg.Ended(status) && std::chrono::steady_clock::now() < until) {
        std::array<char, 512> buffer{};
        const sys::Transfer t = sys::Read(messages.Read.Get(), buffer.data(), buffer.size());
        said.append(buffer.data(), t.Bytes);
        if (t.Bytes == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(status.Succeeded()) << status.Describe() << ": " << said;
    // With -loglevel error ffmpeg writes only errors here, so a good run leaves this empty.
    EXPECT_EQ(said, "");
    ASSERT_TRUE(fs::exists(out));
    // Matroska keeps its tags and codec names as plain bytes, so a search of the raw file is
    // enough and no demuxer is needed.
    const std::string file = ReadText(out);
    EXPECT_NE(file.find("pipes at their numbers"), std::string::npos);  // the metadata, from 5
    EXPECT_NE(file.find("FFV1"), std::string::npos);
    EXPECT_NE(file.find("A_FLAC"), std::string::npos);  // the sound, from 3
}

TEST(WindowsProcess, AMissingProgramIsNoSuchFileAndAStoppedOneEnds) {
    sys::Process missing;
    EXPECT_EQ(missing.Start({"tidewater-no-such-program"}, {}), std::errc::no_such_file_or_directory);
    EXPECT_FALSE(missing.Running());

    // A child that would run for a minute is stopped within its grace.
    sys::Pipe input;
    // Nothing is written to this pipe and its write end stays open here, so ffmpeg waits for input
    // and does not finish by itself. Only Stop can end it.
    ASSERT_FALSE(sys::MakePipe(input));
    sys::Process waiting;
    const std::vector<sys::ChildDescriptor> given = {{0, input.Read.Get()}};
    const std::error_code started = waiting.Start(
        {"ffmpeg", "-hide_banner", "-loglevel", "quiet", "-f", "s16le", "-i", "pipe:0", "-f", "null", "-"},
        given);
    if (started == std::errc::no_such_file_or_directory)
        GTEST_SKIP() << "no ffmpeg.exe on PATH";
    ASSERT_FALSE(started);
    const auto before = std::chrono::steady_clock::now();
    waiting.Stop(100);
    EXPECT_FALSE(waiting.Running());
    // The bound is far wider than the grace passed to Stop, so a slow machine does not fail the
    // test, yet it is well under the minute.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
}

TEST(WindowsFiles, TheSameFileIsKnownByItsIndexWhateverThePath) {
    Folder folder;
    WriteText(folder.Path() / "a.txt", "a");
    WriteText(folder.Path() / "b.txt", "b");
    fs::create_directories(folder.Path() / "sub");
    const sys::FileInfo a = sys::QueryFile(folder.Path() / "a.txt");
    const sys::FileInfo b = sys::QueryFile(folder.Path() / "b.txt");
    // The same file as a.txt, reached by a detour through another folder and in other letter case,
    // so comparing the paths as text would call them different.
    const sys::FileInfo again = sys::QueryFile(folder.Path() / "sub" / ".." / "A.TXT");
    EXPECT_EQ(a.Kind, sys::FileKind::Regular);
    EXPECT_EQ(sys::QueryFile(folder.Path() / "sub").Kind, sys::FileKind::Directory);
    EXPECT_EQ(sys::QueryFile(folder.Path() / "none").Kind, sys::FileKind::None);
    EXPECT_EQ(sys::QueryFile("NUL").Kind, sys::FileKind::CharacterDevice);
    // Both files lie in one folder and so share a volume; the index has to tell them apart.
    // Neither number identifies a file alone, which is why the two are compared as a pair.
    EXPECT_FALSE(a.Device == b.Device && a.Inode == b.Inode);
    EXPECT_TRUE(a.Device == again.Device && a.Inode == again.Inode);
}

TEST(WindowsFiles, AFinishedFileReplacesOneThatExists) {
    Folder folder;
    const fs::path target = folder.Path() / "out.csv";
    WriteText(target, "old");
    fs::path made;
    std::error_code error;
    // The new file is made beside its target under a name completed by the call, and `made`
    // receives the full path. It is written and closed there before it takes the target's place,
    // so the old content stays until the new is complete.
    sys::Descriptor fd = sys::CreateUniqueFile(folder.Path() / ".out.csv.partial-", made, error);
    ASSERT_TRUE(fd.IsOpen()) << error.message();
    EXPECT_EQ(made.parent_path(), folder.Path());
    EXPECT_EQ(made.filename().string().rfind(".out.csv.partial-", 0), 0u);
    // The prefix has 17 characters and six are added to it, so the name is 23 long.
    EXPECT_EQ(made.filename().string().size(), std::string(".out.csv.partial-").size() + 6);
    ASSERT_EQ(sys::Write(fd.Get(), "new", 3).Bytes, 3u);
    EXPECT_FALSE(sys::SetPermissions(fd.Get(), 0644));
    // Closing comes before replacing: Windows ordinarily refuses to move a file that is still open
    // without delete sharing. The close is checked too, as its error would be the last word on the
    // written data.
    EXPECT_FALSE(fd.Close());
    ASSERT_FALSE(sys::ReplaceFile(made, target));
    EXPECT_EQ(ReadText(target), "new");
    // The partial name must be gone, which shows that the file was moved and not copied.
    EXPECT_FALSE(fs::exists(made));

    sys::RemoveFile(target);
    EXPECT_FALSE(fs::exists(target));
}

TEST(WindowsFiles, TheProgramKnowsItsOwnPath) {
    std::error_code error;
    const fs::path program = sys::ProgramPath(error);
    ASSERT_FALSE(error) << error.message();
    // The path is checked by its properties alone, since the test program's folder and name depend
    // on the build.
    EXPECT_TRUE(program.is_absolute());
    EXPECT_EQ(program.extension(), ".exe");
    EXPECT_TRUE(fs::exists(program));
}

// What stands for a FIFO on Windows is a named pipe: its name is one, and it is written through
// (opened as it is, never replaced) once its reader has it open.
TEST(WindowsFiles, ANamedPipeIsAFifoWrittenThrough) {
    const std::wstring name = L"\\\\.\\pipe\\tidewater-test-" + std::to_wstring(::GetCurrentProcessId());
    // The server end only reads and there is a single instance, so the query below must not use up
    // the connection that the open after it needs. The input buffer of 4096 bytes lets the
    // four-byte write finish before the server reads.
    const HANDLE server = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                             0, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    const fs::path path(name);
    EXPECT_EQ(sys::QueryFile(path).Kind, sys::FileKind::Fifo);
    std::error_code error;
    sys::Descriptor fd = sys::OpenForWriting(path, sys::WriteMode::FifoIfRead, error);
    ASSERT_TRUE(fd.IsOpen()) << error.message();
    ASSERT_EQ(sys::Write(fd.Get(), "row\n", 4).Bytes, 4u);
    std::array<char, 8> got{};
    DWORD read = 0;
    // A byte pipe hands over what is there without filling the buffer: four of the eight bytes
    // asked for, so the string is built from `read` and not from the buffer's size.
    ASSERT_TRUE(::ReadFile(server, got.data(), static_cast<DWORD>(got.size()), &read, nullptr));
    EXPECT_EQ(std::string(got.data(), read), "row\n");
    fd.Close();
    ::CloseHandle(server);
    // With its server gone the name names nothing.
    EXPECT_EQ(sys::QueryFile(path).Kind, sys::FileKind::None);
}
