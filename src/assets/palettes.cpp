// The two source palettes of the layered picture. Only entries 0 to 15 of each are ever read;
// the rest hold white.
#include <array>
#include <cstddef>
#include <cstdint>

#include "assets/assets.h"

namespace intro::assets {

namespace {

using Colours16 = std::array<std::uint8_t, 16 * 3>;

// clang-format off
// Text layer: 0 black margins, 1 white glyph ink, 8 black band outline, 9 dark purple field,
// 10 dark blue-grey band. The other entries are carried but never shown.
constexpr Colours16 TextColours = {
     0,  0,  0,   63, 63, 63,   46, 24, 22,   40, 33, 29,
    53, 37, 37,   54, 38, 38,   55, 40, 39,   56, 41, 40,
     0,  0,  0,   20,  5, 19,   12, 14, 17,   45, 30, 16,
    58, 50, 32,   43, 25, 29,   22, 28, 38,   48, 42, 45,
};

// Logo layer: 1 to 7 run from pale yellow-olive to dark brown (skin, hair, shoes), 8 to 15 are
// pinks and magentas down to near-black (the robe). Entry 0 is transparent and never shown.
constexpr Colours16 LogoColours = {
     8, 13, 16,   48, 46, 25,   41, 36, 22,   35, 28, 19,
    28, 20, 15,   21, 13, 11,   14,  8,  8,    8,  4,  4,
    11,  0,  8,   43, 25, 30,   47, 27, 32,   41, 21, 27,
    36, 15, 22,   30, 10, 18,   24,  5, 14,   17,  2, 11,
};
// clang-format on

constexpr Palette Expand(const Colours16& first) {
    Palette palette{};
    for (std::size_t i = 0; i < palette.size(); ++i) {
        palette[i] = i < first.size() ? first[i] : std::uint8_t{63};
    }
    return palette;
}

}  // namespace

const Palette& TextPalette() {
    static constexpr Palette palette = Expand(TextColours);
    return palette;
}

const Palette& LogoPalette() {
    static constexpr Palette palette = Expand(LogoColours);
    return palette;
}

}  // namespace intro::assets
