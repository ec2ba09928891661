// The command line: what is accepted, what is refused with status 2; and the statuses a run
// leaves with when it fails.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/capture/wav_writer.h"
#include "host/cli/key_script.h"
#include "host/cli/options.h"
#include "host/output/pending_file.h"
#include "host/run/guarded.h"
#include "platform/error.h"
#include "support/command_line.h"

namespace intro::host {
namespace {

using test_support::Parse;

// Checks three parts of the host program by direct calls, without starting the program.
// ParseKeyScript turns text into timed key events and reports a bad script by throwing Error.
// Parse works on a whole command line and throws nothing at these tests: an empty Parsed means the
// program must not run, and ExitCode then tells a refusal (2) from a finished request such as
// --help (0). Guarded runs an action, turns what it throws into an exit status and hands the same
// status to a reporter along with the line to print.
TEST(KeyScript, AcceptedScripts) {
    const auto r = ParseKeyScript("esc@10,space@20-25.5").Keys;
    // Two entries make three events: esc@10 is a press alone, while space@20-25.5 is a press and a
    // release. The check is fatal because the lines below index the vector.
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].At, vpc::SecondsToTime(10));
    EXPECT_EQ(r[0].Scancode, 0x01);
    EXPECT_EQ(r[1].At, vpc::SecondsToTime(20));
    EXPECT_EQ(r[1].Scancode, 0x39);
    EXPECT_EQ(r[2].At, vpc::SecondsToTime(25.5));
    // A release has the scancode of its press with bit 7 set: 0x39 | 0x80 = 0xB9.
    EXPECT_EQ(r[2].Scancode, 0xB9);
    // Events come out in time order whatever the order written.
    const auto sorted = ParseKeyScript("space@5-6,esc@1").Keys;
    ASSERT_EQ(sorted.size(), 3u);
    EXPECT_EQ(sorted[0].Scancode, 0x01);
}

TEST(KeyScript, RefusedScriptsSayWhy) {
    const struct {
        const char* script;
        // A fragment of the expected message, not the whole of it. An entry left empty by a stray
        // comma is refused like a missing one, and 1e9 is a readable number that fails on its
        // range.
        const char* mentions;
    } cases[] = {
        {"", "expected KEY@T"},
        {"esc", "expected KEY@T"},
        {"enter@3", "unknown key"},
        {"esc@", "bad time"},
        {"esc@x", "bad time"},
        {"esc@-1", "bad time"},
        {"space@5-4", "after the press"},
        {"space@5-", "bad release"},
        {"esc@1,,space@2", "expected KEY@T"},
        {"esc@1e9", "bad time"},
        {"esc@nan", "bad time"},
        {"esc@3,", "expected KEY@T"},
        {"p@3-4", "pressed, not held"},
        {"pause@3", "unknown key"},
    };
    for (const auto& c : cases) {
        try {
            ParseKeyScript(c.script);
            // Reached only if nothing was thrown. It records the failure without leaving the loop,
            // so the remaining scripts are still tried.
            ADD_FAILURE() << c.script << " was accepted";
        } catch (const Error& e) {
            const std::string error = e.what();
            EXPECT_NE(error.find(c.mentions), std::string::npos) << c.script << " -> " << error;
        }
    }
}

TEST(CommandLine, GoodAndBadCommandLines) {
    const auto ok = Parse({"--headless", "--no-sound", "--trace", "t.csv", "--keys", "esc@10", "--screenshot",
                           "1.5:a.png", "--screenshot", "2:b.png"});
    // Fatal, since the checks below dereference Parsed.
    ASSERT_TRUE(ok.Parsed);
    EXPECT_TRUE(ok.Parsed->Headless);
    EXPECT_TRUE(ok.Parsed->NoSound);
    EXPECT_EQ(ok.Parsed->Trace, "t.csv");
    EXPECT_EQ(ok.Parsed->Keys.size(), 1u);
    // A repeated --screenshot adds to the list in the order given; the second does not replace the
    // first.
    ASSERT_EQ(ok.Parsed->Screenshots.size(), 2u);
    EXPECT_EQ(ok.Parsed->Screenshots[0].At, vpc::SecondsToTime(1.5));

    // Each inner list is one command line and must not be empty, because args[0] labels the
    // failures. The --screenshot values lack, in turn, the colon, the time, a numeric time and the
    // file name.
    const std::vector<std::vector<std::string>> bad = {
        {"--bogus"},
        {"--trace"},
        {"--keys", "esc@"},
        {"--screenshot", "png"},
        {"--screenshot", ":a.png"},
        {"--screenshot", "x:a.png"},
        {"--screenshot", "3:"},
        {"stray"},
    };
    for (const auto& args : bad) {
        const auto r = Parse(args);
        EXPECT_FALSE(r.Parsed) << args[0];
        EXPECT_EQ(r.ExitCode, 2) << args[0];
    }
    for (const char* flag : {"--help", "--version"}) {
        const auto r = Parse({flag});
        EXPECT_FALSE(r.Parsed) << flag;
        EXPECT_EQ(r.ExitCode, 0) << flag;
    }
}

// Every time option has one range and says so the same way, as does every value checked after
// parsing; the end of the range is taken.
TEST(CommandLine, BadValuesAreRefusedInOneStyle) {
    const auto refused = [](std::vector<std::string> args) {
        // The capture has to be ended in each call, as googletest allows one capture of stderr at
        // a time. The checks below are EXPECT because ASSERT returns void and cannot be used in a
        // lambda that returns a string.
        testing::internal::CaptureStderr();
        const ParsedCommandLine r = Parse(std::move(args));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(r.Parsed);
        EXPECT_EQ(r.ExitCode, 2);
        return err;
    };
    for (const std::string option : {"--start", "--from", "--to", "--max-time"}) {
        // The values fall just outside either end of the range, are not finite, or are not wholly
        // a number: 1,5 must not be read as 1.
        for (const std::string value : {"-1", "86400.5", "nan", "inf", "abc", "1,5", ""}) {
            // The whole output is compared, newline included, so a second message or a different
            // wording for one option fails here.
            EXPECT_EQ(refused({"--headless", option, value}),
                      "tidewater: " + option + " wants SECONDS from 0 to 86400, got '" + value + "'\n");
        }
        EXPECT_TRUE(Parse({"--wav", "a.wav", option, "86400"}).Parsed) << option;
    }
    EXPECT_EQ(
        refused({"--screenshot", "86400.5:a.png"}),
        "tidewater: --screenshot wants SECONDS:FILE with SECONDS from 0 to 86400, got '86400.5:a.png'\n");
    EXPECT_EQ(refused({"--keys", "esc@86400.5"}),
              "tidewater: --keys: bad key script entry 'esc@86400.5': bad time (seconds, 0 to 86400)\n");
    // 0 and 17 are the nearest whole numbers outside the range; 2.5 lies inside it but is not
    // whole.
    for (const std::string value : {"0", "17", "x", "2.5"})
        EXPECT_EQ(refused({"--scale", value}),
                  "tidewater: --scale wants a whole number from 1 to 16, got '" + value + "'\n");
    EXPECT_EQ(Parse({"--scale", "16"}).Parsed->Scale, 16);
    // Each option here is known and well formed; the refusal comes from the combination, one
    // option needing another or a certain file type.
    EXPECT_EQ(
        refused({"--capture", "a.mp4", "--capture-blend"}),
        "tidewater: --capture-blend mixes refreshes into frames of another rate: it needs --capture-rate\n");
    EXPECT_EQ(refused({"--capture", "a.mp4", "--lossless"}),
              "tidewater: --lossless writes Matroska: it needs --capture FILE.mkv\n");
}

// A failed run leaves with status 1 for an Error (something the user can mend) and 3 for a fault of
// the program; the faults the hosts find in themselves are the latter.
TEST(ExitStatus, ErrorsLeaveWithOneAndProgramFaultsWithThree) {
    const struct {
        const char* what;
        std::function<void()> run;
        int status;
        // The complete line as the reporter gets it, without the newline that ends the messages
        // captured from stderr above.
        const char* line;
    } cases[] = {
        {"an error", [] { throw Error("cannot write x.csv: No space left on device"); }, RunFailed,
         "tidewater: cannot write x.csv: No space left on device"},
        {"a file committed that was never created", [] { PendingFile().Commit(); }, InternalError,
         "tidewater: internal error: nothing to commit for "},
        {"a WAV file written before it is opened",
         [] {
             // The writer is a temporary on which nothing has been called before, so Write meets a
             // file that is not open.
             const std::int16_t samples[2] = {};
             WavWriter().Write(samples);
         },
         InternalError, "tidewater: internal error: the WAV file is not open"},
        {"a WAV file finished before it is opened", [] { WavWriter().Finish(); }, InternalError,
         "tidewater: internal error: the WAV file is not open"},
    };
    for (const auto& c : cases) {
        // No case expects -1, so a reporter that is never called shows up in the check of said.
        int said = -1;
        std::string line;
        const int status = Guarded(
            [&] {
                c.run();
                // Reached only when the action does not throw; the resulting 0 matches neither
                // expected status, so the case fails.
                return 0;
            },
            [&](int s, const std::string& l) {
                said = s;
                line = l;
            });
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(said, c.status) << c.what;
        EXPECT_EQ(line, c.line) << c.what;
    }
}

}  // namespace
}  // namespace intro::host
