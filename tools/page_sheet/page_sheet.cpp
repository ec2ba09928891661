// Types the embedded invitation script with the embedded font and background, exactly as the
// intro does one portion per text tick, and writes to the folder given on the command line:
//   page_NN.png    each page as it stands just before its page clear (NN from 01)
//   run_end.png    the page after the 64 portions of a full run
//   pages.png      all pages side by side, four to a row, with the run's end last
// The pictures are in the text palette, enlarged by --scale (default 2).
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "host/output/png_writer.h"
#include "platform/error.h"
#include "text/script_encoding.h"
#include "text/typer.h"

namespace {

using intro::ScreenHeight;
using intro::ScreenWidth;

constexpr int FullRunPortions = 64;
constexpr int SheetColumns = 4;
constexpr int SheetGap = 6;
constexpr std::uint8_t GapColour = 1;  // white in the text palette, to frame each page

using Picture = std::vector<std::uint8_t>;  // 320x200 page bytes

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

Image Enlarge(const Picture& page, int factor) {
    Image image{ScreenWidth * factor, ScreenHeight * factor, {}};
    image.pixels.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            image.pixels[static_cast<std::size_t>(y * image.width + x)] =
                page[static_cast<std::size_t>((y / factor) * ScreenWidth + x / factor)];
        }
    }
    return image;
}

Image Sheet(const std::vector<Picture>& pages) {
    const int count = static_cast<int>(pages.size());
    const int rows = (count + SheetColumns - 1) / SheetColumns;
    Image sheet{
        SheetColumns * (ScreenWidth + SheetGap) + SheetGap, rows * (ScreenHeight + SheetGap) + SheetGap, {}};
    sheet.pixels.assign(static_cast<std::size_t>(sheet.width) * static_cast<std::size_t>(sheet.height),
                        GapColour);
    for (int i = 0; i < count; ++i) {
        const int left = SheetGap + (i % SheetColumns) * (ScreenWidth + SheetGap);
        const int top = SheetGap + (i / SheetColumns) * (ScreenHeight + SheetGap);
        for (int y = 0; y < ScreenHeight; ++y) {
            std::copy_n(pages[static_cast<std::size_t>(i)].begin() + y * ScreenWidth, ScreenWidth,
                        sheet.pixels.begin() + (top + y) * sheet.width + left);
        }
    }
    return sheet;
}

bool Save(const std::filesystem::path& path, const Image& image) {
    try {
        intro::host::WriteIndexedPng(path, image.pixels.data(), image.width, image.height,
                                     intro::assets::TextPalette());
    } catch (const intro::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Renders the pages of the invitation as typed"};
    // Options begin with dashes on Windows too: a path such as /tmp/x is a value, not an option.
    app.allow_windows_style_options(false);
    std::filesystem::path dir;
    int scale = 2;
    app.add_option("dir", dir, "folder for the PNG files")->required();
    app.add_option("--scale", scale, "enlargement of the single pages")->check(CLI::Range(1, 8));
    CLI11_PARSE(app, argc, argv);
    std::filesystem::create_directories(dir);

    intro::TextAssets assets;
    assets.TextScript = intro::assets::TextScript();
    assets.GlyphWidths = &intro::assets::GlyphWidths();
    assets.FontPicture = &intro::assets::FontPicture();
    assets.TextBackground = &intro::assets::TextBackground();

    auto page = std::make_unique<intro::TextPage>();
    std::copy(assets.TextBackground->begin(), assets.TextBackground->end(), page->Page());
    intro::TyperState typer;
    const auto snapshot = [&page] { return Picture(page->Page(), page->Page() + intro::ScreenBytes); };

    std::vector<Picture> pages;
    Picture runEnd;
    std::int32_t tick = 0;
    while (typer.ScriptPosition < assets.TextScript.size()) {
        if (assets.TextScript[typer.ScriptPosition] == intro::script_byte::PageClear)
            pages.push_back(snapshot());
        intro::TypeNextPortion(typer, *page, assets, ++tick);
        if (typer.PortionsTyped == FullRunPortions)
            runEnd = snapshot();
    }

    bool ok = true;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "page_%02zu.png", i + 1);
        ok = Save(dir / name, Enlarge(pages[i], scale)) && ok;
    }
    if (!runEnd.empty()) {
        ok = Save(dir / "run_end.png", Enlarge(runEnd, scale)) && ok;
        pages.push_back(runEnd);
    }
    ok = Save(dir / "pages.png", Sheet(pages)) && ok;
    std::printf("%zu pages, %d portions typed\n", pages.size() - (runEnd.empty() ? 0 : 1),
                static_cast<int>(typer.PortionsTyped));
    return ok ? 0 : 1;
}
