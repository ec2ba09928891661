#include "vpc/machine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

namespace intro::vpc {

namespace {

std::string Seconds(Time t) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", TimeToSeconds(t));
    return text;
}

}  // namespace

Machine::Machine()
    : pic_([this](const std::string& m) { Report(m); }),
      pit_([this] { RaiseIrq(TimerIrq); }, [this](const std::string& m) { Report(m); }),
      vga_([this](const std::string& m) { Report(m); }),
      keyboard_([this] { RaiseIrq(KeyboardIrq); }),
      reportSink_([](const std::string& m) { std::fprintf(stderr, "tidewater: %s\n", m.c_str()); }) {
    pic_.ClaimPorts(ports_);
    pit_.ClaimPorts(ports_);
    vga_.ClaimPorts(ports_);
    keyboard_.ClaimPorts(ports_);
    devices_ = {&pit_, &keyboard_, &vga_};
    if (const char* budget = std::getenv(TimeBudgetVariable)) {
        std::string complaint;
        if (const std::optional<Time> given = TimeBudgetFrom(budget, complaint))
            budget_ = *given;
        else
            Report(std::string(TimeBudgetVariable) + "=" + budget + " " + complaint +
                   "; virtual time has no budget");
    }
    InstallBiosHandlers();
    Reschedule();
}

std::optional<Time> Machine::TimeBudgetFrom(const char* seconds, std::string& complaint) {
    char* end = nullptr;
    const double value = std::strtod(seconds, &end);
    if (end == seconds || *end != '\0' || !(value > 0)) {
        complaint = "is not a number of seconds above 0";
        return std::nullopt;
    }
    // The clock's range, with a day to spare so that seconds turned into units cannot round past it.
    constexpr Time Most = std::numeric_limits<Time>::max() - 86'400 * UnitsPerSecond;
    if (!(value < TimeToSeconds(Most))) {
        complaint = "is more than the virtual clock counts (about seven days)";
        return std::nullopt;
    }
    return SecondsToTime(value);
}

void Machine::Report(const std::string& message) {
    if (reported_.insert(message).second && reportSink_)
        reportSink_(message);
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
    std::uint8_t value = 0xFF;  // nothing drives the bus
    if (const PortReader* reader = ports_.Reader(port)) {
        value = (*reader)(port, now_);
    } else {
        Report("no device claims port " + Hex(port, 3) + "; reading it gives 0xFF");
    }
    AdvanceTo(now_ + PortAccess);
    return value;
}

void Machine::Out(std::uint16_t port, std::uint8_t value) {
    Window();
    lastAccess_ = now_;
    if (const ClaimedWriter* writer = ports_.Writer(port)) {
        writer->Write(port, value, now_);
        if (writer->Timing == WriteTiming::MovesEvents)
            Reschedule();
    } else {
        Report("no device claims port " + Hex(port, 3) + "; what is written to it is dropped");
    }
    AdvanceTo(now_ + PortAccess);
}

void Machine::OutString(std::uint16_t port, std::span<const std::uint8_t> bytes) {
    const ClaimedWriter* writer = ports_.Writer(port);
    // A device that takes runs claimed the port with writes that leave its events where they are.
    const bool runs = writer != nullptr && writer->WriteRun;
    while (!bytes.empty()) {
        const std::size_t run = runs ? QuietAccesses(bytes.size()) : 0;
        if (run == 0) {
            Out(port, bytes.front());
            bytes = bytes.subspan(1);
            continue;
        }
        // Each of these accesses would find nothing due at its window and nothing due, no limit
        // and no budget passed by the end of its cycle: what Out does then comes down to the write
        // at its moment and the clock moving on.
        const auto spacing = static_cast<Time>(run - 1) * PortAccess;
        writer->WriteRun(port, bytes.first(run), now_, PortAccess);
        lastAccess_ = now_ + spacing;
        now_ = lastAccess_ + PortAccess;
        bytes = bytes.subspan(run);
    }
}

std::size_t Machine::QuietAccesses(std::size_t wanted) const {
    if (cpu_.InterruptsEnabled() && pic_.AnyRequested())
        return 0;
    // The last moment a cycle may end: before the next event, and at the pacer's limit and the
    // budget at the latest.
    const Time horizon = std::min({nextEvent_ - 1, limit_, budget_});
    if (horizon <= now_)
        return 0;
    const auto fit = static_cast<std::uint64_t>((horizon - now_) / PortAccess);
    return static_cast<std::size_t>(std::min<std::uint64_t>(fit, wanted));
}

void Machine::EnableInterrupts() {
    cpu_.SetInterruptsEnabled(true);
    Window();
}

void Machine::Spend(Time duration) {
    AdvanceTo(now_ + duration);
}

namespace {
// Names the wait under way for the length of one step of it.
struct WaitScope {
    const char*& current;
    const char* outer;
    WaitScope(const char*& wait, const char* name) : current(wait), outer(wait) { current = name; }
    ~WaitScope() { current = outer; }
    WaitScope(const WaitScope&) = delete;
    WaitScope& operator=(const WaitScope&) = delete;
};
}  // namespace

void Machine::IdleUntil(Time t, const char* wait) {
    const WaitScope scope(wait_, wait);
    Window();
    AdvanceTo(t);
}

void Machine::Halt() {
    if (!cpu_.InterruptsEnabled())
        throw std::logic_error("halt with interrupts disabled never wakes");
    const WaitScope scope(wait_, "Halt");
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
    if (t > budget_)
        OverBudget(t);
    if (t > limit_) {
        if (stopRequested_ && !stopAcknowledged_)
            throw StopRequested();
        limit_ = pacer_(t);
        if (stopRequested_ && !stopAcknowledged_)
            throw StopRequested();
    }
    now_ = t;
}

void Machine::OverBudget(Time t) const {
    const std::string budget = Seconds(budget_) + " of virtual time, the machine's time budget";
    if (wait_ != nullptr)
        throw TimeBudgetExceeded(std::string(wait_) + ": not over by " + budget);
    throw TimeBudgetExceeded("virtual time would pass " + budget + " (moving from " + Seconds(now_) + " to " +
                             Seconds(t) + ", in no wait)");
}

void Machine::ServiceDue() {
    for (Device* device : devices_) {
        if (device->NextEvent() <= now_)
            device->Service(now_);
    }
    Reschedule();
    // Left due, an event would be handled again and again with time standing still.
    if (nextEvent_ <= now_)
        throw std::logic_error("a device's event at " + Seconds(nextEvent_) +
                               " is still due after it was handled");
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
