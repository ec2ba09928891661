#pragma once
// The processor as the intro sees it: an interrupt flag, a processor mode, and the two tables an
// interrupt can be dispatched through (protected-mode IRQ handlers, real-mode interrupt vectors).
// Handlers run on the caller's thread, nested, with the flag cleared; returning from one sets the
// flag again and goes back to the mode that was interrupted.
#include <array>
#include <cstdint>
#include <functional>

namespace intro::vpc {

enum class CpuMode : std::uint8_t { Protected, Real };

using InterruptHandler = std::function<void()>;

class Cpu {
  public:
    static constexpr int IrqCount = 8;
    static constexpr int FirstIrqVector = 8;  // real-mode vectors 8..15 serve IRQ 0..7

    bool InterruptsEnabled() const { return interruptsEnabled_; }
    void SetInterruptsEnabled(bool enabled) { interruptsEnabled_ = enabled; }
    CpuMode Mode() const { return mode_; }
    void SetMode(CpuMode mode) { mode_ = mode; }

    // Each returns the handler it replaced.
    InterruptHandler SetProtectedModeHandler(int irq, InterruptHandler handler);
    InterruptHandler SetRealModeVector(int vector, InterruptHandler handler);

    // The handler an IRQ goes to in the current mode.
    const InterruptHandler& HandlerFor(int irq) const;

    // Runs a handler as the processor takes an interrupt: flag cleared, restored with the mode
    // on return (also when the handler is left by an exception).
    void Dispatch(int irq);

  private:
    bool interruptsEnabled_ = false;  // the intro's first step enables them
    CpuMode mode_ = CpuMode::Protected;
    std::array<InterruptHandler, IrqCount> protectedHandlers_{};
    std::array<InterruptHandler, IrqCount> realVectors_{};
};

}  // namespace intro::vpc
