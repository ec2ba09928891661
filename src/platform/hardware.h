#pragma once
// The hardware and extender operations the intro uses, and nothing else of the machine. Underneath
// is the virtual PC; the intro's own code never sees it directly: it reaches the machine, its
// sound card and its time only through this class and the names below.
#include <array>
#include <cstdint>
#include <functional>
#include <span>

#include "vpc/machine.h"
#include "vpc/sound_card.h"

namespace intro::platform {

// Time as the machine counts it, and the intervals the intro's code speaks of.
using Time = vpc::Time;
using vpc::Milliseconds;
inline constexpr Time PitCount = vpc::PitCount;  // one timer input clock
// Thrown out of any operation that lets time pass once the host asked the run to stop.
using StopRequested = vpc::StopRequested;
// The sound card's player could not take a module.
using ModuleRejected = vpc::ModuleRejected;
using InterruptHandler = vpc::InterruptHandler;
// A row of the song as the sound card reports it.
using SongPosition = vpc::SoundCard::SongPosition;

class Hardware {
  public:
    static constexpr std::uint8_t TextMode = vpc::Vga::TextMode;          // 80x25 text
    static constexpr std::uint8_t GraphicsMode = vpc::Vga::GraphicsMode;  // 320x200, 256 colours, 70 Hz
    static constexpr std::uint8_t PitOneShot = 0x30;     // channel 0, low/high byte, mode 0, binary
    static constexpr std::uint8_t PitSquareWave = 0x36;  // channel 0, low/high byte, mode 3, binary
    static constexpr std::uint8_t EscMake = 0x01;
    static constexpr std::uint8_t SpaceMake = 0x39;
    static constexpr int DacBytes = 768;  // 256 entries of red, green, blue

    explicit Hardware(vpc::Machine& machine) : machine_(machine) {}

    // The sound card the host attached to the machine, or null for none (the silent path).
    void SetSoundCard(vpc::SoundCard* card) { card_ = card; }

    // BIOS video service, reached through a real-mode call; mode 0x13 clears ScreenMemory.
    void SetVideoMode(std::uint8_t mode) { machine_.BiosSetVideoMode(mode); }
    // 320x200 bytes, one palette index a pixel, shown as written.
    std::uint8_t* ScreenMemory() { return machine_.GetVga().Memory().data(); }
    // Index 0 to port 0x3C8, then the 768 bytes to port 0x3C9.
    void LoadDac(std::span<const std::uint8_t, DacBytes> palette);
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
    void HookTimerIrq(InterruptHandler protectedMode, InterruptHandler realMode);
    void UnhookTimerIrq();

    // The sound card, for the replay kit's driver. Each call needs a card (HasSoundCard).
    bool HasSoundCard() const { return card_ != nullptr; }
    void SoundCardReset();  // playing stops, the module leaves the card's memory
    // Puts a module into the card's memory; rawOrders is its order list as read from the file.
    // Throws ModuleRejected.
    void SoundCardLoadModule(std::span<const std::uint8_t> file, std::span<const std::uint8_t> rawOrders);
    void SoundCardStart();                          // the song from its beginning
    void SoundCardStop();                           // all voices silent at once
    SongPosition SoundCardAudiblePosition() const;  // the row heard now
    // Replaces the card's IRQ handler with one that serves it in both processor modes (an
    // interrupt that comes while a BIOS call runs in real mode reaches it through the real-mode
    // vector), keeping the previous two; UnhookSoundCardIrq puts them back.
    void HookSoundCardIrq(const InterruptHandler& handler);
    void UnhookSoundCardIrq();

    void DisableInterrupts() { machine_.DisableInterrupts(); }
    void EnableInterrupts() { machine_.EnableInterrupts(); }
    // Time the processor spends computing (interrupts are taken on the way as they fall due).
    void Compute(Time duration) { machine_.Spend(duration); }
    // Idles the processor until the next interrupt has been served (HLT).
    void IdleUntilInterrupt() { machine_.Halt(); }
    // After StopRequested has been caught: the shutdown runs on without being stopped again.
    void AcknowledgeStop() { machine_.AcknowledgeStop(); }

    // Virtual time, for the instruments that trace a run (not for the intro's decisions).
    Time Now() const { return machine_.Now(); }
    vpc::Machine& Machine() { return machine_; }

  private:
    // The two handlers an IRQ line had before the intro took it over.
    struct SavedHandlers {
        InterruptHandler ProtectedMode;
        InterruptHandler RealMode;
    };
    void HookIrq(int irq, InterruptHandler protectedMode, InterruptHandler realMode);
    void UnhookIrq(int irq);
    vpc::SoundCard& Card() const;
    void WaitWhileRetraceIs(bool state, const char* wait);

    vpc::Machine& machine_;
    vpc::SoundCard* card_ = nullptr;
    std::array<SavedHandlers, vpc::Cpu::IrqCount> saved_{};
};

}  // namespace intro::platform
