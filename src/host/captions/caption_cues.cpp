/*
 * Turns the typer's progress through the script into timed captions. After a pass of the run
 * OnFrame replays the newly typed bytes: a line's first glyph adds a cue to cues_, while the line
 * itself waits in page_ with that cue's index. Text, end and place reach the cue only when Close
 * empties the page, at a page clear or from Finish, so Finish must come after the last frame and
 * before Cues is read. CuesInSpan and OneCueAtATime reshape finished cues into new lists.
 */
#include "host/captions/caption_cues.h"

#include <algorithm>
#include <optional>

#include "host/run/quick_run.h"
#include "host/run/run.h"
#include "platform/wrapping.h"
#include "text/font.h"
#include "text/script_encoding.h"
#include "vpc/vga.h"

namespace intro::host {

namespace {

// Follows directly on 'z' (122), so the letter and digit ranges in ShownCharacter cannot overlap.
constexpr int FirstDigitCode = MapTextCode('0');  // 123

std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Row and column of a cursor (a byte offset into the page), as the glyph cell is drawn there.
std::int32_t RowOf(std::int32_t cursor) {
    // Rounds down for negative cursors too: -1 is row -1, column 319, where plain division would
    // give row 0 and a negative column.
    return cursor >= 0 ? cursor / ScreenWidth : -((-cursor + ScreenWidth - 1) / ScreenWidth);
}
std::int32_t ColumnOf(std::int32_t cursor) {
    return cursor - RowOf(cursor) * ScreenWidth;
}

}  // namespace

CaptionTracker::OpenLine CaptionTracker::LineAt(std::int32_t cursor) {
    OpenLine line;
    line.Row = RowOf(cursor);
    return line;
}

char ShownCharacter(std::uint8_t textCode) {
    if (textCode >= 'a' && textCode <= 'z')
        return static_cast<char>(textCode);
    if (textCode >= FirstDigitCode && textCode < FirstDigitCode + 10)
        return static_cast<char>('0' + (textCode - FirstDigitCode));
    // These codes draw another glyph than the character they are mapped from, so the caption takes
    // the glyph's meaning.
    switch (textCode) {
        case MapTextCode(':'):
            return '.';
        case MapTextCode(';'):
            return ':';
        case MapTextCode('<'):
            return '!';
        case MapTextCode('='):
            return '"';
        case LastGlyphCode:
            return '?';
        default:
            return 0;
    }
}

std::int64_t RefreshAtOrAfter(vpc::Time t) {
    // Division rounded up: 0 gives refresh 0, FrameTime gives 1, FrameTime + 1 gives 2.
    return (std::max<vpc::Time>(t, 0) + vpc::FrameTime - 1) / vpc::FrameTime;
}

CaptionTracker::CaptionTracker(TextAssets assets) : assets_(assets) {}

IntroHooks CaptionTracker::Hooks() {
    IntroHooks hooks;
    // The hook keeps this tracker's address, so the tracker must stay where it is while the run
    // can call it.
    hooks.AfterFrame = [this](const FrameRecord& frame) { OnFrame(frame); };
    return hooks;
}

void CaptionTracker::OnFrame(const FrameRecord& frame) {
    if (frame.State == nullptr || finished_)
        return;
    // The picture of this pass is first on screen in this refresh.
    const std::int64_t refresh = RefreshAtOrAfter(frame.DrawnAt);
    lastRefresh_ = refresh;
    const vpc::Time shown = refresh * vpc::FrameTime;
    const std::span<const std::uint8_t> script = assets_.TextScript;
    // Held to the script's size so that the loop below cannot read past its end.
    const std::uint32_t typed =
        std::min<std::uint32_t>(frame.State->Typer.ScriptPosition, static_cast<std::uint32_t>(script.size()));
    const auto current = [&]() -> OpenLine& {
        if (page_.empty())
            page_.push_back(LineAt(cursor_));  // typed before the page's first line start
        return page_.back();
    };
    // Whatever was typed since the last pass shares one start time, as one picture shows it all.
    for (; seen_ < typed; ++seen_) {
        const std::uint8_t b = script[seen_];
        switch (b) {
            case script_byte::Pause:
                break;
            case script_byte::PageClear:
                Close(shown);
                line_ = 0;  // the cursor stays where it was, as the typer's does
                break;
            case script_byte::LineStart: {
                // The line is measured ahead, from the byte after this one, because its start
                // column depends on text not yet typed.
                const std::int32_t x = CentredLineStart(MeasureLine(assets_, seen_ + 1));
                line_ = WrapAdd(line_, 1);
                cursor_ = WrapAdd(WrapMul(line_, LinePitchBytes), x);
                page_.push_back(LineAt(cursor_));
                break;
            }
            // A space moves the cursor but begins no cue, so a line of spaces alone never becomes
            // a caption.
            case script_byte::Space:
                current().Text += ' ';
                cursor_ = WrapAdd(cursor_, SpaceAdvance + LetterSpacing);
                break;
            default: {
                const std::uint8_t code = MapTextCode(b);
                const std::int32_t width = GlyphWidth(*assets_.GlyphWidths, code);
                const char shownAs = ShownCharacter(code);
                if (HasGlyph(code) && shownAs != 0) {
                    OpenLine& line = current();
                    const std::int32_t column = ColumnOf(cursor_);
                    if (!line.Inked) {
                        line.Inked = true;
                        line.Left = column;
                        line.Right = column;
                        // An index, not a pointer: cues_ may reallocate as later lines are added.
                        line.Cue = cues_.size();
                        CaptionCue cue;
                        cue.Start = cue.End = shown;
                        cues_.push_back(std::move(cue));
                    }
                    // Right is exclusive: a glyph 8 wide at column 100 gives 100 and 108. Both
                    // ends are compared because a cursor running past the right edge comes back at
                    // a low column.
                    line.Left = std::min(line.Left, column);
                    line.Right = std::max(line.Right, column + width);
                    line.Text += shownAs;
                }
                // Advances even when no character was added, or the rest of the line would be
                // placed too far left.
                cursor_ = WrapAdd(cursor_, width + LetterSpacing);
                break;
            }
        }
    }
}

void CaptionTracker::Close(vpc::Time end) {
    for (const OpenLine& line : page_) {
        if (!line.Inked)
            continue;
        CaptionCue& cue = cues_[line.Cue];
        // A page typed and cleared within one pass gets a cue of no length, which CuesInSpan and
        // OneCueAtATime both leave out.
        cue.End = std::max(end, cue.Start);
        cue.Text = Trimmed(line.Text);
        cue.Row = line.Row;
        cue.Left = line.Left;
        cue.Right = line.Right;
    }
    page_.clear();
}

void CaptionTracker::Finish(vpc::Time at) {
    if (finished_)
        return;
    // The intro has set text mode again: from the first refresh after the run's end the screen is
    // dark (it may have gone dark a refresh before, while the intro stopped its music).
    Close(std::max(RefreshAtOrAfter(at), lastRefresh_) * vpc::FrameTime);
    finished_ = true;
}

std::vector<CaptionCue> CuesInSpan(const std::vector<CaptionCue>& cues, vpc::Time from, vpc::Time to) {
    std::vector<CaptionCue> out;
    for (const CaptionCue& cue : cues) {
        const vpc::Time start = std::max(cue.Start, from);
        const vpc::Time end = std::min(cue.End, to);
        // Also drops cues that only touch the span. With a span of 6 to 8, a cue of 5 to 9 becomes
        // 0 to 2, and one ending at 6 goes.
        if (start >= end)
            continue;
        CaptionCue shifted = cue;
        shifted.Start = start - from;
        shifted.End = end - from;
        out.push_back(std::move(shifted));
    }
    return out;
}

std::vector<CaptionCue> OneCueAtATime(const std::vector<CaptionCue>& cues) {
    std::vector<vpc::Time> changes;
    for (const CaptionCue& cue : cues) {
        changes.push_back(cue.Start);
        changes.push_back(cue.End);
    }
    std::sort(changes.begin(), changes.end());
    // Without repeated times, no stretch below can be empty.
    changes.erase(std::unique(changes.begin(), changes.end()), changes.end());
    std::vector<CaptionCue> out;
    for (std::size_t i = 0; i + 1 < changes.size(); ++i) {
        std::vector<const CaptionCue*> up;
        for (const CaptionCue& cue : cues) {
            // Each cue's own ends are among the changes, so it is up for a whole stretch or for
            // none of it. Cues A (0 to 10) and B (4 to 10) give A for 0 to 4 and both for 4 to 10.
            if (cue.Start <= changes[i] && cue.End >= changes[i + 1])
                up.push_back(&cue);
        }
        if (up.empty())
            continue;
        std::stable_sort(up.begin(), up.end(),
                         [](const CaptionCue* a, const CaptionCue* b) { return a->Row < b->Row; });
        CaptionCue merged = *up.front();
        merged.Start = changes[i];
        merged.End = changes[i + 1];
        for (std::size_t k = 1; k < up.size(); ++k) merged.Text += "\n" + up[k]->Text;
        out.push_back(std::move(merged));
    }
    return out;
}

std::vector<CaptionCue> MeasureCaptions(bool sound, const std::string& moduleFile,
                                        const std::vector<KeyEvent>& keys, const QuickRunBounds& bounds) {
    CaptionTracker tracker(EmbeddedTextAssets());
    RunSettings settings;
    settings.Sound = sound;
    settings.ModuleFile = moduleFile;
    settings.Keys = keys;
    settings.Watchers = tracker.Hooks();
    // Declared after the tracker and so destroyed before it, since the run's hook points there.
    Run run(std::move(settings));
    PlayQuickly(run, bounds);
    tracker.Finish(run.Now());
    return tracker.Cues();
}

}  // namespace intro::host
