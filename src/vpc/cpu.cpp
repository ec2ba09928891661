/*
 * Keeps one handler table per processor mode and runs the entry the current mode selects, so a
 * handler that switches mode changes where a nested interrupt goes.
 */
#include "vpc/cpu.h"

#include <stdexcept>
#include <utility>

namespace intro::vpc {

InterruptHandler Cpu::SetProtectedModeHandler(int irq, InterruptHandler handler) {
    return std::exchange(protectedHandlers_.at(static_cast<std::size_t>(irq)), std::move(handler));
}

InterruptHandler Cpu::SetRealModeVector(int vector, InterruptHandler handler) {
    // Vector 9, for example, becomes IRQ 1 and lands in slot 1.
    const int irq = vector - FirstIrqVector;
    if (irq < 0 || irq >= IrqCount)
        throw std::out_of_range("only the IRQ vectors 8..15 are modelled");
    return std::exchange(realVectors_[static_cast<std::size_t>(irq)], std::move(handler));
}

const InterruptHandler& Cpu::HandlerFor(int irq) const {
    const auto index = static_cast<std::size_t>(irq);
    return mode_ == CpuMode::Real ? realVectors_.at(index) : protectedHandlers_.at(index);
}

void Cpu::Dispatch(int irq) {
    // Copied: a handler may replace its own table entry while it runs.
    const InterruptHandler handler = HandlerFor(irq);
    // Holds the mode from before the handler, so a switch the handler leaves behind is undone.
    struct Return {
        Cpu& cpu;
        CpuMode mode;
        ~Return() {
            cpu.mode_ = mode;
            cpu.interruptsEnabled_ = true;  // IRET restores the flags, which had interrupts on
        }
    } onReturn{*this, mode_};
    interruptsEnabled_ = false;
    // An empty entry runs nothing, yet interrupts are still on afterwards.
    if (handler)
        handler();
}

}  // namespace intro::vpc
