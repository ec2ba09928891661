#pragma once
// The structural check a Scream Tracker 3 module (S3M) file must pass before the player sees it.
// The file is untrusted input: every count, table and block pointer in it is checked against the
// file's real size, so that a damaged, cut-short or mislabelled file is refused with a reason
// instead of being handed to the player.
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/error.h"

namespace intro::music {

// Larger files are refused before they are read whole: the format's own limits (99 samples of
// 64,000 samples each, 100 patterns) stay far below this.
inline constexpr std::size_t MaxModuleBytes = 16u * 1024u * 1024u;

// Order list markers.
inline constexpr std::uint8_t OrderSkipMarker = 254;  // "+++": the player passes over it
inline constexpr std::uint8_t OrderEndMarker = 255;   // "---": the song ends here and starts over

// Why a file is not a module the player can take, as a phrase ("the file is too short ...").
using S3mFormatError = Error;

struct S3mLayout {
    std::string Title;
    std::uint16_t OrderCount = 0;
    std::uint16_t InstrumentCount = 0;
    std::uint16_t PatternCount = 0;
    std::uint8_t InitialSpeed = 0;
    std::uint8_t InitialTempo = 0;
    std::vector<std::uint8_t> Orders;  // the raw order list, markers included
};

// Checks the whole file structure: the header (signature "SCRM" at 44, file type 16 at 29), the
// order list, the instrument and pattern pointer tables, every instrument header, its sample data
// and every packed pattern, all inside the file. Throws S3mFormatError naming the first problem.
S3mLayout CheckS3mModule(std::span<const std::uint8_t> file);

}  // namespace intro::music
