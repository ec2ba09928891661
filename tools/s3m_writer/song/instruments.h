#pragma once
// The instruments of the soundtrack, each synthesised from a short integer recipe.
#include "s3m_writer.h"

namespace intro::soundtrack {

// Numbers as the patterns use them (1-based, as in the module).
enum Instrument : std::uint8_t {
    Kick = 1,
    Snare,
    ClosedHat,
    OpenHat,
    Crash,
    Bass,
    Pad,
    Lead,
    Pluck,
    LeadDouble,  // the lead's sample a few cents sharp, for doubling it on a second channel
    Chip,        // a narrow pulse for fast tracker arpeggios
    Riser,       // looped noise, swept up with portamento before a section starts
    InstrumentCount = Riser,
};

// Every sample is made at this rate, and the tonal ones have a 128-sample period in it, so
// note C-4 sounds at 261.3 Hz (middle C) and the drums sound as made when played at C-4.
constexpr std::uint32_t SampleRate = 33452;

std::vector<s3m::Instrument> MakeInstruments();

}  // namespace intro::soundtrack
