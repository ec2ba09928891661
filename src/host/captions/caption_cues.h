#pragma once
// Captions of the invitation: one cue per typed line, from the refresh on which the line's first
// glyph is on screen to the refresh on which its page clears (or the screen goes dark at the
// run's end). They are read off the run as it goes: after every pass of the frame loop the
// tracker looks at how far the typer has got in the script, lays out what it typed since the last
// pass the way the typer lays it on the page (lines, cursor, glyph widths), and gives the pass's
// picture the refresh that first shows it: the first whose displayed lines begin after the
// drawing (the VGA takes the frame buffer as the beam begins the first displayed line).
//
// The same cues serve every way of watching: the captions file and a capture's subtitle track
// (caption_text.h), the window's captions, and the web page's.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "driver/intro.h"
#include "host/cli/key_script.h"
#include "host/cli/options.h"
#include "host/run/quick_run.h"
#include "text/typer.h"
#include "vpc/clock.h"

namespace intro::host {

struct CaptionCue {
    vpc::Time Start = 0;  // the first displayed line of the refresh that first shows the line
    vpc::Time End = 0;    // the same of the first refresh that no longer does
    std::string Text;     // as typed, spaces at either end trimmed
    // Where the line stands on the 320x200 page: the top row of its glyph cells and the columns
    // its glyphs cover, [Left, Right).
    std::int32_t Row = 0;
    std::int32_t Left = 0;
    std::int32_t Right = 0;
    friend bool operator==(const CaptionCue&, const CaptionCue&) = default;
};

// The character a text code shows ('a'..'z', '0'..'9', '.', ':', '!', '"', '?'), 0 for a code
// without a glyph.
char ShownCharacter(std::uint8_t textCode);

// The first refresh whose first displayed line begins at or after t (t >= 0).
std::int64_t RefreshAtOrAfter(vpc::Time t);

class CaptionTracker {
  public:
    explicit CaptionTracker(TextAssets assets);

    // What watches the run (AfterFrame); the tracker must outlive the run.
    IntroHooks Hooks();
    void OnFrame(const FrameRecord& frame);
    // The run ended at `at` (the machine's time once the intro had shut down): the lines still
    // on screen end with the first refresh after it, when the screen is dark.
    void Finish(vpc::Time at);
    // In the order their lines were begun (by start, then top to bottom).
    const std::vector<CaptionCue>& Cues() const { return cues_; }

  private:
    struct OpenLine {
        std::int32_t Row = 0;
        std::int32_t Left = 0;
        std::int32_t Right = 0;
        std::string Text;
        bool Inked = false;  // a glyph has been drawn: the cue has begun
        vpc::Time Start = 0;
        std::size_t Cue = 0;  // its place in cues_ once begun
    };
    static OpenLine LineAt(std::int32_t cursor);
    void Close(vpc::Time end);

    TextAssets assets_;
    std::uint32_t seen_ = 0;         // script bytes looked at
    std::int32_t cursor_ = 0;        // the typer's cursor, followed
    std::int32_t line_ = 0;          // the typer's line, followed
    std::int64_t lastRefresh_ = -1;  // the refresh that first shows the last pass
    std::vector<OpenLine> page_;     // the lines of the page on screen, the last one being typed
    std::vector<CaptionCue> cues_;
    bool finished_ = false;
};

// The cues a capture of [from, to) shows: each clipped to the span and shifted so that `from` is
// 0; those outside it left out.
std::vector<CaptionCue> CuesInSpan(const std::vector<CaptionCue>& cues, vpc::Time from,
                                   vpc::Time to = std::numeric_limits<vpc::Time>::max());

// The same captions as cues that never overlap, for formats that show one at a time (MP4's
// timed text): a cue for each stretch between two changes, holding the lines then up, top to
// bottom, one a line of its text; it stands where the top one does.
std::vector<CaptionCue> OneCueAtATime(const std::vector<CaptionCue>& cues);

// The cues of a quick run of the same kind (with sound or silent, the same music, the same
// scripted keys for the intro), within the bounds (by default the default --max-time and a stop
// signal). A module that cannot be loaded throws.
std::vector<CaptionCue> MeasureCaptions(bool sound, const std::string& moduleFile,
                                        const std::vector<KeyEvent>& keys, const QuickRunBounds& bounds = {});

}  // namespace intro::host
