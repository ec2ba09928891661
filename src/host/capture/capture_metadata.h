#pragma once
// What a capture says about itself in containers that take it: a title, the year, a comment
// naming the program, and chapters. ffmpeg reads them as an ffmetadata file.
#include <string>
#include <vector>

#include "vpc/clock.h"

namespace intro::host {

struct CaptureChapter {
    vpc::Time Start = 0;  // in the file's time: 0 is the capture's first frame
    vpc::Time End = 0;
    std::string Title;
    friend bool operator==(const CaptureChapter&, const CaptureChapter&) = default;
};

struct CaptureMetadata {
    std::string Title;
    std::string Year;
    std::string Comment;
    std::vector<CaptureChapter> Chapters;
};

// The program's own: its title, the year of the intro, "tidewater VERSION, ..." as the comment.
CaptureMetadata ProgramMetadata(const std::string& version);

// The metadata as an ffmetadata file: global tags, then one [CHAPTER] each, counted in
// nanoseconds.
std::string FfmetadataText(const CaptureMetadata& metadata);

}  // namespace intro::host
