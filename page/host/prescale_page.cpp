// The prescaler for the page's picture thread (page/tidewater-display.js): the sharp picture's
// lines widened and repeated by whole pixels, which the thread puts straight onto the visible
// canvas. A module of its own (a few KB, no imports), which tools/build-web puts into the thread's
// script; 128-bit vectors widen four pixels at a time.
//
// The thread keeps the whole picture (PictureWidth x PictureHeight RGBA) at prescale_picture();
// prescale_lines(first, lines, across, down) writes lines [first, first + lines) of it into the
// band at prescale_band(), each pixel `across` times and each line `down` times, the band's lines
// PictureWidth * across pixels long. The band holds prescale_band_capacity() pixels.
#include <emscripten/emscripten.h>
#include <wasm_simd128.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr int PictureWidth = 328;
constexpr int PictureHeight = 414;
constexpr int BandCapacity = 1 << 18;
static_assert(PictureWidth % 4 == 0);

alignas(16) std::uint32_t picture[PictureWidth * PictureHeight];
alignas(16) std::uint32_t band[BandCapacity];

// One line `across` times wider.
void Widen(const std::uint32_t* from, std::uint32_t* to, int across) {
    switch (across) {
        case 1:
            std::memcpy(to, from, PictureWidth * sizeof(std::uint32_t));
            return;
        case 2:
            for (int x = 0; x < PictureWidth; x += 4, from += 4, to += 8) {
                const v128_t p = wasm_v128_load(from);
                wasm_v128_store(to, wasm_i32x4_shuffle(p, p, 0, 0, 1, 1));
                wasm_v128_store(to + 4, wasm_i32x4_shuffle(p, p, 2, 2, 3, 3));
            }
            return;
        case 3:
            for (int x = 0; x < PictureWidth; x += 4, from += 4, to += 12) {
                const v128_t p = wasm_v128_load(from);
                wasm_v128_store(to, wasm_i32x4_shuffle(p, p, 0, 0, 0, 1));
                wasm_v128_store(to + 4, wasm_i32x4_shuffle(p, p, 1, 1, 2, 2));
                wasm_v128_store(to + 8, wasm_i32x4_shuffle(p, p, 2, 3, 3, 3));
            }
            return;
        default:
            for (int x = 0; x < PictureWidth; ++x) {
                const v128_t p = wasm_i32x4_splat(static_cast<std::int32_t>(from[x]));
                int k = 0;
                for (; k + 4 <= across; k += 4) wasm_v128_store(to + k, p);
                for (; k < across; ++k) to[k] = from[x];
                to += across;
            }
            return;
    }
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE std::uint32_t* prescale_picture() {
    return picture;
}
EMSCRIPTEN_KEEPALIVE std::uint32_t* prescale_band() {
    return band;
}
EMSCRIPTEN_KEEPALIVE int prescale_band_capacity() {
    return BandCapacity;
}

EMSCRIPTEN_KEEPALIVE void prescale_lines(int first, int lines, int across, int down) {
    const int width = PictureWidth * across;
    if (first < 0 || lines < 0 || across < 1 || down < 1 || first + lines > PictureHeight ||
        static_cast<long long>(width) * down * lines > BandCapacity)
        return;
    for (int l = 0; l < lines; ++l) {
        std::uint32_t* row = band + static_cast<std::ptrdiff_t>(l) * down * width;
        Widen(picture + static_cast<std::ptrdiff_t>(first + l) * PictureWidth, row, across);
        for (int k = 1; k < down; ++k)
            std::memcpy(row + k * width, row, static_cast<std::size_t>(width) * sizeof(std::uint32_t));
    }
}

}  // extern "C"
