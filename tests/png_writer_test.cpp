/*
 * Writes a small indexed picture as a PNG, decodes it again and compares size, pixels and palette,
 * and checks the widening of 6-bit DAC values to 8 bits that the palette goes through. Failing
 * writes must throw intro::Error naming the file and leave no output or partial file in the test's
 * folder. The fixture gives the tests that write files a temporary folder.
 */
#include "host/output/png_writer.h"
#include "host/picture/monitor_picture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/error.h"
#include "support/png_decode.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

using intro::test_support::DecodedPng;
using intro::test_support::DecodePng;

class PngWriterTest : public ::testing::Test {
  protected:
    intro::test_support::TempFolder folder_;
    // Initialised from folder_, so it must stay declared after it.
    const fs::path dir_ = folder_.Path();
};

TEST(WidenDacValue, KeepsEndsAndSpreadsEvenly) {
    struct Row {
        std::uint8_t six;
        std::uint8_t eight;
    };
    // The top two of the six bits are repeated at the bottom: 32 gives 128 + 2 = 130, and 63
    // reaches 255. Bits above the low six are ignored, so 64 gives 0 and 127 the same as 63.
    for (const Row& row : {Row{0, 0}, Row{1, 4}, Row{15, 60}, Row{16, 65}, Row{32, 130}, Row{62, 251},
                           Row{63, 255}, Row{64, 0}, Row{127, 255}, Row{255, 255}}) {
        EXPECT_EQ(intro::host::WidenDacValue(row.six), row.eight) << "6-bit value " << int{row.six};
    }
}

TEST_F(PngWriterTest, WritesIndicesAndWidenedPaletteUnchanged) {
    // An odd size, so a row stride mistake or a swapped width and height shows.
    constexpr int width = 7;
    constexpr int height = 3;
    std::vector<std::uint8_t> pixels(width * height);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<std::uint8_t>(i * 37 + 200);
    }
    intro::Palette dac{};
    // 11 shares no factor with 64, so neighbouring bytes differ and swapped channels show: entry 0
    // is 0, 11, 22, widened to 0, 44, 89.
    for (std::size_t i = 0; i < dac.size(); ++i) {
        dac[i] = static_cast<std::uint8_t>((i * 11) % 64);
    }
    const fs::path file = dir_ / "picture.png";
    ASSERT_NO_THROW(intro::host::WriteIndexedPng(file, pixels.data(), width, height, dac));

    DecodedPng png;
    ASSERT_TRUE(DecodePng(file, png));
    EXPECT_EQ(png.width, 7u);
    EXPECT_EQ(png.height, 3u);
    EXPECT_EQ(png.bitDepth, 8);
    EXPECT_EQ(png.colourType, PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(png.pixels, pixels);
    ASSERT_EQ(png.palette.size(), 256u);
    for (std::size_t i = 0; i < 256; ++i) {
        // Red is worked out here without WidenDacValue, so the file is also checked against the
        // rule itself.
        const unsigned r = dac[i * 3];
        EXPECT_EQ(png.palette[i].red, (r << 2) | (r >> 4)) << "entry " << i;
        EXPECT_EQ(png.palette[i].green, intro::host::WidenDacValue(dac[i * 3 + 1])) << "entry " << i;
        EXPECT_EQ(png.palette[i].blue, intro::host::WidenDacValue(dac[i * 3 + 2])) << "entry " << i;
    }
}

TEST_F(PngWriterTest, ReportsFailuresWithoutLeavingAFile) {
    const std::vector<std::uint8_t> pixels(16, 1);
    const intro::Palette dac{};
    struct Case {
        const char* what;
        fs::path path;
        const std::uint8_t* data;
        int width;
        int height;
    };
    // Each case has a single fault, with the 16 pixels enough for 4 x 4, so the exception can be
    // put down to that fault.
    const Case cases[] = {
        {"missing directory", dir_ / "no_such_dir" / "a.png", pixels.data(), 4, 4},
        {"zero width", dir_ / "b.png", pixels.data(), 0, 4},
        {"negative height", dir_ / "c.png", pixels.data(), 4, -1},
        {"no pixels", dir_ / "d.png", nullptr, 4, 4},
        {"path is a directory", dir_, pixels.data(), 4, 4},
    };
    for (const Case& c : cases) {
        try {
            intro::host::WriteIndexedPng(c.path, c.data, c.width, c.height, dac);
            ADD_FAILURE() << c.what << ": written";
        } catch (const intro::Error& e) {
            const std::string error = e.what();
            EXPECT_NE(error.find(c.path.filename().string()), std::string::npos) << c.what << ": " << error;
        }
        // The directory case names the test's own folder, which exists before the call, so finding
        // it afterwards is no sign of a written file.
        if (c.path != dir_) {
            EXPECT_FALSE(fs::exists(c.path)) << c.what;
        }
        // Nothing half-written is left beside it either.
        for (const auto& entry : fs::directory_iterator(dir_))
            EXPECT_EQ(entry.path().filename().string().find(".partial-"), std::string::npos) << c.what;
    }
}

}  // namespace
