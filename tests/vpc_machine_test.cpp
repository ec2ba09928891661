// The machine as a whole: time, interrupt windows, processor modes.
#include <gtest/gtest.h>

#include <vector>

#include "vpc/machine.h"

namespace intro::vpc {
namespace {

void ArmOneShot(Machine& m, std::uint16_t count) {
    m.Out(Pit::ControlPort, 0x30);
    m.Out(Pit::Channel0Port, static_cast<std::uint8_t>(count & 0xFF));
    m.Out(Pit::Channel0Port, static_cast<std::uint8_t>(count >> 8));
}

TEST(Machine, PortAccessCostsAnIsaCycle) {
    Machine m;
    const Time t0 = m.Now();
    m.In(Vga::InputStatus1Port);
    m.Out(Vga::DacWriteIndexPort, 0);
    EXPECT_EQ(m.Now() - t0, 2 * PortAccess);
}

TEST(Machine, InterruptsWaitForAWindowAndAnEnabledFlag) {
    Machine m;
    std::vector<Time> taken;
    m.GetCpu().SetProtectedModeHandler(Machine::TimerIrq, [&] {
        taken.push_back(m.Now());
        EXPECT_FALSE(m.InterruptsEnabled()) << "handlers run with the flag cleared";
        m.Out(Pic::CommandPort, Pic::NonSpecificEoi);
    });
    m.EnableInterrupts();
    ArmOneShot(m, 100);
    const Time due = Pit::NextEdge(m.Now() - PortAccess) + 100 * PitCount;
    // A wait step delivers at the exact moment.
    m.IdleUntil(due + 50 * PitCount);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0], due);
    // With interrupts disabled the request waits, and the enable is a window.
    m.DisableInterrupts();
    ArmOneShot(m, 10);
    m.Spend(100 * PitCount);
    EXPECT_EQ(taken.size(), 1u);
    const Time enabledAt = m.Now();
    m.EnableInterrupts();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[1], enabledAt);
}

TEST(Machine, RealModeWindowRoutesIrqZeroToVectorEight) {
    Machine m;
    int protectedCalls = 0;
    int realCalls = 0;
    m.GetCpu().SetProtectedModeHandler(Machine::TimerIrq, [&] {
        ++protectedCalls;
        m.Out(Pic::CommandPort, Pic::NonSpecificEoi);
    });
    m.GetCpu().SetRealModeVector(8, [&] {
        ++realCalls;
        EXPECT_EQ(m.Mode(), CpuMode::Real);
        m.Out(Pic::CommandPort, Pic::NonSpecificEoi);
    });
    m.EnableInterrupts();
    ArmOneShot(m, 100);
    m.RealModeWindow(200 * PitCount);
    EXPECT_EQ(realCalls, 1);
    EXPECT_EQ(protectedCalls, 0);
    EXPECT_EQ(m.Mode(), CpuMode::Protected);
    ArmOneShot(m, 100);
    m.Spend(200 * PitCount);
    EXPECT_EQ(protectedCalls, 1);
}

TEST(Machine, BiosKeepsTheTimeOfDayAtEighteenHertz) {
    Machine m;
    m.EnableInterrupts();
    m.Spend(UnitsPerSecond * 10);
    EXPECT_EQ(m.BiosTickCount(), 182u);  // 10 s at 1,193,182 / 65,536 Hz
}

TEST(Machine, HaltWakesOnTheNextInterrupt) {
    Machine m;
    m.EnableInterrupts();
    const std::uint32_t before = m.BiosTickCount();
    m.Halt();
    EXPECT_EQ(m.BiosTickCount(), before + 1);
    EXPECT_EQ(m.Now(), 65536 * PitCount + PortAccess);  // woken at the interrupt, then its EOI
    m.DisableInterrupts();
    EXPECT_THROW(m.Halt(), std::logic_error);
}

TEST(Machine, KeyboardInterruptGoesThroughTheBiosHandler) {
    Machine m;
    m.EnableInterrupts();
    m.GetKeyboard().Send(Milliseconds(5), 0x01);
    m.Reschedule();
    m.Spend(Milliseconds(10));
    EXPECT_EQ(m.In(Keyboard::DataPort), 0x01);
    EXPECT_FALSE(m.GetPic().InService(Machine::KeyboardIrq));
}

TEST(Machine, PacerBoundsVirtualTimeAndCanStopTheRun) {
    Machine m;
    std::vector<Time> asked;
    m.SetPacer([&](Time target) {
        asked.push_back(target);
        return target + Milliseconds(1);
    });
    m.Spend(Milliseconds(3));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], Milliseconds(3));
    m.Spend(Milliseconds(1));  // within the limit the pacer granted: not asked again
    EXPECT_EQ(asked.size(), 1u);
    m.Spend(1);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1], Milliseconds(4) + 1);
    m.RequestStop();
    EXPECT_THROW(m.Spend(Milliseconds(5)), StopRequested);
    m.AcknowledgeStop();
    EXPECT_NO_THROW(m.Spend(Milliseconds(5)));
}

}  // namespace
}  // namespace intro::vpc
