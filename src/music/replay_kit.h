#pragma once
// The module replay kit as the intro calls it, in calling order: DetectDevice, SelectDriver,
// InitDriver, LoadModule, StartMusic, (frame loop), StopMusic, ShutdownDriver. While playing, the
// sound card's interrupt writes the audible order and row into the shared MusicPosition.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/hardware.h"
#include "state/music_position.h"

namespace intro::music {

// The module could not be loaded (missing, unreadable, not an S3M, damaged): the program's one
// error, ending it with a message that says why; the frame timer is not installed at that point.
using ModuleLoadError = Error;

class ReplayKit {
  public:
    static constexpr std::uint8_t NoDevice = 0;
    static constexpr std::uint8_t SoundCardDriver = 1;

    // The device is the hardware's sound card, when it has one.
    ReplayKit(platform::Hardware& hardware, MusicPosition& position);
    ~ReplayKit();
    ReplayKit(const ReplayKit&) = delete;
    ReplayKit& operator=(const ReplayKit&) = delete;

    std::uint8_t DetectDevice();  // 1 for the card, 0 for none
    void SelectDriver(std::uint8_t driver);
    void InitDriver();                      // resets the card and takes over its interrupt line
    void LoadModule(const char* fileName);  // throws ModuleLoadError
    void StartMusic();                      // order reads -1 (255), row 0, until the first row is heard
    void StopMusic();
    void ShutdownDriver();

    // The card's interrupt handler: writes the audible order and row, each whole, and
    // acknowledges the interrupt.
    void OnCardInterrupt();

  private:
    void RequireDriver() const;

    platform::Hardware& hw_;
    MusicPosition& position_;
    std::uint8_t driver_ = NoDevice;
    bool handlerInstalled_ = false;
};

// Reads the module file and checks it as untrusted input; the reason of any refusal becomes a
// ModuleLoadError naming the file. Returns the file's bytes.
std::vector<std::uint8_t> ReadModuleFile(const std::string& fileName);

}  // namespace intro::music
