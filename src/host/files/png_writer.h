#pragma once
// Saving an indexed picture as a PNG file: the pixels stay palette indices and the DAC's 6-bit
// colours become the file's 8-bit palette.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "gfx/image.h"

namespace intro::host {

// Encodes a picture into an open stream: width x height palette indices with the DAC's colours,
// or, when dac is null, width x height RGB triplets. zlibLevel -1 keeps libpng's default.
// Returns false with the encoder's reason in error.
bool EncodePngStream(std::FILE* file, const std::uint8_t* pixels, int width, int height, const Palette* dac,
                     int zlibLevel, std::string& error);

// Writes width x height bytes of palette indices (width bytes a row) as an 8-bit indexed PNG with
// all 256 entries of dac. Returns false with a readable reason in error when the size is not
// usable or the file cannot be written; a file left half-written by a failure is removed.
bool WriteIndexedPng(const std::filesystem::path& path, const std::uint8_t* pixels, int width, int height,
                     const Palette& dac, std::string& error);

}  // namespace intro::host
