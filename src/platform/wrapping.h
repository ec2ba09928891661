#pragma once
// The processor's signed 32-bit arithmetic: two's complement that wraps instead of overflowing,
// formed in uint32_t where the wrap is defined. The intro's animation state is kept this way, and
// the late rotozoom frames depend on the wrap (the plane's scale folds back instead of shrinking
// further; RotoGeometry.CornersAndStepsAtRestTurnedAndPastTheWrap holds it).
#include <cstdint>

namespace intro {

constexpr std::int32_t WrapAdd(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

constexpr std::int32_t WrapSub(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

constexpr std::int32_t WrapMul(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

}  // namespace intro
