/*
 * Writes the embedded assets to a folder, one file at a time, looking for a stop signal before
 * each. A signal found there travels as an Interrupted exception out of the write sequence and
 * ends in WriteAssets; ExportAssets then returns its number. Real failures leave as Error.
 */
#include "host/output/export_assets.h"

#include <cstdint>
#include <span>
#include <string>
#include <system_error>

#include "assets/assets.h"
#include "host/output/pending_file.h"
#include "host/output/png_writer.h"
#include "host/system/stop_signals.h"
#include "platform/error.h"

namespace intro::host {

namespace {

// The final name is touched only by Commit. If WriteAll throws, the destructor of file removes the
// temporary one.
void WriteBytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    PendingFile file;
    file.Create(path);
    WriteAll(file.Fd(), bytes.data(), bytes.size(), path.string());
    file.Commit();
}

// Ends the export when a stop signal has come.
struct Interrupted {};

void StopIfAsked() {
    if (PendingStopSignal() != 0)
        throw Interrupted{};
}

// The name has no extension, since it serves both the .raw and the .png file.
struct PictureFile {
    const char* name;
    const IndexedImage& picture;
    const Palette& palette;
};

void WriteAssets(const std::filesystem::path& dir) {
    std::error_code ec;
    // A folder that already exists is not an error here, so an export can be repeated into it.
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
    try {
        for (const PictureFile& file : pictures) {
            const std::string name = file.name;
            StopIfAsked();
            WriteBytes(dir / (name + ".raw"), file.picture);
            StopIfAsked();
            // The .raw file holds bare palette indices; the PNG adds the palette. All three
            // pictures, the font included, must be ScreenWidth by ScreenHeight.
            WriteIndexedPng(dir / (name + ".png"), file.picture.data(), ScreenWidth, ScreenHeight,
                            file.palette);
        }
        StopIfAsked();
        WriteBytes(dir / "GlyphWidths.bin", assets::GlyphWidths());
        StopIfAsked();
        WriteBytes(dir / "TextScript.bin", assets::TextScript());
        StopIfAsked();
        WriteBytes(dir / "TextPalette.bin", assets::TextPalette());
        StopIfAsked();
        WriteBytes(dir / "LogoPalette.bin", assets::LogoPalette());
    } catch (const Interrupted&) {
        // The files written are whole; the caller says which signal.
    }
}

}  // namespace

int ExportAssets(const std::filesystem::path& dir) {
    // Stands outside the try block so that signals stay held until the return value has been read.
    const HeldStopSignals held;
    try {
        WriteAssets(dir);
    } catch (const Error&) {
        // A wait (a FIFO's reader) that gave up for a signal: the signal's, not a failure's.
        if (const int s = PendingStopSignal(); s != 0)
            return s;
        // With no signal pending the failure is genuine and goes on to the caller unchanged.
        throw;
    }
    // A signal that came during the last file is returned as well, although every file has then
    // been written.
    return PendingStopSignal();
}

}  // namespace intro::host
