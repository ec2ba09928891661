/*
 * Writes the program's built-in pictures, palettes, glyph widths and text script into a folder as
 * separate files. ExportAssets makes the folder first, then saves each picture twice, as raw
 * palette indices and as a PNG with its colours, and then the remaining tables byte for byte. The
 * first failure ends the export with its reason in error, and files written before it stay in the
 * folder.
 */
#include "host/files/export_assets.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <system_error>

#include "assets/assets.h"
#include "host/files/png_writer.h"

namespace intro::host {

namespace {

bool WriteBytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, std::string& error) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        error = "cannot create " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // errno is kept here because fclose may overwrite it before the message is built.
    const int writeErrno = errno;
    // fwrite may only have filled the stream's buffer, so a full disk can first show when fclose
    // flushes it.
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed) {
        error = "cannot write " + path.string() + ": " + std::strerror(written ? errno : writeErrno);
        return false;
    }
    return true;
}

struct PictureFile {
    const char* name;
    const IndexedImage& picture;
    const Palette& palette;
};

}  // namespace

bool ExportAssets(const std::filesystem::path& dir, std::string& error) {
    std::error_code ec;
    // A folder that already exists is no error here, so a repeated export overwrites its earlier
    // files.
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        error = "cannot create folder " + dir.string() + ": " + ec.message();
        return false;
    }
    if (!std::filesystem::is_directory(dir, ec)) {
        error = dir.string() + " is not a folder";
        return false;
    }

    const PictureFile pictures[] = {
        {"LogoPicture", assets::LogoPicture(), assets::LogoPalette()},
        {"TextBackground", assets::TextBackground(), assets::TextPalette()},
        {"FontPicture", assets::FontPicture(), assets::TextPalette()},
    };
    for (const PictureFile& file : pictures) {
        const std::string name = file.name;
        if (!WriteBytes(dir / (name + ".raw"), file.picture, error) ||
            !WriteIndexedPng(dir / (name + ".png"), file.picture.data(), ScreenWidth, ScreenHeight,
                             file.palette, error)) {
            return false;
        }
    }
    return WriteBytes(dir / "GlyphWidths.bin", assets::GlyphWidths(), error) &&
           WriteBytes(dir / "TextScript.bin", assets::TextScript(), error) &&
           WriteBytes(dir / "TextPalette.bin", assets::TextPalette(), error) &&
           WriteBytes(dir / "LogoPalette.bin", assets::LogoPalette(), error);
}

}  // namespace intro::host
