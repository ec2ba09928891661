/*
 * Tests the way from logo to screen: a 256 by 256 texture is built, an angle and a zoom become
 * corners and steps in 16.16, and a kernel walks the texture with them to fill a 320 by 200
 * buffer, over which the text is composed. ReferenceGeometry and ReferenceMap work out the same
 * results plainly, and the kernels must match them to the bit. The texture has to be built before
 * a frame is drawn, which Roto does in its constructor. Kernels that do not run here are left out,
 * except where their refusal is tested.
 */
#include "gfx/rotozoom.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <set>
#include <stdexcept>
#include <vector>

#include "gfx/sine_table.h"
#include "support/kernels.h"

namespace intro {
namespace {

constexpr std::int32_t Centre = 8388608;  // (128, 128) in 16.16
// Kernels() filters this list, so a new kernel gets the pixel checks once it is added here and to
// Name(). Vector stands beside the concrete kernels although it means the one
// ChosenRotoMapKernel() picks.
constexpr RotoMapKernel AllKernels[] = {RotoMapKernel::Plain, RotoMapKernel::Vector, RotoMapKernel::Portable,
                                        RotoMapKernel::Avx2, RotoMapKernel::Avx512};

const char* Name(RotoMapKernel k) {
    switch (k) {
        case RotoMapKernel::Plain:
            return "plain";
        case RotoMapKernel::Vector:
            return "vector";
        case RotoMapKernel::Portable:
            return "portable";
        case RotoMapKernel::Avx2:
            return "avx2";
        case RotoMapKernel::Avx512:
            return "avx512";
    }
    return "?";
}

// Every kernel this build and processor run; the others are named once on the test's output.
const std::vector<RotoMapKernel>& Kernels() {
    // A function-local static is filled on the first call, so the filtering and its message happen
    // once however many tests ask.
    static const std::vector<RotoMapKernel> kernels =
        test_support::KernelsThatRun(AllKernels, RotoMapKernelRuns, Name, "texture-map");
    return kernels;
}

// A logo with values 1..15 in columns 0..255 and 9s in columns 256..319, which must not be taken.
IndexedImage TestLogo() {
    IndexedImage logo{};
    // The fixed seed gives the same logo in each run, so a failing texel can be reproduced.
    std::uint32_t x = 4242;
    for (int r = 0; r < ScreenHeight; ++r) {
        for (int c = 0; c < ScreenWidth; ++c) {
            x = x * 1664525u + 1013904223u;
            // The top byte modulo 15 plus 1 is never 0, so logo texels differ from the zero bands
            // of the texture. The first x is 3779851977, its top byte 225, and 225 % 15 + 1 = 1.
            logo[static_cast<std::size_t>(r * ScreenWidth + c)] =
                static_cast<std::uint8_t>(c < 256 ? 1 + (x >> 24) % 15 : 9);
        }
    }
    return logo;
}

// The logo is declared before the rotozoomer because the constructor body builds the texture from
// it. Both stay readable, so tests can compare texels with their source pixels.
struct Roto {
    IndexedImage logo = TestLogo();
    Rotozoomer roto;
    Roto() { BuildRotoTexture(roto, logo); }
    // There is no bounds check here, so u and v must lie in 0..255; callers name coordinates that
    // are already wrapped.
    std::uint8_t Texel(int u, int v) const { return roto.RotoTexture[static_cast<std::size_t>(v * 256 + u)]; }
};

// Straightforward texture map: every pixel's coordinates from the corner and both steps,
// in 32-bit patterns that wrap, texel from bits 16..23.
std::vector<std::uint8_t> ReferenceMap(const std::vector<std::uint8_t>& texture, const RotoGeometry& g) {
    std::vector<std::uint8_t> out(ScreenBytes);
    for (std::uint32_t line = 0; line < ScreenHeight; ++line) {
        for (std::uint32_t p = 0; p < ScreenWidth; ++p) {
            // Unsigned arithmetic wraps modulo 2^32, where signed overflow would be undefined. A
            // step of -65536 becomes 0xFFFF0000, and added to 0x00008000 it gives 0xFFFF8000,
            // which is texel 255. Multiplying by line and p afresh keeps each pixel independent of
            // the ones before it.
            const std::uint32_t u = static_cast<std::uint32_t>(g.RotoCorners[0][0]) +
                                    line * static_cast<std::uint32_t>(g.RotoLineStep[0]) +
                                    p * static_cast<std::uint32_t>(g.RotoPixelStep[0]);
            const std::uint32_t v = static_cast<std::uint32_t>(g.RotoCorners[0][1]) +
                                    line * static_cast<std::uint32_t>(g.RotoLineStep[1]) +
                                    p * static_cast<std::uint32_t>(g.RotoPixelStep[1]);
            // The masks repeat the texture every 256 texels both ways, and at() throws if the
            // texture holds fewer than 65536 bytes.
            out[line * ScreenWidth + p] = texture.at(((v >> 16) & 255) * 256 + ((u >> 16) & 255));
        }
    }
    return out;
}

// The geometry by the rule, in 64-bit arithmetic with the 32-bit wrap applied where it belongs.
RotoGeometry ReferenceGeometry(std::uint32_t angle, std::int32_t zoom) {
    // Keeps the low 32 bits as a signed value: 511 * 8388608 = 4286578688 comes out as -8388608.
    auto low32 = [](std::int64_t x) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(x)); };
    const std::int64_t s = Sine(angle);
    const std::int64_t c = Cosine(angle);
    // Top left, top right and bottom left, in that order: the pixel step is taken from points 0
    // and 1, the line step from points 0 and 2.
    const std::int64_t points[3][2] = {{-128, -100}, {128, -100}, {-128, 100}};
    RotoGeometry g;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::int64_t x = points[i][0];
        const std::int64_t y = points[i][1];
        // The shift rounds down, so opposite points are not mirror images. With a cosine of 1023
        // and a sine of 0, x = -128 gives -512 but x = 128 gives 511, which is why the top edge
        // spans 1023 at zoom 256.
        const std::int64_t ru = (x * c - y * s) >> 8;
        const std::int64_t rv = (y * c + x * s) >> 8;
        // The product must wrap before the shift, or large zooms give other corners. At zoom
        // 8388608 an ru of -512 makes -2^32, which wraps to 0 and leaves the corner at Centre.
        g.RotoCorners[i][0] = low32((std::int64_t{low32(ru * zoom)} >> 8) + Centre);
        g.RotoCorners[i][1] = low32((std::int64_t{low32(rv * zoom)} >> 8) + Centre);
    }
    for (std::size_t k = 0; k < 2; ++k) {
        // The quotient truncates toward zero: at zoom 8388608 the span is -32768, and -32768 / 320
        // gives -102. Dividing by the full 320 pixels makes corner 1 the position just after the
        // last pixel of the line.
        g.RotoPixelStep[k] = low32((std::int64_t{g.RotoCorners[1][k]} - g.RotoCorners[0][k]) / 320);
        g.RotoLineStep[k] = low32((std::int64_t{g.RotoCorners[2][k]} - g.RotoCorners[0][k]) / 200);
    }
    return g;
}

TEST(RotoTexture, HoldsTheLogosLeftColumnsBetweenZeroBands) {
    const Roto r;
    // The sizes are 256 * 256 and 320 * 200. They are asserted first because Texel() indexes
    // without a check.
    ASSERT_EQ(r.roto.RotoTexture.size(), 65536u);
    ASSERT_EQ(r.roto.RotoBuffer.size(), 64000u);
    for (int v = 0; v < 256; ++v) {
        for (int u = 0; u < 256; ++u) {
            // The 200 logo rows sit in the middle of 256, with 28 empty rows above and 28 below.
            // Texture row 128 is therefore logo row 100, as the last check of this test uses.
            const bool logoRow = v >= 28 && v < 228;
            const int expected =
                logoRow ? r.logo[static_cast<std::size_t>((v - 28) * ScreenWidth + u)] * 16 : 0;
            ASSERT_EQ(r.Texel(u, v), expected) << "texel " << u << "," << v;
        }
    }
    EXPECT_EQ(r.Texel(128, 128), r.logo[100 * ScreenWidth + 128] * 16);
}

// The arrays have the shape of the members of RotoGeometry, so whole corners and steps compare
// with one EXPECT_EQ.
struct GeometryCase {
    std::uint32_t angle;
    std::int32_t zoom;
    std::array<std::array<std::int32_t, 2>, 3> corners;
    std::array<std::int32_t, 2> pixelStep;
    std::array<std::int32_t, 2> lineStep;
};

TEST(RotoGeometry, CornersAndStepsAtRestTurnedAndPastTheWrap) {
    // The steps follow from the corners. At angle 0 and zoom 65536 the top edge spans 8519424 -
    // 8257536 = 261888, and / 320 gives 818; at angle 1024 rounding leaves 261632 and so 817.
    const GeometryCase cases[] = {
        {0, 0, {{{Centre, Centre}, {Centre, Centre}, {Centre, Centre}}}, {0, 0}, {0, 0}},
        {1000, 0, {{{Centre, Centre}, {Centre, Centre}, {Centre, Centre}}}, {0, 0}, {0, 0}},
        {0, 256, {{{8388096, 8388208}, {8389119, 8388208}, {8388096, 8389007}}}, {3, 0}, {0, 3}},
        {0, 65536, {{{8257536, 8286208}, {8519424, 8286208}, {8257536, 8490752}}}, {818, 0}, {0, 1022}},
        {1024, 65536, {{{8490752, 8257792}, {8490752, 8519424}, {8286208, 8257792}}}, {0, 817}, {-1022, 0}},
        // The scale products wrap: wider arithmetic would give steps (104,755, 0) and (0, 130,908).
        {0,
         8388608,
         {{{8388608, 12058624}, {8355840, 12058624}, {8388608, 4685824}}},
         {-102, 0},
         {0, -36864}},
    };
    for (const auto& c : cases) {
        const RotoGeometry g = ComputeRotoGeometry(c.angle, c.zoom);
        EXPECT_EQ(g.RotoCorners, c.corners) << "angle " << c.angle << " zoom " << c.zoom;
        EXPECT_EQ(g.RotoPixelStep, c.pixelStep) << "angle " << c.angle << " zoom " << c.zoom;
        EXPECT_EQ(g.RotoLineStep, c.lineStep) << "angle " << c.angle << " zoom " << c.zoom;
    }
}

TEST(RotoGeometry, StepDivisionTruncatesTowardZero) {
    // Angle 0: the top edge spans +1,023; angle 2048 turns it round to -1,023.
    const RotoGeometry right = ComputeRotoGeometry(0, 256);
    // Pins the dividend first, so that a failure below can only concern the division.
    ASSERT_EQ(right.RotoCorners[1][0] - right.RotoCorners[0][0], 1023);
    EXPECT_EQ(right.RotoPixelStep[0], 3);
    const RotoGeometry left = ComputeRotoGeometry(2048, 256);
    ASSERT_EQ(left.RotoCorners[1][0] - left.RotoCorners[0][0], -1023);
    // -1023 / 320 is about -3.2; rounding down, as a right shift does, would give -4.
    EXPECT_EQ(left.RotoPixelStep[0], -3);
}

TEST(RotoGeometry, MatchesTheWideReferenceAtEveryAngleAndManyZooms) {
    const std::int32_t zooms[] = {0,
                                  1,
                                  256,
                                  65536,
                                  3303820,
                                  3324331,
                                  8388608,
                                  12345678,
                                  18003000,
                                  -5000000,
                                  std::numeric_limits<std::int32_t>::max(),
                                  std::numeric_limits<std::int32_t>::min()};
    for (const std::int32_t zoom : zooms) {
        // Twelve zooms at 4096 angles make 49152 geometries, and the ASSERTs stop at the first
        // that differs.
        for (std::uint32_t angle = 0; angle < 4096; ++angle) {
            const RotoGeometry got = ComputeRotoGeometry(angle, zoom);
            const RotoGeometry want = ReferenceGeometry(angle, zoom);
            ASSERT_EQ(got.RotoCorners, want.RotoCorners) << "angle " << angle << " zoom " << zoom;
            ASSERT_EQ(got.RotoPixelStep, want.RotoPixelStep) << "angle " << angle << " zoom " << zoom;
            ASSERT_EQ(got.RotoLineStep, want.RotoLineStep) << "angle " << angle << " zoom " << zoom;
            // Whatever the zoom, the corners stay within one texture width of the origin.
            for (const auto& corner : got.RotoCorners) {
                // A wrapped product shifted right by 8 lies in -8388608..8388607, and adding
                // Centre moves that to 0..16777215, just below 1 << 24.
                ASSERT_GE(corner[0], 0);
                ASSERT_LT(corner[0], 1 << 24);
                ASSERT_GE(corner[1], 0);
                ASSERT_LT(corner[1], 1 << 24);
            }
        }
    }
}

TEST(RotoMap, ZoomZeroFillsTheBufferWithTheCentreTexel) {
    for (const auto kernel : Kernels()) {
        Roto r;
        // A zoom of 0 makes each product 0, so the corners fall on Centre, the steps are 0 and the
        // angle does not matter.
        MapRotoTexture(r.roto, ComputeRotoGeometry(777, 0), kernel);
        const std::uint8_t centre = r.Texel(128, 128);
        ASSERT_EQ(centre, r.logo[100 * ScreenWidth + 128] * 16);
        for (std::size_t i = 0; i < r.roto.RotoBuffer.size(); ++i) {
            ASSERT_EQ(r.roto.RotoBuffer[i], centre) << Name(kernel) << " pixel " << i;
        }
    }
}

TEST(RotoMap, CloseUpShowsOnlyTheFourCentreTexels) {
    for (const auto kernel : Kernels()) {
        Roto r;
        MapRotoTexture(r.roto, ComputeRotoGeometry(0, 256), kernel);
        const std::set<std::uint8_t> allowed = {r.Texel(127, 127), r.Texel(128, 127), r.Texel(127, 128),
                                                r.Texel(128, 128)};
        const std::set<std::uint8_t> seen(r.roto.RotoBuffer.begin(), r.roto.RotoBuffer.end());
        EXPECT_EQ(seen, allowed) << Name(kernel);
        // Pixel (0, 0) lies in texel (127, 127), pixel (319, 199) in texel (128, 128).
        EXPECT_EQ(r.roto.RotoBuffer.front(), r.Texel(127, 127)) << Name(kernel);
        EXPECT_EQ(r.roto.RotoBuffer.back(), r.Texel(128, 128)) << Name(kernel);
    }
}

TEST(RotoMap, TexelComesFromBitsSixteenToTwentyThreeOfNegativeAccumulators) {
    for (const auto kernel : Kernels()) {
        Roto r;
        for (std::size_t i = 0; i < r.roto.RotoTexture.size(); ++i) {
            // In the low byte this is 7 * u + 3 * v, so the 256 texels of a row all differ. The
            // logo would not do here, since rows 2 and 255 lie in its zero bands and a wrong texel
            // would go unnoticed.
            r.roto.RotoTexture[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8) * 3);
        }
        RotoGeometry g;
        // The mapping needs just this corner and the two steps, as ReferenceMap shows, so the
        // other corners are not set.
        g.RotoCorners[0] = {0x00008000, 0x00020000};  // texel (0, 2), half a texel in
        g.RotoPixelStep = {-65536, 0};                // one texel left per pixel: u goes negative
        g.RotoLineStep = {0, -0x30000};               // three rows up per line: v goes negative
        MapRotoTexture(r.roto, g, kernel);
        EXPECT_EQ(r.roto.RotoBuffer[0], r.Texel(0, 2)) << Name(kernel);
        EXPECT_EQ(r.roto.RotoBuffer[1], r.Texel(255, 2)) << Name(kernel);  // u = 0xFFFF8000
        EXPECT_EQ(r.roto.RotoBuffer[2], r.Texel(254, 2)) << Name(kernel);
        EXPECT_EQ(r.roto.RotoBuffer[ScreenWidth], r.Texel(0, 255)) << Name(kernel);  // v = 0xFFFF0000
        EXPECT_EQ(r.roto.RotoBuffer[ScreenWidth + 3], r.Texel(253, 255)) << Name(kernel);
        EXPECT_EQ(r.roto.RotoBuffer, ReferenceMap(r.roto.RotoTexture, g)) << Name(kernel);
    }
}

struct FrameCase {
    std::uint32_t angle;
    std::int32_t zoom;
};

// Settings before the wrap, at it, and well after it, where the plane folds back.
constexpr FrameCase FrameCases[] = {
    {0, 256},         {300, 65536},
    {1024, 65536},    {2000, 1000000},
    {2577, 3321753},  {2578, 3324331},
    {0, 8388608},     {3333, 9999999},
    {1500, 18003000}, {4095, std::numeric_limits<std::int32_t>::max()},
    {123, -7654321},  {3071, std::numeric_limits<std::int32_t>::min()},
};

TEST(RotoMap, EveryKernelMatchesThePixelReference) {
    Roto r;
    for (const auto& c : FrameCases) {
        const RotoGeometry g = ComputeRotoGeometry(c.angle, c.zoom);
        const std::vector<std::uint8_t> want = ReferenceMap(r.roto.RotoTexture, g);
        for (const auto kernel : Kernels()) {
            // Logo texels are multiples of 16 and 0xEE is not, so a pixel the kernel leaves
            // unwritten shows up as a difference.
            r.roto.RotoBuffer.assign(ScreenBytes, 0xEE);
            MapRotoTexture(r.roto, g, kernel);
            EXPECT_EQ(r.roto.RotoBuffer, want) << Name(kernel) << " angle " << c.angle << " zoom " << c.zoom;
        }
    }
}

// Hand-made geometries with the largest steps either way and arbitrary fractions.
TEST(RotoMap, EveryKernelMatchesThePixelReferenceAtExtremeSteps) {
    Roto r;
    // Corners within 0..16777215 allow a pixel step of at most 16777215 / 320 = 52428 and a line
    // step of at most 16777215 / 200 = 83886. The other values go past the pixel limit or sit
    // close to zero.
    const std::int32_t steps[] = {-65535, -52428, -83886, -1, 0, 1, 4097, 52428, 83886, 65535};
    std::uint32_t x = 17;
    for (const std::int32_t a : steps) {
        for (const std::int32_t b : steps) {
            x = x * 1664525u + 1013904223u;
            RotoGeometry g;
            // The shift keeps u in 0..16777215, while v takes all 32 bits and may start out
            // negative.
            g.RotoCorners[0] = {static_cast<std::int32_t>(x >> 8),
                                static_cast<std::int32_t>(x * 2654435761u)};
            g.RotoPixelStep = {a, b};
            g.RotoLineStep = {b, -a};
            const std::vector<std::uint8_t> want = ReferenceMap(r.roto.RotoTexture, g);
            for (const auto kernel : Kernels()) {
                MapRotoTexture(r.roto, g, kernel);
                ASSERT_EQ(r.roto.RotoBuffer, want) << Name(kernel) << " steps " << a << "," << b;
            }
        }
    }
}

TEST(RotoMap, VectorRunsTheWidestKernelTheProcessorHas) {
    const RotoMapKernel chosen = ChosenRotoMapKernel();
    ASSERT_NE(chosen, RotoMapKernel::Vector);
    EXPECT_TRUE(RotoMapKernelRuns(chosen)) << Name(chosen);
    // The first entry that runs must be the chosen one, so the order of this list is the rule
    // under test. Vector is left out because it names the choice itself.
    const RotoMapKernel widestFirst[] = {RotoMapKernel::Avx512, RotoMapKernel::Avx2, RotoMapKernel::Portable,
                                         RotoMapKernel::Plain};
    for (const auto k : widestFirst) {
        if (RotoMapKernelRuns(k)) {
            EXPECT_EQ(chosen, k) << Name(chosen) << " chosen, " << Name(k) << " runs";
            break;
        }
    }
}

TEST(RotoMap, RefusesAKernelThatDoesNotRunHere) {
    Roto r;
    // The geometry is an ordinary one, so an exception can only come from the choice of kernel.
    const RotoGeometry g = ComputeRotoGeometry(300, 65536);
    bool tried = false;
    for (const auto k : AllKernels) {
        if (RotoMapKernelRuns(k))
            continue;
        tried = true;
        EXPECT_THROW(MapRotoTexture(r.roto, g, k), std::invalid_argument) << Name(k);
    }
    // Where there was nothing to refuse, the test is reported as skipped and not as passed.
    if (!tried)
        GTEST_SKIP() << "every kernel runs on this processor";
}

TEST(RotozoomFrame, ComposesTheMappedBufferWithTheWobblingText) {
    Roto r;
    TextPage page;
    // 5 and 16 have no common factor, so the page runs through all 16 values, 0 included: 0, 5,
    // 10, 15, 4 and so on.
    for (int i = 0; i < ScreenBytes; ++i) page.Page()[i] = static_cast<std::uint8_t>(i * 5 % 16);
    WobbleState wobble;
    wobble.WobbleAmplitude = 1280;
    wobble.WobbleBasePhases = {1, 500, 1000, 3000};
    // Every kernel, the ones that compose as they map and the ones followed by the compositor.
    for (const auto kernel : AllKernels) {
        if (!RotoMapKernelRuns(kernel))
            continue;
        for (const auto& c : FrameCases) {
            RotoState state;
            state.RotoAngle = c.angle;
            state.RotoZoom = c.zoom;
            std::vector<std::uint8_t> screen(ScreenBytes, 0xEE);
            r.roto.RotoBuffer.assign(ScreenBytes, 0xEE);
            DrawRotozoomFrame(r.roto, state, wobble, page, screen.data(), kernel);
            const std::vector<std::uint8_t> mapped =
                ReferenceMap(r.roto.RotoTexture, ComputeRotoGeometry(c.angle, c.zoom));
            EXPECT_EQ(r.roto.RotoBuffer, mapped)
                << Name(kernel) << " angle " << c.angle << " zoom " << c.zoom;
            std::vector<std::uint8_t> composed(ScreenBytes);
            // The expected screen is composed from the reference map and not from RotoBuffer, so
            // the buffer and the screen are checked independently.
            ComposeWobbledFrame(wobble, page, mapped.data(), ScreenWidth, composed.data());
            EXPECT_EQ(screen, composed) << Name(kernel) << " angle " << c.angle << " zoom " << c.zoom;
        }
    }
}

TEST(RotozoomFrame, RefusesToRunBeforeTheTextureIsBuilt) {
    // A bare Rotozoomer is used because the constructor of Roto would already build the texture.
    Rotozoomer roto;
    TextPage page;
    std::vector<std::uint8_t> screen(ScreenBytes);
    EXPECT_THROW(DrawRotozoomFrame(roto, RotoState{}, WobbleState{}, page, screen.data()), std::logic_error);
}

}  // namespace
}  // namespace intro
