#pragma once
// The music module, read and checked before a run opens any output: a run that cannot load it
// fails having touched nothing.
#include <filesystem>

namespace intro::host {

// Reads and checks the module the intro will load. Throws Error with the message the intro's own
// load would give.
void CheckMusicModule(const std::filesystem::path& file);

}  // namespace intro::host
