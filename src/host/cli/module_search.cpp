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

std::vector<ModuleCandidate> Places(const ModuleSearch& search, const FileExists& exists) {
    if (!search.Named.empty())
        return {{ModulePlace::Named, search.CurrentDirectory / search.Named}};
    std::vector<ModuleCandidate> places{
        {ModulePlace::CurrentDirectory, search.CurrentDirectory / search.FileName}};
    if (search.ExecutableDirectory.empty())
        return places;
    // A program in a build tree plays what that build wrote; an installed one what was installed
    // with it. Only one of the two is looked at, so a message never names a place that cannot be.
    const std::filesystem::path buildTop =
        (search.ExecutableDirectory / search.Layout.BuildTop).lexically_normal();
    if (exists(buildTop / search.Layout.BuildMark)) {
        places.push_back({ModulePlace::BuildTree, buildTop / search.FileName});
    } else {
        places.push_back({ModulePlace::DataDirectory,
                          (search.ExecutableDirectory / search.Layout.DataDirectory).lexically_normal() /
                              search.FileName});
    }
    return places;
}

}  // namespace

ModuleLayout ProgramLayout() {
    return ModuleLayout{INTRO_BUILD_TOP_FROM_PROGRAM, "CMakeCache.txt", INTRO_DATA_FROM_PROGRAM};
}

ModuleSearchResult FindModule(const ModuleSearch& search, const FileExists& exists) {
    ModuleSearchResult result;
    for (const ModuleCandidate& candidate : Places(search, exists)) {
        result.Looked.push_back(candidate);
        if (exists(candidate.File)) {
            result.Found = candidate.File;
            break;
        }
    }
    return result;
}

std::string ModuleNotFoundMessage(const ModuleSearch& search, const ModuleSearchResult& result) {
    if (!search.Named.empty() && !result.Looked.empty())
        return "cannot find the music module named with --module: there is no file " +
               result.Looked.front().File.string();
    std::string message = "cannot find the music module \"" + search.FileName + "\"; looked for ";
    for (std::size_t i = 0; i < result.Looked.size(); ++i) {
        if (i > 0)
            message += i + 1 == result.Looked.size() ? " and " : ", ";
        message += result.Looked[i].File.string() + " (" + Describe(result.Looked[i].Place) + ")";
    }
    return message + "; name one with --module FILE";
}

ModuleSearch ProgramModuleSearch(const std::string& fileName, const std::filesystem::path& named) {
    ModuleSearch search;
    search.FileName = fileName;
    search.Named = named;
    std::error_code ec;
    search.CurrentDirectory = std::filesystem::current_path(ec);
    // The executable itself, with every link resolved: a link to an installed program still finds
    // the installation's data.
    const std::filesystem::path program = system::ProgramPath(ec);
    if (!ec)
        search.ExecutableDirectory = program.parent_path();
    search.Layout = ProgramLayout();
    return search;
}

std::filesystem::path LocateModule(const std::string& fileName, const std::filesystem::path& named) {
    const ModuleSearch search = ProgramModuleSearch(fileName, named);
    const ModuleSearchResult result = FindModule(search, [](const std::filesystem::path& path) {
        std::error_code ec;
        const std::filesystem::file_status status = std::filesystem::status(path, ec);
        return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
    });
    if (result.Found.empty())
        throw Error(ModuleNotFoundMessage(search, result));
    return result.Found;
}

}  // namespace intro::host
