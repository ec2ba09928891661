#pragma once
// A captions file the run writes (--captions): opened when the run's other outputs are, written
// whole and moved into place once the run has ended, removed when it does not end well, like
// every file the program makes (pending_file.h).
#include <filesystem>
#include <vector>

#include "host/captions/caption_cues.h"
#include "host/captions/caption_text.h"
#include "host/output/pending_file.h"

namespace intro::host {

class CaptionFile {
  public:
    // Throws Error: a name that is neither .vtt nor .srt, or a file that cannot be made.
    void Open(const std::filesystem::path& path);
    bool IsOpen() const { return pending_.Fd() >= 0; }
    // Writes the cues in the file's format and moves it into place. Throws Error, nothing left.
    void Finish(const std::vector<CaptionCue>& cues);
    // Leaves nothing (a device or a FIFO is left as it is, a file written in place empty).
    void Abandon() { pending_.Remove(); }
    bool LeftEmpty() const { return pending_.LeftEmpty(); }
    const std::filesystem::path& Path() const { return pending_.FinalPath(); }

  private:
    PendingFile pending_;
    CaptionFormat format_ = CaptionFormat::WebVtt;
};

}  // namespace intro::host
