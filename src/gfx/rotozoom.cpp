#include "gfx/rotozoom.h"

#include <bit>
#include <cstddef>
#include <cstring>
#include <stdexcept>

#include "gfx/sine_table.h"
#include "platform/wrapping.h"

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
constexpr bool HaveVectorKernel = true;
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
inline __attribute__((always_inline)) void MapLineVector(const std::uint8_t* __restrict texture,
                                                         std::uint32_t u, std::uint32_t v, std::uint32_t du,
                                                         std::uint32_t dv, std::uint8_t* __restrict out) {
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

// All lines by the vector kernel. On x86-64 the function is built twice, for the baseline
// instruction set and for AVX2 processors, and the loader picks one when the program starts: the
// same operations in the three-operand AVX encoding take a tenth less time (the map is bound by the
// instructions per pixel, not by where in the texture the fetches land), and no build needs a
// -march option for it.
#if defined(__x86_64__) && defined(__ELF__)
__attribute__((target_clones("avx2", "default")))
#endif
void MapLinesVector(const std::uint8_t* __restrict texture, std::uint32_t u, std::uint32_t v,
                    std::uint32_t du, std::uint32_t dv, std::uint32_t lineDu, std::uint32_t lineDv,
                    std::uint8_t* __restrict row) {
    for (int line = 0; line < ScreenHeight; ++line, row += ScreenWidth) {
        MapLineVector(texture, u, v, du, dv, row);
        // Each line starts from the previous line's start plus the line step.
        u += lineDu;
        v += lineDv;
    }
}
#else
constexpr bool HaveVectorKernel = false;
#endif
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

void MapRotoTexture(Rotozoomer& roto, const RotoGeometry& geometry, RotoMapKernel kernel) {
    if (roto.RotoTexture.size() != Rotozoomer::TextureBytes ||
        roto.RotoBuffer.size() != static_cast<std::size_t>(ScreenBytes)) {
        throw std::logic_error("the rotozoomer's texture and buffer are built by BuildRotoTexture");
    }
    const bool vector = kernel == RotoMapKernel::Vector && HaveVectorKernel;
    const auto du = static_cast<std::uint32_t>(geometry.RotoPixelStep[0]);
    const auto dv = static_cast<std::uint32_t>(geometry.RotoPixelStep[1]);
    const auto lineDu = static_cast<std::uint32_t>(geometry.RotoLineStep[0]);
    const auto lineDv = static_cast<std::uint32_t>(geometry.RotoLineStep[1]);
    auto u = static_cast<std::uint32_t>(geometry.RotoCorners[0][0]);
    auto v = static_cast<std::uint32_t>(geometry.RotoCorners[0][1]);
    const std::uint8_t* texture = roto.RotoTexture.data();
    std::uint8_t* row = roto.RotoBuffer.data();
#if defined(__GNUC__)
    if (vector) {
        MapLinesVector(texture, u, v, du, dv, lineDu, lineDv, row);
        return;
    }
#else
    (void)vector;
#endif
    for (int line = 0; line < ScreenHeight; ++line, row += ScreenWidth) {
        MapLinePlain(texture, u, v, du, dv, row);
        // Each line starts from the previous line's start plus the line step.
        u += lineDu;
        v += lineDv;
    }
}

void DrawRotozoomFrame(Rotozoomer& roto, const RotoState& state, const WobbleState& wobble,
                       const TextPage& page, std::uint8_t* screen) {
    // Angle and zoom are read once, at the start of the frame; all three corners use them.
    const RotoGeometry geometry = ComputeRotoGeometry(state.RotoAngle, state.RotoZoom);
    MapRotoTexture(roto, geometry, RotoMapKernel::Vector);
    ComposeWobbledFrame(wobble, page, roto.RotoBuffer.data(), ScreenWidth, screen);
}

}  // namespace intro
