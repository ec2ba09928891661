// The replay kit's calls in the intro's order on a machine with the sound card: the position the
// card's interrupt writes, the -1 before the first row, the interrupt line taken over and given
// back, and a machine without a card.
#include <gtest/gtest.h>

#include "music/replay_kit.h"
#include "music_test_modules.h"
#include "platform/hardware.h"
#include "state/music_position.h"
#include "vpc/machine.h"
#include "vpc/sound_card.h"

namespace intro::music {
namespace {

using intro::test_support::TempFolder;

struct KitBench {
    TempFolder folder;
    vpc::Machine machine;
    vpc::SoundCard card{machine};
    platform::Hardware hardware{machine};
    MusicPosition position;
    ReplayKit kit{hardware, position};

    KitBench() {
        machine.AttachDevice(card);
        hardware.SetSoundCard(&card);
        machine.EnableInterrupts();
        intro::test_support::WriteFile(folder.Path() / "song.s3m", intro::testing::TinySongBytes());
    }
    void StartUp() {
        ASSERT_EQ(kit.DetectDevice(), ReplayKit::SoundCardDriver);
        kit.SelectDriver(ReplayKit::SoundCardDriver);
        kit.InitDriver();
        kit.LoadModule((folder.Path() / "song.s3m").string().c_str());
    }
};

TEST(ReplayKit, WithoutACardDetectsNoDevice) {
    vpc::Machine machine;
    platform::Hardware hardware(machine);
    MusicPosition position;
    ReplayKit kit(hardware, position);
    EXPECT_EQ(kit.DetectDevice(), ReplayKit::NoDevice);
    EXPECT_THROW(kit.SelectDriver(ReplayKit::SoundCardDriver), std::logic_error);
}

TEST(ReplayKit, PlaysTheModuleAndWritesTheAudiblePositionFromTheCardsInterrupt) {
    KitBench b;
    b.StartUp();
    b.machine.IdleUntil(vpc::Milliseconds(50));
    EXPECT_EQ(b.position.Order, 0);  // untouched before the music starts
    b.kit.StartMusic();
    EXPECT_EQ(b.position.Order, 255);
    EXPECT_EQ(b.position.Row, 0);
    // The first row comes one player tick later; until then the order reads -1.
    b.machine.IdleUntil(b.machine.Now() + vpc::Milliseconds(9));
    EXPECT_EQ(b.position.Order, 255);
    b.machine.IdleUntil(b.machine.Now() + vpc::Milliseconds(3));
    EXPECT_EQ(b.position.Order, 0);
    EXPECT_EQ(b.position.Row, 0);
    // Half a second on: each 470-sample row has been written as it became audible.
    b.machine.IdleUntil(vpc::Milliseconds(50) + vpc::Milliseconds(500));
    EXPECT_EQ(b.position.Order, b.card.AudiblePosition().Order);
    EXPECT_EQ(b.position.Row, b.card.AudiblePosition().Row);
    EXPECT_EQ(b.position.Row, b.card.RowsHeard() - 1);
    EXPECT_GE(b.position.Row, 48);
    // Into the second order (the skip marker takes no number).
    b.machine.IdleUntil(vpc::Milliseconds(50) + vpc::Milliseconds(800));
    EXPECT_EQ(b.position.Order, 1);

    b.kit.StopMusic();
    const MusicPosition atStop = b.position;
    b.machine.IdleUntil(b.machine.Now() + vpc::Milliseconds(300));
    EXPECT_EQ(b.position.Order, atStop.Order);
    EXPECT_EQ(b.position.Row, atStop.Row);
    EXPECT_FALSE(b.card.Playing());
    b.kit.ShutdownDriver();
    EXPECT_FALSE(b.card.ModuleLoaded());
}

TEST(ReplayKit, RowsHeardWhileABiosCallRunsInRealModeStillReachThePosition) {
    KitBench b;
    b.StartUp();
    b.kit.StartMusic();
    b.machine.RealModeWindow(vpc::Milliseconds(300));
    EXPECT_EQ(b.position.Order, 0);
    EXPECT_GE(b.position.Row, 25);
    // No interrupt was left in service: the rows go on after the call.
    const std::uint16_t before = b.position.Row;
    b.machine.IdleUntil(b.machine.Now() + vpc::Milliseconds(100));
    EXPECT_GT(b.position.Row, before);
}

TEST(ReplayKit, ShutdownGivesTheInterruptLineBack) {
    KitBench b;
    int previousCalls = 0;
    b.machine.GetCpu().SetProtectedModeHandler(vpc::SoundCard::Irq, [&] {
        ++previousCalls;
        b.machine.Out(vpc::Pic::CommandPort, vpc::Pic::NonSpecificEoi);
    });
    b.StartUp();
    b.kit.StartMusic();
    b.machine.IdleUntil(vpc::Milliseconds(100));
    EXPECT_EQ(previousCalls, 0);
    b.kit.StopMusic();
    b.kit.ShutdownDriver();
    b.position = MusicPosition{7, 9};
    b.machine.RaiseIrq(vpc::SoundCard::Irq);
    b.machine.IdleUntil(b.machine.Now() + vpc::Milliseconds(1));
    EXPECT_EQ(previousCalls, 1);
    EXPECT_EQ(b.position.Order, 7);
    EXPECT_EQ(b.position.Row, 9);
}

}  // namespace
}  // namespace intro::music
