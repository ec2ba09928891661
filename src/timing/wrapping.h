#pragma once
// Signed 32-bit two's-complement arithmetic that wraps instead of overflowing: the intro's
// animation state is kept this way, and the late rotozoom frames depend on the wrap.
#include <cstdint>

namespace intro {

inline std::int32_t WrapAdd(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

inline std::int32_t WrapMul(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

}  // namespace intro
