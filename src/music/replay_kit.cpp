#include "music/replay_kit.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "music/s3m_check.h"

namespace intro::music {

namespace {

[[noreturn]] void CannotLoad(const std::string& fileName, const std::string& reason) {
    throw ModuleLoadError("cannot load the music module \"" + fileName + "\": " + reason);
}

}  // namespace

std::vector<std::uint8_t> ReadModuleFile(const std::string& fileName) {
    // Opened without waiting (a FIFO of that name would otherwise hold the run until a writer
    // came) and read only if it is a plain file.
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        CannotLoad(fileName, error == ENOENT
                                 ? std::string("there is no such file")
                                 : std::string("the file cannot be opened (") + std::strerror(error) + ")");
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        CannotLoad(fileName, S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file");
    }
    // Read at most one byte more than a module may have: a larger file is refused unread.
    std::vector<std::uint8_t> bytes;
    constexpr std::size_t Chunk = 64 * 1024;
    bool failed = false;
    while (bytes.size() <= MaxModuleBytes) {
        const std::size_t at = bytes.size();
        bytes.resize(at + Chunk);
        const ssize_t n = ::read(fd, bytes.data() + at, Chunk);
        if (n < 0 && errno == EINTR) {
            bytes.resize(at);
            continue;
        }
        bytes.resize(at + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (n <= 0) {
            failed = n < 0;
            break;
        }
    }
    ::close(fd);
    if (failed)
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
