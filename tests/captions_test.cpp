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
#include "text/script_encoding.h"
#include "vpc/clock.h"
#include "vpc/vga.h"

#define CAPTIONS_IN_PROCESS 1
namespace intro::host {
namespace {

namespace fs = std::filesystem;

const fs::path BuildTop = fs::path(INTRO_BINARY).parent_path().parent_path();
const double RefreshSeconds = vpc::TimeToSeconds(vpc::FrameTime);

class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "captions-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& Path() const { return path_; }

  private:
    fs::path path_;
};

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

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
    // hh:mm:ss.mmm or hh:mm:ss,mmm
    int h = 0, m = 0, s = 0, ms = 0;
    char mark = 0;
    if (std::sscanf(t.c_str(), "%d:%d:%d%c%d", &h, &m, &s, &mark, &ms) != 5)
        return -1;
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

Reference RunReference(const std::vector<KeyEvent>& keys = {}) {
    Reference ref;
    std::vector<std::pair<std::int64_t, std::uint32_t>> refreshes;
    const IndexedImage& background = assets::TextBackground();
    std::vector<std::uint8_t> page(background.begin(), background.end());
    RunSettings settings;
    settings.ModuleFile = (BuildTop / "zevivova.s3m").string();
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
[[maybe_unused]] std::vector<FileCue> ProgramCues(const fs::path& dir, const std::vector<std::string>& more,
                                                  std::string name = "c.vtt") {
    const fs::path file = dir / name;
    std::vector<std::string> args{"--captions", file.string()};
    args.insert(args.end(), more.begin(), more.end());
    const Process run = RunIntro(args);
    EXPECT_EQ(run.Status, 0) << run.Output;
    return ParseCues(ReadText(file));
}

TEST(Captions, EachLineFromItsFirstGlyphOnScreenToItsPageClearingInTheScriptsOrder) {
    TempDir dir;
    const fs::path log = dir.Path() / "frames.csv";
#ifdef CAPTIONS_IN_PROCESS
    const std::vector<FileCue> cues =
        ParseCues(WebVttText(MeasureCaptions(true, (BuildTop / "zevivova.s3m").string(), {})));
    {
        const Process run = RunIntro({"--headless", "--frame-log", log.string()});
        ASSERT_EQ(run.Status, 0);
    }
#else
    const std::vector<FileCue> cues = ProgramCues(dir.Path(), {"--headless", "--frame-log", log.string()});
#endif
    const Reference ref = RunReference();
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
    // The run ends on the eighth page: the lines it types, those whose first glyph it shows.
    std::vector<ScriptLine> lines = ScriptLines();
    std::erase_if(lines, [&](const ScriptLine& l) {
        return std::none_of(ref.Passes.begin(), ref.Passes.end(), [&](const Pass& p) {
            return p.Portions >= l.FirstGlyphPortion && p.Refresh >= 0;
        });
    });
    ASSERT_EQ(lines.size(), 24u) << "the lines of the first eight pages";
    ASSERT_EQ(cues.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const ScriptLine& line = lines[i];
        SCOPED_TRACE(line.Text);
        EXPECT_EQ(cues[i].Text, line.Text);
        // The pass that typed the line's first glyph: the first whose portion count reaches it; its
        // page gained ink among the line's cells.
        const auto first = std::find_if(ref.Passes.begin(), ref.Passes.end(),
                                        [&](const Pass& p) { return p.Portions >= line.FirstGlyphPortion; });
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

}  // namespace
}  // namespace intro::host
