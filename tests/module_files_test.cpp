// Module files as untrusted input, and real third-party modules played through the card and
// through whole headless runs of the intro. The third-party modules come from Debian's archive
// (tools/fetch_test_modules DIR; INTRO_TEST_MODULES=DIR); without them those tests are skipped.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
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

using test_support::TempFolder;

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
    platform::Hardware hardware(machine);
    hardware.SetSoundCard(&card);
    MusicPosition position;
    music::ReplayKit kit(hardware, position);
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
        test_support::WriteFile(path, c.File);
        const std::string error = LoadError(path);
        EXPECT_EQ(error.rfind("cannot load the music module \"" + path.string() + "\": ", 0), 0u) << error;
        EXPECT_NE(error.find(c.Reason), std::string::npos) << error;
    }
    test_support::WriteFile(folder.Path() / "good.s3m", good);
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
    test_support::WriteFile(folder.Path() / "huge.s3m", huge);
    EXPECT_NE(LoadError(folder.Path() / "huge.s3m").find("larger than the 16777216 bytes a module may have"),
              std::string::npos);
    EXPECT_NE(LoadError(folder.Path()).find("cannot load the music module"), std::string::npos);
}

// Runs the intro binary headless in folder; returns its exit status and what it wrote on stderr.
std::pair<int, std::string> RunBinary(const std::filesystem::path& folder, const std::string& args = "") {
    const std::string command =
        "cd '" + folder.string() + "' && '" INTRO_BINARY "' --headless " + args + " 2>&1 >/dev/null";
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
    test_support::WriteFile(folder.Path() / "zevivova.s3m", impulse);
    const auto [status, err] = RunBinary(folder.Path());
    EXPECT_EQ(status, 1);
    // The module in the current directory wins over the one the build wrote, even a bad one.
    const std::string file = (std::filesystem::canonical(folder.Path()) / "zevivova.s3m").string();
    EXPECT_EQ(err, "tidewater: cannot load the music module \"" + file +
                       "\": it is an Impulse Tracker module (\"IMPM\"), not a Scream Tracker 3 module\n");
    std::filesystem::remove(folder.Path() / "zevivova.s3m");
    const auto [missingStatus, missingErr] = RunBinary(folder.Path(), "--module gone.s3m");
    EXPECT_EQ(missingStatus, 1);
    EXPECT_EQ(missingErr, "tidewater: cannot find the music module named with --module: there is no file " +
                              (std::filesystem::canonical(folder.Path()) / "gone.s3m").string() + "\n");
}

// The third-party modules and what their order lists hold.
struct ThirdParty {
    const char* File;
    int SongOrders;       // orders without skip markers, up to the end marker
    int ComesBackTo;      // the order played after the last one (the song's own jump, or 0)
    double EscAtSeconds;  // when a whole run presses Esc (0: the run ends by itself)
};
const ThirdParty Autonom{"autonom.s3m", 30, 6, 130.0};  // 7 skip markers; its last order jumps back
const ThirdParty Bb{"bb.s3m", 79, 0, 0.0};              // pattern breaks end some patterns early
const ThirdParty Giirm{"gd-giirm.s3m", 9, 0, 60.0};

// Plays a module on the card alone until it has gone round once, with the kit writing the
// position, and checks the order numbering and the rows.
void CheckPlaythrough(const ThirdParty& m) {
    INTRO_REQUIRE_MODULE(path, m.File);
    vpc::Machine machine;
    // A whole play-through of a long module (Bb lasts more than five minutes) runs past the
    // suite's budget; the loop below ends by itself when the song comes round.
    machine.SetTimeBudget(vpc::Milliseconds(20 * 60 * 1000));
    vpc::SoundCard card(machine);
    machine.AttachDevice(card);
    machine.EnableInterrupts();
    platform::Hardware hardware(machine);
    hardware.SetSoundCard(&card);
    MusicPosition position;
    music::ReplayKit kit(hardware, position);
    kit.SelectDriver(kit.DetectDevice());
    kit.InitDriver();
    kit.LoadModule(path.c_str());
    std::vector<MusicPosition> heard;
    // The kit's own handler writes the position; a hook after it records what it wrote.
    vpc::InterruptHandler kitHandler = machine.GetCpu().SetProtectedModeHandler(vpc::SoundCard::Irq, {});
    machine.GetCpu().SetProtectedModeHandler(vpc::SoundCard::Irq, [&] {
        kitHandler();
        heard.push_back(position);
    });
    kit.StartMusic();
    ASSERT_EQ(position.Order, 255);
    while (card.SongLoops() == 0 || heard.back().Row < 8)
        machine.IdleUntil(machine.Now() + vpc::Milliseconds(500));

    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard[0].Order, 0);
    EXPECT_EQ(heard[0].Row, 0);
    int order = 0;
    bool cameBack = false;
    for (std::size_t i = 1; i < heard.size(); ++i) {
        SCOPED_TRACE(i);
        const MusicPosition& p = heard[i];
        const MusicPosition& q = heard[i - 1];
        if (p.Order == q.Order) {
            ASSERT_EQ(p.Row, q.Row + 1);  // none of these modules repeats or skips a row
            continue;
        }
        ASSERT_EQ(p.Row, 0);
        if (order == m.SongOrders - 1) {
            ASSERT_EQ(p.Order, m.ComesBackTo);
            cameBack = true;
            order = p.Order;
            continue;
        }
        ASSERT_EQ(p.Order, order + 1) << "orders must count without the skip markers";
        order = p.Order;
    }
    EXPECT_TRUE(cameBack);
    kit.StopMusic();
    kit.ShutdownDriver();
}

TEST(ThirdPartyModules, AutonomCountsItsOrdersWithoutTheSkipMarkers) {
    CheckPlaythrough(Autonom);
}
TEST(ThirdPartyModules, BbPlaysItsSeventyNineOrdersThenOrderZero) {
    CheckPlaythrough(Bb);
}
TEST(ThirdPartyModules, GiirmPlaysItsNineOrdersThenOrderZero) {
    CheckPlaythrough(Giirm);
}

struct MusicTick {
    vpc::Time At;
    std::uint8_t Order;
    std::uint16_t Row;
    std::int32_t TextTicks;
    std::int64_t RowsHeard;
    std::int64_t RowStart;
    vpc::SoundCard::SongPosition Audible;
    bool CardIrqPending;  // a row became audible but its interrupt waits behind the timer's
};

struct MusicRun {
    std::vector<MusicTick> Ticks;
    vpc::Time EndedAt = 0;
    std::uint8_t FinalMode = 0;
    bool CardPlaying = true;
    vpc::SoundCard::SongPosition LastHeard;  // the row heard when the last frame was drawn
};

MusicRun RunWithModule(const std::filesystem::path& module, double escAt) {
    TempFolder folder;
    std::filesystem::copy_file(module, folder.Path() / "zevivova.s3m");
    test_support::CurrentFolder here(folder.Path());
    vpc::Machine machine;
    if (escAt > 0) {
        machine.GetKeyboard().Send(vpc::SecondsToTime(escAt), platform::Hardware::EscMake);
        machine.GetKeyboard().Send(vpc::SecondsToTime(escAt + 0.1), platform::Hardware::EscMake | 0x80);
    }
    vpc::SoundCard card(machine);
    machine.AttachDevice(card);
    platform::Hardware hw(machine);
    hw.SetSoundCard(&card);
    MusicRun run;
    IntroHooks hooks;
    hooks.AfterTick = [&](const IntroState& s, const FrameTimerState&) {
        run.Ticks.push_back({machine.Now(), s.Music.Order, s.Music.Row, s.Tick.TextTickCount,
                             card.RowsHeard(), card.AudibleRowStart(), card.AudiblePosition(),
                             machine.GetPic().Requested(vpc::SoundCard::Irq)});
    };
    // Runs after each frame's drawing, just before the end test reads the position.
    hooks.AfterDraw = [&](platform::Hardware&) { run.LastHeard = card.AudiblePosition(); };
    Intro intro(hw, EmbeddedTextAssets(), std::move(hooks));
    intro.Run();
    run.EndedAt = machine.Now();
    run.FinalMode = machine.GetVga().Mode();
    run.CardPlaying = card.Playing();
    return run;
}

// What every run with music must show, tick by tick.
void CheckMusicRun(const MusicRun& run) {
    ASSERT_GT(run.Ticks.size(), 300u);
    // The first tick comes before the player's first row: order -1, a text tick and a kick.
    EXPECT_EQ(run.Ticks[0].RowsHeard, 0);
    EXPECT_EQ(run.Ticks[0].Order, 255);
    EXPECT_EQ(run.Ticks[0].Row, 0);
    EXPECT_EQ(run.Ticks[0].TextTicks, 1);
    std::int32_t lastGroup = 0;  // the group the -1 tick stored
    for (std::size_t k = 1; k < run.Ticks.size(); ++k) {
        SCOPED_TRACE(k + 1);
        const MusicTick& t = run.Ticks[k];
        const MusicTick& before = run.Ticks[k - 1];
        // The position is the row heard at that moment, written by the card's interrupt; when that
        // interrupt came while the timer's was being served it waits, and the tick still sees the
        // row before.
        const vpc::SoundCard::SongPosition written = t.CardIrqPending ? before.Audible : t.Audible;
        if (t.RowsHeard == 0 || (t.CardIrqPending && t.RowsHeard == 1)) {
            ASSERT_EQ(t.Order, 255);
        } else {
            ASSERT_EQ(t.Order, written.Order);
            ASSERT_EQ(t.Row, written.Row);
            ASSERT_LE(vpc::SampleTime(t.RowStart), t.At);
        }
        ASSERT_LE(t.RowsHeard - before.RowsHeard, 1) << "a row passed between two ticks unseen";
        if (t.Order == 0) {
            ASSERT_EQ(t.TextTicks, 0);
            continue;
        }
        const std::int32_t group = t.Row & ~15;
        const bool textTick = group != lastGroup && (group == 0 || group == 32);
        lastGroup = group;
        const std::int32_t previousCount = before.Order == 0 ? 0 : before.TextTicks;
        ASSERT_EQ(t.TextTicks, previousCount + (textTick ? 1 : 0));
        if (textTick && !t.CardIrqPending) {
            // A text tick comes at the first retrace after its row is heard (the second when the
            // row's interrupt had to wait behind the timer's at the first).
            ASSERT_LT(t.At - vpc::SampleTime(t.RowStart), (before.CardIrqPending ? 2 : 1) * vpc::FrameTime);
        }
    }
}

TEST(ThirdPartyModules, BbRunEndsByItselfAtOrder32Row60) {
    INTRO_REQUIRE_MODULE(path, Bb.File);
    const MusicRun run = RunWithModule(path, 0);
    CheckMusicRun(run);
    // The frame loop's end test saw order 32 row 60, the row heard after the last frame's drawing,
    // written just before the last tick or during the last frame.
    const MusicTick& last = run.Ticks.back();
    EXPECT_EQ(run.LastHeard.Order, 32);
    EXPECT_EQ(run.LastHeard.Row, 60);
    EXPECT_EQ(last.Order, 32);
    EXPECT_GE(last.Row, 59);
    EXPECT_EQ(std::count_if(run.Ticks.begin(), run.Ticks.end(),
                            [](const MusicTick& t) { return t.Order == 32 && t.Row == 60; }),
              last.Row == 60 ? 1 : 0);
    EXPECT_EQ(run.FinalMode, platform::Hardware::TextMode);
    EXPECT_FALSE(run.CardPlaying);
    // Text ticks: row 0 of orders 2 to 32 (31; the one at order 1 row 0 falls to the -1 tick) and
    // row 32 of orders 1 to 32 except 3, 5 and 23, whose patterns break at row 31 (29).
    EXPECT_EQ(last.TextTicks, 31 + 29);
}

TEST(ThirdPartyModules, AutonomNeverReachesOrder32AndRunsUntilEsc) {
    INTRO_REQUIRE_MODULE(path, Autonom.File);
    const MusicRun run = RunWithModule(path, Autonom.EscAtSeconds);
    CheckMusicRun(run);
    for (const MusicTick& t : run.Ticks) ASSERT_LT(static_cast<std::int8_t>(t.Order), 32);
    EXPECT_GE(run.EndedAt, vpc::SecondsToTime(Autonom.EscAtSeconds));
    EXPECT_LT(run.EndedAt,
              vpc::SecondsToTime(Autonom.EscAtSeconds) + 2 * vpc::FrameTime + vpc::Milliseconds(5));
    // Its last order jumps back to the raw index 7, which it numbers 6.
    EXPECT_NE(std::adjacent_find(
                  run.Ticks.begin(), run.Ticks.end(),
                  [](const MusicTick& a, const MusicTick& b) { return a.Order == 29 && b.Order == 6; }),
              run.Ticks.end());
    EXPECT_FALSE(run.CardPlaying);
}

TEST(ThirdPartyModules, GiirmGoesBackToOrderZeroAndTheTextCountDrops) {
    INTRO_REQUIRE_MODULE(path, Giirm.File);
    const MusicRun run = RunWithModule(path, Giirm.EscAtSeconds);
    CheckMusicRun(run);
    // After order 8 the song starts over: the order reads 0 and the text tick count 0 again.
    const auto wrap = std::adjacent_find(
        run.Ticks.begin(), run.Ticks.end(),
        [](const MusicTick& a, const MusicTick& b) { return a.Order == 8 && b.Order == 0; });
    ASSERT_NE(wrap, run.Ticks.end());
    EXPECT_GT((wrap)->TextTicks, 0);
    EXPECT_EQ((wrap + 1)->TextTicks, 0);
    EXPECT_GE(run.EndedAt, vpc::SecondsToTime(Giirm.EscAtSeconds));
}

}  // namespace
}  // namespace intro
