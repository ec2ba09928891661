// The virtual PC's devices, each through its ports.
#include <gtest/gtest.h>

#include <vector>

#include "vpc/machine.h"

namespace intro::vpc {
namespace {

// Writes a channel 0 count, low byte then high byte.
void WriteCount(Pit& pit, std::uint16_t count, Time now) {
    // Both halves go to the same port, so only their order tells them apart: 1000 goes out as
    // 0xE8, then 0x03. The count takes effect with the second byte, at the next timer edge after
    // it.
    pit.Write(Pit::Channel0Port, static_cast<std::uint8_t>(count & 0xFF), now);
    pit.Write(Pit::Channel0Port, static_cast<std::uint8_t>(count >> 8), now);
}

// Both halves are read at one moment, so they belong to the same counter value. Reads alternate
// between low and high, so a call must start on a low byte.
std::uint16_t ReadCount(Pit& pit, Time now) {
    const std::uint8_t low = pit.Read(Pit::Channel0Port, now);
    const std::uint8_t high = pit.Read(Pit::Channel0Port, now);
    return static_cast<std::uint16_t>(low | (high << 8));
}

// Each count is written between two timer edges, loads at the next edge and counts from there, not
// from the write. A count of 100 loads at edge 6 and is due at edge 106.
TEST(Pit, ModeZeroCountdownTable) {
    struct Case {
        const char* name;
        std::uint16_t written;
        std::int64_t countsUntilIrq;  // from the load edge
    };
    const Case cases[] = {
        {"small count", 100, 100},
        {"frame count", 16832, 16832},
        {"zero means 65536", 0, 65536},
    };
    for (const auto& c : cases) {
        int irqs = 0;
        Pit pit([&] { ++irqs; });
        const Time written = 5 * PitCount + 3;  // between two edges
        pit.Write(Pit::ControlPort, 0x30, written);
        WriteCount(pit, c.written, written);
        const Time load = 6 * PitCount;  // the first edge after the write
        EXPECT_EQ(pit.NextEvent(), load + c.countsUntilIrq * PitCount) << c.name;
        // One time unit before the due moment nothing may be raised. The call at the due moment
        // itself must raise the interrupt, because Service includes events that fall exactly on
        // its argument.
        pit.Service(pit.NextEvent() - 1);
        EXPECT_EQ(irqs, 0) << c.name;
        pit.Service(load + c.countsUntilIrq * PitCount);
        EXPECT_EQ(irqs, 1) << c.name;
        // One interrupt per countdown: the counter runs on through zero without another.
        EXPECT_EQ(pit.NextEvent(), Never) << c.name;
        pit.Service(load + 3 * 65536 * PitCount);
        EXPECT_EQ(irqs, 1) << c.name;
    }
}

TEST(Pit, UnlatchedReadsSeeTheLiveCounter) {
    Pit pit([] {});
    pit.Write(Pit::ControlPort, 0x30, 0);
    WriteCount(pit, 0, 0);                   // 65,536, loaded at the edge at PitCount
    EXPECT_EQ(ReadCount(pit, PitCount), 0);  // 65,536 reads as 0
    EXPECT_EQ(ReadCount(pit, PitCount + 17025 * PitCount), 65536 - 17025);
    // Low and high bytes are read at different moments: a borrow between them shows.
    const Time beforeBorrow = PitCount + (65536 - 0x1200) * PitCount;  // counter 0x1200
    // The low half 0x00 of 0x1200 and the high half 0x11 of 0x11FF join to 0x1100, 256 below the
    // counter at the first read. Code that reads the live counter has to allow for such a jump.
    const std::uint8_t low = pit.Read(Pit::Channel0Port, beforeBorrow);
    const std::uint8_t high = pit.Read(Pit::Channel0Port, beforeBorrow + PitCount);  // now 0x11FF
    EXPECT_EQ(low, 0x00);
    EXPECT_EQ(high, 0x11);
}

// In mode 3 the counter falls by two a clock and reloads every half period. From 1000, clock 250
// reads 1000 - 500 = 500, and clock 1003 is 3 clocks into a half, so it reads 1000 - 6 = 994. Mode
// 0 falls by one and does not reload.
TEST(Pit, ReadoutTable) {
    struct Case {
        const char* name;
        std::uint8_t control;
        std::uint16_t written;
        std::int64_t edges;  // timer input clocks since the count was loaded
        std::uint16_t reads;
    };
    const Case cases[] = {
        {"mode 3 at the load", 0x36, 1000, 0, 1000},
        {"mode 3 counts by two", 0x36, 1000, 1, 998},
        {"mode 3 a quarter period in", 0x36, 1000, 250, 500},
        {"mode 3 last count of the half", 0x36, 1000, 499, 2},
        {"mode 3 reloads every half period", 0x36, 1000, 500, 1000},
        {"mode 3 second half", 0x36, 1000, 501, 998},
        {"mode 3 next period", 0x36, 1000, 1003, 994},
        {"mode 3 65,536 reads 0 at the load", 0x36, 0, 0, 0},
        {"mode 3 65,536 after one clock", 0x36, 0, 1, 65534},
        {"mode 3 65,536 near the half", 0x36, 0, 32767, 2},
        {"mode 3 65,536 at the half", 0x36, 0, 32768, 0},
        {"mode 0 counts by one", 0x30, 1000, 1, 999},
        {"mode 0 at the interrupt", 0x30, 1000, 1000, 0},
        {"mode 0 runs on through zero", 0x30, 1000, 1001, 0xFFFF},
        {"mode 0 wraps at 16 bits", 0x30, 1000, 1000 + 65536, 0},
    };
    for (const Case& c : cases) {
        Pit pit([] {});
        pit.Write(Pit::ControlPort, c.control, 0);
        WriteCount(pit, c.written, 0);  // loaded at the edge at PitCount
        // Half a clock past the edge puts the read in the middle of one count, so the result does
        // not hang on how a read exactly on an edge is treated.
        EXPECT_EQ(ReadCount(pit, PitCount + c.edges * PitCount + PitCount / 2), c.reads) << c.name;
    }
}

// The first count would run out at edge 1001. The control word at edge 500 cancels it, and the
// channel stays idle until both bytes of a new count have arrived.
TEST(Pit, ControlWordStopsAModeZeroCountdown) {
    int irqs = 0;
    Pit pit([&] { ++irqs; });
    pit.Write(Pit::ControlPort, 0x30, 0);
    WriteCount(pit, 1000, 0);
    pit.Write(Pit::ControlPort, 0x30, 500 * PitCount);
    EXPECT_EQ(pit.NextEvent(), Never);
    pit.Service(5000 * PitCount);
    EXPECT_EQ(irqs, 0);
    // Only the low byte written: still stopped.
    pit.Write(Pit::Channel0Port, 10, 6000 * PitCount);
    EXPECT_EQ(pit.NextEvent(), Never);
    pit.Write(Pit::Channel0Port, 0, 6000 * PitCount);
    // The high byte arrives exactly on edge 6000, and a count written on an edge loads at the
    // following one. So the 10 loads at edge 6001 and runs out at edge 6011.
    EXPECT_EQ(pit.NextEvent(), 6001 * PitCount + 10 * PitCount);
}

TEST(Pit, SquareWaveInterruptsEveryPeriod) {
    int irqs = 0;
    Pit pit([&] { ++irqs; });  // power-on: mode 3, 65,536, 18.2 Hz
    EXPECT_EQ(pit.CurrentMode(), Pit::Mode::SquareWave);
    // One Service call over a long stretch raises an interrupt for each period that ended within
    // it. A second holds 1,193,182 / 65,536 = 18.2 periods, so 18 are complete.
    pit.Service(UnitsPerSecond);
    EXPECT_EQ(irqs, 18);
    pit.Write(Pit::ControlPort, 0x36, UnitsPerSecond);
    WriteCount(pit, 1000, UnitsPerSecond);
    irqs = 0;
    pit.Service(Pit::NextEdge(UnitsPerSecond) + 5000 * PitCount);
    EXPECT_EQ(irqs, 5);
}

// Acknowledge moves a request into service, and requests of the same or lower priority then wait
// for the end-of-interrupt command. The lower number wins, so IRQ 0 goes first although IRQ 5 was
// raised before it. Waiting requests are kept, not lost.
TEST(Pic, InServiceUntilEndOfInterruptAndPriority) {
    Pic pic;
    pic.Raise(5);
    pic.Raise(0);
    ASSERT_EQ(pic.Deliverable(), 0);
    pic.Acknowledge(0);
    EXPECT_EQ(pic.Deliverable(), std::nullopt) << "IRQ 5 waits for IRQ 0's EOI";
    pic.Raise(0);
    EXPECT_EQ(pic.Deliverable(), std::nullopt) << "a second IRQ 0 waits too";
    pic.Write(Pic::CommandPort, Pic::NonSpecificEoi);
    EXPECT_EQ(pic.Deliverable(), 0);
    pic.Acknowledge(0);
    pic.Write(Pic::CommandPort, Pic::NonSpecificEoi);
    EXPECT_EQ(pic.Deliverable(), 5);
}

TEST(Vga, RetraceTimingOfModeThirteen) {
    // 800 dots x 449 lines at 25.175 MHz: about 17,024.5 timer counts a frame, 70.086 Hz.
    EXPECT_NEAR(static_cast<double>(FrameTime) / PitCount, 17024.5, 0.1);
    EXPECT_NEAR(static_cast<double>(UnitsPerSecond) / FrameTime, 70.086, 0.001);
    const Time on = RetraceFirstLine * LineTime;
    const Time off = RetraceEndLine * LineTime;
    EXPECT_NEAR(static_cast<double>(off - on) / PitCount, 75.8, 0.1);
    Vga vga;
    const auto bit = [&](Time t) {
        return (vga.Read(Vga::InputStatus1Port, t) & Vga::StatusVerticalRetrace) != 0;
    };
    // The pulse includes its first moment and excludes its end. NextRetraceChange answers with a
    // moment strictly after its argument, so asking at a change gives the following change, and a
    // caller that steps from one to the next moves forward.
    EXPECT_FALSE(bit(on - 1));
    EXPECT_TRUE(bit(on));
    EXPECT_TRUE(bit(off - 1));
    EXPECT_FALSE(bit(off));
    EXPECT_TRUE(bit(on + FrameTime));
    EXPECT_EQ(Vga::NextRetraceChange(0), on);
    EXPECT_EQ(Vga::NextRetraceChange(on), off);
    EXPECT_EQ(Vga::NextRetraceChange(off), on + FrameTime);
    // Bit 0: the displayed area is lines 0..399, dots 0..639.
    EXPECT_EQ(vga.Read(Vga::InputStatus1Port, 0) & Vga::StatusDisplayDisabled, 0);
    EXPECT_NE(vga.Read(Vga::InputStatus1Port, 640 * Dot) & Vga::StatusDisplayDisabled, 0);
    EXPECT_NE(vga.Read(Vga::InputStatus1Port, 400 * LineTime) & Vga::StatusDisplayDisabled, 0);
}

TEST(Vga, DacTakesSixBitsAndAutoIncrements) {
    Vga vga;
    vga.Write(Vga::DacWriteIndexPort, 255, 0);
    for (const int v : {0xFF, 0x40, 0x3F, 1, 2, 3})
        vga.Write(Vga::DacDataPort, static_cast<std::uint8_t>(v), 0);
    // Entry 255 starts at byte 255 * 3 = 765. Only the low six bits are kept: 0xFF becomes 0x3F,
    // and 0x40, whose one set bit is bit 6, becomes 0.
    EXPECT_EQ(vga.DacState()[765], 0x3F);
    EXPECT_EQ(vga.DacState()[766], 0x00);
    EXPECT_EQ(vga.DacState()[767], 0x3F);
    // After entry 255 the index wraps to entry 0.
    EXPECT_EQ(vga.DacState()[0], 1);
    EXPECT_EQ(vga.DacState()[1], 2);
    EXPECT_EQ(vga.DacState()[2], 3);
}

TEST(Vga, ModeThirteenClearsTheFrameBuffer) {
    Vga vga;
    vga.Memory().fill(7);
    vga.SetMode(Vga::TextMode, 0);
    EXPECT_EQ(vga.Memory()[123], 7);
    vga.SetMode(Vga::GraphicsMode, 0);
    EXPECT_EQ(vga.Memory()[123], 0);
    EXPECT_EQ(vga.Mode(), Vga::GraphicsMode);
}

TEST(Vga, ScanOutTakesThePixelsAtTheFirstLine) {
    Vga vga;
    std::vector<ScanFrame> frames;
    vga.SetScanOutSink([&](const ScanFrame& f) { frames.push_back(f); }, 0);
    vga.SetMode(Vga::GraphicsMode, 0);
    // Refresh 1's first displayed line begins at FrameTime: a write just before it shows, one
    // just after it waits for the next refresh.
    vga.Service(FrameTime - 1);
    vga.Memory()[0] = 5;
    // Reaching FrameTime takes the pixels of refresh 1. The 9 stored after this call therefore
    // belongs to refresh 2, although no virtual time has passed in between.
    vga.Service(FrameTime);
    vga.Memory()[0] = 9;
    vga.Service(2 * FrameTime);
    // One unit before refresh 3 begins, refreshes 1 and 2 have been reported. Refresh 0 was
    // already under way when the sink was set and is left out.
    vga.Service(3 * FrameTime - 1);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].Number, 1);
    EXPECT_EQ(frames[0].Pixels[0], 5);
    EXPECT_EQ(frames[0].Mode, Vga::GraphicsMode);
    EXPECT_EQ(frames[1].Pixels[0], 9);
}

TEST(Vga, ScanOutColoursEachLineWithTheDacOfItsTime) {
    Vga vga;
    std::vector<ScanFrame> frames;
    vga.SetScanOutSink([&](const ScanFrame& f) { frames.push_back(f); }, 0);
    // Entry 0 turns purple while the beam draws displayed line 100 and black again at line 300.
    const Time frame1 = FrameTime;
    vga.Service(frame1 + 100 * LineTime + 5 * Dot);
    vga.Write(Vga::DacWriteIndexPort, 0, 0);
    for (const int v : {32, 16, 48})
        vga.Write(Vga::DacDataPort, static_cast<std::uint8_t>(v), frame1 + 100 * LineTime + 5 * Dot);
    vga.Write(Vga::DacWriteIndexPort, 0, 0);
    for (int i = 0; i < 3; ++i) vga.Write(Vga::DacDataPort, 0, frame1 + 300 * LineTime);
    vga.Service(3 * FrameTime);
    ASSERT_GE(frames.size(), 2u);
    const ScanFrame& f = frames[0];
    ASSERT_EQ(f.Number, 1);
    // Raster lines count from the top of the border, so displayed line n is raster line
    // BorderLines + n.
    const auto red = [&](int raster) { return f.Colour(raster, 0)[0]; };
    EXPECT_EQ(red(BorderLines + 100), 0) << "line 100 began before the change";
    EXPECT_EQ(red(BorderLines + 101), 32);
    EXPECT_EQ(red(BorderLines + 300), 32) << "line 300 began with the change on the same moment";
    EXPECT_EQ(red(BorderLines + 301), 0);
    EXPECT_EQ(frames[1].Number, 2);
    EXPECT_EQ(frames[1].Colour(BorderLines + 150, 0)[0], 0);
}

TEST(Keyboard, PortHoldsTheLastByteSent) {
    int irqs = 0;
    Keyboard kb([&] { ++irqs; });
    EXPECT_EQ(kb.Read(Keyboard::DataPort), 0);
    kb.Send(100, 0x39);
    kb.Send(200, 0xB9);
    kb.Service(150);
    EXPECT_EQ(kb.Read(Keyboard::DataPort), 0x39);
    EXPECT_EQ(irqs, 1);
    kb.Service(200);
    EXPECT_EQ(kb.Read(Keyboard::DataPort), 0xB9);
    EXPECT_EQ(irqs, 2);
    EXPECT_EQ(kb.NextEvent(), Never);
}

TEST(Keyboard, BytesQueuedOutOfTimeOrderKeepTheirOrder) {
    // A byte queued with an earlier time than the one before it goes out with that one, and holds
    // back none that come after it.
    std::vector<std::uint8_t> irqs;
    Keyboard kb([&] { irqs.push_back(0); });
    kb.Send(100, 0x39);
    kb.Send(50, 0xB9);  // goes out at 100, after 0x39
    kb.Send(200, 0x01);
    kb.Send(150, 0x81);  // goes out at 200, after 0x01
    std::vector<std::pair<Time, std::uint8_t>> seen;
    // Four queued bytes need at most four rounds; the limit of 8 ends the test even if NextEvent
    // does not come to Never.
    for (int i = 0; i < 8 && kb.NextEvent() != Never; ++i) {
        const Time t = kb.NextEvent();
        kb.Service(t);
        seen.emplace_back(t, kb.Read(Keyboard::DataPort));
    }
    // Both bytes of a pair go out in one Service call and the port keeps the later one. The first
    // of each pair shows only through its interrupt, which is why the interrupts are counted as
    // well.
    const std::vector<std::pair<Time, std::uint8_t>> expected{{100, 0xB9}, {200, 0x81}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(irqs.size(), 4u) << "each byte raises IRQ 1";
}

}  // namespace
}  // namespace intro::vpc
