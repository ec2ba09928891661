/*
 * Writes a run's cues to one captions file: the name given to Open sets the format, and Finish
 * writes the whole text at once.
 */
#include "host/captions/caption_file.h"

#include <string>

#include "platform/error.h"

namespace intro::host {

void CaptionFile::Open(const std::filesystem::path& path) {
    // Settled before anything is created, so a bad name leaves no file.
    const std::optional<CaptionFormat> format = CaptionFormatFor(path);
    if (!format)
        throw Error("--captions: cannot tell the format of '" + path.string() +
                    "': name a .vtt or .srt file");
    format_ = *format;
    pending_.Create(path);
}

void CaptionFile::Finish(const std::vector<CaptionCue>& cues) {
    if (pending_.Fd() < 0)
        return;
    const std::string text = CaptionText(format_, cues);
    try {
        WriteAll(pending_.Fd(), text.data(), text.size(), pending_.FinalPath().string());
        pending_.Commit();
    } catch (const Error&) {
        // Clears the partial file before the caller sees the error.
        pending_.Remove();
        throw;
    }
}

}  // namespace intro::host
