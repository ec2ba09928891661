#pragma once
// Finished refreshes waiting for the moment they are shown, for hosts that present on a clock of
// their own: each is kept with the machine's time when the VGA finished it, and a presentation
// takes the newest of those that are due and drops the older ones.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "vpc/vga.h"

namespace intro::host {

class RefreshQueue {
  public:
    static constexpr std::size_t Capacity = 16;

    // Keeps a finished refresh; when the queue is full the oldest one is dropped.
    void Push(const vpc::ScanFrame& frame, vpc::Time ready) {
        if (count_ == Capacity)
            Release(1, false);
        Slot& slot = slots_[(first_ + count_) % Capacity];
        slot.Ready = ready;
        *slot.Frame = frame;
        ++count_;
    }

    bool Empty() const { return count_ == 0; }
    std::size_t Size() const { return count_; }
    // When the i-th queued refresh (from the oldest) was finished.
    vpc::Time ReadyAt(std::size_t i) const { return slots_[(first_ + i) % Capacity].Ready; }
    vpc::Time OldestReady() const { return slots_[first_].Ready; }

    // How many of the queued refreshes were finished by master.
    std::size_t DueBy(vpc::Time master) const {
        std::size_t due = 0;
        while (due < count_ && slots_[(first_ + due) % Capacity].Ready <= master) ++due;
        return due;
    }
    // Exchanges the newest of the first `due` refreshes (due > 0) with `frame`: the refresh changes
    // hands without being copied, and the slot takes the other one's storage.
    void TakeNewestOf(std::size_t due, std::unique_ptr<vpc::ScanFrame>& frame) {
        std::swap(frame, slots_[(first_ + due - 1) % Capacity].Frame);
    }
    vpc::Time NewestReadyOf(std::size_t due) const { return slots_[(first_ + due - 1) % Capacity].Ready; }

    // Takes the first `due` refreshes off the queue; all but a shown one count as dropped.
    void Release(std::size_t due, bool oneShown) {
        dropped_ += static_cast<std::int64_t>(due) - (oneShown ? 1 : 0);
        first_ = (first_ + due) % Capacity;
        count_ -= due;
    }

    // Lets every queued refresh go uncounted (they belong to a run that is not shown any more).
    void Clear() {
        first_ = 0;
        count_ = 0;
    }

    std::int64_t Dropped() const { return dropped_; }

  private:
    struct Slot {
        vpc::Time Ready = 0;
        std::unique_ptr<vpc::ScanFrame> Frame = std::make_unique<vpc::ScanFrame>();
    };
    std::array<Slot, Capacity> slots_{};
    std::size_t first_ = 0;
    std::size_t count_ = 0;
    std::int64_t dropped_ = 0;
};

}  // namespace intro::host
