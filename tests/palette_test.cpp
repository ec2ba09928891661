/*
 * Checks how two palettes are built from a text and a logo source, so that one pixel byte can
 * carry both layers, and how a weighted mix crosses from one palette to the other. The first test
 * covers the build alone. The other two build or fill PaletteA and PaletteB, set the weights, call
 * MixPalettes and compare MixedPalette byte by byte.
 */
#include "gfx/palette.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>

namespace intro {
namespace {

// Source palettes whose entries 0..15 are all different, with text entry 0 black as in the intro.
struct SourcePalettes {
    Palette text{};
    Palette logo{};
    SourcePalettes() {
        // Text rises through the channels and logo falls, so no logo entry can pass for a text
        // one: entry 1 is 3, 4, 5 in text and 55, 54, 53 in logo.
        for (std::size_t e = 0; e < 16; ++e) {
            for (std::size_t k = 0; k < 3; ++k) {
                text[e * 3 + k] = static_cast<std::uint8_t>((e * 3 + k) % 64);
                logo[e * 3 + k] = static_cast<std::uint8_t>(63 - (e * 3 + k + 5) % 64);
            }
        }
        // The formula gives entry 0 the colour 0, 1, 2, so black has to be set after the loop.
        text[0] = text[1] = text[2] = 0;
        // Entries 16..255 of the sources are never read: make them stand out if they were.
        for (std::size_t c = 48; c < text.size(); ++c) text[c] = logo[c] = 0x5A;
    }
};

std::array<std::uint8_t, 3> Entry(const Palette& p, int entry) {
    const auto at = static_cast<std::size_t>(entry) * 3;
    return {p[at], p[at + 1], p[at + 2]};
}

TEST(LayeredPalette, EachNibbleTakesItsLayersColour) {
    const SourcePalettes src;
    LayeredPalettes palettes;
    BuildLayeredPalettes(palettes, src.text, src.logo);
    struct Row {
        int index;
        int textEntryInA;
        bool logoInB;
        int entryInB;
    };
    // The low nibble picks the text entry in A. In B a high nibble other than 0 picks the logo
    // entry, and 0 lets the text entry through. So 0x3A is text 10 (30, 31, 32) in A and logo 3
    // (49, 48, 47) in B.
    const Row rows[] = {
        {0x00, 0, false, 0}, {0x07, 7, false, 7}, {0x0F, 15, false, 15}, {0x10, 0, true, 1},
        {0x1F, 15, true, 1}, {0x3A, 10, true, 3}, {0xF0, 0, true, 15},   {0xFF, 15, true, 15},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(Entry(palettes.PaletteA, r.index), Entry(src.text, r.textEntryInA)) << "entry " << r.index;
        EXPECT_EQ(Entry(palettes.PaletteB, r.index), Entry(r.logoInB ? src.logo : src.text, r.entryInB))
            << "entry " << r.index;
    }
    EXPECT_EQ(Entry(palettes.PaletteA, 0), (std::array<std::uint8_t, 3>{0, 0, 0}));
    EXPECT_EQ(Entry(palettes.PaletteB, 0), (std::array<std::uint8_t, 3>{0, 0, 0}));
}

TEST(LayeredPalette, MixAtTheEndsGivesEitherPaletteExactly) {
    const SourcePalettes src;
    LayeredPalettes palettes;
    BuildLayeredPalettes(palettes, src.text, src.logo);
    // Were the two equal, the end checks below would pass whichever weight was used.
    ASSERT_NE(palettes.PaletteA, palettes.PaletteB);

    MixPalettes(palettes);  // initial weights 256 and 0
    EXPECT_EQ(palettes.MixedPalette, palettes.PaletteA);

    palettes.PaletteWeightA = 0;
    palettes.PaletteWeightB = 256;
    MixPalettes(palettes);
    EXPECT_EQ(palettes.MixedPalette, palettes.PaletteB);

    // Part-way the mix lies between the two, rounded down.
    palettes.PaletteWeightA = 96;
    palettes.PaletteWeightB = 160;
    MixPalettes(palettes);
    // No product is negative here, so the division drops the fraction just as taking bits 8..15
    // does: byte 48 (index 0x10) has a = 0 and b = 55, and 8800 / 256 gives 34.
    for (std::size_t c = 0; c < palettes.MixedPalette.size(); ++c) {
        const int a = palettes.PaletteA[c];
        const int b = palettes.PaletteB[c];
        EXPECT_EQ(palettes.MixedPalette[c], (a * 96 + b * 160) / 256) << "byte " << c;
    }
}

TEST(LayeredPalette, MixTakesBitsEightToFifteenOfTheSignedSum) {
    constexpr std::int32_t Max = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t Min = std::numeric_limits<std::int32_t>::min();
    struct Row {
        std::uint8_t a, b;
        std::int32_t weightA, weightB;
        std::uint8_t expected;
    };
    // In two's complement -96 is 0xFFFFFFA0, whose bits 8..15 are 0xFF, and -2560 is 0xFFFFF600,
    // which gives 0xF6 or 246.
    const Row rows[] = {
        {63, 0, 128, 128, 31},     // the fraction is dropped
        {0, 48, 258, -2, 255},     // s = -96: the colour jumps, it does not saturate
        {63, 63, 256, 256, 126},   // a sum of weights above 256 leaves 0..63
        {10, 0, -256, 0, 246},     // s = -2560
        {63, 63, Max, Max, 0xFF},  // 63 * (2^32 - 2) wraps to -126: bits 8..15 all set
        {1, 1, Min, Min, 0},       // 2 * -2^31 wraps to 0
        {63, 0, Min, 0, 0},        // 63 * -2^31 wraps to -2^31: bits 8..15 clear
    };
    for (const auto& r : rows) {
        LayeredPalettes palettes;
        palettes.PaletteA.fill(r.a);
        palettes.PaletteB.fill(r.b);
        palettes.PaletteWeightA = r.weightA;
        palettes.PaletteWeightB = r.weightB;
        MixPalettes(palettes);
        for (std::size_t c = 0; c < palettes.MixedPalette.size(); ++c) {
            ASSERT_EQ(palettes.MixedPalette[c], r.expected)
                << "a " << int{r.a} << " b " << int{r.b} << " weights " << r.weightA << "/" << r.weightB;
        }
    }
}

}  // namespace
}  // namespace intro
