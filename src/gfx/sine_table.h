#pragma once
// One table of integer sines and cosines for every periodic motion. Angles are 12-bit (0..4095).
// The table holds a sine quarter (entries 0..1024) followed directly by a full cosine turn
// (entries 1025..5121), so a cosine read is a fixed offset and never needs masking.
#include <array>
#include <cstdint>

namespace intro {

// Keeps the low 12 bits of an angle: every phase that drives a motion wraps at a full turn.
inline constexpr std::uint32_t AngleMask = 4095;

class SineTable {
  public:
    static constexpr int Entries = 5122;
    static constexpr std::uint32_t CosineOffset = 1025;

    // The one table, built on first use and never changed afterwards.
    static const SineTable& Get();

    // Sine of a 12-bit angle. From angle 1025 on this read lands in the cosine part and lags a
    // true sine by one step (Sine(2049) is 0); the lag is how the table was laid out and is kept
    // (SineTable.ReadsAroundEveryQuarterTurn holds it).
    std::int32_t Sine(std::uint32_t angle) const { return entries_[angle]; }
    std::int32_t Cosine(std::uint32_t angle) const { return entries_[angle + CosineOffset]; }

    const std::array<std::int32_t, Entries>& Values() const { return entries_; }

  private:
    SineTable();
    std::array<std::int32_t, Entries> entries_{};
};

// Shorthands for the two reads of the one table.
inline std::int32_t Sine(std::uint32_t angle) {
    return SineTable::Get().Sine(angle);
}
inline std::int32_t Cosine(std::uint32_t angle) {
    return SineTable::Get().Cosine(angle);
}

}  // namespace intro
