#pragma once
// The hardware and extender operations the intro uses, and nothing else of the machine. Underneath
// is the virtual PC; the intro's own code never sees it directly.
#include <cstdint>
#include <functional>

#include "gfx/image.h"
#include "vpc/machine.h"

namespace intro::platform {

class Hardware {
  public:
    static constexpr std::uint8_t TextMode = 0x03;       // 80x25 text
    static constexpr std::uint8_t GraphicsMode = 0x13;   // 320x200, 256 colours, 70 Hz
    static constexpr std::uint8_t PitOneShot = 0x30;     // channel 0, low/high byte, mode 0, binary
    static constexpr std::uint8_t PitSquareWave = 0x36;  // channel 0, low/high byte, mode 3, binary
    static constexpr std::uint8_t EscMake = 0x01;
    static constexpr std::uint8_t SpaceMake = 0x39;

    explicit Hardware(vpc::Machine& machine) : machine_(machine) {}

    // BIOS video service, reached through a real-mode call; mode 0x13 clears ScreenMemory.
    void SetVideoMode(std::uint8_t mode) { machine_.BiosSetVideoMode(mode); }
    // 320x200 bytes, one palette index a pixel, shown as written.
    std::uint8_t* ScreenMemory() { return machine_.GetVga().Memory().data(); }
    // Index 0 to port 0x3C8, then the 768 bytes to port 0x3C9.
    void LoadDac(const Palette& palette);
    void SetDacColour(std::uint8_t index, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
    // Bit 3 of port 0x3DA: 1 during the vertical retrace.
    bool InRetrace();
    // The three ways callers wait on InRetrace. Each poll is a port read; between polls the wait
    // goes straight to the next change of the bit instead of spinning.
    void WaitForRetraceEnd();        // until set, then until clear
    void WaitForNextRetraceStart();  // until clear, then until set
    void WaitForRetrace();           // until set
    // Port 0x60: the last byte the keyboard sent.
    std::uint8_t LastScancode() { return machine_.In(vpc::Keyboard::DataPort); }

    void PitSetMode(std::uint8_t control) { machine_.Out(vpc::Pit::ControlPort, control); }
    void PitWriteCount(std::uint16_t count);  // low byte, then high byte; 0 stands for 65,536
    std::uint16_t PitReadCount();             // low byte, then high byte, no latch command
    void PicEndOfInterrupt() { machine_.Out(vpc::Pic::CommandPort, vpc::Pic::NonSpecificEoi); }

    // Replaces (does not chain) the IRQ 0 handler in protected mode and as real-mode vector 8,
    // keeping the previous two; UnhookTimerIrq puts them back.
    void HookTimerIrq(vpc::InterruptHandler protectedMode, vpc::InterruptHandler realMode);
    void UnhookTimerIrq();

    void DisableInterrupts() { machine_.DisableInterrupts(); }
    void EnableInterrupts() { machine_.EnableInterrupts(); }
    // Time the processor spends computing (interrupts are taken on the way as they fall due).
    void Compute(vpc::Time duration) { machine_.Spend(duration); }
    // Idles the processor until the next interrupt has been served (HLT).
    void IdleUntilInterrupt() { machine_.Halt(); }

    // Virtual time, for the instruments that trace a run (not for the intro's decisions).
    vpc::Time Now() const { return machine_.Now(); }
    vpc::Machine& Machine() { return machine_; }

  private:
    void WaitWhileRetraceIs(bool state);

    vpc::Machine& machine_;
    vpc::InterruptHandler savedProtected_;
    vpc::InterruptHandler savedRealMode_;
};

}  // namespace intro::platform
