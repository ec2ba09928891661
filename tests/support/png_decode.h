/*
 * Turns a PNG on disk into plain values a test can compare: DecodePng opens the file, lets libpng
 * parse the header and palette, then copies the rows one after another into a DecodedPng. It
 * returns false when the file cannot be opened or libpng reports an error.
 */
#pragma once
// Test helper: a PNG file read back with libpng, without any conversion.
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace intro::test_support {

// What a PNG file holds.
struct DecodedPng {
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0;
    int colourType = 0;
    std::vector<png_color> palette;
    std::vector<std::uint8_t> pixels;
};

inline bool DecodePng(const std::filesystem::path& path, DecodedPng& out) {
    std::FILE* file = std::fopen(path.string().c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, so this one block frees its structures and
    // closes the file for every failure below.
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
        // The colours belong to libpng and go with its structures, so they are copied out first.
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

}  // namespace intro::test_support
