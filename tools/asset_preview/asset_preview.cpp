// Writes enlarged PNG views of the embedded pictures to the folder given on the command line:
//   logo.png        the logo in its own palette, 3 times
//   logo_face.png   the logo's face, 10 times
//   over_text.png   the logo ORed over the text background in the layered palette, 3 times
//   background.png  the text background, 2 times
//   tiles.png       two by two tiles of the 256x256 texture the rotozoomer turns
//   glyphs.png      the glyph strip with a sample line under it, 8 times
#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "host/output/png_writer.h"
#include "platform/error.h"

namespace {

using intro::IndexedImage;
using intro::Palette;

struct View {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

View Enlarge(const std::uint8_t* source, int width, int height, int stride, int factor) {
    View view{width * factor, height * factor, {}};
    view.pixels.resize(static_cast<std::size_t>(view.width) * static_cast<std::size_t>(view.height));
    for (int y = 0; y < view.height; ++y) {
        for (int x = 0; x < view.width; ++x) {
            view.pixels[static_cast<std::size_t>(y * view.width + x)] =
                source[static_cast<std::size_t>((y / factor) * stride + x / factor)];
        }
    }
    return view;
}

// Each screen byte holds the text layer in its low four bits and the logo in its high four bits;
// this palette shows the logo wherever it is present and the text layer elsewhere.
Palette LogoOverTextPalette() {
    const Palette& text = intro::assets::TextPalette();
    const Palette& logo = intro::assets::LogoPalette();
    Palette mixed{};
    for (std::size_t i = 0; i < 256; ++i) {
        const std::size_t high = i / 16;
        const std::size_t low = i % 16;
        for (std::size_t c = 0; c < 3; ++c) {
            mixed[i * 3 + c] = high == 0 ? text[low * 3 + c] : logo[high * 3 + c];
        }
    }
    return mixed;
}

bool Save(const std::filesystem::path& path, const View& view, const Palette& palette) {
    try {
        intro::host::WriteIndexedPng(path, view.pixels.data(), view.width, view.height, palette);
    } catch (const intro::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Enlarged views of the embedded pictures"};
    // Options begin with dashes on Windows too: a path such as /tmp/x is a value, not an option.
    app.allow_windows_style_options(false);
    std::filesystem::path dir;
    app.add_option("dir", dir, "folder for the PNG files")->required();
    CLI11_PARSE(app, argc, argv);
    std::filesystem::create_directories(dir);

    const IndexedImage& logo = intro::assets::LogoPicture();
    const IndexedImage& background = intro::assets::TextBackground();
    const IndexedImage& font = intro::assets::FontPicture();

    IndexedImage layered{};
    for (std::size_t i = 0; i < layered.size(); ++i) {
        layered[i] = static_cast<std::uint8_t>(background[i] | (logo[i] << 4));
    }

    // The rotozoom texture: logo columns 0..255 on rows 28..227 of a 256x256 tile.
    std::vector<std::uint8_t> tiles(512 * 512, 0);
    for (int y = 0; y < 512; ++y) {
        for (int x = 0; x < 512; ++x) {
            const int row = (y % 256) - 28;
            if (row >= 0 && row < 200) {
                tiles[static_cast<std::size_t>(y * 512 + x)] =
                    logo[static_cast<std::size_t>(row * 320 + x % 256)];
            }
        }
    }

    // The strip and, below it, every glyph once more set as a line of text.
    IndexedImage strip{};
    const auto& widths = intro::assets::GlyphWidths();
    const std::string sample = "the quick brown fox jumps; over lazy dogs: 2024";
    for (int y = 0; y < 13; ++y) {
        for (int x = 0; x < 320; ++x) {
            strip[static_cast<std::size_t>(y * 320 + x)] = font[static_cast<std::size_t>(y * 320 + x)];
        }
    }
    int cursor = 16 * 320 + 2;
    for (char ch : sample) {
        int code = static_cast<unsigned char>(ch);
        if (code >= 48 && code <= 61) {
            code += 75;
        }
        if (ch == ' ') {
            cursor += 4;
            continue;
        }
        if (code < 97 || code > 137) {
            continue;
        }
        int column = 0;
        for (int g = 97; g < code; ++g) {
            column += widths[static_cast<std::size_t>(g)];
        }
        const int width = widths[static_cast<std::size_t>(code)];
        for (int r = 0; r < 13; ++r) {
            for (int k = 0; k < width; ++k) {
                const std::uint8_t v = font[static_cast<std::size_t>(r * 320 + column + k)];
                if (v != 0) {
                    strip[static_cast<std::size_t>(cursor + r * 320 + k)] = v;
                }
            }
        }
        cursor += width;
    }
    for (std::size_t i = 0; i < 30 * 320; ++i) {
        strip[i] = strip[i] != 0 ? std::uint8_t{1} : std::uint8_t{9};
    }

    const bool ok =
        Save(dir / "tiles.png", Enlarge(tiles.data(), 512, 512, 512, 1), intro::assets::LogoPalette()) &&
        Save(dir / "logo.png", Enlarge(logo.data(), 320, 200, 320, 3), intro::assets::LogoPalette()) &&
        Save(dir / "logo_face.png", Enlarge(logo.data() + 84 * 320 + 84, 56, 50, 320, 10),
             intro::assets::LogoPalette()) &&
        Save(dir / "over_text.png", Enlarge(layered.data(), 320, 200, 320, 3), LogoOverTextPalette()) &&
        Save(dir / "background.png", Enlarge(background.data(), 320, 200, 320, 2),
             intro::assets::TextPalette()) &&
        Save(dir / "glyphs.png", Enlarge(strip.data(), 280, 30, 320, 3), intro::assets::TextPalette()) &&
        Save(dir / "glyphs_left.png", Enlarge(strip.data(), 140, 14, 320, 10),
             intro::assets::TextPalette()) &&
        Save(dir / "glyphs_right.png", Enlarge(strip.data() + 140, 140, 14, 320, 10),
             intro::assets::TextPalette());
    return ok ? 0 : 1;
}
