#include "host/output/export_assets.h"

#include <cstdint>
#include <span>
#include <string>
#include <system_error>

#include "assets/assets.h"
#include "host/output/pending_file.h"
#include "host/output/png_writer.h"
#include "platform/error.h"

namespace intro::host {

namespace {

void WriteBytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    PendingFile file;
    file.Create(path);
    WriteAll(file.Fd(), bytes.data(), bytes.size(), path.string());
    file.Commit();
}

struct PictureFile {
    const char* name;
    const IndexedImage& picture;
    const Palette& palette;
};

}  // namespace

void ExportAssets(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
        throw Error("cannot create folder " + dir.string() + ": " + ec.message());
    if (!std::filesystem::is_directory(dir, ec))
        throw Error(dir.string() + " is not a folder");

    const PictureFile pictures[] = {
        {"LogoPicture", assets::LogoPicture(), assets::LogoPalette()},
        {"TextBackground", assets::TextBackground(), assets::TextPalette()},
        {"FontPicture", assets::FontPicture(), assets::TextPalette()},
    };
    for (const PictureFile& file : pictures) {
        const std::string name = file.name;
        WriteBytes(dir / (name + ".raw"), file.picture);
        WriteIndexedPng(dir / (name + ".png"), file.picture.data(), ScreenWidth, ScreenHeight, file.palette);
    }
    WriteBytes(dir / "GlyphWidths.bin", assets::GlyphWidths());
    WriteBytes(dir / "TextScript.bin", assets::TextScript());
    WriteBytes(dir / "TextPalette.bin", assets::TextPalette());
    WriteBytes(dir / "LogoPalette.bin", assets::LogoPalette());
}

}  // namespace intro::host
