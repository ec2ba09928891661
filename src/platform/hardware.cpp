/*
 * Turns hardware requests into port accesses, waits and handler swaps on the virtual machine.
 * Palette, retrace and timer-count calls use the ports of machine_, while the sound card calls go
 * through Card(). Hooking an interrupt line puts its previous handlers into saved_ and unhooking
 * puts them back; with one slot a line, a line must be unhooked before it is hooked again.
 */
#include "platform/hardware.h"

#include <stdexcept>
#include <utility>

namespace intro::platform {

// The index is written once, as the DAC steps to the next colour by itself after three data bytes.
void Hardware::LoadDac(std::span<const std::uint8_t, DacBytes> palette) {
    machine_.Out(vpc::Vga::DacWriteIndexPort, 0);
    machine_.OutString(vpc::Vga::DacDataPort, palette);
}

void Hardware::SetDacColour(std::uint8_t index, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    machine_.Out(vpc::Vga::DacWriteIndexPort, index);
    machine_.Out(vpc::Vga::DacDataPort, red);
    machine_.Out(vpc::Vga::DacDataPort, green);
    machine_.Out(vpc::Vga::DacDataPort, blue);
}

bool Hardware::InRetrace() {
    return (machine_.In(vpc::Vga::InputStatus1Port) & vpc::Vga::StatusVerticalRetrace) != 0;
}

// Returns at once if the first poll already finds the other state; otherwise it idles to the next
// change and polls again.
void Hardware::WaitWhileRetraceIs(bool state, const char* wait) {
    // The next change is counted from the moment of the poll, not from the end of its bus cycle:
    // a change inside that cycle is seen by the next poll.
    while (InRetrace() == state)
        machine_.IdleUntil(vpc::Vga::NextRetraceChange(machine_.LastAccessTime()), wait);
}

// Called during a retrace, it returns at the end of that one; called outside, it first waits for
// the next to begin.
void Hardware::WaitForRetraceEnd() {
    WaitWhileRetraceIs(false, "WaitForRetraceEnd");
    WaitWhileRetraceIs(true, "WaitForRetraceEnd");
}

// A retrace already running is left to end first, so each return falls at a fresh start.
void Hardware::WaitForNextRetraceStart() {
    WaitWhileRetraceIs(true, "WaitForNextRetraceStart");
    WaitWhileRetraceIs(false, "WaitForNextRetraceStart");
}

// Does not wait at all inside a retrace, so two quick calls can both return in the same one.
void Hardware::WaitForRetrace() {
    WaitWhileRetraceIs(false, "WaitForRetrace");
}

void Hardware::PitWriteCount(std::uint16_t count) {
    machine_.Out(vpc::Pit::Channel0Port, static_cast<std::uint8_t>(count & 0xFF));
    machine_.Out(vpc::Pit::Channel0Port, static_cast<std::uint8_t>(count >> 8));
}

// Two statements fix the order, low byte first; within a single expression C++ would leave it
// open.
std::uint16_t Hardware::PitReadCount() {
    const std::uint8_t low = machine_.In(vpc::Pit::Channel0Port);
    const std::uint8_t high = machine_.In(vpc::Pit::Channel0Port);
    return static_cast<std::uint16_t>(low | (high << 8));
}

// Both setters hand back the handler they replace, which is what UnhookIrq later restores.
void Hardware::HookIrq(int irq, InterruptHandler protectedMode, InterruptHandler realMode) {
    vpc::Cpu& cpu = machine_.GetCpu();
    SavedHandlers& saved = saved_[static_cast<std::size_t>(irq)];
    saved.RealMode = cpu.SetRealModeVector(vpc::Cpu::FirstIrqVector + irq, std::move(realMode));
    saved.ProtectedMode = cpu.SetProtectedModeHandler(irq, std::move(protectedMode));
}

// Needs a HookIrq of the same line before it, because the slot is emptied here.
void Hardware::UnhookIrq(int irq) {
    vpc::Cpu& cpu = machine_.GetCpu();
    SavedHandlers& saved = saved_[static_cast<std::size_t>(irq)];
    cpu.SetRealModeVector(vpc::Cpu::FirstIrqVector + irq, std::move(saved.RealMode));
    cpu.SetProtectedModeHandler(irq, std::move(saved.ProtectedMode));
    saved = SavedHandlers{};
}

void Hardware::HookTimerIrq(InterruptHandler protectedMode, InterruptHandler realMode) {
    HookIrq(vpc::Machine::TimerIrq, std::move(protectedMode), std::move(realMode));
}

void Hardware::UnhookTimerIrq() {
    UnhookIrq(vpc::Machine::TimerIrq);
}

vpc::SoundCard& Hardware::Card() const {
    if (card_ == nullptr)
        throw std::logic_error("the machine has no sound card");
    return *card_;
}

void Hardware::SoundCardReset() {
    Card().Reset();
}

void Hardware::SoundCardLoadModule(std::span<const std::uint8_t> file,
                                   std::span<const std::uint8_t> rawOrders) {
    Card().LoadModule(file, rawOrders);
}

void Hardware::SoundCardStart() {
    Card().StartPlaying();
}

void Hardware::SoundCardStop() {
    Card().StopPlaying();
}

SongPosition Hardware::SoundCardAudiblePosition() const {
    return Card().AudiblePosition();
}

// One handler serves both processor modes, so it is copied for each.
void Hardware::HookSoundCardIrq(const InterruptHandler& handler) {
    HookIrq(vpc::SoundCard::Irq, handler, handler);
}

void Hardware::UnhookSoundCardIrq() {
    UnhookIrq(vpc::SoundCard::Irq);
}

}  // namespace intro::platform
