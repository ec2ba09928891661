#pragma once
// The song position shared by the player (or the internal clock), the frame tick and the frame
// loop. Each field is written whole.
#include <cstdint>

namespace intro {

struct MusicPosition {
    std::uint8_t Order = 0;  // index into the order list; read as signed 8-bit for scenes and the end test
    std::uint16_t Row = 0;   // 0..63; read as signed 16-bit by the end test
};

}  // namespace intro
