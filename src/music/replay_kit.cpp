#include "music/replay_kit.h"

namespace intro::music {

// Until the sound card device exists the machine never has one: DetectDevice reports none and the
// intro takes its silent path, so no other call of the kit can be reached.
ReplayKit::ReplayKit(vpc::Machine& machine, MusicPosition& position, vpc::SoundCard* card)
    : machine_(machine), position_(position), card_(card) {}

ReplayKit::~ReplayKit() = default;

std::uint8_t ReplayKit::DetectDevice() { return card_ != nullptr ? SoundCardDriver : NoDevice; }

void ReplayKit::SelectDriver(std::uint8_t) { throw std::logic_error("no sound card driver is built yet"); }
void ReplayKit::InitDriver() { throw std::logic_error("no sound card driver is built yet"); }
void ReplayKit::LoadModule(const char*) { throw std::logic_error("no sound card driver is built yet"); }
void ReplayKit::StartMusic() { throw std::logic_error("no sound card driver is built yet"); }
void ReplayKit::StopMusic() { throw std::logic_error("no sound card driver is built yet"); }
void ReplayKit::ShutdownDriver() { throw std::logic_error("no sound card driver is built yet"); }

}  // namespace intro::music
