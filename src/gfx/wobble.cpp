#include "gfx/wobble.h"

#include <algorithm>
#include <cstddef>

#include "gfx/sine_table.h"

namespace intro {

namespace {

// Per-line steps of the four working phases. Only their low 12 bits matter, since every sum is
// masked; these are the values as they were added.
constexpr std::array<std::uint32_t, 4> LinePhaseSteps = {12123, 163467, 13236, 11358};

// With an amplitude of at most 2048 either way the shifts stay within -8..7, which the page's
// margins cover. The frame tick keeps it in 0..2048; an amplitude beyond that acts as the limit
// instead of sending the reads past the margins.
constexpr std::int32_t MaxAmplitude = 2048;
constexpr int ShiftBits = 19;

// ((cos1 + cos2) * amplitude) >> 19: a signed 32-bit product, which cannot wrap (at most 2,046 x
// 2,048 in size), and an arithmetic shift, which rounds toward minus infinity
// (Compositor.NegativeShiftTakesTheRowAbovesLastPixels).
std::int32_t WobbleShift(std::int32_t cosineSum, std::int32_t amplitude) {
    return (cosineSum * amplitude) >> ShiftBits;
}

// One screen line: text bytes from src ORed with logo bytes. The three ranges never overlap (the
// page, the logo layer and the screen are separate buffers), which lets the compiler vectorise.
void ComposeLine(const std::uint8_t* __restrict src, const std::uint8_t* __restrict logo,
                 std::uint8_t* __restrict out) {
#pragma GCC unroll 4
    for (int k = 0; k < ScreenWidth; ++k) {
        out[k] = static_cast<std::uint8_t>(src[k] | logo[k]);
    }
}
}  // namespace

void BuildLogoPlane(LogoPlane& plane, const IndexedImage& logoPicture) {
    plane.Plane.assign(LogoPlane::Bytes, 0);
    std::uint8_t* centre = plane.Plane.data() + LogoPlane::CentreReference;
    for (int r = 0; r < ScreenHeight; ++r) {
        for (int c = 0; c < ScreenWidth; ++c) {
            // The logo's values 0..15 move into the high nibble: the logo layer's half of the index.
            const std::uint8_t value = logoPicture[static_cast<std::size_t>(r * ScreenWidth + c)];
            centre[r * LogoPlane::Width + c] = static_cast<std::uint8_t>(value << 4);
        }
    }
}

WobbleLineSources WobbledLineSources(const WobbleState& wobble) {
    // The working phases start from the base phases once per frame; the amplitude is read again for
    // every line, as the frame is drawn.
    std::array<std::uint32_t, 4> phase{};
    for (std::size_t i = 0; i < phase.size(); ++i) {
        phase[i] = wobble.WobbleBasePhases[i] & AngleMask;
    }
    const SineTable& table = SineTable::Get();
    WobbleLineSources sources{};
    for (int line = 0; line < ScreenHeight; ++line) {
        const std::int32_t amplitude = std::clamp(wobble.WobbleAmplitude, -MaxAmplitude, MaxAmplitude);
        const std::int32_t xs = WobbleShift(table.Cosine(phase[0]) + table.Cosine(phase[1]), amplitude);
        const std::int32_t ys = WobbleShift(table.Cosine(phase[2]) + table.Cosine(phase[3]), amplitude);
        // The 320 source bytes are contiguous in the page: a negative xs takes the line's first
        // pixels from the end of the row above, a positive one its last from the row below.
        sources[static_cast<std::size_t>(line)] = static_cast<std::ptrdiff_t>(line + ys) * ScreenWidth + xs;
        for (std::size_t i = 0; i < phase.size(); ++i) {
            phase[i] = (phase[i] + LinePhaseSteps[i]) & AngleMask;
        }
    }
    return sources;
}

// Built for the baseline instruction set and for AVX2 processors (32 bytes an OR instead of 16),
// the loader choosing one when the program starts.
#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__)
__attribute__((target_clones("avx2", "default")))
#endif
void ComposeWobbledFrame(const WobbleState& wobble, const TextPage& page, const std::uint8_t* logoLayer,
                         int logoStride, std::uint8_t* screen) {
    const WobbleLineSources sources = WobbledLineSources(wobble);
    const std::uint8_t* text = page.Page();
    for (int line = 0; line < ScreenHeight; ++line) {
        ComposeLine(text + sources[static_cast<std::size_t>(line)],
                    logoLayer + static_cast<std::ptrdiff_t>(line) * logoStride,
                    screen + static_cast<std::ptrdiff_t>(line) * ScreenWidth);
    }
}

void DrawLogoPlaneFrame(const LogoPlane& plane, const WobbleState& wobble, const TextPage& page,
                        std::uint8_t* screen) {
    const std::int32_t offset = plane.LogoViewOffset;  // read once per frame
    const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(LogoPlane::CentreReference) + offset;
    const std::ptrdiff_t last =
        first + static_cast<std::ptrdiff_t>(ScreenHeight - 1) * LogoPlane::Width + (ScreenWidth - 1);
    const auto size = static_cast<std::ptrdiff_t>(plane.Plane.size());
    if (first >= 0 && last < size) {
        ComposeWobbledFrame(wobble, page, plane.Plane.data() + first, LogoPlane::Width, screen);
        return;
    }
    // A view reaching past the plane (which no scene produces, but an offset can ask for) sees the
    // plane continue as zeros, as it is around the logo, instead of reading outside it.
    std::array<std::uint8_t, ScreenBytes> view{};
    for (int line = 0; line < ScreenHeight; ++line) {
        for (int k = 0; k < ScreenWidth; ++k) {
            const std::ptrdiff_t at = first + static_cast<std::ptrdiff_t>(line) * LogoPlane::Width + k;
            if (at >= 0 && at < size) {
                view[static_cast<std::size_t>(line * ScreenWidth + k)] =
                    plane.Plane[static_cast<std::size_t>(at)];
            }
        }
    }
    ComposeWobbledFrame(wobble, page, view.data(), ScreenWidth, screen);
}

}  // namespace intro
