// Whole-run regression: the runs of tests/data/expected/runs.txt against their expected trace and
// frame log (written by tools/regen-expected). A difference names the first differing row and column.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/app/app.h"
#include "support/command_line.h"
#include "support/temp_folder.h"

namespace intro {
namespace {

namespace fs = std::filesystem;

// Each line of the run list becomes one in-process call of host::Main, which writes its trace and
// frame log into a temporary folder. Both files are then compared as text with the expected ones
// named after the run. The comparison returns a message instead of asserting, so the test's
// failure output itself names the place.
const fs::path ExpectedDir = fs::path(INTRO_TEST_DATA_DIR) / "expected";

// Name is also the stem of the run's files: NAME.trace.csv and NAME.frames.csv.
struct RunPlan {
    std::string Name;
    std::vector<std::string> Args;
};

std::vector<RunPlan> ReadRuns() {
    std::vector<RunPlan> runs;
    std::ifstream in(ExpectedDir / "runs.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        // Only the first colon separates, so arguments may hold colons: "a: --x 5:b" gives the
        // name "a" and the arguments "--x" and "5:b".
        const auto colon = line.find(':');
        RunPlan plan{line.substr(0, colon), {}};
        std::istringstream words(line.substr(colon + 1));
        // Words split at whitespace with no quoting, so a single argument cannot contain a space.
        for (std::string w; words >> w;) plan.Args.push_back(w);
        runs.push_back(plan);
    }
    return runs;
}

std::vector<std::string> ReadLines(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> SplitCsv(const std::string& line) {
    std::vector<std::string> cells;
    std::istringstream in(line);
    for (std::string cell; std::getline(in, cell, ',');) cells.push_back(cell);
    return cells;
}

// "" when equal, else where and how they first differ.
std::string FirstDifference(const fs::path& expectedFile, const fs::path& actualFile) {
    const auto expected = ReadLines(expectedFile);
    const auto actual = ReadLines(actualFile);
    // A file that cannot be opened reads as no lines; this must come before expected[0] is used
    // below.
    if (expected.empty())
        return "expected file " + expectedFile.string() + " is missing or empty";
    const auto header = SplitCsv(expected[0]);
    // Starts at 0 so that the headers are compared too; rows beyond the shorter file are left to
    // the size check.
    for (std::size_t i = 0; i < std::min(expected.size(), actual.size()); ++i) {
        if (expected[i] == actual[i])
            continue;
        const auto e = SplitCsv(expected[i]);
        const auto a = SplitCsv(actual[i]);
        for (std::size_t c = 0; c < std::max(e.size(), a.size()); ++c) {
            const std::string ev = c < e.size() ? e[c] : "(none)";
            const std::string av = c < a.size() ? a[c] : "(none)";
            if (ev != av) {
                // With header "tick,order", expected "12,3" and actual "12,4" this reads "first
                // difference at tick 12, column order: expected 3, got 4".
                return expectedFile.filename().string() + ": first difference at " + header[0] + " " +
                       (e.empty() ? "?" : e[0]) + ", column " + (c < header.size() ? header[c] : "?") +
                       ": expected " + ev + ", got " + av;
            }
        }
    }
    // Catches a file that merely stops early or runs on; the header is not counted as a row.
    if (expected.size() != actual.size()) {
        return expectedFile.filename().string() + ": expected " + std::to_string(expected.size() - 1) +
               " rows, got " + std::to_string(actual.size() - 1);
    }
    return "";
}

TEST(Regression, WholeRunsMatchTheirExpectedFiles) {
    const auto runs = ReadRuns();
    // Without this an unreadable or empty list would pass with nothing compared.
    ASSERT_FALSE(runs.empty());
    const test_support::TempFolder folder;
    const fs::path& out = folder.Path();
    for (const auto& run : runs) {
        std::vector<std::string> args = run.Args;
        const fs::path trace = out / (run.Name + ".trace.csv");
        const fs::path frames = out / (run.Name + ".frames.csv");
        for (const std::string& a :
             {std::string("--trace"), trace.string(), std::string("--frame-log"), frames.string()}) {
            args.push_back(a);
        }
        test_support::CommandLine line(args);
        // A failed run ends the test here, while a mismatch below lets the remaining runs go on.
        ASSERT_EQ(host::Main(line.Count(), line.Words()), 0) << run.Name;
        EXPECT_EQ(FirstDifference(ExpectedDir / (run.Name + ".trace.csv"), trace), "") << run.Name;
        EXPECT_EQ(FirstDifference(ExpectedDir / (run.Name + ".frames.csv"), frames), "") << run.Name;
    }
}

}  // namespace
}  // namespace intro
