#include "host/capture/capture_metadata.h"

#include <cmath>

namespace intro::host {

namespace {

// ffmetadata escapes '=', ';', '#', '\' and line breaks with a backslash.
std::string Escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '=' || c == ';' || c == '#' || c == '\\' || c == '\n')
            out += '\\';
        out += c;
    }
    return out;
}

// Units to the nearest nanosecond (a unit is about 67 femtoseconds). Whole seconds are taken apart;
// the rest of a second in long double is exact to far below a nanosecond.
std::int64_t Nanoseconds(vpc::Time t) {
    const std::int64_t seconds = t / vpc::UnitsPerSecond;
    const std::int64_t rest = t % vpc::UnitsPerSecond;
    const long double ns =
        static_cast<long double>(rest) * 1e9L / static_cast<long double>(vpc::UnitsPerSecond);
    return seconds * 1'000'000'000 + std::llround(ns);
}

}  // namespace

CaptureMetadata ProgramMetadata(const std::string& version) {
    CaptureMetadata m;
    // The intro's own title and the year of the party it invites to, as its text has them.
    m.Title = "Tidewater";
    m.Year = "1997";
    m.Comment = "The Lumenfest 97 invitation intro, captured from its port to modern machines by tidewater " +
                version + " (a VGA at 70 Hz, as the monitor showed it)";
    return m;
}

std::string FfmetadataText(const CaptureMetadata& metadata) {
    std::string text = ";FFMETADATA1\n";
    if (!metadata.Title.empty())
        text += "title=" + Escaped(metadata.Title) + "\n";
    if (!metadata.Year.empty())
        text += "date=" + Escaped(metadata.Year) + "\n";
    if (!metadata.Comment.empty())
        text += "comment=" + Escaped(metadata.Comment) + "\n";
    for (const CaptureChapter& c : metadata.Chapters) {
        text += "[CHAPTER]\nTIMEBASE=1/1000000000\nSTART=" + std::to_string(Nanoseconds(c.Start)) +
                "\nEND=" + std::to_string(Nanoseconds(c.End)) + "\ntitle=" + Escaped(c.Title) + "\n";
    }
    return text;
}

}  // namespace intro::host
