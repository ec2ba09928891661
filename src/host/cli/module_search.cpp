/*
 * Finds the music module by building an ordered list of candidate paths and probing them until one
 * is a file. ProgramModuleSearch gathers the inputs, Places turns them into candidates, and
 * FindModule records what was seen at each one. LocateModule runs these against the disk and, when
 * nothing is found, turns the record into an error message. Places and FindModule reach files only
 * through the probe they are given, so the search can run without a disk.
 */
#include "host/cli/module_search.h"

#include <system_error>

#include "host/system/files.h"
#include "platform/error.h"

namespace intro::host {

namespace {

const char* Describe(ModulePlace place) {
    switch (place) {
        case ModulePlace::Named:
            return "named with --module";
        case ModulePlace::CurrentDirectory:
            return "the current directory";
        case ModulePlace::BuildTree:
            return "the build tree";
        case ModulePlace::DataDirectory:
            return "the installed data";
    }
    return "";
}

// ": a folder", ": Permission denied", or nothing.
std::string WhatWasThere(const ModuleProbe& seen) {
    if (seen.What == ModuleProbe::Is::Folder)
        return ": a folder";
    if (seen.What == ModuleProbe::Is::Unreachable)
        return ": " + seen.Why.message();
    return "";
}

// Lists the candidates in the order they are tried. A named module is the sole candidate, so a
// mistyped --module never falls back to another file.
std::vector<ModuleCandidate> Places(const ModuleSearch& search, const ProbeFile& probe) {
    // Joining with an absolute path replaces the left side, so an absolute name is used as given
    // and a relative one starts from the current directory.
    if (!search.Named.empty())
        return {{ModulePlace::Named, search.CurrentDirectory / search.Named, {}}};
    std::vector<ModuleCandidate> places{
        {ModulePlace::CurrentDirectory, search.CurrentDirectory / search.FileName, {}}};
    // Without the program's own directory, neither the build tree nor the installed data can be
    // located.
    if (search.ExecutableDirectory.empty())
        return places;
    // A program in a build tree plays what that build wrote; an installed one what was installed
    // with it. Only one of the two is looked at, so a message never names a place that cannot be.
    const std::filesystem::path buildTop =
        (search.ExecutableDirectory / search.Layout.BuildTop).lexically_normal();
    if (probe(buildTop / search.Layout.BuildMark).What == ModuleProbe::Is::File) {
        places.push_back({ModulePlace::BuildTree, buildTop / search.FileName, {}});
    } else {
        places.push_back(
            {ModulePlace::DataDirectory,
             (search.ExecutableDirectory / search.Layout.DataDirectory).lexically_normal() / search.FileName,
             {}});
    }
    return places;
}

}  // namespace

// Both paths are joined to the executable's directory in Places, so they are given relative to it.
// CMakeCache.txt is the file CMake writes at the top of a build tree, which makes it the mark of
// one.
ModuleLayout ProgramLayout() {
    return ModuleLayout{INTRO_BUILD_TOP_FROM_PROGRAM, "CMakeCache.txt", INTRO_DATA_FROM_PROGRAM};
}

// Each candidate is recorded with what was seen there, the found one included. A folder or an
// unreachable path does not end the search; only a file does. Found stays empty when no candidate
// is a file.
ModuleSearchResult FindModule(const ModuleSearch& search, const ProbeFile& probe) {
    ModuleSearchResult result;
    for (ModuleCandidate candidate : Places(search, probe)) {
        candidate.Seen = probe(candidate.File);
        result.Looked.push_back(candidate);
        if (candidate.Seen.What == ModuleProbe::Is::File) {
            result.Found = candidate.File;
            break;
        }
    }
    return result;
}

// Follows links, so a dangling link counts as nothing there. Whatever exists and is not a
// directory is reported as a file, devices included.
ModuleProbe ProbeOnDisk(const std::filesystem::path& path) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (std::filesystem::exists(status))
        return {std::filesystem::is_directory(status) ? ModuleProbe::Is::Folder : ModuleProbe::Is::File, {}};
    // Nothing there (or a file where a folder on the way should be) is no reason of its own.
    if (!ec || ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
        return {};
    // What is left is an error such as denied permission, kept so that the message can give the
    // reason.
    return {ModuleProbe::Is::Unreachable, ec};
}

std::string ModuleNotFoundMessage(const ModuleSearch& search, const ModuleSearchResult& result) {
    // Looked holds just the named file here, so the message can speak of that one path and say
    // what was wrong with it.
    if (!search.Named.empty() && !result.Looked.empty()) {
        const ModuleCandidate& named = result.Looked.front();
        switch (named.Seen.What) {
            case ModuleProbe::Is::Folder:
                return "cannot use the music module named with --module: " + named.File.string() +
                       " is a folder; name the module file in it";
            case ModuleProbe::Is::Unreachable:
                return "cannot find the music module named with --module: cannot look at " +
                       named.File.string() + ": " + named.Seen.Why.message();
            default:
                return "cannot find the music module named with --module: there is no file " +
                       named.File.string();
        }
    }
    std::string message = "cannot find the music module \"" + search.FileName + "\"; looked for ";
    for (std::size_t i = 0; i < result.Looked.size(); ++i) {
        // The last place is joined with " and ", earlier ones with a comma: two places read "A
        // (...) and B (...)".
        if (i > 0)
            message += i + 1 == result.Looked.size() ? " and " : ", ";
        message += result.Looked[i].File.string() + " (" + Describe(result.Looked[i].Place) +
                   WhatWasThere(result.Looked[i].Seen) + ")";
    }
    return message + "; name one with --module FILE";
}

ModuleSearch ProgramModuleSearch(const std::string& fileName, const std::filesystem::path& named) {
    ModuleSearch search;
    search.FileName = fileName;
    search.Named = named;
    std::error_code ec;
    // A failure here leaves the directory empty, and the joined path is then the bare file name,
    // which the system still resolves against the current directory.
    search.CurrentDirectory = std::filesystem::current_path(ec);
    // The executable itself, with every link resolved: a link to an installed program still finds
    // the installation's data.
    const std::filesystem::path program = system::ProgramPath(ec);
    // On failure ExecutableDirectory stays empty, and Places then offers the current directory
    // alone unless a module was named.
    if (!ec)
        search.ExecutableDirectory = program.parent_path();
    search.Layout = ProgramLayout();
    return search;
}

// Returns the path of an existing file or throws, so callers need not test for an empty path.
std::filesystem::path LocateModule(const std::string& fileName, const std::filesystem::path& named) {
    const ModuleSearch search = ProgramModuleSearch(fileName, named);
    const ModuleSearchResult result = FindModule(search, ProbeFile(ProbeOnDisk));
    if (result.Found.empty())
        throw Error(ModuleNotFoundMessage(search, result));
    return result.Found;
}

}  // namespace intro::host
