#include "gfx/rotozoom.h"

#include <cstddef>
#include <stdexcept>

#include "gfx/sine_table.h"

namespace intro {

namespace {
constexpr std::uint32_t AngleMask = 4095;
constexpr int TextureSide = 256;
constexpr int FirstLogoRow = 28;     // texture rows 28..227 hold the logo, the rest stays 0
constexpr int LogoColumns = 256;     // the logo's columns 256..319 are not taken
constexpr std::int32_t TextureCentre = 128 * 65536;  // (128, 128) in 16.16

// The screen's three reference points in screen units (x right, y down, centre at 0): 320 pixels
// span 256 units and 200 lines span 200 units.
constexpr std::array<std::array<std::int32_t, 2>, 3> ReferencePoints = {{{-128, -100}, {128, -100}, {-128, 100}}};

// Signed 32-bit two's-complement arithmetic: the low 32 bits of the result, read as signed. The
// late rotozoom frames depend on the products wrapping (the plane's scale folds back instead of
// shrinking further), so the wrap is kept, formed in uint32_t where it is defined.
std::int32_t WrapMul(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}
std::int32_t WrapAdd(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
std::int32_t WrapSub(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// One line of the texture map. The texel of pixel p is (bits 16..23 of u + p*du, bits 16..23 of
// v + p*dv), taken from the 32-bit pattern whatever its sign; in uint32_t the sums wrap at 2^32,
// which never changes a texel. The texel numbers are formed for the whole line first, in a loop
// the compiler vectorises, then fetched.
void MapLine(const std::uint8_t* __restrict texture, std::uint32_t u, std::uint32_t v, std::uint32_t du,
             std::uint32_t dv, std::uint8_t* __restrict out) {
    alignas(16) std::uint16_t texel[ScreenWidth];
    for (std::uint32_t p = 0; p < ScreenWidth; ++p) {
        const std::uint32_t up = u + p * du;
        const std::uint32_t vp = v + p * dv;
        texel[p] = static_cast<std::uint16_t>(((up >> 16) & 0xFFu) | ((vp >> 8) & 0xFF00u));
    }
    for (int p = 0; p < ScreenWidth; ++p) {
        out[p] = texture[texel[p]];
    }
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

void DrawRotozoomFrame(Rotozoomer& roto, const RotoState& state, const WobbleState& wobble,
                       const TextPage& page, std::uint8_t* screen) {
    if (roto.RotoTexture.size() != Rotozoomer::TextureBytes ||
        roto.RotoBuffer.size() != static_cast<std::size_t>(ScreenBytes)) {
        throw std::logic_error("DrawRotozoomFrame needs BuildRotoTexture first");
    }
    const RotoGeometry g = ComputeRotoGeometry(state.RotoAngle, state.RotoZoom);
    const auto du = static_cast<std::uint32_t>(g.RotoPixelStep[0]);
    const auto dv = static_cast<std::uint32_t>(g.RotoPixelStep[1]);
    const auto lineDu = static_cast<std::uint32_t>(g.RotoLineStep[0]);
    const auto lineDv = static_cast<std::uint32_t>(g.RotoLineStep[1]);
    auto u = static_cast<std::uint32_t>(g.RotoCorners[0][0]);
    auto v = static_cast<std::uint32_t>(g.RotoCorners[0][1]);
    const std::uint8_t* texture = roto.RotoTexture.data();
    std::uint8_t* buffer = roto.RotoBuffer.data();
    for (int line = 0; line < ScreenHeight; ++line) {
        MapLine(texture, u, v, du, dv, buffer + static_cast<std::ptrdiff_t>(line) * ScreenWidth);
        u += lineDu;
        v += lineDv;
    }
    ComposeWobbledFrame(wobble, page, buffer, ScreenWidth, screen);
}

}  // namespace intro
