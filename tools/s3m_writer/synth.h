#pragma once
// Integer building blocks for synthesising sample data: a sine of a 32-bit phase, a noise
// source, exponential decays and additive (sum of harmonics) tones. Everything is integer
// arithmetic, so the same recipe gives the same samples on every machine.
#include <cstdint>
#include <vector>

namespace intro::synth {

constexpr std::int32_t FullScale = 1 << 15;  // amplitudes are Q15: FullScale is full scale

// Sine of a phase where 2^32 is one turn, as a Q15 value (-32767..32767).
std::int32_t Sine(std::uint32_t phase);

// Phase step per sample for a frequency given in millihertz at a sample rate in Hz.
std::uint32_t PhaseStep(std::uint64_t milliHertz, std::uint32_t rate);

// White noise from a 32-bit xorshift generator; values in -32768..32767.
class Noise {
  public:
    explicit Noise(std::uint32_t seed) : state_(seed == 0 ? 1u : seed) {}
    std::int32_t Next();

  private:
    std::uint32_t state_;
};

// An exponential decay: starts at FullScale and halves every halfLife samples.
class Decay {
  public:
    explicit Decay(std::uint32_t halfLifeSamples);
    std::int32_t Next();  // the current level (Q15), then one step down

  private:
    std::int64_t level_;   // Q30
    std::int64_t factor_;  // Q30, per sample
};

// A periodic tone made of harmonics. The sample has a fixed period of `period` samples for its
// first layer; further layers have `cycles + detune` cycles where the first has `cycles`, so
// the whole loop of `cycles * period` samples repeats exactly and can be looped without a click.
struct AdditiveTone {
    std::uint32_t period = 128;
    std::uint32_t cycles = 16;                   // cycles of the first layer in the loop
    std::vector<std::int32_t> detune = {0};      // extra cycles per layer in the loop
    std::vector<std::int32_t> attackHarmonics;   // Q15 amplitude of harmonic 1, 2, ... at the start
    std::vector<std::int32_t> sustainHarmonics;  // ... and from the end of the attack on
    std::uint32_t attackSamples = 0;             // harmonics move from attack to sustain over this time
    std::uint32_t fadeInSamples = 0;             // the level rises from 0 over this time
    std::uint32_t loopRepeats = 1;               // how many loop lengths follow the attack
};

// The tone's samples (not normalised) and the loop start; the loop runs to the end.
struct ToneSamples {
    std::vector<std::int32_t> samples;
    std::uint32_t loopBegin = 0;
};
ToneSamples Render(const AdditiveTone& tone);

// Scales to a peak of `peak` and converts to 16-bit.
std::vector<std::int16_t> Normalise(const std::vector<std::int32_t>& samples, std::int32_t peak);

}  // namespace intro::synth
