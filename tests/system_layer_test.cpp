// The system layer's child processes: each gets its descriptors at the numbers asked for, even
// where those numbers are taken by others it gets; how a child ended is told as the system says.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "host/system/descriptor.h"
#include "host/system/process.h"

namespace intro::host::system {
namespace {

std::string ReadToEnd(const Descriptor& fd) {
    std::string text;
    std::array<char, 256> buffer{};
    for (;;) {
        const Transfer read = Read(fd.Get(), buffer.data(), buffer.size());
        if (read.Error || read.WouldBlock || read.Bytes == 0)
            return text;
        text.append(buffer.data(), read.Bytes);
    }
}

ExitStatus WaitForEnd(Process& child) {
    ExitStatus status;
    while (!child.Ended(status)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return status;
}

// Two pipes whose write ends sit at 8 and 9 here are handed over crosswise: the child's 8 is
// our 9 and its 9 our 8. Placed one after the other without care, the first would overwrite the
// second before it was placed.
TEST(SystemProcess, DescriptorsArePlacedCrosswiseWithoutOverwritingEachOther) {
    Pipe first;
    Pipe second;
    ASSERT_FALSE(MakePipe(first));
    ASSERT_FALSE(MakePipe(second));
    for (int fd : {8, 9}) ASSERT_EQ(::fcntl(fd, F_GETFD), -1) << fd << " is taken in the test";
    Descriptor at8(::fcntl(first.Write.Get(), F_DUPFD_CLOEXEC, 8));
    Descriptor at9(::fcntl(second.Write.Get(), F_DUPFD_CLOEXEC, 9));
    ASSERT_EQ(at8.Get(), 8);
    ASSERT_EQ(at9.Get(), 9);
    first.Write.Close();
    second.Write.Close();

    Process child;
    const std::vector<ChildDescriptor> given = {{8, at9.Get()}, {9, at8.Get()}};
    ASSERT_FALSE(child.Start({"sh", "-c", "echo to-8 >&8; echo to-9 >&9; exit 3"}, given));
    at8.Close();
    at9.Close();
    EXPECT_EQ(ReadToEnd(second.Read), "to-8\n");
    EXPECT_EQ(ReadToEnd(first.Read), "to-9\n");
    const ExitStatus status = WaitForEnd(child);
    EXPECT_FALSE(status.Succeeded());
    EXPECT_EQ(status.Describe(), "exit status 3");
}

// The child gets only what it is given: none of this program's descriptors stays open in it.
TEST(SystemProcess, AChildGetsOnlyTheDescriptorsItIsGiven) {
    Pipe kept;
    Pipe out;
    ASSERT_FALSE(MakePipe(kept));
    ASSERT_FALSE(MakePipe(out));
    Process child;
    const std::string probe = "if [ -e /proc/self/fd/" + std::to_string(kept.Write.Get()) +
                              " ]; then echo open; else echo closed; fi";
    const std::vector<ChildDescriptor> given = {{1, out.Write.Get()}};
    ASSERT_FALSE(child.Start({"sh", "-c", probe}, given));
    out.Write.Close();
    EXPECT_EQ(ReadToEnd(out.Read), "closed\n");
    EXPECT_TRUE(WaitForEnd(child).Succeeded());
}

TEST(SystemProcess, AMissingProgramAndAStoppedChildAreToldApart) {
    Process missing;
    EXPECT_EQ(missing.Start({"no-such-program-anywhere"}, {}), std::errc::no_such_file_or_directory);
    EXPECT_FALSE(missing.Running());

    Process sleeper;
    ASSERT_FALSE(sleeper.Start({"sleep", "60"}, {}));
    sleeper.Stop(2000);
    EXPECT_FALSE(sleeper.Running());
}

}  // namespace
}  // namespace intro::host::system
