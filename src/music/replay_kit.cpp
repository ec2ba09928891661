#include "music/replay_kit.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

#include "music/s3m_check.h"

namespace intro::music {

namespace {

[[noreturn]] void CannotLoad(const std::string& fileName, const std::string& reason) {
    throw ModuleLoadError("cannot load the music module \"" + fileName + "\": " + reason);
}

}  // namespace

std::vector<std::uint8_t> ReadModuleFile(const std::string& fileName) {
    // Looked at before it is opened, and read only if it is a plain file: a FIFO of that name
    // would otherwise hold the run until a writer came.
    const std::filesystem::path path(fileName);
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found)
        CannotLoad(fileName, "there is no such file");
    if (error)
        CannotLoad(fileName, "the file cannot be opened (" + error.message() + ")");
    if (std::filesystem::is_directory(status))
        CannotLoad(fileName, "it is a folder");
    if (!std::filesystem::is_regular_file(status))
        CannotLoad(fileName, "it is not a regular file");
    // Read through C's stdio: a file stream would bring the C++ library's locales into the web
    // page's program (about 130 KB).
    errno = 0;
#ifdef _WIN32
    std::FILE* in = _wfopen(path.c_str(), L"rb");
#else
    std::FILE* in = std::fopen(path.c_str(), "rb");
#endif
    if (in == nullptr) {
        const int cause = errno;
        CannotLoad(fileName, std::string("the file cannot be opened (") +
                                 (cause != 0 ? std::strerror(cause) : "no reason given") + ")");
    }
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    const std::unique_ptr<std::FILE, Closer> closer(in);
    // Read at most one byte more than a module may have: a larger file is refused unread.
    std::vector<std::uint8_t> bytes;
    constexpr std::size_t Chunk = 64 * 1024;
    while (bytes.size() <= MaxModuleBytes) {
        const std::size_t at = bytes.size();
        bytes.resize(at + Chunk);
        const std::size_t got = std::fread(bytes.data() + at, 1, Chunk, in);
        bytes.resize(at + got);
        if (got < Chunk)
            break;
    }
    if (std::ferror(in) != 0)
        CannotLoad(fileName, "reading the file failed");
    if (bytes.size() > MaxModuleBytes) {
        CannotLoad(fileName, "the file is larger than the " + std::to_string(MaxModuleBytes) +
                                 " bytes a module may have");
    }
    return bytes;
}

ReplayKit::ReplayKit(platform::Hardware& hardware, MusicPosition& position)
    : hw_(hardware), position_(position) {}

ReplayKit::~ReplayKit() {
    // A run left by an exception still gives the card's interrupt line back.
    if (handlerInstalled_)
        hw_.UnhookSoundCardIrq();
}

void ReplayKit::RequireDriver() const {
    if (!hw_.HasSoundCard() || driver_ != SoundCardDriver) {
        throw std::logic_error("the replay kit has no sound card driver selected");
    }
}

std::uint8_t ReplayKit::DetectDevice() {
    return hw_.HasSoundCard() ? SoundCardDriver : NoDevice;
}

void ReplayKit::SelectDriver(std::uint8_t driver) {
    if (driver != SoundCardDriver || !hw_.HasSoundCard()) {
        throw std::logic_error("the replay kit has no driver number " + std::to_string(driver));
    }
    driver_ = driver;
}

void ReplayKit::InitDriver() {
    RequireDriver();
    hw_.SoundCardReset();
    if (handlerInstalled_)
        return;
    hw_.HookSoundCardIrq([this] { OnCardInterrupt(); });
    handlerInstalled_ = true;
}

void ReplayKit::LoadModule(const char* fileName) {
    RequireDriver();
    const std::string name = fileName != nullptr ? fileName : "";
    try {
        const std::vector<std::uint8_t> bytes = ReadModuleFile(name);  // its errors name the file
        S3mLayout layout;
        try {
            layout = CheckS3mModule(bytes);
        } catch (const S3mFormatError& e) {
            CannotLoad(name, e.what());
        }
        hw_.SoundCardLoadModule(bytes, layout.Orders);
    } catch (const platform::ModuleRejected& e) {
        CannotLoad(name, e.what());
    } catch (const std::bad_alloc&) {
        CannotLoad(name, "there is not enough memory for it");
    }
}

void ReplayKit::StartMusic() {
    RequireDriver();
    // Until the player's first row is heard the order reads -1 (the byte 255) and the row 0.
    position_.Order = 255;
    position_.Row = 0;
    hw_.SoundCardStart();
}

void ReplayKit::StopMusic() {
    RequireDriver();
    hw_.SoundCardStop();
}

void ReplayKit::ShutdownDriver() {
    RequireDriver();
    if (handlerInstalled_) {
        hw_.UnhookSoundCardIrq();
        handlerInstalled_ = false;
    }
    hw_.SoundCardReset();
}

void ReplayKit::OnCardInterrupt() {
    if (hw_.HasSoundCard()) {
        const platform::SongPosition heard = hw_.SoundCardAudiblePosition();
        position_.Order = heard.Order;
        position_.Row = heard.Row;
    }
    hw_.PicEndOfInterrupt();
}

}  // namespace intro::music
