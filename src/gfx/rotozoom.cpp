#include "gfx/rotozoom.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <stdexcept>

#include "gfx/sine_table.h"
#include "platform/wrapping.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace intro {

namespace {
constexpr int TextureSide = 256;
constexpr int FirstLogoRow = 28;                     // texture rows 28..227 hold the logo, the rest stays 0
constexpr int LogoColumns = 256;                     // the logo's columns 256..319 are not taken
constexpr std::int32_t TextureCentre = 128 * 65536;  // (128, 128) in 16.16

// The screen's three reference points in screen units (x right, y down, centre at 0): 320 pixels
// span 256 units and 200 lines span 200 units.
constexpr std::array<std::array<std::int32_t, 2>, 3> ReferencePoints = {
    {{-128, -100}, {128, -100}, {-128, 100}}};

// The text a frame's map composes with as it goes (the x86 kernels): the page, the offset from it
// of each line's 320 text bytes, and the screen the lines go to.
struct TextLines {
    const std::uint8_t* Page = nullptr;
    const std::ptrdiff_t* Sources = nullptr;
    std::uint8_t* Screen = nullptr;
};

// The texel of pixel p of a line starting at (u, v) is (bits 16..23 of u + p*du, bits 16..23 of
// v + p*dv), taken from the 32-bit pattern whatever its sign. In uint32_t the sums wrap at 2^32,
// which never changes a texel (2^32 is a multiple of the texture's 2^24 in 16.16).
inline std::uint32_t TexelIndex(std::uint32_t u, std::uint32_t v) {
    return ((u >> 16) & 0xFFu) | ((v >> 8) & 0xFF00u);
}

// One line, a pixel at a time: two additions, one fetch, one store.
void MapLinePlain(const std::uint8_t* __restrict texture, std::uint32_t u, std::uint32_t v, std::uint32_t du,
                  std::uint32_t dv, std::uint8_t* __restrict out) {
    for (int p = 0; p < ScreenWidth; ++p) {
        out[p] = texture[TexelIndex(u, v)];
        u += du;
        v += dv;
    }
}

#if defined(__GNUC__)
constexpr bool HavePortableKernel = true;
// Four 32-bit lanes, seen also as eight 16-bit words; GCC and Clang map these onto SSE2, NEON or
// plain registers as the target has.
using Lanes = std::uint32_t __attribute__((vector_size(16)));
using Words = std::uint16_t __attribute__((vector_size(16)));
constexpr int LanePixels = 4;
constexpr int StepPixels = 2 * LanePixels;
static_assert(ScreenWidth % StepPixels == 0);
// Where a lane's upper 16 bits sit among its two words in memory.
constexpr int UpperWord = std::endian::native == std::endian::little ? 1 : 0;

// The texel numbers of four pixels, each in the upper 16 bits of its lane: shifting every 16-bit
// word of v left by 8 puts bits 16..23 of v into bits 24..31 (and drops bits 24..31), and bits
// 16..23 of u are already in place. The lower words are left with unused bits.
inline Lanes TexelNumbers(Lanes u, Lanes v) {
    const Words shifted = std::bit_cast<Words>(v) << 8;
    return std::bit_cast<Lanes>(shifted) | (u & 0x00FF0000u);
}

// One line, eight pixels a step: the accumulators of eight neighbouring pixels advance together and
// yield eight texel numbers at once; the fetches are then plain loads, stored two texels at a time.
inline void MapLinePortable(const std::uint8_t* __restrict texture, std::uint32_t u, std::uint32_t v,
                            std::uint32_t du, std::uint32_t dv, std::uint8_t* __restrict out) {
    Lanes ua = {u, u + du, u + 2 * du, u + 3 * du};
    Lanes va = {v, v + dv, v + 2 * dv, v + 3 * dv};
    Lanes ub = ua + LanePixels * du;
    Lanes vb = va + LanePixels * dv;
    const std::uint32_t stepU = StepPixels * du;
    const std::uint32_t stepV = StepPixels * dv;
    for (int p = 0; p < ScreenWidth; p += StepPixels) {
        alignas(16) std::uint16_t words[2 * StepPixels];
        const Lanes first = TexelNumbers(ua, va);
        const Lanes second = TexelNumbers(ub, vb);
        std::memcpy(words, &first, sizeof first);
        std::memcpy(words + 2 * LanePixels, &second, sizeof second);
        for (int k = 0; k < StepPixels; k += 2) {
            const std::uint8_t left = texture[words[2 * k + UpperWord]];
            const std::uint8_t right = texture[words[2 * k + 2 + UpperWord]];
            if constexpr (std::endian::native == std::endian::little) {
                const auto pair = static_cast<std::uint16_t>(left | (right << 8));
                std::memcpy(out + p + k, &pair, sizeof pair);
            } else {
                out[p + k] = left;
                out[p + k + 1] = right;
            }
        }
        ua += stepU;
        va += stepV;
        ub += stepU;
        vb += stepV;
    }
}

// All lines by the portable kernel, in the instruction set the whole build targets.
void MapLinesPortable(const std::uint8_t* __restrict texture, std::uint32_t u, std::uint32_t v,
                      std::uint32_t du, std::uint32_t dv, std::uint32_t lineDu, std::uint32_t lineDv,
                      std::uint8_t* __restrict row) {
    for (int line = 0; line < ScreenHeight; ++line, row += ScreenWidth) {
        MapLinePortable(texture, u, v, du, dv, row);
        // Each line starts from the previous line's start plus the line step.
        u += lineDu;
        v += lineDv;
    }
}
#else
constexpr bool HavePortableKernel = false;
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// The x86-64 kernels. The build targets the baseline instruction set; these functions alone are
// compiled for AVX2 or AVX-512, and the map calls them only on a processor that reports
// the extensions, so no build needs a -march option.
//
// A line is mapped in two passes. The first works on sixteen pixels at once in vector registers
// and writes the line's 320 texel numbers (16 bits each) into a small array. The second fetches
// the texels: a few wide loads bring sixteen texel numbers into general registers, a mask or a
// shift parts them, and each texel is loaded straight into its byte of a 16-byte register
// (vpinsrb), which goes out in one store. That second pass bounds the map: per pixel a load from
// the texture, a byte insert and a mask or shift, and it takes as long whether the fetches stay
// close together in the texture or jump across all of it (BM_RotozoomMapOnly at zoom 0 and at the
// far zooms). It takes about two thirds of the time of the portable kernel built for AVX2, which
// stores texels two at a time from general registers; storing them one at a time, combining eight
// into one 8-byte store, or the processors' vector gathers all came out in between.
constexpr bool HaveX86Kernels = true;
constexpr int BlockPixels = 16;
static_assert(ScreenWidth % (2 * BlockPixels) == 0);
using TexelNumberLine = std::uint16_t[ScreenWidth];

// Texel number k of a block whose sixteen numbers sit in eight 32-bit words, two to a word (an
// even k in the low half on this little-endian processor): one mask or one shift apiece.
inline std::uint32_t BlockTexelNumber(const std::uint32_t* words, int k) {
    const std::uint32_t word = words[k / 2];
    return k % 2 == 0 ? word & 0xFFFFu : word >> 16;
}

template <int K>
__attribute__((target("avx2"), always_inline)) inline __m128i InsertTexels(__m128i texels,
                                                                           const std::uint8_t* texture,
                                                                           const std::uint32_t* words) {
    if constexpr (K == BlockPixels) {
        return texels;
    } else {
        texels = _mm_insert_epi8(texels, static_cast<char>(texture[BlockTexelNumber(words, K)]), K);
        return InsertTexels<K + 1>(texels, texture, words);
    }
}

// The second pass: the texels of a line by its texel numbers. Composing, the same sixteen texels
// ORed with the line's text bytes also go to the screen line, while they are still in a register.
template <bool Composing>
__attribute__((target("avx2"), always_inline)) inline void FetchTexels(const std::uint8_t* __restrict texture,
                                                                       const TexelNumberLine& numbers,
                                                                       std::uint8_t* __restrict out,
                                                                       const TextLines& text, int line) {
    const std::uint8_t* lineText = nullptr;
    std::uint8_t* screen = nullptr;
    if constexpr (Composing) {
        lineText = text.Page + text.Sources[static_cast<std::size_t>(line)];
        screen = text.Screen + static_cast<std::ptrdiff_t>(line) * ScreenWidth;
    }
    for (int p = 0; p < ScreenWidth; p += BlockPixels) {
        std::uint32_t words[BlockPixels / 2];
        std::memcpy(words, numbers + p, sizeof words);
        const __m128i first = _mm_cvtsi32_si128(texture[BlockTexelNumber(words, 0)]);
        const __m128i texels = InsertTexels<1>(first, texture, words);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + p), texels);
        if constexpr (Composing) {
            const __m128i textBytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lineText + p));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(screen + p), _mm_or_si128(texels, textBytes));
        }
    }
}

// The first pass by AVX2: two sets of eight lanes hold the accumulators of sixteen neighbouring
// pixels. As in the portable kernel each lane's upper word becomes the texel number; shifting the
// lanes right by 16 and packing them with unsigned saturation (which keeps 16-bit values as they
// are) lines the sixteen numbers up in pixel order.
__attribute__((target("avx2"))) inline void TexelNumbersAvx2(std::uint32_t u, std::uint32_t v,
                                                             std::uint32_t du, std::uint32_t dv,
                                                             TexelNumberLine& numbers) {
    const __m256i steps = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i duVec = _mm256_set1_epi32(static_cast<int>(du));
    const __m256i dvVec = _mm256_set1_epi32(static_cast<int>(dv));
    __m256i ua = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(u)), _mm256_mullo_epi32(steps, duVec));
    __m256i va = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(v)), _mm256_mullo_epi32(steps, dvVec));
    __m256i ub = _mm256_add_epi32(ua, _mm256_slli_epi32(duVec, 3));
    __m256i vb = _mm256_add_epi32(va, _mm256_slli_epi32(dvVec, 3));
    const __m256i blockU = _mm256_slli_epi32(duVec, 4);
    const __m256i blockV = _mm256_slli_epi32(dvVec, 4);
    const __m256i uBits = _mm256_set1_epi32(0x00FF0000);
    for (int p = 0; p < ScreenWidth; p += BlockPixels) {
        const __m256i a = _mm256_or_si256(_mm256_and_si256(ua, uBits), _mm256_slli_epi16(va, 8));
        const __m256i b = _mm256_or_si256(_mm256_and_si256(ub, uBits), _mm256_slli_epi16(vb, 8));
        // packus works within 128-bit halves: the pack gives pixels 0-3, 8-11, 4-7, 12-15.
        const __m256i packed = _mm256_packus_epi32(_mm256_srli_epi32(a, 16), _mm256_srli_epi32(b, 16));
        const __m256i ordered = _mm256_permute4x64_epi64(packed, 0xD8);
        _mm256_store_si256(reinterpret_cast<__m256i*>(numbers + p), ordered);
        ua = _mm256_add_epi32(ua, blockU);
        va = _mm256_add_epi32(va, blockV);
        ub = _mm256_add_epi32(ub, blockU);
        vb = _mm256_add_epi32(vb, blockV);
    }
}

#define INTRO_AVX512_TARGET "avx2,avx512f,avx512bw,avx512vbmi"

// The first pass by AVX-512: sixteen lanes of u and sixteen of v, and one byte permute across
// both registers (vpermt2b) takes byte 2 of each lane of u and of v, which are the texel number's
// low and high byte, into sixteen words in pixel order. Two such blocks fill one 64-byte register
// and one aligned store.
__attribute__((target(INTRO_AVX512_TARGET))) inline void TexelNumbersAvx512(std::uint32_t u, std::uint32_t v,
                                                                            std::uint32_t du,
                                                                            std::uint32_t dv,
                                                                            TexelNumberLine& numbers) {
    const __m512i steps = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i duVec = _mm512_set1_epi32(static_cast<int>(du));
    const __m512i dvVec = _mm512_set1_epi32(static_cast<int>(dv));
    __m512i ua = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(u)), _mm512_mullo_epi32(steps, duVec));
    __m512i va = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(v)), _mm512_mullo_epi32(steps, dvVec));
    __m512i ub = _mm512_add_epi32(ua, _mm512_set1_epi32(static_cast<int>(BlockPixels * du)));
    __m512i vb = _mm512_add_epi32(va, _mm512_set1_epi32(static_cast<int>(BlockPixels * dv)));
    const __m512i stepU = _mm512_set1_epi32(static_cast<int>(2 * BlockPixels * du));
    const __m512i stepV = _mm512_set1_epi32(static_cast<int>(2 * BlockPixels * dv));
    // Word k of the first block: byte 4k+2 of u (selector below 64), then byte 4k+2 of v (64 and
    // up); the second block's words go to the upper half the same way.
    struct Selectors {
        alignas(64) std::array<std::uint8_t, 64> first{};
        alignas(64) std::array<std::uint8_t, 64> second{};
    };
    static constexpr Selectors Select = [] {
        Selectors s;
        for (int k = 0; k < BlockPixels; ++k) {
            const auto low = static_cast<std::size_t>(2 * k);
            s.first[low] = s.second[low + 32] = static_cast<std::uint8_t>(4 * k + 2);
            s.first[low + 1] = s.second[low + 33] = static_cast<std::uint8_t>(64 + 4 * k + 2);
        }
        return s;
    }();
    const __m512i selectFirst = _mm512_load_si512(Select.first.data());
    const __m512i selectSecond = _mm512_load_si512(Select.second.data());
    for (int p = 0; p < ScreenWidth; p += 2 * BlockPixels) {
        const __m512i first = _mm512_permutex2var_epi8(ua, selectFirst, va);
        const __m512i second = _mm512_permutex2var_epi8(ub, selectSecond, vb);
        _mm512_store_si512(numbers + p, _mm512_mask_blend_epi64(0xF0, first, second));
        ua = _mm512_add_epi32(ua, stepU);
        va = _mm512_add_epi32(va, stepV);
        ub = _mm512_add_epi32(ub, stepU);
        vb = _mm512_add_epi32(vb, stepV);
    }
}

template <bool Composing>
__attribute__((target("avx2"))) void MapLinesAvx2(const std::uint8_t* __restrict texture, std::uint32_t u,
                                                  std::uint32_t v, std::uint32_t du, std::uint32_t dv,
                                                  std::uint32_t lineDu, std::uint32_t lineDv,
                                                  std::uint8_t* __restrict row, const TextLines& text) {
    alignas(32) TexelNumberLine numbers;
    for (int line = 0; line < ScreenHeight; ++line, row += ScreenWidth) {
        TexelNumbersAvx2(u, v, du, dv, numbers);
        FetchTexels<Composing>(texture, numbers, row, text, line);
        u += lineDu;
        v += lineDv;
    }
}

template <bool Composing>
__attribute__((target(INTRO_AVX512_TARGET))) void MapLinesAvx512(const std::uint8_t* __restrict texture,
                                                                 std::uint32_t u, std::uint32_t v,
                                                                 std::uint32_t du, std::uint32_t dv,
                                                                 std::uint32_t lineDu, std::uint32_t lineDv,
                                                                 std::uint8_t* __restrict row,
                                                                 const TextLines& text) {
    alignas(64) TexelNumberLine numbers;
    for (int line = 0; line < ScreenHeight; ++line, row += ScreenWidth) {
        TexelNumbersAvx512(u, v, du, dv, numbers);
        FetchTexels<Composing>(texture, numbers, row, text, line);
        u += lineDu;
        v += lineDv;
    }
}

bool ProcessorRuns(RotoMapKernel kernel) {
    __builtin_cpu_init();
    switch (kernel) {
        case RotoMapKernel::Avx2:
            return __builtin_cpu_supports("avx2");
        case RotoMapKernel::Avx512:
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
                   __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
        default:
            return false;
    }
}
#else
constexpr bool HaveX86Kernels = false;
bool ProcessorRuns(RotoMapKernel) {
    return false;
}
#endif

RotoMapKernel DetectRotoMapKernel() {
    for (const RotoMapKernel kernel : {RotoMapKernel::Avx512, RotoMapKernel::Avx2}) {
        if (HaveX86Kernels && ProcessorRuns(kernel))
            return kernel;
    }
    return HavePortableKernel ? RotoMapKernel::Portable : RotoMapKernel::Plain;
}
}  // namespace

void BuildRotoTexture(Rotozoomer& roto, const IndexedImage& logoPicture) {
    roto.RotoBuffer.assign(ScreenBytes, 0);
    roto.RotoTexture.assign(Rotozoomer::TextureBytes, 0);
    for (int r = 0; r < ScreenHeight; ++r) {
        for (int c = 0; c < LogoColumns; ++c) {
            const std::uint8_t value = logoPicture[static_cast<std::size_t>(r * ScreenWidth + c)];
            roto.RotoTexture[static_cast<std::size_t>((FirstLogoRow + r) * TextureSide + c)] =
                static_cast<std::uint8_t>(value << 4);
        }
    }
}

RotoGeometry ComputeRotoGeometry(std::uint32_t angle, std::int32_t zoom) {
    const std::int32_t s = Sine(angle & AngleMask);
    const std::int32_t c = Cosine(angle & AngleMask);
    RotoGeometry g;
    for (std::size_t i = 0; i < ReferencePoints.size(); ++i) {
        const std::int32_t x = ReferencePoints[i][0];
        const std::int32_t y = ReferencePoints[i][1];
        // Rotation: the products are small (|ru|, |rv| stay within 650 at any angle).
        const std::int32_t ru = (x * c - y * s) >> 8;
        const std::int32_t rv = (y * c + x * s) >> 8;
        // Scale and place: these products wrap once the zoom passes 3,303,820.
        g.RotoCorners[i][0] = WrapAdd(WrapMul(ru, zoom) >> 8, TextureCentre);
        g.RotoCorners[i][1] = WrapAdd(WrapMul(rv, zoom) >> 8, TextureCentre);
    }
    const auto& tl = g.RotoCorners[0];
    const auto& tr = g.RotoCorners[1];
    const auto& bl = g.RotoCorners[2];
    // Signed division, truncating toward zero.
    for (std::size_t k = 0; k < 2; ++k) {
        g.RotoPixelStep[k] = WrapSub(tr[k], tl[k]) / ScreenWidth;
        g.RotoLineStep[k] = WrapSub(bl[k], tl[k]) / ScreenHeight;
    }
    return g;
}

bool RotoMapKernelRuns(RotoMapKernel kernel) {
    switch (kernel) {
        case RotoMapKernel::Plain:
        case RotoMapKernel::Vector:
            return true;
        case RotoMapKernel::Portable:
            return HavePortableKernel;
        case RotoMapKernel::Avx2:
        case RotoMapKernel::Avx512:
            return HaveX86Kernels && ProcessorRuns(kernel);
    }
    return false;
}

RotoMapKernel ChosenRotoMapKernel() {
    static const RotoMapKernel chosen = DetectRotoMapKernel();
    return chosen;
}

namespace {
void CheckBuilt(const Rotozoomer& roto) {
    if (roto.RotoTexture.size() != Rotozoomer::TextureBytes ||
        roto.RotoBuffer.size() != static_cast<std::size_t>(ScreenBytes)) {
        throw std::logic_error("the rotozoomer's texture and buffer are built by BuildRotoTexture");
    }
}

RotoMapKernel Resolve(RotoMapKernel kernel) {
    if (kernel == RotoMapKernel::Vector)
        return ChosenRotoMapKernel();
    if (!RotoMapKernelRuns(kernel))
        throw std::invalid_argument("this build or processor cannot run the requested texture-map kernel");
    return kernel;
}

bool ComposesAsItMaps(RotoMapKernel kernel) {
    return HaveX86Kernels && (kernel == RotoMapKernel::Avx2 || kernel == RotoMapKernel::Avx512);
}

// The whole map by a kernel that runs here; with text (only for the kernels that compose as they
// map), the composed lines go to the screen as well.
void MapFrame(Rotozoomer& roto, const RotoGeometry& geometry, RotoMapKernel kernel,
              [[maybe_unused]] const TextLines* text) {
    const auto du = static_cast<std::uint32_t>(geometry.RotoPixelStep[0]);
    const auto dv = static_cast<std::uint32_t>(geometry.RotoPixelStep[1]);
    const auto lineDu = static_cast<std::uint32_t>(geometry.RotoLineStep[0]);
    const auto lineDv = static_cast<std::uint32_t>(geometry.RotoLineStep[1]);
    auto u = static_cast<std::uint32_t>(geometry.RotoCorners[0][0]);
    auto v = static_cast<std::uint32_t>(geometry.RotoCorners[0][1]);
    const std::uint8_t* texture = roto.RotoTexture.data();
    std::uint8_t* row = roto.RotoBuffer.data();
    switch (kernel) {
#if defined(__x86_64__) && defined(__GNUC__)
        case RotoMapKernel::Avx512:
            if (text != nullptr) {
                MapLinesAvx512<true>(texture, u, v, du, dv, lineDu, lineDv, row, *text);
            } else {
                MapLinesAvx512<false>(texture, u, v, du, dv, lineDu, lineDv, row, {});
            }
            return;
        case RotoMapKernel::Avx2:
            if (text != nullptr) {
                MapLinesAvx2<true>(texture, u, v, du, dv, lineDu, lineDv, row, *text);
            } else {
                MapLinesAvx2<false>(texture, u, v, du, dv, lineDu, lineDv, row, {});
            }
            return;
#endif
#if defined(__GNUC__)
        case RotoMapKernel::Portable:
            MapLinesPortable(texture, u, v, du, dv, lineDu, lineDv, row);
            return;
#endif
        default:
            break;
    }
    for (int line = 0; line < ScreenHeight; ++line, row += ScreenWidth) {
        MapLinePlain(texture, u, v, du, dv, row);
        // Each line starts from the previous line's start plus the line step.
        u += lineDu;
        v += lineDv;
    }
}
}  // namespace

void MapRotoTexture(Rotozoomer& roto, const RotoGeometry& geometry, RotoMapKernel kernel) {
    CheckBuilt(roto);
    MapFrame(roto, geometry, Resolve(kernel), nullptr);
}

void DrawRotozoomFrame(Rotozoomer& roto, const RotoState& state, const WobbleState& wobble,
                       const TextPage& page, std::uint8_t* screen, RotoMapKernel kernel) {
    CheckBuilt(roto);
    kernel = Resolve(kernel);
    // Angle and zoom are read once, at the start of the frame; all three corners use them.
    const RotoGeometry geometry = ComputeRotoGeometry(state.RotoAngle, state.RotoZoom);
    if (ComposesAsItMaps(kernel)) {
        // Each line's texels are ORed with its wobbled text while still in registers: the
        // compositor's pass over the buffer is saved, and the screen is the same.
        const WobbleLineSources sources = WobbledLineSources(wobble);
        const TextLines text{page.Page(), sources.data(), screen};
        MapFrame(roto, geometry, kernel, &text);
        return;
    }
    MapFrame(roto, geometry, kernel, nullptr);
    ComposeWobbledFrame(wobble, page, roto.RotoBuffer.data(), ScreenWidth, screen);
}

}  // namespace intro
