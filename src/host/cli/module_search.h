#pragma once
// Where the music module comes from. The intro opens its module by name in the current directory,
// and a module placed there still wins; after that the program looks beside itself: in the build
// tree it was built in, or in the data directory of the installation it belongs to, both found
// relative to the executable so that a copied or relocated tree works as well. `--module FILE`
// names the one file to use, and then nothing else is tried.
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace intro::host {

// The kinds of place a module is looked for, in the order they are tried.
enum class ModulePlace {
    Named,             // the file given with --module
    CurrentDirectory,  // the intro's own place for it
    BuildTree,         // the top of the build tree the program was built in
    DataDirectory,     // the installation's data directory
};

// Where the build tree and the installation keep things, relative to the executable's folder.
struct ModuleLayout {
    std::filesystem::path BuildTop;   // the build tree's top, where the build writes the module
    std::filesystem::path BuildMark;  // a file that only a build tree's top holds
    std::filesystem::path DataDirectory;
};

// The layout this program was configured with.
ModuleLayout ProgramLayout();

struct ModuleSearch {
    std::string FileName;                       // the name the intro opens
    std::filesystem::path Named;                // --module; empty: not given
    std::filesystem::path CurrentDirectory;     // absolute
    std::filesystem::path ExecutableDirectory;  // absolute; empty: not known
    ModuleLayout Layout;
};

// What is at a place the module may be.
struct ModuleProbe {
    enum class Is {
        Nothing,      // no such file
        File,         // something other than a folder: the one chosen (its load says if it is no module)
        Folder,       // a folder of that name
        Unreachable,  // the system would not say (a folder on the way that may not be read)
    };
    Is What = Is::Nothing;
    std::error_code Why;  // for Unreachable: the system's reason
};

struct ModuleCandidate {
    ModulePlace Place = ModulePlace::CurrentDirectory;
    std::filesystem::path File;
    ModuleProbe Seen;  // what was found there
};

struct ModuleSearchResult {
    std::filesystem::path Found;          // empty: found nowhere
    std::vector<ModuleCandidate> Looked;  // every place tried, in order
};

// Looks at what a path names.
using ProbeFile = std::function<ModuleProbe(const std::filesystem::path&)>;

// Tries the places in order and stops at the first that holds the module.
ModuleSearchResult FindModule(const ModuleSearch& search, const ProbeFile& probe);

// What this machine's file system has at path.
ModuleProbe ProbeOnDisk(const std::filesystem::path& path);

// One sentence naming every place looked, for a module found nowhere, and what was there instead
// (a folder, or the system's reason it could not be looked at).
std::string ModuleNotFoundMessage(const ModuleSearch& search, const ModuleSearchResult& result);

// The search as the running program makes it: its current directory and its executable's folder.
ModuleSearch ProgramModuleSearch(const std::string& fileName, const std::filesystem::path& named);

// Finds the module on this machine's file system; throws Error naming every place looked when it
// is nowhere.
std::filesystem::path LocateModule(const std::string& fileName, const std::filesystem::path& named);

}  // namespace intro::host
