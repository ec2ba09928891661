#pragma once
// The virtual PC: a discrete-event model of the hardware the intro touches. The intro's code runs
// on the caller's thread; time passes only through port accesses (one ISA cycle each), waits and
// explicitly spent time, and interrupts that fall due are delivered, in time order, at interrupt
// windows: every port access, every step of a wait, and every enable. Deterministic: the same
// inputs give the same run, bit for bit.
//
// Devices claim their ports in a port table the machine dispatches from. An access to a port no
// device claims, and anything a device does not model, is reported once a machine (by default on
// standard error).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "vpc/clock.h"
#include "vpc/cpu.h"
#include "vpc/device.h"
#include "vpc/keyboard.h"
#include "vpc/pic.h"
#include "vpc/pit.h"
#include "vpc/ports.h"
#include "vpc/vga.h"

namespace intro::vpc {

// Thrown out of the machine's time-keeping when the host asked the run to stop (a window closed,
// a signal); the driver catches it and shuts down.
class StopRequested : public std::runtime_error {
  public:
    StopRequested() : std::runtime_error("stop requested by the host") {}
};

// Thrown when virtual time would pass the machine's time budget: a wait that never ends fails
// instead of hanging. The message names the wait and the moment.
class TimeBudgetExceeded : public std::runtime_error {
  public:
    explicit TimeBudgetExceeded(const std::string& message) : std::runtime_error(message) {}
};

class Machine {
  public:
    static constexpr int TimerIrq = 0;
    static constexpr int KeyboardIrq = 1;
    // A BIOS video mode set, run in a real-mode window: about 2 ms on the ISA bus.
    static constexpr Time ModeSetTime = Milliseconds(2);
    // The BIOS keyboard handler (real mode, interrupts off) reads the port and acknowledges.
    static constexpr Time KeyboardHandlerTime = UnitsPerSecond / 100'000;  // 10 us
    // Seconds of virtual time every machine of a process started with this variable in its
    // environment may run (the tests set it, for themselves and the intro processes they start).
    static constexpr const char* TimeBudgetVariable = "INTRO_VIRTUAL_TIME_BUDGET";
    // The budget a value of that variable gives: a number of seconds above 0 that the clock can
    // count (about seven days); anything else gives none, and `complaint` says why.
    static std::optional<Time> TimeBudgetFrom(const char* seconds, std::string& complaint);

    Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    Time Now() const { return now_; }
    // The moment the last port access took place (before its ISA cycle passed).
    Time LastAccessTime() const { return lastAccess_; }

    // Port I/O: an interrupt window, the access, then one ISA cycle.
    std::uint8_t In(std::uint16_t port);
    void Out(std::uint16_t port, std::uint8_t value);
    // A string output (REP OUTSB): the bytes in turn to one port, each an Out of its own. Where
    // nothing else can happen during a stretch of them (no device event falls due, no interrupt
    // waits, the pacer need not be asked), the stretch goes to the device in one call.
    void OutString(std::uint16_t port, std::span<const std::uint8_t> bytes);

    void DisableInterrupts() { cpu_.SetInterruptsEnabled(false); }
    void EnableInterrupts();  // an interrupt window follows at once
    bool InterruptsEnabled() const { return cpu_.InterruptsEnabled(); }
    CpuMode Mode() const { return cpu_.Mode(); }

    // Foreground work that takes time (a test hook, or modelled cost): time passes with windows.
    void Spend(Time duration);
    // One step of the wait named wait: idles until t (or later, when a handler runs past it).
    void IdleUntil(Time t, const char* wait = "IdleUntil");
    // HLT: idles until an interrupt has been taken. Interrupts must be enabled.
    void Halt();
    // Code running in real mode for duration (a BIOS or DOS call): IRQs go to real-mode vectors.
    void RealModeWindow(Time duration);
    // BIOS interrupt 10h function 0.
    void BiosSetVideoMode(std::uint8_t mode);

    // Virtual time may not pass budget (Never: no budget, the default unless the environment
    // gives one); a move past it throws TimeBudgetExceeded.
    void SetTimeBudget(Time budget) { budget_ = budget; }
    Time TimeBudget() const { return budget_; }

    // Receives each different report of the machine and its devices once (by default, standard
    // error with the program's name in front).
    void SetReportSink(std::function<void(const std::string&)> sink) { reportSink_ = std::move(sink); }
    void Report(const std::string& message);

    Cpu& GetCpu() { return cpu_; }
    Pic& GetPic() { return pic_; }
    Pit& GetPit() { return pit_; }
    Vga& GetVga() { return vga_; }
    Keyboard& GetKeyboard() { return keyboard_; }

    // A device of the host's (the sound card). It raises interrupts with RaiseIrq and calls
    // Reschedule whenever its next event moves.
    void AttachDevice(Device& device);
    void RaiseIrq(int irq);
    void Reschedule();

    // The system's time-of-day count, kept by the BIOS timer handler at 18.2 Hz.
    std::uint32_t BiosTickCount() const { return biosTicks_; }

    // The host's master clock: before virtual time passes `limit`, pacer(target) is called; it may
    // block until the master has reached target and returns the new limit (at least target), or
    // throw StopRequested. Without a pacer the machine runs as fast as it can.
    void SetPacer(std::function<Time(Time target)> pacer);
    void RequestStop() { stopRequested_ = true; }
    bool StopPending() const { return stopRequested_; }
    // After a stop has been caught, the shutdown runs on without being stopped again.
    void AcknowledgeStop() {
        stopRequested_ = false;
        stopAcknowledged_ = true;
    }

  private:
    std::size_t QuietAccesses(std::size_t wanted) const;
    void AdvanceTo(Time target);
    void MoveClock(Time t);
    void ServiceDue();
    void DeliverInterrupts();
    void Window() {
        if (now_ >= nextEvent_)
            ServiceDue();
        if (cpu_.InterruptsEnabled() && pic_.AnyRequested())
            DeliverInterrupts();
    }
    void InstallBiosHandlers();
    [[noreturn]] void OverBudget(Time t) const;

    Time now_ = 0;
    Time lastAccess_ = 0;
    Time nextEvent_ = Never;
    Time limit_ = Never;
    Time budget_ = Never;
    const char* wait_ = nullptr;  // the wait under way, for the budget's message
    std::function<Time(Time)> pacer_;
    bool stopRequested_ = false;
    bool stopAcknowledged_ = false;
    Cpu cpu_;
    Pic pic_;
    Pit pit_;
    Vga vga_;
    Keyboard keyboard_;
    PortTable ports_;
    std::function<void(const std::string&)> reportSink_;
    std::set<std::string> reported_;
    std::vector<Device*> devices_;
    std::uint32_t biosTicks_ = 0;
    std::uint64_t interruptsTaken_ = 0;
};

}  // namespace intro::vpc
