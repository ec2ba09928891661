// Module files as untrusted input, and real third-party modules played through the card and
// through whole headless runs of the intro. The third-party modules come from Debian's archive
// (tools/fetch_test_modules DIR; INTRO_TEST_MODULES=DIR); without them those tests are skipped.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "driver/intro.h"
#include "music/replay_kit.h"
#include "music/s3m_check.h"
#include "music_test_modules.h"
#include "platform/hardware.h"
#include "vpc/machine.h"
#include "vpc/sound_card.h"

namespace intro {
namespace {

using testing::TempFolder;

std::uint16_t Word(const std::vector<std::uint8_t>& f, std::size_t at) {
    return static_cast<std::uint16_t>(f.at(at) | (f.at(at + 1) << 8));
}
void PutWord(std::vector<std::uint8_t>& f, std::size_t at, std::uint16_t v) {
    f.at(at) = static_cast<std::uint8_t>(v & 0xFF);
    f.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}

// Where the blocks of the small good module lie.
struct Layout {
    std::size_t OrderCount, InstrumentPointers, PatternPointers, Instrument, Sample, Pattern1;
};
Layout LayoutOf(const std::vector<std::uint8_t>& f) {
    Layout l{};
    l.OrderCount = Word(f, 32);
    l.InstrumentPointers = 96 + l.OrderCount;
    l.PatternPointers = l.InstrumentPointers + 2 * Word(f, 34);
    l.Instrument = std::size_t{Word(f, l.InstrumentPointers)} * 16;
    l.Sample = ((std::size_t{f.at(l.Instrument + 13)} << 16) | Word(f, l.Instrument + 14)) * 16;
    l.Pattern1 = std::size_t{Word(f, l.PatternPointers + 2)} * 16;
    return l;
}

std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> f, std::size_t size) {
    f.resize(size);
    return f;
}

// Loads a file through the kit on a machine with a card; returns the error text, or "" on success.
std::string LoadError(const std::filesystem::path& path) {
    vpc::Machine machine;
    vpc::SoundCard card(machine);
    machine.AttachDevice(card);
    MusicPosition position;
    music::ReplayKit kit(machine, position, &card);
    kit.SelectDriver(kit.DetectDevice());
    kit.InitDriver();
    try {
        kit.LoadModule(path.c_str());
    } catch (const music::ModuleLoadError& e) {
        EXPECT_FALSE(card.ModuleLoaded());
        return e.what();
    }
    EXPECT_TRUE(card.ModuleLoaded());
    return "";
}

TEST(ModuleFiles, EveryDamagedOrForeignFileIsRefusedWithItsReason) {
    const std::vector<std::uint8_t> good = testing::TinySongBytes();
    const Layout at = LayoutOf(good);
    ASSERT_LT(at.Instrument, at.Pattern1);
    ASSERT_LT(at.Pattern1, at.Sample);
    auto with = [&good](const std::function<void(std::vector<std::uint8_t>&)>& change) {
        std::vector<std::uint8_t> f = good;
        change(f);
        return f;
    };
    std::vector<std::uint8_t> impulse = {'I', 'M', 'P', 'M'};
    impulse.resize(0x300, 0);

    struct Case {
        const char* Name;
        std::vector<std::uint8_t> File;
        const char* Reason;
    };
    const std::vector<Case> cases = {
        {"empty file", {}, "the file is 0 bytes long, too short for the 96 bytes of an S3M header"},
        {"cut in the header", Cut(good, 60), "the file is 60 bytes long, too short"},
        {"cut in the order list", Cut(good, 98), "inside its order list and pointer tables"},
        {"cut in the pointer tables", Cut(good, at.PatternPointers + 1),
         "inside its order list and pointer tables"},
        {"cut in the instrument header", Cut(good, at.Instrument + 40), "the header of instrument 1"},
        {"cut in a pattern", Cut(good, at.Pattern1 + 5), "pattern 1"},
        {"cut in the sample data", Cut(good, at.Sample + 10), "the sample data of instrument 1"},
        {"wrong signature", with([](auto& f) { f[47] = 'X'; }), "no signature \"SCRM\" at byte 44"},
        {"wrong type byte", with([](auto& f) { f[29] = 17; }), "its file type (byte 29) is 17, not 16"},
        {"pattern pointer past the end", with([&](auto& f) { PutWord(f, at.PatternPointers + 2, 0xFFFF); }),
         "pattern 1 (at byte 1048560) lies outside the file"},
        {"pattern length past the end", with([&](auto& f) { PutWord(f, at.Pattern1, 0xFFF0); }),
         "pattern 1 (65520 bytes at byte"},
        {"instrument pointer past the end", with([&](auto& f) { PutWord(f, at.InstrumentPointers, 0x7000); }),
         "the header of instrument 1 (at byte 458752) lies outside the file"},
        {"sample pointer past the end", with([&](auto& f) { f[at.Instrument + 13] = 0x10; }),
         "the sample data of instrument 1"},
        {"sample length past the end", with([&](auto& f) { PutWord(f, at.Instrument + 18, 0x0100); }),
         "the sample data of instrument 1"},
        {"no orders", with([](auto& f) { PutWord(f, 32, 0); }), "its order list is empty"},
        {"order list of markers only", with([&](auto& f) {
             for (std::size_t i = 96; i < at.InstrumentPointers; ++i) f[i] = 254;
         }),
         "its order list names no pattern to play"},
        {"order naming a missing pattern", with([](auto& f) { f[96] = 9; }),
         "order 0 names pattern 9, but the module has 3 patterns"},
        {"Impulse Tracker module renamed .s3m", impulse, "it is an Impulse Tracker module"},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto path = folder.Path() / "zevivova.s3m";
        testing::WriteFile(path, c.File);
        const std::string error = LoadError(path);
        EXPECT_EQ(error.rfind("cannot load the music module \"" + path.string() + "\": ", 0), 0u) << error;
        EXPECT_NE(error.find(c.Reason), std::string::npos) << error;
    }
    testing::WriteFile(folder.Path() / "good.s3m", good);
    EXPECT_EQ(LoadError(folder.Path() / "good.s3m"), "");
}

TEST(ModuleFiles, MissingAndOversizedFilesAreRefused) {
    TempFolder folder;
    EXPECT_EQ(LoadError(folder.Path() / "zevivova.s3m"), "cannot load the music module \"" +
                                                             (folder.Path() / "zevivova.s3m").string() +
                                                             "\": there is no such file");
    // One byte over the limit: refused before it is parsed, even with a good header in front.
    std::vector<std::uint8_t> huge = testing::TinySongBytes();
    huge.resize(music::MaxModuleBytes + 1, 0);
    testing::WriteFile(folder.Path() / "huge.s3m", huge);
    EXPECT_NE(LoadError(folder.Path() / "huge.s3m").find("larger than the 16777216 bytes a module may have"),
              std::string::npos);
    EXPECT_NE(LoadError(folder.Path()).find("cannot load the music module"), std::string::npos);
}

// Runs the intro binary headless in folder; returns its exit status and what it wrote on stderr.
std::pair<int, std::string> RunBinary(const std::filesystem::path& folder) {
    const std::string command =
        "cd '" + folder.string() + "' && '" INTRO_BINARY "' --headless 2>&1 >/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {-1, "popen failed"};
    std::string output;
    std::array<char, 256> buffer{};
    while (fgets(buffer.data(), static_cast<int>(buffer.size()), pipe) != nullptr) output += buffer.data();
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(ModuleFiles, TheProgramSaysWhyAndExitsWithStatusOne) {
    TempFolder folder;
    std::vector<std::uint8_t> impulse = {'I', 'M', 'P', 'M'};
    impulse.resize(0x300, 0);
    testing::WriteFile(folder.Path() / "zevivova.s3m", impulse);
    const auto [status, err] = RunBinary(folder.Path());
    EXPECT_EQ(status, 1);
    EXPECT_EQ(
        err,
        "intro: cannot load the music module \"zevivova.s3m\": it is an Impulse Tracker module (\"IMPM\"), "
        "not a Scream Tracker 3 module\n");
    std::filesystem::remove(folder.Path() / "zevivova.s3m");
    const auto [missingStatus, missingErr] = RunBinary(folder.Path());
    EXPECT_EQ(missingStatus, 1);
    EXPECT_EQ(missingErr, "intro: cannot load the music module \"zevivova.s3m\": there is no such file\n");
}

}  // namespace
}  // namespace intro
