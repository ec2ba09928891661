// libFuzzer target over the module load path: the structural check, the card's player loading
// what passed it, and the first two seconds of playback with the row interrupts served, as the
// replay kit does it. Any crash, hang or sanitizer report is a fault; a refusal is not.
#include <cstddef>
#include <cstdint>
#include <span>

#include "music/s3m_check.h"
#include "vpc/machine.h"
#include "vpc/sound_card.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> file(data, size);
    intro::music::S3mLayout layout;
    try {
        layout = intro::music::CheckS3mModule(file);
    } catch (const intro::music::S3mFormatError&) {
        return 0;
    }
    intro::vpc::Machine machine;
    intro::vpc::SoundCard card(machine);
    machine.AttachDevice(card);
    try {
        card.LoadModule(file, layout.Orders);
    } catch (const intro::vpc::ModuleRejected&) {
        return 0;
    }
    std::int64_t rows = 0;
    std::int64_t checksum = 0;
    machine.GetCpu().SetProtectedModeHandler(intro::vpc::SoundCard::Irq, [&] {
        ++rows;
        checksum += card.AudiblePosition().Order + card.AudiblePosition().Row;
        machine.Out(intro::vpc::Pic::CommandPort, intro::vpc::Pic::NonSpecificEoi);
    });
    card.SetAudioSink([&](std::span<const std::int16_t> s) {
        for (const std::int16_t v : s) checksum += v;
    });
    machine.EnableInterrupts();
    card.StartPlaying();
    machine.IdleUntil(intro::vpc::Milliseconds(2000));
    card.StopPlaying();
    card.Reset();
    return checksum == 42 && rows == 42 ? 1 : 0;  // keeps the work from being optimised away
}
