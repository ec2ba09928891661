#pragma once
// Captions as text files: WebVTT (.vtt) and SubRip (.srt). Times are counted down to the
// millisecond, so a cue begins on the frame of the refresh it begins with and ends before the
// frame of the one it ends with. In WebVTT each cue stands where its line stands on the screen:
// its top at the line's glyph cells ("line:" as a share of the picture's height, border
// included, as a capture's frame shows it), centred on the line's glyphs ("position:"), so the
// lines of a page stack as the screen shows them. SubRip has no positions; its players stack the
// cues that are up at once.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/captions/caption_cues.h"
#include "host/cli/capture_formats.h"

namespace intro::host {

std::string WebVttText(const std::vector<CaptionCue>& cues);
std::string SubRipText(const std::vector<CaptionCue>& cues);
std::string CaptionText(CaptionFormat format, const std::vector<CaptionCue>& cues);

// hh:mm:ss.mmm (WebVTT) or hh:mm:ss,mmm (SubRip), the milliseconds rounded down.
std::string CaptionTimestamp(vpc::Time t, char decimalMark);

// The share of the picture (328 x 414 scan lines, as the monitor showed them), in hundredths of a
// percent, at which the top of page row `row` and the middle of the columns [left, right) lie.
int CaptionLineHundredths(std::int32_t row);
int CaptionPositionHundredths(std::int32_t left, std::int32_t right);

}  // namespace intro::host
