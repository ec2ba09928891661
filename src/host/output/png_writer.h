#pragma once
// Saving a picture as a PNG file, written as a PendingFile (nothing half-written is left behind):
// palette indices with the DAC's 6-bit colours widened to the file's 8-bit palette, or RGB.
#include <cstdint>
#include <filesystem>

#include "gfx/image.h"

namespace intro::host {

// Writes width x height pixels (rows packed): palette indices with all 256 entries of *dac, or,
// when dac is null, RGB triplets. zlibLevel -1 keeps libpng's default. Throws Error with a
// readable reason when the size is not usable or the file cannot be written.
void WritePng(const std::filesystem::path& path, const std::uint8_t* pixels, int width, int height,
              const Palette* dac, int zlibLevel = -1);

// An 8-bit indexed PNG of width x height palette indices. Throws Error.
inline void WriteIndexedPng(const std::filesystem::path& path, const std::uint8_t* pixels, int width,
                            int height, const Palette& dac) {
    WritePng(path, pixels, width, height, &dac);
}

}  // namespace intro::host
