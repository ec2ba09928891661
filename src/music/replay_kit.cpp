#include "music/replay_kit.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <new>

#include "music/s3m_check.h"
#include "vpc/sound_card.h"

namespace intro::music {

namespace {

[[noreturn]] void CannotLoad(const std::string& fileName, const std::string& reason) {
    throw ModuleLoadError("cannot load the music module \"" + fileName + "\": " + reason);
}

}  // namespace

std::vector<std::uint8_t> ReadModuleFile(const std::string& fileName) {
    errno = 0;
    std::ifstream in(fileName, std::ios::binary);
    if (!in) {
        const int error = errno;
        CannotLoad(fileName, error == ENOENT ? std::string("there is no such file")
                             : error != 0
                                 ? std::string("the file cannot be opened (") + std::strerror(error) + ")"
                                 : std::string("the file cannot be opened"));
    }
    // Read at most one byte more than a module may have: a larger file is refused unread.
    std::vector<std::uint8_t> bytes;
    constexpr std::size_t Chunk = 64 * 1024;
    while (in && bytes.size() <= MaxModuleBytes) {
        const std::size_t at = bytes.size();
        bytes.resize(at + Chunk);
        in.read(reinterpret_cast<char*>(bytes.data() + at), static_cast<std::streamsize>(Chunk));
        bytes.resize(at + static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad())
        CannotLoad(fileName, "reading the file failed");
    if (bytes.size() > MaxModuleBytes) {
        CannotLoad(fileName, "the file is larger than the " + std::to_string(MaxModuleBytes) +
                                 " bytes a module may have");
    }
    return bytes;
}

ReplayKit::ReplayKit(vpc::Machine& machine, MusicPosition& position, vpc::SoundCard* card)
    : machine_(machine), position_(position), card_(card) {}

ReplayKit::~ReplayKit() {
    // A run left by an exception still gives the card's interrupt line back.
    if (handlerInstalled_) {
        vpc::Cpu& cpu = machine_.GetCpu();
        cpu.SetProtectedModeHandler(vpc::SoundCard::Irq, std::move(previousProtectedHandler_));
        cpu.SetRealModeVector(vpc::Cpu::FirstIrqVector + vpc::SoundCard::Irq,
                              std::move(previousRealModeVector_));
    }
}

vpc::SoundCard& ReplayKit::Card() {
    if (card_ == nullptr || driver_ != SoundCardDriver) {
        throw std::logic_error("the replay kit has no sound card driver selected");
    }
    return *card_;
}

std::uint8_t ReplayKit::DetectDevice() {
    return card_ != nullptr ? SoundCardDriver : NoDevice;
}

void ReplayKit::SelectDriver(std::uint8_t driver) {
    if (driver != SoundCardDriver || card_ == nullptr) {
        throw std::logic_error("the replay kit has no driver number " + std::to_string(driver));
    }
    driver_ = driver;
}

void ReplayKit::InitDriver() {
    vpc::SoundCard& card = Card();
    card.Reset();
    if (handlerInstalled_)
        return;
    // The handler serves the line in both processor modes: an interrupt that comes while a BIOS
    // call runs in real mode reaches it through the real-mode vector.
    vpc::Cpu& cpu = machine_.GetCpu();
    previousProtectedHandler_ =
        cpu.SetProtectedModeHandler(vpc::SoundCard::Irq, [this] { OnCardInterrupt(); });
    previousRealModeVector_ =
        cpu.SetRealModeVector(vpc::Cpu::FirstIrqVector + vpc::SoundCard::Irq, [this] { OnCardInterrupt(); });
    handlerInstalled_ = true;
}

void ReplayKit::LoadModule(const char* fileName) {
    vpc::SoundCard& card = Card();
    const std::string name = fileName != nullptr ? fileName : "";
    try {
        const std::vector<std::uint8_t> bytes = ReadModuleFile(name);
        const S3mLayout layout = CheckS3mModule(bytes);
        card.LoadModule(bytes, layout.Orders);
    } catch (const S3mFormatError& e) {
        CannotLoad(name, e.what());
    } catch (const vpc::ModuleRejected& e) {
        CannotLoad(name, e.what());
    } catch (const std::bad_alloc&) {
        CannotLoad(name, "there is not enough memory for it");
    }
}

void ReplayKit::StartMusic() {
    vpc::SoundCard& card = Card();
    // Until the player's first row is heard the order reads -1 (the byte 255) and the row 0.
    position_.Order = 255;
    position_.Row = 0;
    card.StartPlaying();
}

void ReplayKit::StopMusic() {
    Card().StopPlaying();
}

void ReplayKit::ShutdownDriver() {
    vpc::SoundCard& card = Card();
    if (handlerInstalled_) {
        vpc::Cpu& cpu = machine_.GetCpu();
        cpu.SetProtectedModeHandler(vpc::SoundCard::Irq, std::move(previousProtectedHandler_));
        cpu.SetRealModeVector(vpc::Cpu::FirstIrqVector + vpc::SoundCard::Irq,
                              std::move(previousRealModeVector_));
        previousProtectedHandler_ = nullptr;
        previousRealModeVector_ = nullptr;
        handlerInstalled_ = false;
    }
    card.Reset();
}

void ReplayKit::OnCardInterrupt() {
    if (card_ != nullptr) {
        const vpc::SoundCard::SongPosition heard = card_->AudiblePosition();
        position_.Order = heard.Order;
        position_.Row = heard.Row;
    }
    machine_.Out(vpc::Pic::CommandPort, vpc::Pic::NonSpecificEoi);
}

}  // namespace intro::music
