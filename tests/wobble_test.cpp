/*
 * Checks how a frame is composed from two layers: a text page whose lines are shifted by sums of
 * cosines, and a view into a plane of 960 by 600 bytes that holds the logo in its middle. A Scene
 * supplies both layers with known patterns. The tests set the amplitude, the base phases and the
 * view offset, draw, and compare the screen either with pixels worked out by hand or with
 * ReferenceCompose, a slow version that checks its reads. Text fills the low four bits and the
 * logo the high four, so a wrong pixel can be traced to its layer.
 */
#include "gfx/wobble.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "gfx/sine_table.h"

namespace intro {
namespace {

// This is ViewOffset(-210, -200): -210 - 200 * 960 = -192210. Such a view covers plane rows 0 to
// 199, just above the logo's rows, so a freshly built scene shows text alone.
constexpr std::int32_t InitialViewOffset = -192210;
// How far each of the four phases moves from one line to the next. Only the value modulo 4096
// matters: 12123 acts as 12123 - 2 * 4096 = 3931.
constexpr std::int32_t LineSteps[4] = {12123, 163467, 13236, 11358};

// Offsets count from the view that shows the logo exactly, in a plane 960 bytes wide. One line
// down is 960, and (-320, -200) gives -192320, which leads to the plane's first byte.
std::int32_t ViewOffset(std::int32_t x, std::int32_t y) {
    return x + 960 * y;
}

IndexedImage Pattern(std::uint32_t seed, int modulus) {
    IndexedImage image{};
    std::uint32_t x = seed;
    for (auto& b : image) {
        // The unsigned arithmetic wraps by design, so a seed gives the same picture on every run.
        // The value is taken from bit 16 upwards because the low bits of such a generator repeat
        // after short periods.
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>((x >> 16) % static_cast<std::uint32_t>(modulus));
    }
    return image;
}

// A page of text colours 1..15 (never 0, so a pixel read from the margins is told apart) and a logo
// whose values 0..15 all occur.
struct Scene {
    TextPage page;
    IndexedImage logo = Pattern(99, 16);
    LogoPlane plane;
    WobbleState wobble;
    std::vector<std::uint8_t> screen = std::vector<std::uint8_t>(ScreenBytes, 0xEE);
    Scene() {
        const IndexedImage text = Pattern(5, 15);
        for (std::size_t i = 0; i < text.size(); ++i) page.Page()[i] = static_cast<std::uint8_t>(text[i] + 1);
        BuildLogoPlane(plane, logo);
    }
    std::uint8_t Text(int line, int column) const { return page.Page()[line * ScreenWidth + column]; }
    std::uint8_t Logo(int line, int column) const {
        // Times 16 moves the value into the high nibble, where it can be combined with text
        // without loss: logo 5 and text 3 give 0x53.
        return static_cast<std::uint8_t>(logo[static_cast<std::size_t>(line * ScreenWidth + column)] * 16);
    }
    std::uint8_t Screen(int line, int column) const {
        return screen[static_cast<std::size_t>(line * ScreenWidth + column)];
    }
};

// Straightforward compositor, a byte at a time, with wide arithmetic and every read checked.
// An amplitude beyond 2048 either way counts as that limit.
std::vector<std::uint8_t> ReferenceCompose(const WobbleState& w, const TextPage& page,
                                           const std::uint8_t* logo, std::size_t logoBytes, int stride) {
    std::vector<std::uint8_t> out(ScreenBytes);
    std::int64_t phase[4];
    for (int i = 0; i < 4; ++i) phase[i] = w.WobbleBasePhases[static_cast<std::size_t>(i)];
    const auto& storage = page.Storage();
    // Each cosine lies between -1023 and 1023, so at full amplitude the product reaches 2046 *
    // 2048 = 4,190,208, or 7.99 when divided by 524288. Rounded down this gives 7, and -8 on the
    // negative side. Division in C++ rounds toward zero, so a negative remainder needs the extra
    // step.
    auto shift = [&](std::int64_t a, std::int64_t b) {
        const std::int64_t sum =
            Cosine(static_cast<std::uint32_t>(a)) + Cosine(static_cast<std::uint32_t>(b));
        const std::int64_t product = sum * std::clamp<std::int64_t>(w.WobbleAmplitude, -2048, 2048);
        std::int64_t s = product / 524288;
        if (product % 524288 != 0 && product < 0)
            --s;  // toward minus infinity
        EXPECT_TRUE(s >= -8 && s <= 7) << "shift " << s;
        return s;
    };
    for (int line = 0; line < ScreenHeight; ++line) {
        const std::int64_t xs = shift(phase[0], phase[1]);
        const std::int64_t ys = shift(phase[2], phase[3]);
        for (int k = 0; k < ScreenWidth; ++k) {
            const std::int64_t at = TextPage::MarginBytes + (line + ys) * ScreenWidth + xs + k;
            EXPECT_TRUE(at >= 0 && at < static_cast<std::int64_t>(storage.size())) << "line " << line;
            const auto logoAt = static_cast<std::size_t>(line * stride + k);
            EXPECT_LT(logoAt, logoBytes);
            out[static_cast<std::size_t>(line * ScreenWidth + k)] =
                static_cast<std::uint8_t>(storage[static_cast<std::size_t>(at)] | logo[logoAt]);
        }
        for (int i = 0; i < 4; ++i) phase[i] = (phase[i] + LineSteps[i]) & 4095;
    }
    return out;
}

// Base phases that bring the working phases of `line` to the given angles.
std::array<std::uint32_t, 4> PhasesAtLine(int line, std::array<std::uint32_t, 4> angles) {
    std::array<std::uint32_t, 4> base{};
    for (std::size_t i = 0; i < 4; ++i) {
        const std::int64_t b =
            static_cast<std::int64_t>(angles[i]) - static_cast<std::int64_t>(line) * LineSteps[i];
        base[i] = static_cast<std::uint32_t>(((b % 4096) + 4096) % 4096);
    }
    return base;
}

TEST(LogoPlane, HoldsTheLogoInTheHighNibbleOfItsCentreCellOnly) {
    const Scene s;
    ASSERT_EQ(s.plane.Plane.size(), 576000u);
    for (int row = 0; row < LogoPlane::Height; ++row) {
        for (int col = 0; col < LogoPlane::Width; ++col) {
            // The plane is a grid of three by three cells of screen size, and only the middle one
            // holds the logo. The zeros around it let a view move a whole screen in each direction
            // and still read inside the plane.
            const bool centre = row >= 200 && row < 400 && col >= 320 && col < 640;
            const std::uint8_t expected = centre ? s.Logo(row - 200, col - 320) : 0;
            ASSERT_EQ(s.plane.Plane[static_cast<std::size_t>(row * 960 + col)], expected)
                << "row " << row << " column " << col;
        }
    }
    EXPECT_EQ(s.plane.LogoViewOffset, InitialViewOffset);
}

TEST(Compositor, AtRestTheScreenIsTextOrLogo) {
    Scene s;
    // Offset 0 puts the view on the logo. The wobble state is left as constructed, and the text
    // must then appear without a shift.
    s.plane.LogoViewOffset = 0;
    DrawLogoPlaneFrame(s.plane, s.wobble, s.page, s.screen.data());
    for (int line = 0; line < ScreenHeight; ++line) {
        for (int k = 0; k < ScreenWidth; ++k) {
            ASSERT_EQ(s.Screen(line, k), s.Text(line, k) | s.Logo(line, k))
                << "line " << line << " column " << k;
        }
    }
}

// Views that see only the zeros around the logo leave the text page as it is.
TEST(Compositor, ViewsOffTheLogoShowTheTextAlone) {
    const std::int32_t offsets[] = {InitialViewOffset,  ViewOffset(-320, -200), ViewOffset(320, 200),
                                    ViewOffset(320, 0), ViewOffset(-320, 0),    ViewOffset(0, 200)};
    for (const std::int32_t offset : offsets) {
        Scene s;
        s.plane.LogoViewOffset = offset;
        DrawLogoPlaneFrame(s.plane, s.wobble, s.page, s.screen.data());
        const std::vector<std::uint8_t> text(s.page.Page(), s.page.Page() + ScreenBytes);
        EXPECT_EQ(s.screen, text) << "offset " << offset;
    }
}

// The extreme views reach exactly the plane's first and last byte.
TEST(Compositor, ExtremeViewsTouchThePlanesEnds) {
    Scene s;
    // These bytes are normally zero. Marking them shows that the view at (-320, -200) starts on
    // byte 0 and the one at (320, 200) ends on byte 575,999.
    s.plane.Plane.front() = 0x10;
    s.plane.Plane.back() = 0x20;
    s.plane.LogoViewOffset = ViewOffset(-320, -200);
    DrawLogoPlaneFrame(s.plane, s.wobble, s.page, s.screen.data());
    EXPECT_EQ(s.Screen(0, 0), s.Text(0, 0) | 0x10);
    s.plane.LogoViewOffset = ViewOffset(320, 200);
    DrawLogoPlaneFrame(s.plane, s.wobble, s.page, s.screen.data());
    EXPECT_EQ(s.Screen(199, 319), s.Text(199, 319) | 0x20);
}

// A view reaching past the plane sees zeros there and the plane where it overlaps it.
TEST(Compositor, ViewsPastThePlaneSeeZerosBeyondIt) {
    const std::int32_t offsets[] = {ViewOffset(0, 201), ViewOffset(-321, -200), ViewOffset(0, -400),
                                    ViewOffset(0, 1000), std::numeric_limits<std::int32_t>::min()};
    for (const std::int32_t offset : offsets) {
        Scene s;
        s.plane.LogoViewOffset = offset;
        s.wobble.WobbleAmplitude = 1024;
        s.wobble.WobbleBasePhases = {10, 20, 30, 40};
        std::vector<std::uint8_t> view(ScreenBytes, 0);
        for (int line = 0; line < ScreenHeight; ++line) {
            for (int k = 0; k < ScreenWidth; ++k) {
                // The expected view is gathered byte by byte in 64 bits, with zeros wherever the
                // position falls outside the plane. At (-321, -200) the first position is -1, so
                // just the top left pixel is outside; at (0, 201) the whole bottom line is.
                const std::int64_t at = std::int64_t{LogoPlane::CentreReference} + offset + line * 960 + k;
                if (at >= 0 && at < LogoPlane::Bytes) {
                    view[static_cast<std::size_t>(line * ScreenWidth + k)] =
                        s.plane.Plane[static_cast<std::size_t>(at)];
                }
            }
        }
        DrawLogoPlaneFrame(s.plane, s.wobble, s.page, s.screen.data());
        EXPECT_EQ(s.screen, ReferenceCompose(s.wobble, s.page, view.data(), view.size(), ScreenWidth))
            << "offset " << offset;
    }
    // The first of these still shows the logo's lowest row on its top line.
    Scene s;
    s.plane.LogoViewOffset = ViewOffset(0, 199);
    DrawLogoPlaneFrame(s.plane, s.wobble, s.page, s.screen.data());
    EXPECT_EQ(s.Screen(0, 5), s.Text(0, 5) | s.Logo(199, 5));
}

TEST(Compositor, NegativeShiftTakesTheRowAbovesLastPixels) {
    Scene s;  // the initial view: text only
    const int line = 100;
    // Cosine 2048 is -1023: both horizontal cosines give xs = floor(-2046 * 2048 / 2^19) = -8;
    // cosine 1024 is 0, so ys = 0.
    s.wobble.WobbleAmplitude = 2048;
    s.wobble.WobbleBasePhases = PhasesAtLine(line, {2048, 2048, 1024, 1024});
    DrawLogoPlaneFrame(s.plane, s.wobble, s.page, s.screen.data());
    // With xs = -8 the first eight pixels come from columns 312 to 319 of the line above, and
    // pixel 8 is the line's own column 0.
    for (int k = 0; k < 8; ++k) EXPECT_EQ(s.Screen(line, k), s.Text(line - 1, 312 + k)) << "pixel " << k;
    for (int k = 8; k < ScreenWidth; ++k) ASSERT_EQ(s.Screen(line, k), s.Text(line, k - 8)) << "pixel " << k;
}

TEST(Compositor, TopLineShiftedUpReadsTheUpperMargin) {
    Scene s;
    s.plane.LogoViewOffset = 0;
    // ys = -8 (vertical cosines -1023) and xs = 7 (horizontal cosines 1023, 1023).
    s.wobble.WobbleAmplitude = 2048;
    s.wobble.WobbleBasePhases = PhasesAtLine(0, {0, 0, 2048, 2048});
    DrawLogoPlaneFrame(s.plane, s.wobble, s.page, s.screen.data());
    for (int k = 0; k < ScreenWidth; ++k) ASSERT_EQ(s.Screen(0, k), s.Logo(0, k)) << "pixel " << k;
}

TEST(Compositor, BottomLineShiftedDownAndRightEndsInTheLowerMargin) {
    Scene s;
    s.plane.LogoViewOffset = 0;
    s.wobble.WobbleAmplitude = 2048;
    s.wobble.WobbleBasePhases = PhasesAtLine(199, {0, 0, 0, 0});  // xs = ys = 7 on line 199
    // The last byte that line reads: (199 + 7) * 320 + 7 + 319, which is 2,247 past the page's end.
    const std::ptrdiff_t last = (199 + 7) * 320 + 7 + 319;
    ASSERT_EQ(last - (ScreenBytes - 1), 2247);
    ASSERT_LT(TextPage::MarginBytes + last, static_cast<std::ptrdiff_t>(s.page.Storage().size()));
    DrawLogoPlaneFrame(s.plane, s.wobble, s.page, s.screen.data());
    for (int k = 0; k < ScreenWidth; ++k) ASSERT_EQ(s.Screen(199, k), s.Logo(199, k)) << "pixel " << k;
    // The plane's bytes from the logo's first pixel onward are passed with their exact count, so
    // the reference also checks that the last line stays inside the plane.
    EXPECT_EQ(s.screen, ReferenceCompose(s.wobble, s.page, s.plane.Plane.data() + LogoPlane::CentreReference,
                                         s.plane.Plane.size() - LogoPlane::CentreReference, 960));
}

struct WobbleCase {
    std::int32_t amplitude;
    std::array<std::uint32_t, 4> phases;
    // The view's displacement from the logo in pixels. The test forms a pointer from it directly,
    // so it has to stay within -320 to 320 and -200 to 200.
    std::int32_t viewX, viewY;
};

TEST(Compositor, MatchesTheByteReferenceOverAmplitudesAndPhases) {
    const WobbleCase cases[] = {
        {0, {0, 0, 0, 0}, 0, 0},
        {64, {1, 2, 3, 4}, -5, 3},
        {512, {4095, 0, 2048, 1024}, 17, -9},
        {1024, {100, 900, 2000, 3100}, -100, -40},
        {1984, {3000, 17, 222, 4000}, 310, 8},
        {2048, {0, 0, 0, 0}, -312, -200},
        {2048, {2048, 2048, 2048, 2048}, 1, 1},
        {2048, {1234, 2345, 3456, 567}, 0, 0},
        {-2048, {7, 77, 777, 3777}, 0, 0},
        // Beyond the amplitudes the frame tick produces the amplitude counts as 2048 either way.
        {4096, {0, 2048, 0, 2048}, 0, 0},
        {std::numeric_limits<std::int32_t>::max(), {5, 6, 7, 8}, 0, 0},
        {std::numeric_limits<std::int32_t>::min(), {5, 6, 7, 8}, 0, 0},
    };
    for (const auto& c : cases) {
        Scene s;
        s.wobble.WobbleAmplitude = c.amplitude;
        s.wobble.WobbleBasePhases = c.phases;
        s.plane.LogoViewOffset = ViewOffset(c.viewX, c.viewY);
        DrawLogoPlaneFrame(s.plane, s.wobble, s.page, s.screen.data());
        const std::uint8_t* view = s.plane.Plane.data() + LogoPlane::CentreReference + s.plane.LogoViewOffset;
        const auto viewBytes = static_cast<std::size_t>(s.plane.Plane.data() + s.plane.Plane.size() - view);
        EXPECT_EQ(s.screen, ReferenceCompose(s.wobble, s.page, view, viewBytes, 960))
            << "amplitude " << c.amplitude << " phases " << c.phases[0] << "," << c.phases[1] << ","
            << c.phases[2] << "," << c.phases[3];
    }
}

TEST(Compositor, ComposesALayerOfStride320) {
    Scene s;
    s.wobble.WobbleAmplitude = 1536;
    s.wobble.WobbleBasePhases = {11, 222, 3333, 4044};
    std::vector<std::uint8_t> layer(ScreenBytes);
    // 37 leaves 5 when divided by 16, so the values step through all sixteen high nibbles in turn:
    // 0, 0x50, 0xA0, 0xF0, 0x40 and so on. Neighbouring bytes differ, which makes a read that is
    // off by one visible.
    for (std::size_t i = 0; i < layer.size(); ++i) layer[i] = static_cast<std::uint8_t>((i * 37 % 16) * 16);
    // The layer is passed straight in, without a plane or a view offset. Its lines follow each
    // other after 320 bytes, so the stride must come from the argument and not from the plane's
    // width.
    ComposeWobbledFrame(s.wobble, s.page, layer.data(), ScreenWidth, s.screen.data());
    EXPECT_EQ(s.screen, ReferenceCompose(s.wobble, s.page, layer.data(), layer.size(), ScreenWidth));
}

}  // namespace
}  // namespace intro
