#pragma once
// Included ahead of every C++ source of the wasm build. Debian's emscripten ships an older C++
// library than the native compiler's: this fills in what the intro uses of C++20 that it lacks.
//
// The replay library's header includes <emscripten.h> inside its extern "C" block when built for
// emscripten, which the C++ parts of that header do not survive; included here first, its guard
// keeps it from being included there again.
#include <emscripten.h>

#include <bit>
#include <type_traits>

#if !defined(__cpp_lib_bit_cast)
namespace std {
template <class To, class From>
requires(sizeof(To) == sizeof(From) && is_trivially_copyable_v<To> &&
         is_trivially_copyable_v<From>) constexpr To bit_cast(const From& from) noexcept {
    return __builtin_bit_cast(To, from);
}
}  // namespace std
#endif
