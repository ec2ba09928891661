// Build-time tool: renders the program's icon from the embedded logo picture, one square PNG with
// transparency per size, in the hicolor theme's layout: OUTDIR/NxN/apps/NAME.png.
//   make_icons OUTDIR NAME SIZE...
// The logo's figure is cut out by its bounding box (index 0 is "no logo" and becomes transparent),
// centred in a square with a small margin, and resampled by area so that every size, smaller or
// larger than the picture, keeps the figure's colours without aliasing.
#include <png.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "assets/assets.h"
#include "gfx/image.h"

namespace {

using intro::ScreenHeight;
using intro::ScreenWidth;

constexpr int MinSize = 8;
constexpr int MaxSize = 1024;
// Free space on each side of the figure, in parts of the icon's side.
constexpr double MarginFraction = 0.03;

struct Box {
    int Left = ScreenWidth;
    int Top = ScreenHeight;
    int Right = -1;  // inclusive
    int Bottom = -1;
    bool Empty() const { return Right < Left; }
};

Box FigureBox(const intro::IndexedImage& picture) {
    Box box;
    for (int y = 0; y < ScreenHeight; ++y) {
        for (int x = 0; x < ScreenWidth; ++x) {
            if (picture[static_cast<std::size_t>(y * ScreenWidth + x)] != 0) {
                box.Left = std::min(box.Left, x);
                box.Right = std::max(box.Right, x);
                box.Top = std::min(box.Top, y);
                box.Bottom = std::max(box.Bottom, y);
            }
        }
    }
    return box;
}

double Widen(std::uint8_t dacValue) {
    return static_cast<double>(dacValue & 63u) / 63.0;
}

// RGBA, 8 bits a channel, not premultiplied (as PNG stores it).
std::vector<std::uint8_t> RenderIcon(const intro::IndexedImage& picture, const intro::Palette& palette,
                                     const Box& box, int size) {
    const int figureWidth = box.Right - box.Left + 1;
    const int figureHeight = box.Bottom - box.Top + 1;
    const double side = std::max(figureWidth, figureHeight) / (1.0 - 2.0 * MarginFraction);
    // The square in picture coordinates, centred on the figure.
    const double originX = box.Left + figureWidth / 2.0 - side / 2.0;
    const double originY = box.Top + figureHeight / 2.0 - side / 2.0;
    const double step = side / size;  // picture pixels per icon pixel

    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4);
    for (int iy = 0; iy < size; ++iy) {
        const double y0 = originY + iy * step;
        const double y1 = y0 + step;
        for (int ix = 0; ix < size; ++ix) {
            const double x0 = originX + ix * step;
            const double x1 = x0 + step;
            // Area-weighted sum over the picture pixels this icon pixel covers, with premultiplied
            // colour so the transparent background does not darken the figure's edge.
            double red = 0;
            double green = 0;
            double blue = 0;
            double cover = 0;
            for (int py = std::max(0, static_cast<int>(y0));
                 py < std::min(ScreenHeight, static_cast<int>(y1) + 1); ++py) {
                const double h = std::min(y1, py + 1.0) - std::max(y0, static_cast<double>(py));
                if (h <= 0)
                    continue;
                for (int px = std::max(0, static_cast<int>(x0));
                     px < std::min(ScreenWidth, static_cast<int>(x1) + 1); ++px) {
                    const double w = std::min(x1, px + 1.0) - std::max(x0, static_cast<double>(px));
                    const std::uint8_t index = picture[static_cast<std::size_t>(py * ScreenWidth + px)];
                    if (w <= 0 || index == 0)
                        continue;
                    const double a = w * h;
                    const std::size_t entry = static_cast<std::size_t>(index) * 3;
                    red += a * Widen(palette[entry]);
                    green += a * Widen(palette[entry + 1]);
                    blue += a * Widen(palette[entry + 2]);
                    cover += a;
                }
            }
            const double area = step * step;
            const std::size_t out = (static_cast<std::size_t>(iy) * static_cast<std::size_t>(size) +
                                     static_cast<std::size_t>(ix)) *
                                    4;
            const auto byte = [](double v) {
                return static_cast<std::uint8_t>(std::clamp(v * 255.0 + 0.5, 0.0, 255.0));
            };
            if (cover > 0) {
                rgba[out] = byte(red / cover);
                rgba[out + 1] = byte(green / cover);
                rgba[out + 2] = byte(blue / cover);
            }
            rgba[out + 3] = byte(cover / area);
        }
    }
    return rgba;
}

// Written beside the target and renamed over it, so a failed run leaves no half-written icon.
bool WritePng(const std::filesystem::path& path, const std::vector<std::uint8_t>& rgba, int size,
              std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) {
        error = "cannot create " + path.parent_path().string() + ": " + ec.message();
        return false;
    }
    const std::filesystem::path part = path.string() + ".part";
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(size);
    image.height = static_cast<png_uint_32>(size);
    image.format = PNG_FORMAT_RGBA;
    if (png_image_write_to_file(&image, part.string().c_str(), 0, rgba.data(), 0, nullptr) == 0) {
        error = "cannot write " + part.string() + ": " + image.message;
        std::filesystem::remove(part, ec);
        return false;
    }
    std::filesystem::rename(part, path, ec);
    if (ec) {
        error = "cannot rename " + part.string() + " to " + path.string() + ": " + ec.message();
        std::filesystem::remove(part, ec);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: make_icons OUTDIR NAME SIZE...\n";
        return 2;
    }
    const std::filesystem::path outDir = argv[1];
    const std::string name = argv[2];
    std::vector<int> sizes;
    for (int i = 3; i < argc; ++i) {
        const std::string text = argv[i];
        int size = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), size);
        if (ec != std::errc{} || end != text.data() + text.size() || size < MinSize || size > MaxSize) {
            std::cerr << "make_icons: bad size '" << text << "' (" << MinSize << " to " << MaxSize << ")\n";
            return 2;
        }
        sizes.push_back(size);
    }

    const intro::IndexedImage& picture = intro::assets::LogoPicture();
    const Box box = FigureBox(picture);
    if (box.Empty()) {
        std::cerr << "make_icons: the logo picture is empty\n";
        return 1;
    }
    for (const int size : sizes) {
        const std::string dir = std::to_string(size) + "x" + std::to_string(size);
        const std::filesystem::path path = outDir / dir / "apps" / (name + ".png");
        std::string error;
        if (!WritePng(path, RenderIcon(picture, intro::assets::LogoPalette(), box, size), size, error)) {
            std::cerr << "make_icons: " << error << "\n";
            return 1;
        }
    }
    return 0;
}
