// The picture behind the text: a dark purple field crossed from top to bottom by a dark
// blue-grey band whose two edges are jagged zig-zags outlined in black.
#include <array>
#include <cstdint>

#include "assets/assets.h"

namespace intro::assets {

namespace {

constexpr std::uint8_t Outline = 8;
constexpr std::uint8_t Field = 9;
constexpr std::uint8_t Band = 10;
constexpr int OutlineThickness = 2;

// Small deterministic generator for the tooth sizes, so the edges look hand-cut, not regular.
struct ToothDice {
    std::uint32_t state = 0;
    constexpr int Roll(int lo, int hi) {
        state = state * 1664525u + 1013904223u;
        return lo + static_cast<int>((state >> 16) % static_cast<std::uint32_t>(hi - lo + 1));
    }
};

// One edge of the band: a zig-zag between columns near and far, a column for every row. Teeth
// run quickly outwards (two columns a row) and back slowly (one a row), so the edge reads as cut
// rather than as a wave.
struct EdgeShape {
    int inner = 0;  // the column the edge turns at towards the band's middle
    int outer = 0;  // the column it turns at away from the middle
    std::uint32_t seed = 0;
};

constexpr std::array<int, ScreenHeight> TraceEdge(const EdgeShape& shape) {
    std::array<int, ScreenHeight> columns{};
    ToothDice dice{shape.seed};
    const int direction = shape.outer > shape.inner ? 1 : -1;  // outwards
    int x = shape.inner + direction * dice.Roll(0, 3);
    bool goingOut = true;
    int target = shape.outer - direction * dice.Roll(0, 4);
    for (int y = 0; y < ScreenHeight; ++y) {
        columns[static_cast<std::size_t>(y)] = x;
        const int step = goingOut ? 2 : 1;
        const int left = target - x;
        if (left == 0) {
            goingOut = !goingOut;
            target = goingOut ? shape.outer - direction * dice.Roll(0, 4)
                              : shape.inner + direction * dice.Roll(0, 4);
            continue;
        }
        const int move = left > 0 ? (left < step ? left : step) : (-left < step ? left : -step);
        x += move;
    }
    return columns;
}

constexpr IndexedImage PaintBackground() {
    const std::array<int, ScreenHeight> left = TraceEdge({130, 116, 0x5eedu});
    const std::array<int, ScreenHeight> right = TraceEdge({186, 200, 0xb1a5u});
    IndexedImage picture{};
    for (int y = 0; y < ScreenHeight; ++y) {
        const int x0 = left[static_cast<std::size_t>(y)];
        const int x1 = right[static_cast<std::size_t>(y)];
        for (int x = 0; x < ScreenWidth; ++x) {
            std::uint8_t value = Field;
            if (x >= x0 && x <= x1) {
                value = (x < x0 + OutlineThickness || x > x1 - OutlineThickness) ? Outline : Band;
            }
            picture[static_cast<std::size_t>(y * ScreenWidth + x)] = value;
        }
    }
    return picture;
}

}  // namespace

const IndexedImage& TextBackground() {
    static constexpr IndexedImage picture = PaintBackground();
    return picture;
}

}  // namespace intro::assets
