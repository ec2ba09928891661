// Captions: the cues of a whole run checked against what a reference run shows (its frame log,
// its text page after every pass, the pictures of its refreshes) and against the script's own
// lines; the text formats; a capture's cues clipped to its span; the subtitle track of every
// container, read back with ffmpeg.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "assets/assets.h"
#include "assets/glyph_widths.h"
#include "driver/intro.h"
#include "host/captions/caption_cues.h"
#include "host/captions/caption_text.h"
#include "host/output/run_logs.h"
#include "host/run/run.h"
#include "platform/hardware.h"
#include "script_compiler.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "text/script_encoding.h"
#include "vpc/clock.h"
#include "vpc/vga.h"

namespace intro::host {
namespace {

namespace fs = std::filesystem;

const fs::path BuildTop = fs::path(INTRO_BINARY).parent_path().parent_path();
const double RefreshSeconds = vpc::TimeToSeconds(vpc::FrameTime);

using test_support::ReadText;
using test_support::TempFolder;

// Runs a command (an argument vector, no shell) in the build's top folder; its standard output
// and error are collected together.
struct Process {
    int Status = -1;
    std::string Output;
};
Process RunCommand(std::vector<std::string> args) {
    std::array<int, 2> out{};
    if (::pipe(out.data()) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(BuildTop.c_str()) != 0)
            ::_exit(120);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        ::close(out[0]);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(121);
    }
    ::close(out[1]);
    Process p;
    std::array<char, 4096> buffer{};
    for (ssize_t n; (n = ::read(out[0], buffer.data(), buffer.size())) > 0;)
        p.Output.append(buffer.data(), static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    p.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return p;
}
Process RunIntro(std::vector<std::string> args) {
    args.insert(args.begin(), INTRO_BINARY);
    return RunCommand(std::move(args));
}

// A cue as a captions file has it, read here without the program's code.
struct FileCue {
    double Start = 0;
    double End = 0;
    std::string Settings;
    std::string Text;
};

double ParseTimestamp(const std::string& t) {
    // [hh:]mm:ss.mmm or hh:mm:ss,mmm
    int h = 0, m = 0, s = 0, ms = 0;
    char mark = 0;
    if (std::count(t.begin(), t.end(), ':') == 1) {
        if (std::sscanf(t.c_str(), "%d:%d%c%d", &m, &s, &mark, &ms) != 4)
            return -1;
    } else if (std::sscanf(t.c_str(), "%d:%d:%d%c%d", &h, &m, &s, &mark, &ms) != 5) {
        return -1;
    }
    return h * 3600.0 + m * 60.0 + s + ms / 1000.0;
}

// WebVTT or SubRip: blocks apart by blank lines, each with a "A --> B [settings]" line and the
// text after it (an index before it in SubRip, the "WEBVTT" header block in WebVTT).
std::vector<FileCue> ParseCues(const std::string& text) {
    std::vector<FileCue> cues;
    std::istringstream in(text);
    std::string line;
    std::optional<FileCue> cue;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty()) {
            if (cue)
                cues.push_back(*cue);
            cue.reset();
            continue;
        }
        const std::size_t arrow = line.find(" --> ");
        if (!cue && arrow != std::string::npos) {
            cue.emplace();
            cue->Start = ParseTimestamp(line.substr(0, arrow));
            std::string rest = line.substr(arrow + 5);
            const std::size_t space = rest.find(' ');
            cue->End = ParseTimestamp(rest.substr(0, space));
            if (space != std::string::npos)
                cue->Settings = rest.substr(space + 1);
        } else if (cue) {
            cue->Text += (cue->Text.empty() ? "" : "\n") + line;
        }
    }
    if (cue)
        cues.push_back(*cue);
    return cues;
}

// The script's lines with text, from its source, as the script compiler lays them out: the text
// (portion breaks taken out, spaces trimmed), the line's place on its page, and the portion in
// which its first glyph is typed.
struct ScriptLine {
    std::string Text;
    int LineOnPage = 0;
    int FirstGlyphPortion = 0;
};
std::vector<ScriptLine> ScriptLines() {
    const std::string source = ReadText(INTRO_SCRIPT_SOURCE);
    const script::CompileResult compiled =
        script::CompileScript(source, "invitation.script", assets::GlyphWidthTable, {});
    EXPECT_TRUE(compiled.Ok());
    std::vector<ScriptLine> lines;
    for (const script::PageLine& page : compiled.Lines) {
        // "|" marks one portion break, "|xN|" N of them; a page clear is one, and a line ends with
        // its page.
        ScriptLine line;
        line.LineOnPage = page.LineOnPage;
        int breaks = 0;
        bool inked = false;
        const std::string& t = page.Text;
        for (std::size_t i = 0; i < t.size(); ++i) {
            if (t[i] == '|') {
                int count = 1;
                if (i + 1 < t.size() && t[i + 1] == 'x') {
                    const std::size_t close = t.find('|', i + 1);
                    count = std::stoi(t.substr(i + 2, close - i - 2));
                    i = close;
                }
                breaks += count;
                continue;
            }
            if (t[i] != ' ' && !inked) {
                inked = true;
                line.FirstGlyphPortion = page.FirstPortion + breaks;
            }
            line.Text += t[i];
        }
        const std::size_t first = line.Text.find_first_not_of(' ');
        if (first == std::string::npos)
            continue;
        line.Text = line.Text.substr(first, line.Text.find_last_not_of(' ') - first + 1);
        lines.push_back(line);
    }
    return lines;
}

// What a reference run showed: for every pass of the frame loop its frame-log row, the rows of
// the text page it changed and whether the page was the bare background after it; for every
// refresh the checksum of its pixels.
struct Pass {
    std::string LogRow;
    int Portions = 0;
    std::uint32_t ScreenCrc = 0;
    int FirstChangedRow = -1;  // of the text page, against the pass before; -1: none
    int LastChangedRow = -1;
    bool Bare = false;          // the page is the background, nothing typed on it
    std::int64_t Refresh = -1;  // the first refresh whose pixels are this pass's picture
};
struct Reference {
    std::vector<Pass> Passes;
};

Reference RunReference(bool sound, const std::vector<KeyEvent>& keys) {
    Reference ref;
    std::vector<std::pair<std::int64_t, std::uint32_t>> refreshes;
    const IndexedImage& background = assets::TextBackground();
    std::vector<std::uint8_t> page(background.begin(), background.end());
    RunSettings settings;
    settings.Sound = sound;
    settings.ModuleFile = sound ? (BuildTop / "zevivova.s3m").string() : std::string();
    settings.Keys = keys;
    settings.Watchers.AfterFrame = [&](const FrameRecord& f) {
        Pass p;
        p.LogRow = FrameLogRow(f);
        p.Portions = f.Portions;
        p.ScreenCrc = static_cast<std::uint32_t>(::crc32(0, f.Screen, ScreenBytes));
        const std::uint8_t* now = f.State->Page.Page();
        for (int row = 0; row < ScreenHeight; ++row) {
            if (!std::equal(now + row * ScreenWidth, now + (row + 1) * ScreenWidth,
                            page.begin() + row * ScreenWidth)) {
                if (p.FirstChangedRow < 0)
                    p.FirstChangedRow = row;
                p.LastChangedRow = row;
            }
        }
        std::copy(now, now + ScreenBytes, page.begin());
        p.Bare = std::equal(page.begin(), page.end(), background.begin());
        ref.Passes.push_back(p);
    };
    settings.Refreshes = [&](const vpc::ScanFrame& frame) {
        if (frame.Mode == platform::Hardware::GraphicsMode)
            refreshes.emplace_back(frame.Number,
                                   static_cast<std::uint32_t>(::crc32(0, frame.Pixels.data(), ScreenBytes)));
    };
    Run run(std::move(settings));
    struct FlatOut final : RunHost {
        Needs Wants() const override { return {}; }
    } host;
    run.Play(host);
    // Each pass is shown on a refresh of its own, the first after the last pass's whose pixels
    // are its picture.
    // The last pass may never be shown: the intro sets text mode straight after it.
    std::size_t r = 0;
    for (Pass& p : ref.Passes) {
        while (r < refreshes.size() && refreshes[r].second != p.ScreenCrc) ++r;
        if (r >= refreshes.size())
            break;
        p.Refresh = refreshes[r].first;
        ++r;
    }
    const std::size_t shown = static_cast<std::size_t>(
        std::count_if(ref.Passes.begin(), ref.Passes.end(), [](const Pass& p) { return p.Refresh >= 0; }));
    EXPECT_GE(shown + 1, ref.Passes.size()) << "every pass is shown, but perhaps the last";
    return ref;
}

// The cues of the run as the program writes them.
std::vector<FileCue> ProgramCues(const fs::path& dir, const std::vector<std::string>& more,
                                 std::string name = "c.vtt") {
    const fs::path file = dir / name;
    std::vector<std::string> args{"--captions", file.string()};
    args.insert(args.end(), more.begin(), more.end());
    const Process run = RunIntro(args);
    EXPECT_EQ(run.Status, 0) << run.Output;
    return ParseCues(ReadText(file));
}

// With sound the whole run (it ends on the eighth page); silently (the song runs at its own pace)
// ended by Esc on the fifth page, whose lines end with the run.
TEST(Captions, EachLineFromItsFirstGlyphOnScreenToItsPageClearingInTheScriptsOrder) {
    struct Case {
        bool Sound;
        std::vector<std::string> Args;
        std::vector<KeyEvent> Keys;
        std::size_t Lines;
    };
    const std::vector<Case> cases = {
        {true, {}, {}, 24},
        {false,
         {"--no-sound", "--keys", "esc@66"},
         {{66 * vpc::UnitsPerSecond, platform::Hardware::EscMake}},
         11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sound ? "with sound" : "silent, Esc");
        TempFolder dir;
        const fs::path log = dir.Path() / "frames.csv";
        std::vector<std::string> args{"--headless", "--frame-log", log.string()};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        const std::vector<FileCue> cues = ProgramCues(dir.Path(), args);
        const Reference ref = RunReference(c.Sound, c.Keys);
        // The reference is the run the program made: its frame log, row for row.
        {
            std::ifstream in(log);
            std::string row;
            std::getline(in, row);
            ASSERT_EQ(row, FrameLogHeader);
            std::size_t i = 0;
            for (; std::getline(in, row); ++i) {
                ASSERT_LT(i, ref.Passes.size());
                ASSERT_EQ(row, ref.Passes[i].LogRow) << "pass " << i + 1;
            }
            ASSERT_EQ(i, ref.Passes.size());
        }
        // The lines the run types, those whose first glyph it shows.
        std::vector<ScriptLine> lines = ScriptLines();
        std::erase_if(lines, [&](const ScriptLine& l) {
            return std::none_of(ref.Passes.begin(), ref.Passes.end(), [&](const Pass& p) {
                return p.Portions >= l.FirstGlyphPortion && p.Refresh >= 0;
            });
        });
        ASSERT_EQ(lines.size(), c.Lines);
        ASSERT_EQ(cues.size(), lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const ScriptLine& line = lines[i];
            SCOPED_TRACE(line.Text);
            EXPECT_EQ(cues[i].Text, line.Text);
            // The pass that typed the line's first glyph: the first whose portion count reaches it; its
            // page gained ink among the line's cells.
            const auto first = std::find_if(ref.Passes.begin(), ref.Passes.end(), [&](const Pass& p) {
                return p.Portions >= line.FirstGlyphPortion;
            });
            ASSERT_NE(first, ref.Passes.end());
            const int top = LinePitchRows * line.LineOnPage;
            EXPECT_LE(first->FirstChangedRow, top + 21);
            EXPECT_GE(first->LastChangedRow, top);
            // The page clears on the first pass after it that leaves the bare background; the last
            // page stays until the run ends, when the screen goes dark on the refresh after the last pass.
            const auto clear = std::find_if(first, ref.Passes.end(), [](const Pass& p) { return p.Bare; });
            const auto lastShown = std::find_if(ref.Passes.rbegin(), ref.Passes.rend(),
                                                [](const Pass& p) { return p.Refresh >= 0; });
            const std::int64_t end = clear != ref.Passes.end() ? clear->Refresh : lastShown->Refresh + 1;
            EXPECT_NEAR(cues[i].Start, static_cast<double>(first->Refresh) * RefreshSeconds, RefreshSeconds);
            EXPECT_NEAR(cues[i].End, static_cast<double>(end) * RefreshSeconds, RefreshSeconds);
        }
    }
}

// The formats, from cues made here: times rounded down to the millisecond, hours past 99 minutes,
// WebVTT's place of each line (its top row and the middle of its glyphs in the 328 x 414 picture),
// SubRip's numbering; and the one-at-a-time form MP4 takes.
TEST(Captions, WebVttAndSubRipText) {
    CaptionCue a;
    a.Start = vpc::Milliseconds(5578) + vpc::Milliseconds(1) - 1;  // just short of 5.579 s
    a.End = 3 * 3600 * vpc::UnitsPerSecond + vpc::Milliseconds(61'001);
    a.Text = "from 23.10.97 18:30 <a & b>";
    a.Row = 130;  // scan lines 267 and 268 of 414
    a.Left = 87;
    a.Right = 234;  // the middle at 160.5, 164.5 with the border: 50.15 %
    CaptionCue b = a;
    b.Start = vpc::Milliseconds(6000);
    b.End = vpc::Milliseconds(7000);
    b.Text = "quibble";
    b.Row = 52;
    b.Left = 165;
    b.Right = 219;
    EXPECT_EQ(WebVttText({a, b}),
              "WEBVTT\n\n"
              "00:00:05.578 --> 03:01:01.001 line:64.49% position:50.15% align:center\n"
              "from 23.10.97 18:30 &lt;a &amp; b&gt;\n\n"
              "00:00:06.000 --> 00:00:07.000 line:26.81% position:59.76% align:center\nquibble\n");
    EXPECT_EQ(SubRipText({a, b}),
              "1\n00:00:05,578 --> 03:01:01,001\nfrom 23.10.97 18:30 <a & b>\n\n"
              "2\n00:00:06,000 --> 00:00:07,000\nquibble\n");
    EXPECT_EQ(WebVttText({}), "WEBVTT\n");
    EXPECT_EQ(SubRipText({}), "");

    // Three lines of a page: one at a time, the lines up at each stretch top to bottom.
    CaptionCue top;
    top.Start = 10;
    top.End = 40;
    top.Row = 13;
    top.Text = "top";
    CaptionCue below = top;
    below.Start = 20;
    below.Row = 26;
    below.Text = "below";
    CaptionCue later = top;
    later.Start = 50;
    later.End = 60;
    later.Text = "later";
    const std::vector<CaptionCue> one = OneCueAtATime({below, top, later});
    ASSERT_EQ(one.size(), 3u);
    const std::vector<std::tuple<vpc::Time, vpc::Time, std::string>> expected = {
        {10, 20, "top"}, {20, 40, "top\nbelow"}, {50, 60, "later"}};
    for (std::size_t i = 0; i < one.size(); ++i)
        EXPECT_EQ(std::tie(one[i].Start, one[i].End, one[i].Text), expected[i]) << i;
}

// Cues of a span, against the whole run's: clipped to the span and shifted by where it begins (at
// the VGA's rate the first refresh at or after --from, at another rate --from itself); the same
// with --captions alone, with a capture, and in either format.
TEST(Captions, ASpansCuesAreTheWholeRunsClippedAndShifted) {
    TempFolder dir;
    const std::vector<FileCue> whole = ProgramCues(dir.Path(), {}, "whole.srt");
    ASSERT_GT(whole.size(), 20u);
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        double From;
        double To;
    };
    // At the VGA's rate the span's frames are the refreshes that begin in [--from, --to).
    const auto refreshAt = [](int seconds) {
        return static_cast<double>(RefreshAtOrAfter(seconds * vpc::UnitsPerSecond)) * RefreshSeconds;
    };
    const std::vector<Case> cases = {
        {"span.vtt", {"--from", "21", "--to", "70"}, refreshAt(21), refreshAt(70)},
        {"start.srt", {"--start", "21", "--to", "70"}, refreshAt(21), refreshAt(70)},
        {"rate.vtt",
         {"--from", "21", "--to", "70", "--capture", "r.y4m", "--capture-rate", "60", "--capture-size",
          "320x240"},
         21,
         70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> args = c.Args;
        for (std::string& a : args) {
            if (a == "r.y4m")
                a = (dir.Path() / a).string();
        }
        const std::vector<FileCue> cues = ProgramCues(dir.Path(), args, c.Name);
        std::vector<FileCue> expected;
        for (const FileCue& w : whole) {
            const double start = std::max(w.Start, c.From);
            const double end = std::min(w.End, c.To);
            if (start < end)
                expected.push_back({start - c.From, end - c.From, "", w.Text});
        }
        ASSERT_EQ(cues.size(), expected.size());
        EXPECT_LT(expected.front().Start, 0.01) << "a line already up when the span begins";
        for (std::size_t i = 0; i < cues.size(); ++i) {
            EXPECT_EQ(cues[i].Text, expected[i].Text);
            // Both are rounded down to the millisecond, each from its own time.
            EXPECT_NEAR(cues[i].Start, expected[i].Start, 0.0015) << cues[i].Text;
            EXPECT_NEAR(cues[i].End, expected[i].End, 0.0015) << cues[i].Text;
        }
    }
}

std::string Probe(const std::string& what, const fs::path& file) {
    std::vector<std::string> args{"ffprobe", "-v", "error"};
    std::istringstream words(what);
    for (std::string w; words >> w;) args.push_back(w);
    args.push_back(file.string());
    return RunCommand(args).Output;
}

bool HaveFfmpeg() {
    return RunCommand({"ffmpeg", "-version"}).Status == 0 && RunCommand({"ffprobe", "-version"}).Status == 0;
}

// The cues as a player sees them one at a time (MP4's timed text): at each change, the lines up.
std::vector<FileCue> OneAtATime(const std::vector<FileCue>& cues) {
    std::vector<double> changes;
    for (const FileCue& c : cues) {
        changes.push_back(c.Start);
        changes.push_back(c.End);
    }
    std::sort(changes.begin(), changes.end());
    changes.erase(std::unique(changes.begin(), changes.end()), changes.end());
    std::vector<FileCue> out;
    for (std::size_t i = 0; i + 1 < changes.size(); ++i) {
        FileCue merged{changes[i], changes[i + 1], "", ""};
        for (const FileCue& c : cues) {  // in the file's order: a page's lines top to bottom
            if (c.Start <= changes[i] && c.End >= changes[i + 1])
                merged.Text += (merged.Text.empty() ? "" : "\n") + c.Text;
        }
        if (!merged.Text.empty())
            out.push_back(merged);
    }
    return out;
}

// Every container that takes one carries the captions as a subtitle track, in its own kind of
// text, in English and not forced; ffmpeg reads them back as --captions wrote them (MP4's one at a
// time), counted from the first frame; --no-captions leaves the track out.
TEST(Captions, ASubtitleTrackInEveryContainerThatReadsBackAsTheCaptionsFile) {
    if (!HaveFfmpeg())
        GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
    TempFolder dir;
    for (const auto& [name, codec] :
         {std::pair{"t.mp4", "mov_text"}, {"t.mkv", "webvtt"}, {"t.webm", "webvtt"}}) {
        SCOPED_TRACE(name);
        const fs::path video = dir.Path() / name;
        const fs::path vtt = dir.Path() / (std::string(name) + ".vtt");
        const Process run = RunIntro({"--capture", video.string(), "--captions", vtt.string(), "--from", "18",
                                      "--to", "30", "--capture-size", "320x240"});
        ASSERT_EQ(run.Status, 0) << run.Output;
        const std::string track = Probe(
            "-select_streams s -show_entries "
            "stream=codec_name:stream_tags=language:stream_disposition=forced "
            "-of default=noprint_wrappers=1",
            video);
        EXPECT_NE(track.find("codec_name=" + std::string(codec) + "\n"), std::string::npos) << track;
        EXPECT_NE(track.find("TAG:language=eng\n"), std::string::npos) << track;
        EXPECT_NE(track.find("DISPOSITION:forced=0\n"), std::string::npos) << track;

        // Read back, with the container's own times, less the first frame's.
        const fs::path back = dir.Path() / (std::string(name) + ".back.vtt");
        ASSERT_EQ(RunCommand({"ffmpeg", "-v", "error", "-copyts", "-i", video.string(), "-map", "0:s:0", "-f",
                              "webvtt", back.string()})
                      .Status,
                  0);
        const double firstFrame =
            std::stod(Probe("-select_streams v -show_entries stream=start_time -of csv=p=0", video));
        std::vector<FileCue> written = ParseCues(ReadText(vtt));
        ASSERT_GT(written.size(), 3u);
        if (video.extension() == ".mp4")
            written = OneAtATime(written);
        const std::vector<FileCue> read = ParseCues(ReadText(back));
        ASSERT_EQ(read.size(), written.size());
        for (std::size_t i = 0; i < read.size(); ++i) {
            EXPECT_EQ(read[i].Text, written[i].Text);
            EXPECT_NEAR(read[i].Start - firstFrame, written[i].Start, 0.0015) << read[i].Text;
            EXPECT_NEAR(read[i].End - firstFrame, written[i].End, 0.0015) << read[i].Text;
        }

        const fs::path bare = dir.Path() / (std::string("bare.") + video.extension().string().substr(1));
        const Process without =
            RunIntro({"--capture", bare.string(), "--no-captions", "--to", "6", "--capture-size", "320x240"});
        ASSERT_EQ(without.Status, 0) << without.Output;
        EXPECT_EQ(Probe("-select_streams s -show_entries stream=codec_name -of csv=p=0", bare), "");
        EXPECT_NE(Probe("-select_streams a -show_entries stream=codec_name -of csv=p=0", bare), "");
    }
}

}  // namespace
}  // namespace intro::host
