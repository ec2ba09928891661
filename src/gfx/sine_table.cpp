#include "gfx/sine_table.h"

#include <cmath>

namespace intro {

namespace {
// The table's circle constant: 3.1415, not pi to full precision. It stretches the period to about
// 4,096.12 entries; the values depend on it and on double-precision evaluation.
constexpr double TablePi = 3.1415;
constexpr double Amplitude = 1023.0;
constexpr int SineQuarterEntries = 1025;
}  // namespace

SineTable::SineTable() {
    for (int i = 0; i < SineQuarterEntries; ++i) {
        entries_[static_cast<std::size_t>(i)] =
            static_cast<std::int32_t>(std::floor(Amplitude * std::sin(2.0 * TablePi * i / 4096.0)));
    }
    for (int j = 0; j < Entries - SineQuarterEntries; ++j) {
        entries_[static_cast<std::size_t>(SineQuarterEntries + j)] =
            static_cast<std::int32_t>(std::floor(Amplitude * std::cos(2.0 * TablePi * j / 4096.0)));
    }
}

const SineTable& SineTable::Get() {
    static const SineTable table;
    return table;
}

}  // namespace intro
