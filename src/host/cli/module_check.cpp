/*
 * Reads the music module and runs the S3M format check on its bytes, reporting either failure as
 * an exception.
 */
#include "host/cli/module_check.h"

#include <cstdint>
#include <string>
#include <vector>

#include "music/replay_kit.h"
#include "music/s3m_check.h"
#include "platform/error.h"

namespace intro::host {

void CheckMusicModule(const std::filesystem::path& file) {
    const std::string name = file.string();
    const std::vector<std::uint8_t> bytes = music::ReadModuleFile(name);  // its errors name the file
    // Only format errors are rewrapped, to add the file name.
    try {
        music::CheckS3mModule(bytes);
    } catch (const music::S3mFormatError& e) {
        throw Error("cannot load the music module \"" + name + "\": " + e.what());
    }
}

}  // namespace intro::host
