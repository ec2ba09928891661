#pragma once
// The PNG frames of a capture: 8-bit RGB, compressed lightly, since a run writes thousands.
#include <cstdint>
#include <filesystem>
#include <string>

namespace intro::host {

// Writes width x height RGB pixels (3 bytes each, rows packed) under a temporary name and moves the
// file into place; false with error set and nothing left behind on failure.
bool WriteRgbPng(const std::filesystem::path& path, const std::uint8_t* rgb, int width, int height,
                 std::string& error);

// The file name of refresh n in a frames folder: frame_000123.png.
std::string CaptureFrameName(std::int64_t n);

}  // namespace intro::host
