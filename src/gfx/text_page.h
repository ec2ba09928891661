#pragma once
// The text layer: a 320x200 page of colour indices 0..15 with 16 rows of zeros directly before
// and after it. The wobble compositor reads up to 8 rows and 8 bytes before the page and 7 rows
// and 7 bytes after it; those reads land in the margins and give 0.
#include <array>
#include <cstdint>

#include "gfx/image.h"

namespace intro {

class TextPage {
  public:
    static constexpr int MarginBytes = 16 * ScreenWidth;  // 5,120

    // First byte of the page proper; bytes [-MarginBytes, ScreenBytes + MarginBytes) are valid.
    std::uint8_t* Page() { return storage_.data() + MarginBytes; }
    const std::uint8_t* Page() const { return storage_.data() + MarginBytes; }

    // The whole storage, margins included (for checks that the margins stay zero).
    const std::array<std::uint8_t, MarginBytes + ScreenBytes + MarginBytes>& Storage() const {
        return storage_;
    }

  private:
    std::array<std::uint8_t, MarginBytes + ScreenBytes + MarginBytes> storage_{};
};

}  // namespace intro
