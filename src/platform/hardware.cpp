#include "platform/hardware.h"

#include <utility>

namespace intro::platform {

namespace {
constexpr int TimerVector = vpc::Cpu::FirstIrqVector + vpc::Machine::TimerIrq;  // real-mode vector 8
}  // namespace

void Hardware::LoadDac(const Palette& palette) {
    machine_.Out(vpc::Vga::DacWriteIndexPort, 0);
    for (const std::uint8_t component : palette) machine_.Out(vpc::Vga::DacDataPort, component);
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

void Hardware::WaitWhileRetraceIs(bool state) {
    // The next change is counted from the moment of the poll, not from the end of its bus cycle:
    // a change inside that cycle is seen by the next poll.
    while (InRetrace() == state) machine_.IdleUntil(vpc::Vga::NextRetraceChange(machine_.LastAccessTime()));
}

void Hardware::WaitForRetraceEnd() {
    WaitWhileRetraceIs(false);
    WaitWhileRetraceIs(true);
}

void Hardware::WaitForNextRetraceStart() {
    WaitWhileRetraceIs(true);
    WaitWhileRetraceIs(false);
}

void Hardware::WaitForRetrace() {
    WaitWhileRetraceIs(false);
}

void Hardware::PitWriteCount(std::uint16_t count) {
    machine_.Out(vpc::Pit::Channel0Port, static_cast<std::uint8_t>(count & 0xFF));
    machine_.Out(vpc::Pit::Channel0Port, static_cast<std::uint8_t>(count >> 8));
}

std::uint16_t Hardware::PitReadCount() {
    const std::uint8_t low = machine_.In(vpc::Pit::Channel0Port);
    const std::uint8_t high = machine_.In(vpc::Pit::Channel0Port);
    return static_cast<std::uint16_t>(low | (high << 8));
}

void Hardware::HookTimerIrq(vpc::InterruptHandler protectedMode, vpc::InterruptHandler realMode) {
    vpc::Cpu& cpu = machine_.GetCpu();
    savedRealMode_ = cpu.SetRealModeVector(TimerVector, std::move(realMode));
    savedProtected_ = cpu.SetProtectedModeHandler(vpc::Machine::TimerIrq, std::move(protectedMode));
}

void Hardware::UnhookTimerIrq() {
    vpc::Cpu& cpu = machine_.GetCpu();
    cpu.SetRealModeVector(TimerVector, std::move(savedRealMode_));
    cpu.SetProtectedModeHandler(vpc::Machine::TimerIrq, std::move(savedProtected_));
    savedRealMode_ = nullptr;
    savedProtected_ = nullptr;
}

}  // namespace intro::platform
