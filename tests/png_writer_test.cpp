#include "host/png_writer.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What a PNG file holds, read back with libpng without any conversion.
struct DecodedPng {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colourType = 0;
    std::vector<png_color> palette;
    std::vector<std::uint8_t> pixels;
};

bool DecodePng(const fs::path& path, DecodedPng& out) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    out.bitDepth = png_get_bit_depth(png, info);
    out.colourType = png_get_color_type(png, info);
    png_colorp colours = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &colours, &count) != 0) {
        out.palette.assign(colours, colours + count);
    }
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
    for (png_uint_32 y = 0; y < out.height; ++y) {
        png_read_row(png, out.pixels.data() + static_cast<std::size_t>(y) * out.width, nullptr);
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return true;
}

class PngWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("png_writer_test_" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST(WidenDacValue, KeepsEndsAndSpreadsEvenly) {
    struct Row {
        std::uint8_t six;
        std::uint8_t eight;
    };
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
    for (std::size_t i = 0; i < dac.size(); ++i) {
        dac[i] = static_cast<std::uint8_t>((i * 11) % 64);
    }
    std::string error;
    const fs::path file = dir_ / "picture.png";
    ASSERT_TRUE(intro::host::WriteIndexedPng(file, pixels.data(), width, height, dac, error)) << error;

    DecodedPng png;
    ASSERT_TRUE(DecodePng(file, png));
    EXPECT_EQ(png.width, 7u);
    EXPECT_EQ(png.height, 3u);
    EXPECT_EQ(png.bitDepth, 8);
    EXPECT_EQ(png.colourType, PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(png.pixels, pixels);
    ASSERT_EQ(png.palette.size(), 256u);
    for (std::size_t i = 0; i < 256; ++i) {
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
    const Case cases[] = {
        {"missing directory", dir_ / "no_such_dir" / "a.png", pixels.data(), 4, 4},
        {"zero width", dir_ / "b.png", pixels.data(), 0, 4},
        {"negative height", dir_ / "c.png", pixels.data(), 4, -1},
        {"no pixels", dir_ / "d.png", nullptr, 4, 4},
        {"path is a directory", dir_, pixels.data(), 4, 4},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(intro::host::WriteIndexedPng(c.path, c.data, c.width, c.height, dac, error)) << c.what;
        EXPECT_NE(error.find(c.path.filename().string()), std::string::npos) << c.what << ": " << error;
        if (c.path != dir_) {
            EXPECT_FALSE(fs::exists(c.path)) << c.what;
        }
    }
}

}  // namespace
