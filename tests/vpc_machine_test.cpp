// The machine as a whole: time, interrupt windows, processor modes.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/hardware.h"
#include "vpc/machine.h"

namespace intro::vpc {
namespace {

// The control word goes first because it stops a countdown still running and makes the channel
// wait for a low and a high byte. Each of the three writes costs a port access, so the clock has
// moved by 3 * PortAccess when this returns.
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

// The same timer request is followed twice: once with the flag set, when it is taken at its due
// moment during a wait, and once with the flag clear, when it stays pending until the flag is set
// again.
TEST(Machine, InterruptsWaitForAWindowAndAnEnabledFlag) {
    Machine m;
    std::vector<Time> taken;
    m.GetCpu().SetProtectedModeHandler(Machine::TimerIrq, [&] {
        taken.push_back(m.Now());
        EXPECT_FALSE(m.InterruptsEnabled()) << "handlers run with the flag cleared";
        // Without this command IRQ 0 would stay in service, and the second one-shot further down
        // could not be delivered.
        m.Out(Pic::CommandPort, Pic::NonSpecificEoi);
    });
    m.EnableInterrupts();
    ArmOneShot(m, 100);
    // A device sees a write at the moment the access starts, and the clock is charged afterwards.
    // The high byte was thus written at Now() - PortAccess, and the count loads at the first edge
    // after that.
    const Time due = Pit::NextEdge(m.Now() - PortAccess) + 100 * PitCount;
    // A wait step delivers at the exact moment.
    m.IdleUntil(due + 50 * PitCount);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0], due);
    // With interrupts disabled the request waits, and the enable is a window.
    m.DisableInterrupts();
    ArmOneShot(m, 10);
    // The count of 10 runs out long before these 100 clocks are over, so the request is already
    // waiting when the flag is set. It is then taken without the clock moving, at enabledAt.
    m.Spend(100 * PitCount);
    EXPECT_EQ(taken.size(), 1u);
    const Time enabledAt = m.Now();
    m.EnableInterrupts();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[1], enabledAt);
}

// Both handlers are installed for the same timer line, and the processor mode at the moment of
// delivery picks one. Each count of 100 runs out inside a stretch of 200 clocks, the first in real
// mode and the second after the return to protected mode.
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

// No handler is installed and the timer is left at its power-on rate, so the machine's own handler
// does the counting. Ten seconds hold 182.07 periods, and only the 182 complete ones are counted.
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
    // With the flag clear no interrupt could end the halt, so it is refused with an exception
    // instead of waiting forever.
    EXPECT_THROW(m.Halt(), std::logic_error);
}

TEST(Machine, KeyboardInterruptGoesThroughTheBiosHandler) {
    Machine m;
    m.EnableInterrupts();
    m.GetKeyboard().Send(Milliseconds(5), 0x01);
    // The byte was queued on the keyboard directly and not through a port of the machine.
    // Reschedule makes the machine take the new event time into account before time is spent.
    m.Reschedule();
    m.Spend(Milliseconds(10));
    EXPECT_EQ(m.In(Keyboard::DataPort), 0x01);
    // The BIOS handler has to end its own interrupt; if IRQ 1 stayed in service, later keyboard
    // bytes would raise requests that are not delivered.
    EXPECT_FALSE(m.GetPic().InService(Machine::KeyboardIrq));
}

TEST(Machine, PacerBoundsVirtualTimeAndCanStopTheRun) {
    Machine m;
    std::vector<Time> asked;
    // The pacer is given the moment the machine wants to reach and answers with the limit it may
    // run to. The first request for 3 ms is answered with 4 ms, so the next millisecond needs no
    // question, and one unit more asks for 4 ms + 1.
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
    // A requested stop surfaces as an exception out of the next stretch of spent time, and
    // AcknowledgeStop must clear it before the machine can run on.
    EXPECT_THROW(m.Spend(Milliseconds(5)), StopRequested);
    m.AcknowledgeStop();
    EXPECT_NO_THROW(m.Spend(Milliseconds(5)));
}

// What a run of palette loads leaves behind: the refreshes the beam scanned out (which DAC state
// each raster line saw), the moments timer interrupts were taken, the pacer's targets and the
// clock.
struct PaletteLoadRecord {
    std::vector<std::int64_t> refreshNumbers;
    std::vector<std::vector<Dac>> refreshPalettes;
    // One entry for each raster line of a refresh, telling which of that refresh's palettes the
    // line was drawn with. Comparing both vectors catches a colour change that lands on the wrong
    // line.
    std::vector<std::vector<std::uint16_t>> linePalettes;
    std::vector<Time> interrupts;
    std::vector<Time> pacerTargets;
    Time now = 0;
    Time lastAccess = 0;
};

// Runs the same six palette loads either as one string output each or byte by byte, and records
// what can be observed from outside. Apart from that choice the two runs are identical, so a
// difference between their records comes from the string path.
PaletteLoadRecord LoadPalettes(bool asStrings, Time pacerStep) {
    Machine m;
    PaletteLoadRecord record;
    m.GetVga().SetScanOutSink(
        [&](const ScanFrame& f) {
            record.refreshNumbers.push_back(f.Number);
            record.refreshPalettes.push_back(f.Palettes);
            record.linePalettes.emplace_back(f.LinePalette.begin(), f.LinePalette.end());
        },
        m.Now());
    m.Reschedule();
    m.SetPacer([&](Time target) {
        record.pacerTargets.push_back(target);
        // The limit granted beyond the target sets how often the pacer is asked: a small step
        // interrupts a load many times, a large one hardly at all.
        return target + pacerStep;
    });
    m.GetCpu().SetProtectedModeHandler(Machine::TimerIrq, [&] {
        record.interrupts.push_back(m.Now());
        // The handler takes time of its own, so an interrupt inside a load pushes the remaining
        // bytes later. A string output that took its interrupts at other places would shift the
        // moments at which the DAC changes.
        m.Spend(5 * PortAccess);
        m.Out(Pic::CommandPort, Pic::NonSpecificEoi);
    });
    m.EnableInterrupts();
    // A square wave of 250 clocks (about 210 us): several interrupts fall inside every load.
    m.Out(Pit::ControlPort, 0x36);
    m.Out(Pit::Channel0Port, 250);
    m.Out(Pit::Channel0Port, 0);
    std::array<std::uint8_t, 768> palette{};
    for (int load = 0; load < 6; ++load) {
        // The values depend on both the position and the load, so a skipped, repeated or misplaced
        // byte changes the DAC's contents.
        for (std::size_t i = 0; i < palette.size(); ++i)
            palette[i] = static_cast<std::uint8_t>(i * 7 + static_cast<std::size_t>(load) * 13);
        // A load covers all 256 entries, so each one after the first wraps past entry 255 on its
        // way: load 5 starts at entry 200 and reaches entry 0 after 56 entries.
        m.Out(Vga::DacWriteIndexPort, static_cast<std::uint8_t>(load * 40));
        if (asStrings) {
            m.OutString(Vga::DacDataPort, palette);
        } else {
            for (const std::uint8_t b : palette) m.Out(Vga::DacDataPort, b);
        }
        // The loads start at different places in the refresh: mid-picture, in the border, across
        // the retrace; every other one so that its sixth byte goes out just as a line begins.
        m.Spend(Milliseconds(3) + static_cast<Time>(load) * 1'234 * PortAccess);
        // The wait ends six accesses before a line starts. The index write of the next load takes
        // the first of them and five data bytes the rest, which puts the sixth byte on the line's
        // first moment.
        if (load % 2 == 1)
            m.IdleUntil((m.Now() / LineTime + 1) * LineTime - 6 * PortAccess);
    }
    m.Spend(Milliseconds(30));
    record.now = m.Now();
    record.lastAccess = m.LastAccessTime();
    return record;
}

TEST(Machine, AStringOutputIsItsBytesWrittenOneByOne) {
    // With the pacer asked often (every 100 us, so inside every load) and seldom.
    for (const Time pacerStep : {Milliseconds(1) / 10, Milliseconds(50)}) {
        SCOPED_TRACE(testing::Message() << "pacer step " << pacerStep);
        const PaletteLoadRecord bytes = LoadPalettes(false, pacerStep);
        const PaletteLoadRecord strings = LoadPalettes(true, pacerStep);
        // The comparisons below would also pass for two empty records. These checks make sure that
        // refreshes were scanned out and interrupts were taken.
        ASSERT_GE(bytes.refreshNumbers.size(), 2u);
        ASSERT_GT(bytes.interrupts.size(), 20u);
        EXPECT_EQ(strings.refreshNumbers, bytes.refreshNumbers);
        EXPECT_TRUE(strings.refreshPalettes == bytes.refreshPalettes) << "refreshPalettes differ";
        EXPECT_TRUE(strings.linePalettes == bytes.linePalettes) << "linePalettes differ";
        EXPECT_EQ(strings.interrupts, bytes.interrupts);
        EXPECT_EQ(strings.pacerTargets, bytes.pacerTargets);
        EXPECT_EQ(strings.now, bytes.now);
        EXPECT_EQ(strings.lastAccess, bytes.lastAccess);
    }
}

TEST(Machine, UnclaimedPortsReadAsAnOpenBusAndAreReportedOnce) {
    Machine m;
    std::vector<std::string> reports;
    m.SetReportSink([&](const std::string& r) { reports.push_back(r); });
    const Time t0 = m.Now();
    EXPECT_EQ(m.In(0x61), 0xFF);
    EXPECT_EQ(m.In(0x61), 0xFF);
    m.Out(0x21, 0xFE);
    m.Out(0x21, 0x00);
    m.Out(Keyboard::DataPort, 0xED);  // the data port is claimed for reading only
    EXPECT_EQ(m.In(Pic::CommandPort), 0xFF);
    EXPECT_EQ(m.Now() - t0, 6 * PortAccess) << "an unclaimed access costs its ISA cycle too";
    // Six accesses give four reports, because a port is reported once for each direction: reading
    // 0x61, writing 0x21, writing 0x60 and reading 0x20. The value written plays no part, so the
    // second write to 0x21 adds nothing.
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[0], "no device claims port 0x061; reading it gives 0xFF");
    EXPECT_EQ(reports[1], "no device claims port 0x021; what is written to it is dropped");
    EXPECT_NE(reports[2].find("port 0x060; what is written"), std::string::npos) << reports[2];
    EXPECT_NE(reports[3].find("port 0x020; reading"), std::string::npos) << reports[3];
}

TEST(Machine, WhatADeviceDoesNotModelIsReportedOnceAndWhatTheIntroUsesIsNot) {
    struct Case {
        const char* name;
        std::function<void(Machine&)> use;
        const char* report;  // nullptr: nothing to report
    };
    // The control words differ in the field under test. 0x34 has binary 010 in bits 1 to 3, which
    // is mode 2, and 0x3E has 111 there, mode 7. The top two bits of 0xB6 select channel 2, and
    // bit 0 of 0x37 asks for BCD.
    const Case cases[] = {
        {"timer mode 0", [](Machine& m) { m.Out(Pit::ControlPort, 0x30); }, nullptr},
        {"timer mode 3", [](Machine& m) { m.Out(Pit::ControlPort, 0x36); }, nullptr},
        {"timer mode 2", [](Machine& m) { m.Out(Pit::ControlPort, 0x34); },
         "timer: mode 2 is not modelled; channel 0 runs it as mode 0"},
        {"timer mode 7", [](Machine& m) { m.Out(Pit::ControlPort, 0x3E); },
         "timer: mode 7 is not modelled; channel 0 runs it as mode 0"},
        {"timer latch", [](Machine& m) { m.Out(Pit::ControlPort, 0x00); },
         "timer: the latch command is not modelled and was ignored"},
        {"timer channel 2", [](Machine& m) { m.Out(Pit::ControlPort, 0xB6); },
         "timer: control word 0xB6 for another channel than 0 is not modelled and was ignored"},
        {"timer low byte only", [](Machine& m) { m.Out(Pit::ControlPort, 0x10); },
         "timer: control word 0x10: only counts written low byte then high byte are modelled"},
        {"timer BCD", [](Machine& m) { m.Out(Pit::ControlPort, 0x37); },
         "timer: BCD counting is not modelled; channel 0 counts in binary"},
        {"video mode 0x13", [](Machine& m) { m.BiosSetVideoMode(Vga::GraphicsMode); }, nullptr},
        {"video mode 0x03", [](Machine& m) { m.BiosSetVideoMode(Vga::TextMode); }, nullptr},
        {"video mode 0x12", [](Machine& m) { m.BiosSetVideoMode(0x12); },
         "VGA: video mode 0x12 is not modelled; it shows as a blank screen"},
        {"end of interrupt", [](Machine& m) { m.Out(Pic::CommandPort, Pic::NonSpecificEoi); }, nullptr},
        {"PIC initialisation", [](Machine& m) { m.Out(Pic::CommandPort, 0x11); },
         "interrupt controller: command 0x11 is not modelled and was ignored"},
    };
    for (const Case& c : cases) {
        // Each case gets its own machine, since a machine remembers what it has reported and would
        // keep silent about it in a later case.
        Machine m;
        std::vector<std::string> reports;
        m.SetReportSink([&](const std::string& r) { reports.push_back(r); });
        c.use(m);
        c.use(m);
        if (c.report == nullptr) {
            // The streamed text is evaluated only when the check fails, and then the list is not
            // empty, so front() has an element to return.
            EXPECT_TRUE(reports.empty()) << c.name << ": " << reports.front();
        } else {
            ASSERT_EQ(reports.size(), 1u) << c.name;
            EXPECT_EQ(reports[0], c.report) << c.name;
        }
    }
}

TEST(Machine, PortClaimedTwiceIsAWiringMistake) {
    PortTable ports;
    ports.ClaimRead(0x60, [](std::uint16_t, Time) { return std::uint8_t{1}; });
    ports.ClaimWrite(0x60, [](std::uint16_t, std::uint8_t, Time) {});
    // Reading and writing are claimed separately, so the write claim above does not collide. A
    // second reader is refused, and the first stays in place: the port still answers 1 and not 2.
    EXPECT_THROW(ports.ClaimRead(0x60, [](std::uint16_t, Time) { return std::uint8_t{2}; }),
                 std::logic_error);
    ASSERT_NE(ports.Reader(0x60), nullptr);
    EXPECT_EQ((*ports.Reader(0x60))(0x60, 0), 1);
    EXPECT_EQ(ports.Reader(0x61), nullptr);
}

TEST(Machine, TestsRunUnderAVirtualTimeBudget) {
    // tests/vpc_time_budget.cpp gives it to every machine of the suite through the environment.
    const char* set = std::getenv(Machine::TimeBudgetVariable);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(Machine().TimeBudget(), SecondsToTime(std::strtod(set, nullptr)));
}

TEST(Machine, ABudgetFromTheEnvironmentIsSecondsTheClockCanCount) {
    struct Case {
        const char* Text;
        std::optional<double> Seconds;  // the budget given, none for none
    };
    const Case cases[] = {
        {"180", 180},
        {"0.5", 0.5},
        {"500000", 500'000},      // nearly six days: still on the clock
        {"1e300", std::nullopt},  // in units it would wrap to a budget below 0
        {"inf", std::nullopt},
        {"700000", std::nullopt},  // past the clock's seven days
        {"0", std::nullopt},
        {"-5", std::nullopt},
        {"nan", std::nullopt},
        {"", std::nullopt},
        {"10s", std::nullopt},
    };
    for (const Case& c : cases) {
        std::string complaint;
        const std::optional<Time> budget = Machine::TimeBudgetFrom(c.Text, complaint);
        ASSERT_EQ(budget.has_value(), c.Seconds.has_value()) << '"' << c.Text << '"';
        // Exactly one of the two comes back: a budget, or a complaint that says why there is none.
        EXPECT_EQ(complaint.empty(), budget.has_value()) << '"' << c.Text << "\": " << complaint;
        if (budget) {
            EXPECT_GT(*budget, 0) << c.Text;
            EXPECT_DOUBLE_EQ(TimeToSeconds(*budget), *c.Seconds) << c.Text;
        }
    }
}

TEST(Machine, AWaitPastTheBudgetFailsNamingTheWait) {
    Machine m;
    m.SetTimeBudget(Milliseconds(1500));
    m.EnableInterrupts();
    try {
        for (;;) m.IdleUntil(m.Now() + Milliseconds(10), "WaitForever");
    } catch (const TimeBudgetExceeded& e) {
        EXPECT_STREQ(e.what(), "WaitForever: not over by 1.500 s of virtual time, the machine's time budget");
    }
    // The clock stops at the budget and does not pass it. By then 1.5 s * 18.2 Hz = 27 timer
    // periods have ended, so a count above 20 means that interrupts were taken during the waits.
    EXPECT_LE(m.Now(), Milliseconds(1500));
    EXPECT_GT(m.BiosTickCount(), 20u) << "interrupts were served on the way";
    // Halt names itself; time spent outside any wait is told as such.
    Machine halted;
    // The first timer interrupt comes after about 55 ms, so a budget of 10 ms runs out while the
    // processor is still halted.
    halted.SetTimeBudget(Milliseconds(10));
    halted.EnableInterrupts();
    EXPECT_THROW(
        {
            try {
                halted.Halt();
            } catch (const TimeBudgetExceeded& e) {
                EXPECT_STREQ(e.what(),
                             "Halt: not over by 0.010 s of virtual time, the machine's time budget");
                // The message is checked inside, and the exception is then passed on so that the
                // surrounding EXPECT_THROW sees it.
                throw;
            }
        },
        TimeBudgetExceeded);
    Machine busy;
    busy.SetTimeBudget(Milliseconds(10));
    try {
        busy.Spend(Milliseconds(20));
        ADD_FAILURE() << "spent past the budget";
    } catch (const TimeBudgetExceeded& e) {
        EXPECT_NE(std::string(e.what()).find("in no wait"), std::string::npos) << e.what();
    }
}

TEST(Machine, TheRetraceWaitsAreNamedWhenTheyOutrunTheBudget) {
    // The first retrace pulse begins at line 412, 5.9 ms in: a budget of 5 ms ends inside each wait.
    for (const auto& [name, wait] :
         std::initializer_list<std::pair<std::string, void (platform::Hardware::*)()>>{
             {"WaitForRetraceEnd", &platform::Hardware::WaitForRetraceEnd},
             {"WaitForNextRetraceStart", &platform::Hardware::WaitForNextRetraceStart},
             {"WaitForRetrace", &platform::Hardware::WaitForRetrace}}) {
        Machine m;
        m.SetTimeBudget(Milliseconds(5));
        platform::Hardware hw(m);
        try {
            (hw.*wait)();
            ADD_FAILURE() << name << " ended before the first retrace";
        } catch (const TimeBudgetExceeded& e) {
            EXPECT_EQ(e.what(), name + ": not over by 0.005 s of virtual time, the machine's time budget");
        }
    }
}

TEST(Machine, AnEventLeftDueAfterItsServiceFailsInsteadOfSpinning) {
    struct Stuck final : Device {
        // The event time stays at 1 ms and Service does nothing about it, so the event is still
        // due after it was served. Without a check the machine would serve it again and again, and
        // the clock would never move past 1 ms.
        Time NextEvent() const override { return Milliseconds(1); }
        void Service(Time) override {}
    } stuck;
    Machine m;
    m.AttachDevice(stuck);
    EXPECT_THROW(m.Spend(Milliseconds(2)), std::logic_error);
}

}  // namespace
}  // namespace intro::vpc
