// Build-time tool: the README's "How it looks" picture, the same part of two captured stills side
// by side (sharp on the left, the CRT monitor on the right), at the stills' own pixels.
//   make_looks SHARP.png CRT.png OUT.png X Y WIDTH HEIGHT
#include <png.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

namespace {

// The gap is never drawn: the output buffer starts as zeros and the copies skip these columns. The
// output width and the right half's offset must both count it.
constexpr int Gap = 16;  // black between the two

struct Picture {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint8_t> Rgb;
};

bool Read(const char* path, Picture& picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path) == 0)
        return false;
    // Set between the two read calls because PNG_IMAGE_SIZE and png_image_finish_read go by it:
    // whatever the PNG holds, it comes out as three bytes a pixel. The row stride of 0 packs the
    // rows without padding, as the offsets in main expect.
    image.format = PNG_FORMAT_RGB;
    picture.Width = static_cast<int>(image.width);
    picture.Height = static_cast<int>(image.height);
    picture.Rgb.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, picture.Rgb.data(), 0, nullptr) != 0;
}

// The whole text must be one decimal number. Stopping early, as in "12px", fails the end test;
// empty text or a value too big for int sets ec; "-5" parses but is refused, with value already
// overwritten.
bool Number(const char* text, int& value) {
    const std::string s(text);
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc{} && end == s.data() + s.size() && value >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    int x = 0, y = 0, width = 0, height = 0;
    // The count is tested first, so argv[4] to argv[7] exist when they are parsed. X and Y may be
    // 0, an empty part may not.
    if (argc != 8 || !Number(argv[4], x) || !Number(argv[5], y) || !Number(argv[6], width) ||
        !Number(argv[7], height) || width == 0 || height == 0) {
        std::cerr << "usage: make_looks SHARP.png CRT.png OUT.png X Y WIDTH HEIGHT\n";
        return 2;
    }
    Picture sharp;
    Picture crt;
    if (!Read(argv[1], sharp) || !Read(argv[2], crt)) {
        std::cerr << "make_looks: cannot read " << argv[1] << " or " << argv[2] << "\n";
        return 1;
    }
    for (const Picture* p : {&sharp, &crt}) {
        if (x + width > p->Width || y + height > p->Height) {
            std::cerr << "make_looks: the part asked for lies outside a " << p->Width << "x" << p->Height
                      << " still\n";
            return 1;
        }
    }
    const int outWidth = 2 * width + Gap;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(outWidth) * static_cast<std::size_t>(height) * 3,
                                  0);
    for (int row = 0; row < height; ++row) {
        for (int side = 0; side < 2; ++side) {
            const Picture& p = side == 0 ? sharp : crt;
            // The row stride is each still's own width, so the two stills may differ in size.
            const std::uint8_t* from =
                p.Rgb.data() + (static_cast<std::size_t>(y + row) * static_cast<std::size_t>(p.Width) +
                                static_cast<std::size_t>(x)) *
                                   3;
            // With WIDTH 100 an output row is 216 pixels, and the right half starts at pixel 116,
            // byte 348 of the row's 648.
            std::uint8_t* to =
                out.data() + (static_cast<std::size_t>(row) * static_cast<std::size_t>(outWidth) +
                              static_cast<std::size_t>(side * (width + Gap))) *
                                 3;
            std::copy_n(from, static_cast<std::size_t>(width) * 3, to);
        }
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(outWidth);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    if (png_image_write_to_file(&image, argv[3], 0, out.data(), 0, nullptr) == 0) {
        std::cerr << "make_looks: cannot write " << argv[3] << "\n";
        return 1;
    }
    return 0;
}
