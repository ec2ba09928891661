#pragma once
// The PNG frames of a capture: 8-bit RGB, compressed lightly, since a run writes thousands.
#include <cstdint>
#include <filesystem>
#include <string>

namespace intro::host {

// Writes width x height RGB pixels (3 bytes each, rows packed). Throws Error, nothing left behind.
void WriteRgbPng(const std::filesystem::path& path, const std::uint8_t* rgb, int width, int height);

// The file name of refresh n in a frames folder: frame_000123.png.
std::string CaptureFrameName(std::int64_t n);

}  // namespace intro::host
