// What the program does with the files it is given and the signals it gets: no wait that a stop
// signal cannot end, special files written through and never replaced, ignored signals left
// ignored, messages that say what is left, outputs checked before anything is opened, and runs
// nobody watches that end by themselves. The intro runs as a separate process, started the way a
// shell would start it, in a folder of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/cli/capture_formats.h"
#include "host/cli/options.h"
#include "host/window/realtime_host.h"
#include "music_test_modules.h"
#include "support/command_line.h"
#include "support/environment.h"
#include "support/files.h"
#include "support/time_budget.h"
#include "vpc/machine.h"

namespace intro::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path BuildTop = fs::path(INTRO_BINARY).parent_path().parent_path();

using test_support::ReadText;

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string Joined(const std::vector<std::string>& names) {
    std::string all;
    for (const auto& n : names) all += n + " ";
    return all;
}

// The intro as a child process in a folder, with the signal dispositions a parent may leave it.
struct Launch {
    std::vector<std::string> Args;
    fs::path Folder;
    std::vector<int> Ignored;     // signals the parent has set to be ignored (nohup, trap '' INT)
    int Stdout = -1;              // a descriptor for its standard output; -1: /dev/null; -2: closed
    uid_t User = 0;               // run as this user (from root); 0: as the test
    std::string TimeBudget = {};  // seconds of virtual time for the child instead of the suite's
    int Stderr = -1;              // a descriptor for its standard error; -1: a file in the folder
    rlim_t AddressSpace = 0;      // a limit on its memory (ulimit -v), in bytes; 0: none
    rlim_t FileSize = 0;          // a limit on the size of the files it writes (ulimit -f); 0: none
    std::vector<std::string> Environment = {};  // NAME=value set for the child besides the test's
    bool OwnGroup = false;  // in a process group of its own, as a shell puts a job (with its ffmpeg)
};

class Child {
  public:
    explicit Child(const Launch& launch) : err_(launch.Folder / ".stderr") {
        std::vector<std::string> args = launch.Args;
        args.insert(args.begin(), INTRO_BINARY);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The environment is made before the fork: nothing after it may allocate.
        const std::string budgetPrefix = std::string(vpc::Machine::TimeBudgetVariable) + "=";
        std::vector<std::string> environment;
        for (char** e = environ; *e != nullptr; ++e) {
            if (launch.TimeBudget.empty() || std::string_view(*e).rfind(budgetPrefix, 0) != 0)
                environment.emplace_back(*e);
        }
        if (!launch.TimeBudget.empty())
            environment.push_back(budgetPrefix + launch.TimeBudget);
        environment.insert(environment.end(), launch.Environment.begin(), launch.Environment.end());
        std::vector<char*> envp;
        for (auto& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only calls that are safe after fork, up to the exec.
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(s, SIG_DFL);
            for (int s : launch.Ignored) ::signal(s, SIG_IGN);
            if (launch.OwnGroup)
                ::setpgid(0, 0);
            if (::chdir(launch.Folder.c_str()) != 0)
                ::_exit(120);
            const int err =
                launch.Stderr >= 0 ? launch.Stderr : ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int out = launch.Stdout >= 0 ? launch.Stdout : ::open("/dev/null", O_WRONLY);
            ::dup2(err, STDERR_FILENO);
            ::dup2(out, STDOUT_FILENO);
            if (launch.Stdout == -2)
                ::close(STDOUT_FILENO);
            for (const auto& [resource, limit] :
                 {std::pair{RLIMIT_AS, launch.AddressSpace}, std::pair{RLIMIT_FSIZE, launch.FileSize}}) {
                const rlimit set{limit, limit};
                if (limit != 0 && ::setrlimit(resource, &set) != 0)
                    ::_exit(123);
            }
            if (launch.User != 0 && (::setgid(launch.User) != 0 || ::setuid(launch.User) != 0))
                ::_exit(122);
            ::execve(INTRO_BINARY, argv.data(), envp.data());
            ::_exit(121);
        }
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Sends s; a stop signal (INT, TERM, HUP) once the child has begun to hold it (or ignores
    // it): one that comes while the program is still starting ends it as the default action
    // would, which is not what a test of its stop handling asks about, and on a busy machine that
    // start can take longer than any fixed pause before the signal.
    void Signal(int s) const {
        const bool stop = s == SIGINT || s == SIGTERM || s == SIGHUP;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (stop && !Holds(s) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::kill(pid_, s);
    }

    // The exit status, or none when the child has not ended within the time given (it is then
    // killed): a run that hangs.
    std::optional<int> Wait(std::chrono::milliseconds within) {
        const auto until = std::chrono::steady_clock::now() + within;
        int status = 0;
        while (std::chrono::steady_clock::now() < until) {
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                if (WIFEXITED(status))
                    return WEXITSTATUS(status);
                return 1000 + WTERMSIG(status);  // ended by a signal it did not handle
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }
    std::string Err() const { return ReadText(err_); }
    pid_t Id() const { return pid_; }

  private:
    // Whether s is blocked by the child's main thread or set to be ignored, from /proc/PID/status
    // (masks in hexadecimal, bit s-1 for signal s); false once the child is gone.
    bool Holds(int s) const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        bool holds = false;
        while (std::getline(status, line)) {
            if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0) {
                const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
                holds = holds || ((mask >> (s - 1)) & 1u) != 0;
            }
        }
        return holds;
    }

    pid_t pid_ = -1;
    fs::path err_;
};

// Runs to the end (at most a minute); status and messages.
struct Ran {
    int Status = -1;
    std::string Err;
};
Ran RunIntro(const fs::path& folder, std::vector<std::string> args) {
    Child child(Launch{std::move(args), folder, {}, -1});
    const std::optional<int> status = child.Wait(60s);
    return {status.value_or(-1), status ? child.Err() : "did not end within a minute"};
}

// A folder of the test's own, with the build's music module in it.
class RunFolder {
  public:
    RunFolder() : temp_() { fs::copy_file(BuildTop / "zevivova.s3m", Path() / "zevivova.s3m"); }
    const fs::path& Path() const { return temp_.Path(); }
    fs::path operator/(const std::string& name) const { return Path() / name; }

  private:
    test_support::TempFolder temp_;
};

// A small tmpfs mounted for the test (a disk that fills up), or none when this process may not
// mount one.
class SmallDisk {
  public:
    SmallDisk(const fs::path& at, const std::string& size) : at_(at) {
        fs::create_directories(at);
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_)
            ::umount2(at_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool Mounted() const { return mounted_; }

  private:
    fs::path at_;
    bool mounted_ = false;
};

bool IsRoot() {
    return ::geteuid() == 0;
}

// A song that never reaches order 32: three orders, then the end marker, which starts it over.
void WriteLoopingSong(const fs::path& folder) {
    test_support::WriteFile(folder / "zevivova.s3m", s3m::WriteModule(testing::TinySong({0, 1, 2, 255}, 3)));
}

// A FIFO's reader on its own thread, taking everything until the writer closes it (or, when no
// writer comes, for at most 20 seconds).
class FifoReader {
  public:
    explicit FifoReader(const fs::path& fifo)
        : thread_([this, fifo] {
              const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
              if (fd < 0)
                  return;
              const auto until = std::chrono::steady_clock::now() + 20s;
              char buffer[65536];
              while (std::chrono::steady_clock::now() < until) {
                  pollfd p{fd, POLLIN, 0};
                  if (::poll(&p, 1, 100) <= 0) {
                      if (stop_.load())
                          break;  // the writer is gone and everything it wrote has been read
                      continue;
                  }
                  const ssize_t n = ::read(fd, buffer, sizeof buffer);
                  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                      break;  // the writer has closed it
                  if (n < 0)
                      continue;
                  if (got_.size() < 64)
                      got_.append(buffer, static_cast<std::size_t>(std::min<ssize_t>(n, 64)));
                  bytes_ += static_cast<std::size_t>(n);
              }
              ::close(fd);
          }) {}
    // Once the writer has ended: the first bytes and the count.
    std::pair<std::string, std::size_t> Finish() {
        stop_.store(true);
        thread_.join();
        return {got_, bytes_};
    }

  private:
    std::string got_;
    std::size_t bytes_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::string TypeOf(const fs::path& p) {
    const fs::file_status s = fs::symlink_status(p);
    switch (s.type()) {
        case fs::file_type::regular:
            return "file";
        case fs::file_type::character:
            return "character device";
        case fs::file_type::fifo:
            return "fifo";
        case fs::file_type::symlink:
            return "symlink";
        case fs::file_type::not_found:
            return "gone";
        default:
            return "other";
    }
}

// 1. No wait on a reader (ffmpeg, a pipe, a FIFO, the module) that a stop signal cannot end.
TEST(FilesAndSignals, NoWaitOutlastsAStopSignal) {
    RunFolder folder;
    ::mkfifo((folder / "nobody.y4m").c_str(), 0644);
    // A pipe on standard output whose reader takes nothing (`intro --capture - | sleep 25`).
    int stuck[2];
    ASSERT_EQ(::pipe(stuck), 0);
    const struct {
        const char* what;
        std::vector<std::string> args;
        int stdoutFd;
        int signal;
        const char* says;
    } cases[] = {
        {"standard output nobody reads",
         {"--capture", "-", "--to", "30"},
         stuck[1],
         SIGTERM,
         "interrupted by SIGTERM"},
        {"a FIFO nobody opens",
         {"--capture", "nobody.y4m", "--to", "30"},
         -1,
         SIGINT,
         "interrupted by SIGINT"},
        {"the same, hung up", {"--capture", "nobody.y4m", "--to", "30"}, -1, SIGHUP, "interrupted by SIGHUP"},
    };
    for (const auto& c : cases) {
        Child child(Launch{c.args, folder.Path(), {}, c.stdoutFd});
        std::this_thread::sleep_for(500ms);
        child.Signal(c.signal);
        const std::optional<int> status = child.Wait(3s);
        ASSERT_TRUE(status) << c.what << ": still running 3 s after the signal";
        EXPECT_EQ(*status, 128 + c.signal) << c.what << ": " << child.Err();
        EXPECT_NE(child.Err().find(c.says), std::string::npos) << c.what << ": " << child.Err();
    }
    ::close(stuck[0]);
    ::close(stuck[1]);
    EXPECT_EQ(TypeOf(folder / "nobody.y4m"), "fifo");

    // A FIFO where the module should be: refused at once instead of waiting for a writer.
    test_support::TempFolder fifoModule;
    ::mkfifo((fifoModule.Path() / "zevivova.s3m").c_str(), 0644);
    Child module(Launch{{"--headless"}, fifoModule.Path(), {}, -1});
    const std::optional<int> status = module.Wait(5s);
    ASSERT_TRUE(status) << "waits on a FIFO named as the module";
    EXPECT_EQ(*status, 1);
    EXPECT_NE(module.Err().find("it is not a regular file"), std::string::npos) << module.Err();
}

TEST(FilesAndSignals, AFullDiskUnderFfmpegEndsTheCaptureWithItsReason) {
    if (!IsRoot())
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    RunFolder folder;
    SmallDisk disk(folder / "disk", "256k");
    if (!disk.Mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    Child child(Launch{
        {"--capture", "disk/full.mkv", "--capture-size", "640x480", "--to", "60"}, folder.Path(), {}, -1});
    // Released, it ends within seconds; under the sanitizers on a busy machine it runs several
    // times slower, and only a capture that never ends is the fault.
    const std::optional<int> status = child.Wait(120s);
    ASSERT_TRUE(status) << "a capture onto a full disk did not end";
    EXPECT_EQ(*status, 1) << child.Err();
    EXPECT_NE(child.Err().find("No space left on device"), std::string::npos) << child.Err();
    EXPECT_NE(child.Err().find("full.mkv not written"), std::string::npos) << child.Err();
    EXPECT_EQ(Names(folder / "disk"), std::vector<std::string>{}) << "left behind";
}

// 2. A device, a FIFO or a symbolic link named as an output.
TEST(FilesAndSignals, SpecialOutputsAreWrittenThroughAndNeverReplaced) {
    RunFolder folder;
    // Through a symbolic link: the file it names is replaced, the link stays.
    const struct {
        const char* option;
        const char* link;
        const char* starts;
    } links[] = {
        {"--trace", "trace-link.csv", "tick,order"},
        {"--wav", "wav-link.wav", "RIFF"},
        {"--capture", "video-link.y4m", "YUV4MPEG2"},
    };
    for (const auto& l : links) {
        const std::string target = std::string("real-") + l.link;
        WriteText(folder / target, "old");
        fs::create_symlink(target, folder / l.link);
        // (a trace is no capture: the run is ended by Esc instead of --to)
        const std::vector<std::string> shortRun = std::string_view(l.option) == "--trace"
                                                      ? std::vector<std::string>{"--keys", "esc@1"}
                                                      : std::vector<std::string>{"--to", "0.5"};
        std::vector<std::string> args = {"--headless", l.option, l.link};
        args.insert(args.end(), shortRun.begin(), shortRun.end());
        const Ran ran = RunIntro(folder.Path(), args);
        EXPECT_EQ(ran.Status, 0) << l.option << ": " << ran.Err;
        EXPECT_EQ(TypeOf(folder / l.link), "symlink") << l.option;
        EXPECT_EQ(ReadText(folder / target).rfind(l.starts, 0), 0u)
            << l.option << " did not write the link's file";
    }
    // A FIFO with a reader gets the whole output and stays a FIFO.
    const struct {
        const char* option;
        const char* starts;
    } fifos[] = {{"--trace", "tick,order"}, {"--capture", "YUV4MPEG2"}, {"--frame-log", "frame,tick"}};
    for (const auto& f : fifos) {
        const fs::path fifo = folder / "out.fifo";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
        FifoReader reader(fifo);
        const Ran ran = RunIntro(folder.Path(),
                                 std::string_view(f.option) == "--capture"
                                     ? std::vector<std::string>{"--no-sound", "--to", "0.5", "--capture-size",
                                                                "320x240", f.option, "out.fifo"}
                                     : std::vector<std::string>{"--headless", "--no-sound", "--keys", "esc@5",
                                                                f.option, "out.fifo"});
        const auto [start, bytes] = reader.Finish();
        EXPECT_EQ(ran.Status, 0) << f.option << ": " << ran.Err;
        EXPECT_EQ(TypeOf(fifo), "fifo") << f.option;
        EXPECT_EQ(start.rfind(f.starts, 0), 0u) << f.option << " sent: " << start;
        EXPECT_GT(bytes, 1000u) << f.option;
        fs::remove(fifo);
    }
    if (!IsRoot())
        GTEST_SKIP() << "character devices made for the test need root (mknod)";
    // Character devices made here, never the system's own: a sink (1,3) and one whose writes fail
    // with ENOSPC (1,7).
    ASSERT_EQ(::mknod((folder / "sink").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
    ASSERT_EQ(::mknod((folder / "fails").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0) << std::strerror(errno);
    const struct {
        std::vector<std::string> args;
        int status;
    } devices[] = {
        {{"--wav", "sink", "--to", "0.5"}, 0},
        {{"--capture", "sink", "--to", "0.5", "--capture-size", "320x240"}, 0},
        {{"--headless", "--trace", "sink", "--frame-log", "sink"}, 0},
        {{"--wav", "fails", "--to", "0.5"}, 1},
        {{"--capture", "fails", "--to", "0.5", "--capture-size", "320x240"}, 1},
        {{"--headless", "--trace", "fails"}, 1},
        {{"--headless", "--no-sound", "--screenshot", "3:fails"}, 1},
    };
    for (const auto& d : devices) {
        const Ran ran = RunIntro(folder.Path(), d.args);
        EXPECT_EQ(ran.Status, d.status) << Joined(d.args) << ": " << ran.Err;
        EXPECT_EQ(TypeOf(folder / "sink"), "character device") << Joined(d.args);
        EXPECT_EQ(TypeOf(folder / "fails"), "character device") << Joined(d.args);
    }
    EXPECT_EQ(Joined(Names(folder.Path())).find(".partial"), std::string::npos)
        << Joined(Names(folder.Path()));

    // A file its user may write in a folder where they may not make one: written in place,
    // through a link to it as well.
    constexpr uid_t Nobody = 65534;
    WriteText(folder / "theirs.csv", "old");
    ASSERT_EQ(::chown((folder / "theirs.csv").c_str(), Nobody, Nobody), 0);
    ::chmod(folder.Path().c_str(), 0755);
    fs::create_symlink("theirs.csv", folder / "their-link.csv");
    for (const char* name : {"theirs.csv", "their-link.csv"}) {
        Child child(Launch{{"--headless", "--no-sound", "--trace", name}, folder.Path(), {}, -1, Nobody});
        const std::optional<int> status = child.Wait(60s);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 0) << name << ": " << child.Err();
        EXPECT_EQ(ReadText(folder / "theirs.csv").rfind("tick,order", 0), 0u) << name;
    }
    EXPECT_EQ(TypeOf(folder / "their-link.csv"), "symlink");
}

// 8. A disk that fills up leaves each output as it was or whole: never half a file.
TEST(FilesAndSignals, AFullDiskLeavesTheOldFileOrNothing) {
    if (!IsRoot())
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    RunFolder folder;
    SmallDisk disk(folder / "disk", "256k");
    if (!disk.Mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    const fs::path d = folder / "disk";
    // The trace (about 800 kB) does not fit: the old one stays.
    WriteText(d / "t.csv", "old");
    const Ran trace = RunIntro(folder.Path(), {"--headless", "--no-sound", "--trace", "disk/t.csv"});
    EXPECT_EQ(trace.Status, 1) << trace.Err;
    EXPECT_NE(trace.Err.find("No space left on device"), std::string::npos) << trace.Err;
    EXPECT_EQ(ReadText(d / "t.csv"), "old");
    EXPECT_EQ(Names(d), std::vector<std::string>{"t.csv"});
    // PNG frames: the ones written go too.
    const Ran frames =
        RunIntro(folder.Path(), {"--frames", "disk/frames", "--to", "3", "--capture-size", "640x480"});
    EXPECT_EQ(frames.Status, 1) << frames.Err;
    EXPECT_EQ(Names(d), std::vector<std::string>{"t.csv"}) << "left: " << Joined(Names(d / "frames"));
    // Exported assets: what is there is whole (as a roomy folder has it), nothing half-written.
    const Ran roomy = RunIntro(folder.Path(), {"--export-assets", "assets"});
    ASSERT_EQ(roomy.Status, 0) << roomy.Err;
    {
        std::ofstream fill(d / "fill", std::ios::binary);
        fill << std::string(200 * 1024, 'x');
    }
    const Ran assets = RunIntro(folder.Path(), {"--export-assets", "disk/assets"});
    EXPECT_EQ(assets.Status, 1) << assets.Err;
    for (const std::string& name : Names(d / "assets")) {
        EXPECT_EQ(ReadText(d / "assets" / name), ReadText(folder / "assets" / name))
            << name << " is not whole";
    }
    // A screenshot onto the full disk: the old picture stays.
    fs::remove_all(d / "assets");
    WriteText(d / "shot.png", "old");
    {
        std::ofstream fill(d / "fill2", std::ios::binary);
        fill << std::string(256 * 1024, 'x');
    }
    const Ran shot = RunIntro(folder.Path(), {"--headless", "--no-sound", "--screenshot", "3:disk/shot.png"});
    EXPECT_EQ(shot.Status, 1) << shot.Err;
    EXPECT_EQ(ReadText(d / "shot.png"), "old");
    EXPECT_EQ(Joined(Names(d)).find(".partial"), std::string::npos) << Joined(Names(d));
}

// 3. A signal the parent set to be ignored does not stop the run; the same signal, not ignored,
// does, with the conventional status.
TEST(FilesAndSignals, SignalsIgnoredByTheParentStayIgnored) {
    RunFolder folder;
    const struct {
        int signal;
        bool ignored;
    } cases[] = {{SIGINT, true}, {SIGHUP, true}, {SIGTERM, true}, {SIGINT, false}, {SIGHUP, false}};
    for (const auto& c : cases) {
        // The capture waits for the test to read its FIFO, so the signal surely comes mid-run.
        const fs::path fifo = folder / "video.y4m";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
        std::vector<int> ignored;
        if (c.ignored)
            ignored.push_back(c.signal);
        Child child(
            Launch{{"--capture", "video.y4m", "--to", "1", "--capture-size", "320x240", "--wav", "sound.wav"},
                   folder.Path(),
                   ignored,
                   -1});
        std::this_thread::sleep_for(300ms);
        child.Signal(c.signal);
        std::this_thread::sleep_for(200ms);
        FifoReader reader(fifo);
        const std::optional<int> status = child.Wait(20s);
        const auto [start, bytes] = reader.Finish();
        const std::string what = std::string(strsignal(c.signal)) + (c.ignored ? ", ignored" : "");
        ASSERT_TRUE(status) << what;
        if (c.ignored) {
            EXPECT_EQ(*status, 0) << what << ": " << child.Err();
            EXPECT_TRUE(fs::exists(folder / "sound.wav")) << what;
        } else {
            EXPECT_EQ(*status, 128 + c.signal) << what << ": " << child.Err();
            EXPECT_FALSE(fs::exists(folder / "sound.wav")) << what;
            EXPECT_NE(child.Err().find(std::string("interrupted by SIG")), std::string::npos) << child.Err();
        }
        fs::remove(fifo);
        fs::remove(folder / "sound.wav");
    }
}

// 4 and 8. An interrupted run says what it left: a capture's files (its PNG frames too) are
// removed; a trace ends with whole lines; the status is 128 + the signal.
TEST(FilesAndSignals, AnInterruptedRunLeavesWhatItSays) {
    RunFolder folder;
    // A song that never ends, and limits far beyond what a fast machine reaches before the signal,
    // so the signal always comes mid-run.
    WriteLoopingSong(folder.Path());
    {
        Child child(Launch{
            {"--frames", "frames", "--captions", "c.vtt", "--capture-size", "320x240", "--max-time", "86400"},
            folder.Path(),
            {},
            -1,
            0,
            "100000"});
        std::this_thread::sleep_for(400ms);
        child.Signal(SIGINT);
        const std::optional<int> status = child.Wait(5s);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 128 + SIGINT) << child.Err();
        EXPECT_NE(child.Err().find("its files were removed"), std::string::npos) << child.Err();
        EXPECT_FALSE(fs::exists(folder / "frames"))
            << "left: " << Names(folder / "frames").size() << " files";
        for (const std::string& name : Names(folder.Path()))
            EXPECT_EQ(name.find("c.vtt"), std::string::npos)
                << "the captions, or their temporary file: " << name;
    }
    {
        Child child(Launch{{"--headless", "--trace", "trace.csv", "--max-time", "86400"},
                           folder.Path(),
                           {},
                           -1,
                           0,
                           "100000"});
        std::this_thread::sleep_for(300ms);
        child.Signal(SIGTERM);
        const std::optional<int> status = child.Wait(5s);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 128 + SIGTERM) << child.Err();
        EXPECT_NE(child.Err().find("holds the run up to there"), std::string::npos) << child.Err();
        const std::string trace = ReadText(folder / "trace.csv");
        ASSERT_FALSE(trace.empty());
        EXPECT_EQ(trace.back(), '\n');
        const std::size_t lastStart = trace.rfind('\n', trace.size() - 2) + 1;
        const std::string last = trace.substr(lastStart);
        EXPECT_EQ(std::count(last.begin(), last.end(), ','), 23) << "cut line: " << last;
    }
}

// 5. Outputs are checked before anything is opened, and opened only once the module has loaded.
TEST(FilesAndSignals, NothingIsTouchedBeforeTheModuleHasLoaded) {
    RunFolder folder;
    const std::string module = ReadText(folder / "zevivova.s3m");
    fs::create_symlink("zevivova.s3m", folder / "alias.wav");
    const struct {
        std::vector<std::string> args;
        int status;
    } aimedAtTheModule[] = {
        {{"--headless", "--trace", "zevivova.s3m"}, 2},
        {{"--headless", "--no-sound", "--frame-log", "./zevivova.s3m"}, 2},
        {{"--wav", "alias.wav"}, 2},
        {{"--headless", "--screenshot", "3:zevivova.s3m"}, 2},
    };
    for (const auto& c : aimedAtTheModule) {
        const Ran ran = RunIntro(folder.Path(), c.args);
        EXPECT_EQ(ran.Status, c.status) << Joined(c.args) << ": " << ran.Err;
        EXPECT_NE(ran.Err.find("names the music module"), std::string::npos) << ran.Err;
        EXPECT_EQ(ReadText(folder / "zevivova.s3m"), module) << Joined(c.args) << " changed the module";
    }
    // Without a module that loads, old outputs stay as they were and no new one appears.
    test_support::TempFolder other;
    WriteText(other.Path() / "zevivova.s3m", std::string("IMPM") + std::string(0x300, '\0'));
    const struct {
        std::vector<std::string> moduleArgs;
        const char* says;
    } unloadable[] = {
        {{}, "cannot load the music module"},
        {{"--module", "missing.s3m"}, "cannot find the music module"},
    };
    for (const auto& c : unloadable) {
        WriteText(other.Path() / "trace.csv", "precious");
        std::vector<std::string> args = {"--headless", "--trace", "trace.csv", "--capture",
                                         "c.y4m",      "--wav",   "s.wav"};
        args.insert(args.end(), c.moduleArgs.begin(), c.moduleArgs.end());
        const Ran ran = RunIntro(other.Path(), args);
        EXPECT_EQ(ran.Status, 1) << ran.Err;
        EXPECT_NE(ran.Err.find(c.says), std::string::npos) << ran.Err;
        EXPECT_EQ(ReadText(other.Path() / "trace.csv"), "precious");
        EXPECT_EQ(Names(other.Path()), std::vector<std::string>({".stderr", "trace.csv", "zevivova.s3m"}));
    }
}

// 6. A screenshot before the first refresh handed over takes that refresh.
TEST(FilesAndSignals, AScreenshotAtTheVeryStartTakesTheFirstRefresh) {
    RunFolder folder;
    const Ran ran =
        RunIntro(folder.Path(), {"--headless", "--no-sound", "--keys", "esc@0.5", "--screenshot", "0:a.png",
                                 "--screenshot", "0.005:b.png", "--screenshot", "0.0143:c.png"});
    ASSERT_EQ(ran.Status, 0) << ran.Err;
    const std::string first = ReadText(folder / "c.png");
    ASSERT_GT(first.size(), 100u);
    EXPECT_EQ(ReadText(folder / "a.png"), first);
    EXPECT_EQ(ReadText(folder / "b.png"), first);
}

// 7. A song that never reaches the intro's end: a run nobody watches stops at --max-time.
TEST(FilesAndSignals, ARunThatNobodyWatchesEndsAtItsTimeLimit) {
    RunFolder folder;
    WriteLoopingSong(folder.Path());
    const struct {
        std::vector<std::string> args;
        const char* file;  // kept, complete up to the limit
    } cases[] = {
        {{"--headless", "--max-time", "3"}, nullptr},
        {{"--headless", "--trace", "t.csv", "--max-time", "3"}, "t.csv"},
        {{"--capture", "c.y4m", "--capture-size", "320x240", "--max-time", "3"}, "c.y4m"},
    };
    for (const auto& c : cases) {
        Child child(Launch{c.args, folder.Path(), {}, -1});
        const std::optional<int> status = child.Wait(30s);
        ASSERT_TRUE(status) << Joined(c.args) << " did not end";
        EXPECT_EQ(*status, 4) << Joined(c.args) << ": " << child.Err();
        EXPECT_NE(child.Err().find("did not reach its end (order 32, row 60) within 3 s"), std::string::npos)
            << child.Err();
        if (c.file != nullptr) {
            EXPECT_TRUE(fs::exists(folder / c.file)) << c.file;
        }
    }
    // About 70 ticks a second up to the limit, whole lines.
    const std::string trace = ReadText(folder / "t.csv");
    const auto lines = std::count(trace.begin(), trace.end(), '\n');
    EXPECT_GT(lines, 190);
    EXPECT_LT(lines, 230);
    // The default limit applies without the option.
    const Options defaults = *test_support::Parse({}).Parsed;
    EXPECT_EQ(defaults.MaxTime, DefaultMaxTime);
}

// 8. A window left looping does not run its clock to the end of its range: it ends cleanly at its
// longest run (six days; here, for the test, two seconds), with a note.
TEST(FilesAndSignals, TheWindowEndsCleanlyBeforeItsClockRunsOut) {
    RunFolder folder;
    WriteLoopingSong(folder.Path());
    test_support::CurrentFolder in(folder.Path());
    const test_support::EnvironmentVariable video("SDL_VIDEODRIVER", "dummy");
    const test_support::VirtualTimeBudget budget(10);  // two seconds played
    Options options;
    options.NoSound = true;
    options.Scale = 1;
    options.Trace = "window.csv";
    RealtimeTestHooks hooks;
    hooks.LongestRun = vpc::SecondsToTime(2);
    std::ostringstream messages;
    const RealtimeOutcome outcome = RunRealtimeHost(options, messages, hooks);
    EXPECT_EQ(outcome.Status, 0) << messages.str();
    EXPECT_NE(messages.str().find("as long as its clock may run; it ends here"), std::string::npos)
        << messages.str();
    const std::string trace = ReadText(folder / "window.csv");
    const auto ticks = std::count(trace.begin(), trace.end(), '\n') - 1;
    EXPECT_GT(ticks, 100) << "two seconds of ticks";
    EXPECT_LT(ticks, 160);
}

// 8. Bad values are refused with status 2 before anything is opened.
TEST(FilesAndSignals, BadOutputValuesAreRefused) {
    RunFolder folder;
    const struct {
        std::vector<std::string> args;
        const char* says;
    } refused[] = {
        {{"--capture", "x.avi"}, "cannot tell the format of 'x.avi'"},
        {{"--capture", "x.gif"}, "cannot tell the format"},
        {{"--capture", "x"}, "cannot tell the format"},
        {{"--capture", "x.y4m", "--from", "nan"}, "--from wants SECONDS"},
        {{"--capture", "x.y4m", "--to", "nan"}, "--to wants SECONDS"},
        {{"--capture", "x.y4m", "--to", "inf"}, "--to wants SECONDS"},
        {{"--headless", "--max-time", "0"}, "--max-time must be more than 0"},
        {{"--headless", "--max-time", "nan"}, "--max-time wants SECONDS"},
        {{"--headless", "--trace", ""}, "--trace was given an empty value"},
        {{"--headless", "--keys", ""}, "--keys was given an empty value"},
        {{"--wav", ""}, "--wav was given an empty value"},
        {{"--capture", ""}, "--capture was given an empty value"},
        {{"--capture", "x.y4m", "--capture-size", ""}, "--capture-size was given an empty value"},
        {{"--capture", "x.y4m", "--capture-rate", ""}, "--capture-rate was given an empty value"},
        {{"--headless", "--trace", "f", "--frame-log", "f"}, "are the same file"},
        {{"--capture", "v.y4m", "--wav", "./v.y4m"}, "are the same file"},
        {{"--captions", "c.txt"}, "--captions: cannot tell the format of 'c.txt'"},
        {{"--captions", ""}, "--captions was given an empty value"},
        {{"--captions", "c.vtt", "--trace", "c.vtt"}, "are the same file"},
        {{"--captions", "zevivova.s3m.srt", "--wav", "zevivova.s3m.srt"}, "are the same file"},
        // Options that would do nothing together.
        {{"--export-assets", "assets", "--capture", "x.y4m"},
         "--export-assets writes the embedded data and runs no intro, so --capture would do nothing"},
        {{"--export-assets", "assets", "--headless", "--trace", "t.csv"}, "so --trace would do nothing"},
        {{"--export-assets", "assets", "--start", "5"}, "so --start would do nothing"},
        {{"--headless", "--to", "5"}, "--to ends a capture's span: it needs --capture, --frames, --wav or"},
        {{"--to", "5"}, "--to ends a capture's span"},
        {{"--headless", "--trace", "t.csv", "--from", "5"}, "--from begins a capture's span"},
        {{"--headless", "--capture-size", "640x480"}, "--capture-size shapes a captured picture: it needs"},
        {{"--wav", "s.wav", "--capture-rate", "60"}, "--capture-rate shapes a captured picture"},
        {{"--captions", "c.vtt", "--capture-rate", "60", "--capture-blend"}, "shapes a captured picture"},
    };
    for (const auto& c : refused) {
        const Ran ran = RunIntro(folder.Path(), c.args);
        EXPECT_EQ(ran.Status, 2) << Joined(c.args) << ": " << ran.Err;
        EXPECT_NE(ran.Err.find(c.says), std::string::npos) << Joined(c.args) << ": " << ran.Err;
        EXPECT_EQ(Names(folder.Path()), std::vector<std::string>({".stderr", "zevivova.s3m"}))
            << Joined(c.args) << " touched something";
    }
    // Upper case names the same formats.
    for (const char* name : {"a.MP4", "a.Y4M", "a.WebM"}) EXPECT_TRUE(CaptureFormatKnown(name)) << name;
    const Ran upper =
        RunIntro(folder.Path(), {"--capture", "up.MKV", "--to", "0.2", "--capture-size", "320x240"});
    EXPECT_EQ(upper.Status, 0) << upper.Err;
    EXPECT_EQ(ReadText(folder / "up.MKV").substr(0, 4), "\x1a\x45\xdf\xa3") << "not a Matroska file";
}

// 8. A capture's memory does not grow with the size of the machine: at the largest size, with
// video and PNG frames, it stays within half a gigabyte.
TEST(FilesAndSignals, CaptureMemoryIsBoundedAtTheLargestSize) {
    RunFolder folder;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(folder.Path().c_str()) != 0)
            ::_exit(120);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        ::execl(INTRO_BINARY, INTRO_BINARY, "--capture", "big.y4m", "--frames", "frames", "--capture-size",
                "7680x5760", "--from", "5", "--to", "5.1", nullptr);
        ::_exit(121);
    }
    int status = 0;
    rusage usage{};
    ASSERT_EQ(::wait4(pid, &status, 0, &usage), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_LT(usage.ru_maxrss, 512 * 1024) << "peak resident KiB";
}

// 9. Every pass of a run, the quick ones that measure it too (a capture's chapters, the scenes the
// viewer's keys seek to, the window's timeline thread), ends at --max-time or on a stop signal
// with a song that never reaches the intro's end.
TEST(FilesAndSignals, EveryPassOfARunEndsAtItsLimitOrOnAStop) {
    RunFolder folder;
    WriteLoopingSong(folder.Path());
    const struct {
        std::vector<std::string> args;
        int signal;  // sent half a second in; 0: none
        int status;
    } cases[] = {
        {{"--capture", "c.mkv", "--capture-size", "320x240", "--max-time", "3"}, 0, 4},
        {{"--capture", "c.mp4", "--capture-size", "320x240", "--to", "2", "--max-time", "3"}, 0, 0},
        {{"--headless", "--keys", "pgdn@0.5", "--max-time", "3"}, 0, 4},
        {{"--headless", "--start", "1", "--keys", "pgup@0.5", "--max-time", "3"}, 0, 4},
        // Measuring runs that would take a minute: the signal ends them.
        {{"--capture", "c.webm", "--capture-size", "320x240", "--max-time", "86400"}, SIGINT, 130},
        {{"--capture", "c.mkv", "--capture-size", "320x240", "--max-time", "86400"}, SIGHUP, 129},
        {{"--headless", "--keys", "pgdn@0.5", "--max-time", "86400"}, SIGTERM, 143},
    };
    for (const auto& c : cases) {
        Child child(Launch{c.args, folder.Path(), {}, -1, 0, "100000"});
        if (c.signal != 0) {
            std::this_thread::sleep_for(500ms);
            child.Signal(c.signal);
        }
        // Only a run that never ends fails here: a sanitizer build on a busy machine takes well
        // over 20 s for a case that takes one.
        const std::optional<int> status = child.Wait(120s);
        if (!status) {
            ADD_FAILURE() << Joined(c.args) << " did not end";
            continue;
        }
        EXPECT_EQ(*status, c.status) << Joined(c.args) << ": " << child.Err();
        if (c.status == 4) {
            EXPECT_NE(child.Err().find("within 3 s of virtual time"), std::string::npos)
                << Joined(c.args) << ": " << child.Err();
        }
    }
    EXPECT_EQ(Names(folder.Path()), std::vector<std::string>({".stderr", "c.mkv", "c.mp4", "zevivova.s3m"}))
        << "an interrupted capture left something";
    // The window measures the scenes on a thread of its own after a viewer key, up to --max-time
    // (so Page Down finds no scene beyond it), and stops that as it closes. The song here loops
    // through the first scene changes: order 5 (the logo's slide) begins at about 3.1 s.
    RunFolder scenes;
    test_support::WriteFile(scenes / "zevivova.s3m",
                            s3m::WriteModule(testing::TinySong({0, 1, 2, 0, 1, 2, 0, 1, 255}, 3)));
    const struct {
        const char* what;
        std::vector<std::string> args;
        bool reachesOrder5;
    } windows[] = {
        {"Page Down, with the scenes measured up to --max-time 2",
         {"--keys", "pgdn@0.5,esc@1.5", "--max-time", "2"},
         false},
        // Asked for before the scenes are there, with none ahead: the run goes on to the Esc.
        {"Page Down while the scenes are measured, none ahead",
         {"--keys", "pgdn@0.01,esc@1.5", "--max-time", "2"},
         false},
        {"Page Down, with the scenes measured up to --max-time 4",
         {"--keys", "pgdn@0.5,esc@1.5", "--max-time", "4"},
         true},
        // Measured to the end of --max-time the scenes would take a minute: the close ends it.
        {"closed while measuring", {"--keys", "right@0.3,esc@1.5", "--max-time", "86400"}, false},
    };
    for (const auto& w : windows) {
        std::vector<std::string> args = w.args;
        args.insert(args.end(), {"--scale", "1", "--trace", "w.csv"});
        std::optional<Child> window;
        {
            const test_support::EnvironmentVariable video("SDL_VIDEODRIVER", "dummy");
            const test_support::EnvironmentVariable audio("SDL_AUDIODRIVER", "dummy");
            // A sanitizer build checks the window process without its leak check, as the window
            // tests do: SDL's D-Bus keeps allocations to the exit.
            const char* asan = std::getenv("ASAN_OPTIONS");
            const std::string noLeakCheck =
                (asan != nullptr ? std::string(asan) + ":" : "") + "detect_leaks=0";
            const test_support::EnvironmentVariable leaks("ASAN_OPTIONS", noLeakCheck.c_str());
            window.emplace(Launch{args, scenes.Path(), {}, -1, 0, "100000"});
        }
        // A run that would measure for a minute must end soon after its close; the others only
        // must end at all (a sanitizer build on a busy machine takes well over 20 s for them).
        const bool measuresLong = w.args.back() == "86400";
        const std::optional<int> closed = window->Wait(measuresLong ? 30s : 120s);
        if (!closed) {
            ADD_FAILURE() << w.what << ": the window did not close";
            continue;
        }
        EXPECT_EQ(*closed, 0) << w.what << ": " << window->Err();
        // The highest order in the trace: Page Down went to order 5 or not.
        std::istringstream trace(ReadText(scenes / "w.csv"));
        std::string line;
        int highest = -1;
        std::getline(trace, line);
        while (std::getline(trace, line)) {
            const std::size_t comma = line.find(',');
            highest = std::max(highest, std::stoi(line.substr(comma + 1)));
        }
        EXPECT_EQ(highest >= 5, w.reachesOrder5) << w.what << ": the highest order is " << highest;
    }
}

// A terminal's end of a new pseudo-terminal (the other end, the master, is read by the test).
struct Terminal {
    Terminal() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0)
            side = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    }
    ~Terminal() {
        for (int fd : {master, side}) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    // What the child wrote to it so far.
    std::string Read() const {
        std::string got;
        char buffer[4096];
        pollfd p{master, POLLIN, 0};
        while (::poll(&p, 1, 0) > 0) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }
    int master = -1;
    int side = -1;
};

// 10. What went wrong, or did nothing, is not reported as a success.
TEST(FilesAndSignals, NoWrongAnswerIsGivenAsSuccess) {
    RunFolder folder;
    const struct {
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {{"--headless", "--start", "1", "--screenshot", "0.5:early.png"},
         1,
         "--screenshot at 0.5 s is before --start 1 s"},
        {{"--headless", "--start", "300", "--no-sound"}, 1, "--start 300 s is past the intro's end at"},
        {{"--headless", "--keys", "p@1", "--trace", "p.csv"}, 1, "paused by --keys and never resumed"},
        {{"--headless", "--keys", "p@1,p@1.5", "--max-time", "3"}, 4, "within 3 s of virtual time"},
        {{"--headless", "--max-time", "0.2"}, 4, "within 0.2 s of virtual time"},
    };
    for (const auto& c : cases) {
        const Ran ran = RunIntro(folder.Path(), c.args);
        EXPECT_EQ(ran.Status, c.status) << Joined(c.args) << ": " << ran.Err;
        EXPECT_NE(ran.Err.find(c.says), std::string::npos) << Joined(c.args) << ": " << ran.Err;
    }
    EXPECT_FALSE(fs::exists(folder / "early.png"));

    // A capture on a terminal counts its frames for the progress line with the music it plays.
    test_support::TempFolder elsewhere;
    fs::copy_file(BuildTop / "zevivova.s3m", elsewhere.Path() / "other.s3m");
    Terminal terminal;
    ASSERT_GE(terminal.side, 0) << "no pseudo-terminal";
    Child capture(Launch{
        {"--capture", "c.y4m", "--capture-size", "320x240", "--module", "other.s3m", "--max-time", "5"},
        elsewhere.Path(),
        {},
        -1,
        0,
        {},
        terminal.side});
    std::string said;
    std::optional<int> status;
    for (int i = 0; i < 600 && !status; ++i) {
        status = capture.Wait(100ms);
        said += terminal.Read();
    }
    said += terminal.Read();
    ASSERT_TRUE(status) << "the capture did not end";
    EXPECT_EQ(*status, 4) << said;
    EXPECT_NE(said.find("within 5 s"), std::string::npos) << said;
    EXPECT_TRUE(fs::exists(elsewhere.Path() / "c.y4m")) << said;

    // Ctrl+C during --export-assets (here while it waits for a FIFO's reader) leaves whole files.
    RunFolder assets;
    fs::create_directories(assets / "out");
    ::mkfifo((assets / "out" / "TextScript.bin").c_str(), 0644);
    Child exporting(Launch{{"--export-assets", "out"}, assets.Path(), {}, -1});
    std::this_thread::sleep_for(500ms);
    exporting.Signal(SIGINT);
    const std::optional<int> exported = exporting.Wait(5s);
    ASSERT_TRUE(exported) << "--export-assets did not end on SIGINT";
    EXPECT_EQ(*exported, 130) << exporting.Err();
    EXPECT_NE(exporting.Err().find("interrupted by SIGINT"), std::string::npos) << exporting.Err();
    for (const std::string& name : Names(assets / "out"))
        EXPECT_EQ(name.find(".partial"), std::string::npos) << name;
    EXPECT_EQ(TypeOf(assets / "out" / "TextScript.bin"), "fifo");
}

// 11. A capture or a log that meets a limit of the system (memory, the size of a file) ends with
// the reason and status 1, leaving the old file or nothing.
TEST(FilesAndSignals, ALimitOfTheSystemEndsTheRunWithItsReason) {
    RunFolder folder;
    const struct {
        std::vector<std::string> args;
        rlim_t memory;
        rlim_t fileSize;
        const char* says;
    } cases[] = {
        {{"--capture", "big.y4m", "--frames", "frames", "--capture-size", "7680x5760", "--from", "5", "--to",
          "5.2"},
         400'000'000,
         0,
         "out of memory"},
        {{"--capture", "c.y4m", "--capture-size", "640x480", "--to", "5"},
         0,
         2'000'000,
         "c.y4m: File too large"},
        {{"--wav", "s.wav", "--to", "20"}, 0, 500'000, "File too large"},
        {{"--headless", "--trace", "t.csv"}, 0, 100'000, "t.csv: File too large"},
        {{"--capture", "c.mp4", "--capture-size", "640x480", "--to", "20"}, 0, 300'000, "c.mp4 not written"},
        // A PNG says the system's reason as the other files do, not the PNG library's "Write Error".
        {{"--frames", "frames", "--capture-size", "640x480", "--from", "30", "--to", "30.05"},
         0,
         10'000,
         ".png: File too large"},
    };
    for (const auto& c : cases) {
#if defined(__SANITIZE_ADDRESS__)
        if (c.memory != 0)
            continue;  // the address sanitizer's shadow memory needs more address space than any such limit
#endif
        Launch launch{c.args, folder.Path(), {}, -1};
        launch.AddressSpace = c.memory;
        launch.FileSize = c.fileSize;
        Child child(launch);
        const std::optional<int> status = child.Wait(60s);
        ASSERT_TRUE(status) << Joined(c.args) << " did not end";
        EXPECT_EQ(*status, 1) << Joined(c.args) << ": " << child.Err();
        EXPECT_NE(child.Err().find(c.says), std::string::npos) << Joined(c.args) << ": " << child.Err();
        EXPECT_EQ(Names(folder.Path()), std::vector<std::string>({".stderr", "zevivova.s3m"}))
            << Joined(c.args) << " left something";
    }
}

// 12. A --frames folder holds one capture's frames: one that is not empty is refused, and the
// frames in it stay as they were.
TEST(FilesAndSignals, AFramesFolderHoldsOneCapture) {
    RunFolder folder;
    const std::vector<std::string> first = {"--frames", "frames", "--to", "0.2", "--capture-size", "320x240"};
    ASSERT_EQ(RunIntro(folder.Path(), first).Status, 0);
    const std::vector<std::string> earlier = Names(folder / "frames");
    ASSERT_EQ(earlier.size(), 15u);
    const std::string frame = ReadText(folder / "frames" / earlier.back());
    const struct {
        std::vector<std::string> args;
    } cases[] = {
        {{"--frames", "frames", "--to", "0.1", "--capture-size", "320x240"}},
        {{"--frames", "frames", "--from", "1", "--to", "1.1", "--capture-size", "640x480"}},
    };
    for (const auto& c : cases) {
        const Ran ran = RunIntro(folder.Path(), c.args);
        EXPECT_EQ(ran.Status, 1) << Joined(c.args) << ": " << ran.Err;
        EXPECT_NE(ran.Err.find("--frames frames is not empty"), std::string::npos) << ran.Err;
        EXPECT_EQ(Names(folder / "frames"), earlier) << Joined(c.args);
        EXPECT_EQ(ReadText(folder / "frames" / earlier.back()), frame) << Joined(c.args);
    }
}

// 13. The process's own descriptors named as outputs (/dev/stdout, /dev/fd/N) are written through,
// as the shell set them up; standard output is an output like the others, checked against them
// and refused when closed; a terminal takes no video; a long legal name is taken.
TEST(FilesAndSignals, StandardOutputAndTheProcesssDescriptorsAreOutputs) {
    RunFolder folder;
    const std::vector<std::string> shortRun = {"--headless", "--no-sound", "--keys", "esc@1"};
    const auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = shortRun;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    WriteText(folder / "log", "old line\n");
    const int appending = ::open((folder / "log").c_str(), O_WRONLY | O_APPEND);
    const int moduleFd = ::open((folder / "zevivova.s3m").c_str(), O_WRONLY | O_APPEND);
    const int traceFd = ::open((folder / "t.csv").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    Terminal terminal;
    ASSERT_GE(terminal.side, 0);
    const std::string longName(246, 'n');
    const struct {
        const char* what;
        std::vector<std::string> args;
        int stdoutFd;
        int status;
        const char* says;
    } cases[] = {
        {"--trace /dev/stdout appended to a file", with({"--trace", "/dev/stdout"}), appending, 0, ""},
        {"--trace /dev/stdout into a pipe", with({"--trace", "/dev/stdout"}), pipeFds[1], 0, ""},
        {"--frame-log /dev/fd/1 into a pipe", with({"--frame-log", "/dev/fd/1"}), pipeFds[1], 0, ""},
        {"--capture - into a pipe",
         {"--capture", "-", "--to", "0.1", "--capture-size", "320x240"},
         pipeFds[1],
         0,
         ""},
        {"--trace /dev/fd/250, not open", with({"--trace", "/dev/fd/250"}), -1, 1,
         "that descriptor is not open"},
        {"--capture - into the trace's file",
         {"--capture", "-", "--to", "0.1", "--capture-size", "320x240", "--trace", "t.csv"},
         traceFd,
         2,
         "are the same file"},
        {"--capture - into the module",
         {"--capture", "-", "--to", "0.1", "--capture-size", "320x240"},
         moduleFd,
         2,
         "names the music module"},
        {"--capture - with standard output closed",
         {"--capture", "-", "--to", "0.1", "--capture-size", "320x240", "--trace", "t2.csv"},
         -2,
         2,
         "standard output, which is closed"},
        {"--capture on a terminal",
         {"--capture", ::ptsname(terminal.master), "--to", "0.1", "--capture-size", "320x240"},
         -1,
         1,
         "is a terminal"},
        {"a 246-byte name", with({"--trace", longName}), -1, 0, ""},
    };
    std::string piped;
    for (const auto& c : cases) {
        Child child(Launch{c.args, folder.Path(), {}, c.stdoutFd});
        std::optional<int> status;
        for (int i = 0; i < 300 && !status; ++i) {
            status = child.Wait(100ms);
            char buffer[65536];
            pollfd p{pipeFds[0], POLLIN, 0};
            while (::poll(&p, 1, 0) > 0) {
                const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
                if (n <= 0)
                    break;
                piped.append(buffer, static_cast<std::size_t>(n));
            }
        }
        if (!status) {
            ADD_FAILURE() << c.what << " did not end";
            continue;
        }
        EXPECT_EQ(*status, c.status) << c.what << ": " << child.Err();
        EXPECT_NE(child.Err().find(c.says), std::string::npos) << c.what << ": " << child.Err();
        // A standard output shared with others (the shell's pipe, a file appended to) is left as
        // it came: blocking.
        if (c.stdoutFd >= 0) {
            EXPECT_EQ(::fcntl(c.stdoutFd, F_GETFL) & O_NONBLOCK, 0) << c.what << ": left non-blocking";
        }
    }
    for (int fd : {appending, moduleFd, traceFd, pipeFds[0], pipeFds[1]}) ::close(fd);
    const std::string log = ReadText(folder / "log");
    EXPECT_EQ(log.substr(0, 9), "old line\n") << "the file appended to was replaced";
    EXPECT_GT(std::count(log.begin(), log.end(), '\n'), 60) << "the trace did not go to the file";
    EXPECT_EQ(piped.substr(0, 5), "tick,") << "the trace did not go through the pipe";
    EXPECT_EQ(ReadText(folder / "zevivova.s3m"), ReadText(BuildTop / "zevivova.s3m"));
    EXPECT_TRUE(ReadText(folder / "t.csv").empty());
    EXPECT_TRUE(fs::exists(folder / longName));
    for (const std::string& name : Names(folder.Path()))
        EXPECT_EQ(name.find(".partial"), std::string::npos) << name;
    EXPECT_FALSE(fs::exists(folder / "t2.csv"));
}

// 14. A capture through ffmpeg is the same file every time (no muxing date, no random IDs).
TEST(FilesAndSignals, ACaptureThroughFfmpegIsTheSameEveryTime) {
    RunFolder folder;
    for (const char* name : {"a.mkv", "b.mkv", "a.webm", "b.webm"}) {
        const Ran ran =
            RunIntro(folder.Path(), {"--capture", name, "--capture-size", "320x240", "--to", "0.5"});
        ASSERT_EQ(ran.Status, 0) << name << ": " << ran.Err;
    }
    for (const char* format : {"mkv", "webm"}) {
        const std::string a = ReadText(folder / (std::string("a.") + format));
        ASSERT_GT(a.size(), 1000u) << format;
        EXPECT_TRUE(a == ReadText(folder / (std::string("b.") + format))) << format << " files differ";
    }
}

// 15. A file written in place (the user may write it, not its folder) cannot be removed when the
// run is interrupted: it is emptied, and the message says so instead of calling it removed.
TEST(FilesAndSignals, AnInterruptedInPlaceWriteSaysWhatItLeft) {
    if (!IsRoot())
        GTEST_SKIP() << "a folder the run may not write needs another user (from root)";
    constexpr uid_t Nobody = 65534;
    RunFolder folder;
    WriteLoopingSong(folder.Path());
    ::chmod(folder.Path().c_str(), 0755);
    const struct {
        const char* file;
        std::vector<std::string> args;
    } cases[] = {
        {"theirs.y4m", {"--capture", "theirs.y4m", "--capture-size", "320x240"}},
        {"theirs.mkv", {"--capture", "theirs.mkv", "--capture-size", "320x240", "--to", "60"}},
        {"theirs.wav", {"--wav", "theirs.wav"}},
    };
    for (const auto& c : cases) {
        const fs::path file = folder / c.file;
        WriteText(file, "an earlier file");
        ASSERT_EQ(::chown(file.c_str(), Nobody, Nobody), 0);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--max-time", "86400"});
        Child child(Launch{args, folder.Path(), {}, -1, Nobody, "100000"});
        // Interrupted once the run is writing the file.
        for (int i = 0; i < 400 && fs::file_size(file) <= 15; ++i) std::this_thread::sleep_for(50ms);
        child.Signal(SIGINT);
        const std::optional<int> status = child.Wait(20s);
        ASSERT_TRUE(status) << c.file << " did not end";
        EXPECT_EQ(*status, 128 + SIGINT) << c.file << ": " << child.Err();
        EXPECT_NE(child.Err().find(std::string("removed, except ") + c.file +
                                   ", which could only be written in place (its folder may not be written) "
                                   "and is left empty"),
                  std::string::npos)
            << c.file << ": " << child.Err();
        EXPECT_EQ(fs::file_size(file), 0u) << c.file << " is left cut short";
    }
    EXPECT_EQ(Joined(Names(folder.Path())).find(".partial"), std::string::npos)
        << Joined(Names(folder.Path()));
}

// 16. A module that is not found says what is there instead: a folder, or the system's reason it
// could not be looked at.
TEST(FilesAndSignals, AModuleNotFoundSaysWhatIsThere) {
    test_support::TempFolder folder;
    fs::create_directories(folder.Path() / "songs.s3m");
    // An installation whose data folder may not be read by its user: the program copied into
    // bin/, its module in share/tidewater/, run by another user.
    fs::create_directories(folder.Path() / "bin");
    fs::create_directories(folder.Path() / "share" / "tidewater");
    fs::create_directories(folder.Path() / "work");
    fs::copy_file(INTRO_BINARY, folder.Path() / "bin" / "tidewater");
    fs::copy_file(BuildTop / "zevivova.s3m", folder.Path() / "share" / "tidewater" / "zevivova.s3m");
    ::chmod((folder.Path() / "share" / "tidewater").c_str(), 0700);
    for (const fs::path& p : {folder.Path(), folder.Path() / "bin", folder.Path() / "work"})
        ::chmod(p.c_str(), 0755);
    constexpr uid_t Nobody = 65534;
    const struct {
        const char* what;
        fs::path program;
        std::vector<std::string> args;
        const char* in;
        uid_t user;
        const char* says;
    } cases[] = {
        {"--module naming a folder",
         INTRO_BINARY,
         {"--headless", "--module", "songs.s3m"},
         "",
         0,
         "songs.s3m is a folder; name the module file in it"},
        {"an installed data folder that may not be read",
         folder.Path() / "bin" / "tidewater",
         {"--headless"},
         "work",
         Nobody,
         "share/tidewater/zevivova.s3m (the installed data: Permission denied)"},
    };
    for (const auto& c : cases) {
        if (c.user != 0 && !IsRoot())
            continue;  // another user needs root
        const std::string out = (folder.Path() / ".out").string();
        std::vector<std::string> words = c.args;
        words.insert(words.begin(), c.program.string());
        std::vector<char*> argv;
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int err = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(err, STDERR_FILENO);
            if (::chdir((folder.Path() / c.in).c_str()) != 0)
                ::_exit(120);
            if (c.user != 0 && (::setgid(c.user) != 0 || ::setuid(c.user) != 0))
                ::_exit(122);
            ::execv(c.program.c_str(), argv.data());
            ::_exit(121);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        const std::string said = ReadText(out);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.what << ": " << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << c.what << ": " << said;
    }
}

// 17. A capture suspended (Ctrl+Z stops the job: the program and its ffmpeg) for longer than the
// time after which an ffmpeg that takes nothing counts as stalled goes on when resumed: the time
// it was stopped is not counted. The stall time is shortened for the test. ffmpeg is held alone
// for a moment before the stop, so the program is waiting for it then (as it mostly is when
// ffmpeg sets the pace), and for a moment after the program goes on, so the program looks before
// ffmpeg takes anything (the order in which the two go on is the system's).
TEST(FilesAndSignals, ASuspendedCaptureGoesOnWhenResumed) {
    RunFolder folder;
    Launch launch{{"--capture", "s.mkv", "--capture-size", "640x480", "--to", "3"}, folder.Path(), {}, -1};
    launch.Environment = {"INTRO_FFMPEG_STALL_SECONDS=1.5"};
    launch.OwnGroup = true;
    Child child(launch);
    // Once ffmpeg is writing the file.
    bool writing = false;
    for (int i = 0; i < 400 && !writing; ++i) {
        writing = Joined(Names(folder.Path())).find(".s.mkv.partial") != std::string::npos;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(writing) << child.Err();
    const std::string pid = std::to_string(child.Id());
    std::istringstream children(ReadText("/proc/" + pid + "/task/" + pid + "/children"));
    pid_t ffmpeg = 0;
    ASSERT_TRUE(children >> ffmpeg) << "no ffmpeg under the capture";
    ASSERT_EQ(::kill(ffmpeg, SIGSTOP), 0);
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(::kill(-child.Id(), SIGTSTP), 0) << std::strerror(errno);
    std::this_thread::sleep_for(2s);
    ASSERT_EQ(::kill(child.Id(), SIGCONT), 0) << std::strerror(errno);
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(::kill(-child.Id(), SIGCONT), 0) << std::strerror(errno);
    const std::optional<int> status = child.Wait(60s);
    ASSERT_TRUE(status) << "the resumed capture did not end";
    EXPECT_EQ(*status, 0) << child.Err();
    EXPECT_TRUE(fs::exists(folder / "s.mkv")) << child.Err();
}

// 18. ffmpeg takes a frame only while the sound it has encoded reaches as far, and FLAC's blocks
// are long: at the highest rates a lossless capture's frames in ffmpeg's queue must cover a block,
// or ffmpeg and the program wait for each other (the stall time is shortened for the test).
TEST(FilesAndSignals, ALosslessCaptureAtTheHighestRateIsTaken) {
    RunFolder folder;
    Launch launch{{"--capture", "fast.mkv", "--lossless", "--capture-rate", "1000", "--capture-size",
                   "320x240", "--from", "30", "--to", "30.2"},
                  folder.Path(),
                  {},
                  -1};
    launch.Environment = {"INTRO_FFMPEG_STALL_SECONDS=10"};
    Child child(launch);
    const std::optional<int> status = child.Wait(60s);
    ASSERT_TRUE(status) << "the capture did not end";
    EXPECT_EQ(*status, 0) << child.Err();
    EXPECT_TRUE(fs::exists(folder / "fast.mkv")) << child.Err();
}

}  // namespace
}  // namespace intro::host
