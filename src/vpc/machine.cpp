#include "vpc/machine.h"

#include <algorithm>
#include <utility>

namespace intro::vpc {

namespace {
constexpr std::uint16_t PicPort = Pic::CommandPort;
constexpr std::uint16_t PitFirstPort = Pit::Channel0Port;
constexpr std::uint16_t PitLastPort = Pit::ControlPort;
}  // namespace

Machine::Machine() : pit_([this] { RaiseIrq(TimerIrq); }), keyboard_([this] { RaiseIrq(KeyboardIrq); }) {
    devices_ = {&pit_, &keyboard_, &vga_};
    InstallBiosHandlers();
    Reschedule();
}

void Machine::InstallBiosHandlers() {
    // The BIOS timer handler counts the time of day and acknowledges the interrupt.
    cpu_.SetRealModeVector(Cpu::FirstIrqVector + TimerIrq, [this] {
        ++biosTicks_;
        Out(Pic::CommandPort, Pic::NonSpecificEoi);
    });
    // The BIOS keyboard handler takes the byte from the controller and acknowledges.
    cpu_.SetRealModeVector(Cpu::FirstIrqVector + KeyboardIrq, [this] {
        In(Keyboard::DataPort);
        RealModeWindow(KeyboardHandlerTime);
        Out(Pic::CommandPort, Pic::NonSpecificEoi);
    });
    // In protected mode the extender passes hardware interrupts down to their real-mode vectors.
    for (int irq = 0; irq < Cpu::IrqCount; ++irq) {
        cpu_.SetProtectedModeHandler(irq, [this, irq] {
            cpu_.SetMode(CpuMode::Real);
            const InterruptHandler handler = cpu_.HandlerFor(irq);
            if (handler) {
                handler();
            } else {
                Out(Pic::CommandPort, Pic::NonSpecificEoi);
            }
            cpu_.SetMode(CpuMode::Protected);
        });
    }
}

std::uint8_t Machine::In(std::uint16_t port) {
    Window();
    lastAccess_ = now_;
    std::uint8_t value = 0xFF;
    if (port >= PitFirstPort && port <= PitLastPort) {
        value = pit_.Read(port, now_);
    } else if (port == Keyboard::DataPort) {
        value = keyboard_.Read(port);
    } else if (port == Vga::InputStatus1Port) {
        value = vga_.Read(port, now_);
    }
    AdvanceTo(now_ + PortAccess);
    return value;
}

void Machine::Out(std::uint16_t port, std::uint8_t value) {
    Window();
    lastAccess_ = now_;
    if (port == PicPort) {
        pic_.Write(port, value);
    } else if (port >= PitFirstPort && port <= PitLastPort) {
        pit_.Write(port, value, now_);
        Reschedule();
    } else if (port == Vga::DacWriteIndexPort || port == Vga::DacDataPort) {
        vga_.Write(port, value, now_);
    }
    AdvanceTo(now_ + PortAccess);
}

void Machine::EnableInterrupts() {
    cpu_.SetInterruptsEnabled(true);
    Window();
}

void Machine::Spend(Time duration) {
    AdvanceTo(now_ + duration);
}

void Machine::IdleUntil(Time t) {
    Window();
    AdvanceTo(t);
}

void Machine::Halt() {
    if (!cpu_.InterruptsEnabled())
        throw std::logic_error("halt with interrupts disabled never wakes");
    const std::uint64_t before = interruptsTaken_;
    while (interruptsTaken_ == before) {
        Window();
        if (interruptsTaken_ != before)
            break;
        if (nextEvent_ == Never)
            throw std::logic_error("halt with no event left to wake it");
        AdvanceTo(std::max(nextEvent_, now_));
    }
}

void Machine::RealModeWindow(Time duration) {
    const CpuMode saved = cpu_.Mode();
    cpu_.SetMode(CpuMode::Real);
    struct Restore {
        Cpu& cpu;
        CpuMode mode;
        ~Restore() { cpu.SetMode(mode); }
    } restore{cpu_, saved};
    AdvanceTo(now_ + duration);
}

void Machine::BiosSetVideoMode(std::uint8_t mode) {
    RealModeWindow(ModeSetTime);
    vga_.SetMode(mode, now_);
}

void Machine::AttachDevice(Device& device) {
    devices_.push_back(&device);
    Reschedule();
}

void Machine::RaiseIrq(int irq) {
    pic_.Raise(irq);
}

void Machine::Reschedule() {
    nextEvent_ = Never;
    for (const Device* device : devices_) nextEvent_ = std::min(nextEvent_, device->NextEvent());
}

void Machine::SetPacer(std::function<Time(Time)> pacer) {
    pacer_ = std::move(pacer);
    limit_ = pacer_ ? now_ : Never;
}

void Machine::MoveClock(Time t) {
    if (t <= now_)
        return;
    if (t > limit_) {
        if (stopRequested_ && !stopAcknowledged_)
            throw StopRequested();
        limit_ = pacer_(t);
        if (stopRequested_ && !stopAcknowledged_)
            throw StopRequested();
    }
    now_ = t;
}

void Machine::ServiceDue() {
    for (Device* device : devices_) {
        if (device->NextEvent() <= now_)
            device->Service(now_);
    }
    Reschedule();
}

void Machine::DeliverInterrupts() {
    while (cpu_.InterruptsEnabled()) {
        const auto irq = pic_.Deliverable();
        if (!irq)
            return;
        pic_.Acknowledge(*irq);
        ++interruptsTaken_;
        cpu_.Dispatch(*irq);
    }
}

void Machine::AdvanceTo(Time target) {
    // Every device event up to target is handled at its own moment, and each is an interrupt
    // window; a handler may carry the clock past target.
    while (nextEvent_ <= target) {
        MoveClock(nextEvent_);
        ServiceDue();
        if (cpu_.InterruptsEnabled() && pic_.AnyRequested())
            DeliverInterrupts();
    }
    MoveClock(target);
}

}  // namespace intro::vpc
