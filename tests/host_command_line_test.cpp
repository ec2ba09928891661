// The command line: what is accepted, what is refused with status 2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/cli/key_script.h"
#include "host/cli/options.h"
#include "platform/error.h"

namespace intro::host {
namespace {

ParsedCommandLine Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "tidewater");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    return ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST(KeyScript, AcceptedScripts) {
    const auto r = ParseKeyScript("esc@10,space@20-25.5").Keys;
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].At, vpc::SecondsToTime(10));
    EXPECT_EQ(r[0].Scancode, 0x01);
    EXPECT_EQ(r[1].At, vpc::SecondsToTime(20));
    EXPECT_EQ(r[1].Scancode, 0x39);
    EXPECT_EQ(r[2].At, vpc::SecondsToTime(25.5));
    EXPECT_EQ(r[2].Scancode, 0xB9);
    // Events come out in time order whatever the order written.
    const auto sorted = ParseKeyScript("space@5-6,esc@1").Keys;
    ASSERT_EQ(sorted.size(), 3u);
    EXPECT_EQ(sorted[0].Scancode, 0x01);
}

TEST(KeyScript, RefusedScriptsSayWhy) {
    const struct {
        const char* script;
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
    ASSERT_TRUE(ok.Parsed);
    EXPECT_TRUE(ok.Parsed->Headless);
    EXPECT_TRUE(ok.Parsed->NoSound);
    EXPECT_EQ(ok.Parsed->Trace, "t.csv");
    EXPECT_EQ(ok.Parsed->Keys.size(), 1u);
    ASSERT_EQ(ok.Parsed->Screenshots.size(), 2u);
    EXPECT_EQ(ok.Parsed->Screenshots[0].At, vpc::SecondsToTime(1.5));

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

}  // namespace
}  // namespace intro::host
