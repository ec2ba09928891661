// Where the music module is looked for, in a made-up file system: the current directory first,
// then the build tree or the installed data beside the program; --module alone when given. The
// paths are written the POSIX way and, on Windows, taken as paths on drive C: with backslashes.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "host/cli/module_search.h"

namespace intro::host {
namespace {

// Runs the module search against a disk that is just a set of path strings, so no file is made or
// read. Search fills in a request with a fixed file name and current directory, and FilesOnly
// wraps a predicate as the probe that FindModule calls. The result is checked for the file found
// and for the places looked in, in order. P converts both the inputs and the expected paths, which
// lets one table serve POSIX and Windows. The last test checks the text built from a search that
// failed.
const ModuleLayout Layout{"..", "CMakeCache.txt", "../share/tidewater"};
// A Windows folder, unpacked or installed: the music beside the program.
const ModuleLayout FlatLayout{"..", "CMakeCache.txt", "."};

// A made-up disk that holds files only: a path is a file or nothing.
ProbeFile FilesOnly(std::function<bool(const std::filesystem::path&)> exists) {
    // The predicate is moved into the returned probe, which therefore owns it and stays usable
    // after this function returns.
    return [exists = std::move(exists)](const std::filesystem::path& path) {
        return ModuleProbe{exists(path) ? ModuleProbe::Is::File : ModuleProbe::Is::Nothing, {}};
    };
}

// A path of the system the tests run on.
std::string P(const std::string& posix) {
#ifdef _WIN32
    std::string path = posix;
    for (char& c : path) c = c == '/' ? '\\' : c;
    return !posix.empty() && posix[0] == '/' ? "C:" + path : path;
#else
    return posix;
#endif
}

ModuleSearch Search(const char* executableDirectory, const char* named = "",
                    const ModuleLayout& layout = Layout) {
    ModuleSearch search;
    search.FileName = "song.s3m";
    search.Named = P(named);
    // The same in every search, and also the base for a relative --module: music/other.s3m is
    // looked for as /home/u/work/music/other.s3m.
    search.CurrentDirectory = P("/home/u/work");
    search.ExecutableDirectory = P(executableDirectory);
    // The layout's paths are taken from the executable directory. From /src/build/src, ".." gives
    // /src/build, a build tree if CMakeCache.txt is there; from /usr/bin, ../share/tidewater gives
    // /usr/share/tidewater.
    search.Layout = layout;
    return search;
}

TEST(ModuleSearch, LookupOrder) {
    const struct {
        const char* what;
        const char* executableDirectory;
        const char* named;
        // Everything that exists on the disk for this case. A CMakeCache.txt in it is no module
        // but the mark that makes the search take the build tree instead of the installed data.
        std::set<std::string> files;
        const char* found;  // empty: nowhere
        // The module files tried, in order, ending with the one found if there is one. The probe
        // for CMakeCache.txt is not listed.
        std::vector<std::string> looked;
        // Cases that leave this out refer to Layout. Both layouts are constants at namespace
        // scope, so the reference outlives the table.
        const ModuleLayout& layout = Layout;
    } cases[] = {
        {"the current directory beats the build tree",
         "/src/build/src",
         "",
         {"/home/u/work/song.s3m", "/src/build/CMakeCache.txt", "/src/build/song.s3m"},
         "/home/u/work/song.s3m",
         {"/home/u/work/song.s3m"}},
        {"the current directory beats the installed data",
         "/usr/bin",
         "",
         {"/home/u/work/song.s3m", "/usr/share/tidewater/song.s3m"},
         "/home/u/work/song.s3m",
         {"/home/u/work/song.s3m"}},
        {"a build tree's own module",
         "/src/build/src",
         "",
         {"/src/build/CMakeCache.txt", "/src/build/song.s3m"},
         "/src/build/song.s3m",
         {"/home/u/work/song.s3m", "/src/build/song.s3m"}},
        {"an installation's data, relocated",
         "/opt/x/bin",
         "",
         {"/opt/x/share/tidewater/song.s3m"},
         "/opt/x/share/tidewater/song.s3m",
         {"/home/u/work/song.s3m", "/opt/x/share/tidewater/song.s3m"}},
        {"a build tree does not fall back to installed data",
         "/src/build/src",
         "",
         {"/src/build/CMakeCache.txt", "/src/build/share/tidewater/song.s3m"},
         "",
         {"/home/u/work/song.s3m", "/src/build/song.s3m"}},
        {"--module beats the current directory and the data",
         "/usr/bin",
         "/tmp/other.s3m",
         {"/tmp/other.s3m", "/home/u/work/song.s3m", "/usr/share/tidewater/song.s3m"},
         "/tmp/other.s3m",
         {"/tmp/other.s3m"}},
        {"--module is taken from the current directory",
         "/usr/bin",
         "music/other.s3m",
         {"/home/u/work/music/other.s3m"},
         "/home/u/work/music/other.s3m",
         {"/home/u/work/music/other.s3m"}},
        {"--module is the only one tried",
         "/src/build/src",
         "/tmp/missing.s3m",
         {"/home/u/work/song.s3m", "/src/build/CMakeCache.txt", "/src/build/song.s3m"},
         "",
         {"/tmp/missing.s3m"}},
        {"nowhere: every place is named",
         "/usr/bin",
         "",
         {},
         "",
         {"/home/u/work/song.s3m", "/usr/share/tidewater/song.s3m"}},
        {"the program's folder unknown: the current directory only",
         "",
         "",
         {"/usr/share/tidewater/song.s3m"},
         "",
         {"/home/u/work/song.s3m"}},
        {"an unpacked folder's module, beside the program",
         "/home/u/Downloads/tidewater",
         "",
         {"/home/u/Downloads/tidewater/song.s3m"},
         "/home/u/Downloads/tidewater/song.s3m",
         {"/home/u/work/song.s3m", "/home/u/Downloads/tidewater/song.s3m"},
         FlatLayout},
        {"a build tree's module with the flat layout too",
         "/src/build/src",
         "",
         {"/src/build/CMakeCache.txt", "/src/build/song.s3m", "/src/build/src/song.s3m"},
         "/src/build/song.s3m",
         {"/home/u/work/song.s3m", "/src/build/song.s3m"},
         FlatLayout},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::set<std::string> files;
        for (const std::string& f : c.files) files.insert(P(f));
        std::vector<std::string> expectLooked;
        for (const std::string& f : c.looked) expectLooked.push_back(P(f));
        // The probe compares paths as text, so FindModule has to resolve ".." before probing:
        // /src/build/src/../song.s3m would not match /src/build/song.s3m in the set. The lambda
        // may hold files by reference because the probe is used only within this statement.
        const ModuleSearchResult result = FindModule(
            Search(c.executableDirectory, c.named, c.layout),
            FilesOnly([&](const std::filesystem::path& p) { return files.count(p.string()) != 0; }));
        EXPECT_EQ(result.Found.string(), P(c.found));
        std::vector<std::string> looked;
        for (const ModuleCandidate& candidate : result.Looked) looked.push_back(candidate.File.string());
        // Compared as vectors, so a place tried too many, left out or out of order fails even when
        // the right file was found.
        EXPECT_EQ(looked, expectLooked);
    }
}

TEST(ModuleSearch, NotFoundMessageNamesEveryPlace) {
    // No file exists on this disk, so CMakeCache.txt is missing too and the second place is the
    // installed data, /opt/x/share/tidewater, not a build tree.
    const ModuleSearch search = Search("/opt/x/bin");
    const ModuleSearchResult result =
        FindModule(search, FilesOnly([](const std::filesystem::path&) { return false; }));
    // The message takes the file name from the request and the places from the result, each with a
    // note of what it is, in the order they were tried.
    EXPECT_EQ(ModuleNotFoundMessage(search, result),
              "cannot find the music module \"song.s3m\"; looked for " + P("/home/u/work/song.s3m") +
                  " (the current directory) and " + P("/opt/x/share/tidewater/song.s3m") +
                  " (the installed data); name one with --module FILE");

    // With --module there is one place to name, so the message gives the full path it resolved to
    // and omits both the list and the hint to use --module.
    const ModuleSearch named = Search("/opt/x/bin", "gone.s3m");
    EXPECT_EQ(
        ModuleNotFoundMessage(
            named, FindModule(named, FilesOnly([](const std::filesystem::path&) { return false; }))),
        "cannot find the music module named with --module: there is no file " + P("/home/u/work/gone.s3m"));
}

}  // namespace
}  // namespace intro::host
