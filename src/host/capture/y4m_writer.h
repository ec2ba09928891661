#pragma once
// The capture as a YUV4MPEG2 stream (.y4m): 4:2:0 frames at the capture's rate, by default the
// VGA's exact refresh rate, 25,175,000/359,200 frames a second. Video only; the sound goes to a
// WAV file if asked.
#include <filesystem>
#include <memory>
#include <string>

#include "host/capture/capture_clock.h"
#include "host/capture/capture_output.h"

namespace intro::host {

// The stream header for frames of width x height at rate frames a second.
std::string Y4mHeader(int width, int height, FrameRate rate = VgaRefreshRate);
inline constexpr char Y4mFrameMarker[] = "FRAME\n";

// path "-" writes to standard output (nothing to rename or remove there). Throws Error when the
// file cannot be created.
std::unique_ptr<CaptureOutput> OpenY4mOutput(const std::filesystem::path& path, int width, int height,
                                             FrameRate rate = VgaRefreshRate);

}  // namespace intro::host
