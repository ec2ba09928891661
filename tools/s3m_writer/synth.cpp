/*
 * Provides the raw material for sample synthesis: table-driven sines, phase steps, noise, decays,
 * looped harmonic tones and scaling to 16 bits. The sine table is filled on first use and only
 * read afterwards, so Sine has no other state, while Noise and Decay advance their own state with
 * each Next. Render sums many Sine values into an unscaled result, which may exceed 16 bits until
 * Normalise scales it.
 */
#include "synth.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace intro::synth {
namespace {

constexpr int TableBits = 14;
constexpr std::size_t TableSize = std::size_t{1} << TableBits;

// sin(x) for x in [0, pi/2] as Q30 from its Taylor series, evaluated in Q30 integers.
std::int64_t TaylorSineQ30(std::int64_t xQ30) {
    // The largest argument, pi/2, is about 1.69e9 in Q30 and its square about 2.8e18, so the
    // products fit in 64 bits.
    const std::int64_t x2 = (xQ30 * xQ30) >> 30;
    std::int64_t term = xQ30;
    std::int64_t sum = xQ30;
    for (std::int64_t k = 1; k <= 7; ++k) {
        // Each pass derives the next term from the last: k = 1 divides by 6 for -x^3/3!, and k = 7
        // ends at x^15.
        term = -((term * x2) >> 30) / ((2 * k) * (2 * k + 1));
        sum += term;
    }
    return sum;
}

struct SineTableQ15 {
    std::array<std::int32_t, TableSize> v{};
    SineTableQ15() {
        constexpr std::int64_t HalfPiQ30 = 1686629713;  // pi/2 * 2^30
        const std::size_t quarter = TableSize / 4;
        for (std::size_t i = 0; i <= quarter; ++i) {
            const std::int64_t x =
                HalfPiQ30 * static_cast<std::int64_t>(i) / static_cast<std::int64_t>(quarter);
            // Rounds Q30 to Q15; pi/2 would round to 32768, so the cap holds the peak at 32767.
            const std::int64_t s =
                std::min<std::int64_t>((TaylorSineQ30(x) + (1 << 14)) >> 15, FullScale - 1);
            const auto value = static_cast<std::int32_t>(s);
            v[i] = value;
            // Only a quarter wave is computed and mirrored into the rest; the modulo folds index
            // 16384 back to 0 when i is 0.
            v[TableSize / 2 - i] = value;
            v[(TableSize / 2 + i) % TableSize] = -value;
            v[(TableSize - i) % TableSize] = -value;
        }
    }
};

const SineTableQ15& Table() {
    static const SineTableQ15 table;
    return table;
}

}  // namespace

std::int32_t Sine(std::uint32_t phase) {
    // Linear interpolation between table entries by the phase bits below the index.
    const auto& t = Table().v;
    const std::uint32_t index = phase >> (32 - TableBits);
    // The top 14 bits are the index and the next 16 the fraction; the lowest 2 are dropped.
    const std::int64_t frac = (phase >> (32 - TableBits - 16)) & 0xFFFF;
    const std::int64_t a = t[index];
    const std::int64_t b = t[(index + 1) % TableSize];
    return static_cast<std::int32_t>(a + (((b - a) * frac) >> 16));
}

std::uint32_t PhaseStep(std::uint64_t milliHertz, std::uint32_t rate) {
    // 1000000 mHz at 8000 Hz gives 2^32 / 8 = 536870912. The rate must not be 0, and the frequency
    // must stay below 2^32 mHz or the shift loses bits.
    return static_cast<std::uint32_t>((milliHertz << 32) / (std::uint64_t{rate} * 1000));
}

std::int32_t Noise::Next() {
    // A state of 0 would stay 0 forever, which is why the constructor replaces a zero seed.
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return static_cast<std::int32_t>(state_ >> 16) - 32768;
}

Decay::Decay(std::uint32_t halfLifeSamples) : level_(std::int64_t{1} << 30) {
    // 2^(-1/n) ~ 1 - ln2/n, close enough for the half-lives used (hundreds of samples and more).
    constexpr std::int64_t Ln2Q30 = 744261118;
    factor_ = (std::int64_t{1} << 30) - Ln2Q30 / std::max<std::int64_t>(halfLifeSamples, 1);
}

std::int32_t Decay::Next() {
    const auto out = static_cast<std::int32_t>(level_ >> 15);
    level_ = (level_ * factor_) >> 30;
    return out;
}

ToneSamples Render(const AdditiveTone& tone) {
    const std::uint64_t loop = std::uint64_t{tone.period} * tone.cycles;
    const std::uint64_t total = tone.attackSamples + loop * tone.loopRepeats;
    ToneSamples out;
    // The loop is the last repeat, after the attack, so loopRepeats must be at least 1. A fade-in
    // reaching past this point would be heard again on each loop.
    out.loopBegin = static_cast<std::uint32_t>(total - loop);
    out.samples.resize(static_cast<std::size_t>(total));
    const std::size_t harmonics = std::max(tone.attackHarmonics.size(), tone.sustainHarmonics.size());
    auto amp = [](const std::vector<std::int32_t>& h, std::size_t i) -> std::int64_t {
        return i < h.size() ? h[i] : 0;
    };
    for (std::uint64_t n = 0; n < total; ++n) {
        // Attack weight falls from 1 to 0 along a square curve (Q15).
        std::int64_t w = 0;
        if (n < tone.attackSamples) {
            const std::int64_t left = static_cast<std::int64_t>(tone.attackSamples - n);
            const std::int64_t a = static_cast<std::int64_t>(tone.attackSamples);
            // Halfway through the attack w is a quarter of FullScale, 8192.
            w = (left * left * FullScale) / (a * a);
        }
        std::int64_t sum = 0;
        for (std::int32_t detune : tone.detune) {
            const std::uint64_t layerCycles =
                static_cast<std::uint64_t>(static_cast<std::int64_t>(tone.cycles) + detune);
            for (std::size_t h = 0; h < harmonics; ++h) {
                const std::int64_t sustain = amp(tone.sustainHarmonics, h);
                const std::int64_t a = sustain + (((amp(tone.attackHarmonics, h) - sustain) * w) >> 15);
                if (a == 0)
                    continue;
                // Exact phase: n * cycles * harmonic turns over the loop length.
                const std::uint64_t turns = (n % loop) * layerCycles * (h + 1);
                // With period 128 and 16 cycles the loop is 2048; n = 64 gives 1024 turns-parts,
                // hence phase 2^31, half a turn. Reducing modulo the loop first keeps the shift
                // within 64 bits.
                const auto phase = static_cast<std::uint32_t>(((turns % loop) << 32) / loop);
                sum += a * Sine(phase);
            }
        }
        std::int64_t level = sum >> 15;
        if (n < tone.fadeInSamples)
            level = level * static_cast<std::int64_t>(n) / tone.fadeInSamples;
        out.samples[static_cast<std::size_t>(n)] = static_cast<std::int32_t>(level);
    }
    return out;
}

std::vector<std::int16_t> Normalise(const std::vector<std::int32_t>& samples, std::int32_t peak) {
    // Starting at 1 avoids dividing by zero on silent input.
    std::int64_t max = 1;
    for (std::int32_t s : samples) max = std::max<std::int64_t>(max, std::llabs(s));
    std::vector<std::int16_t> out;
    out.reserve(samples.size());
    for (std::int32_t s : samples) {
        const std::int64_t v = std::clamp<std::int64_t>(std::int64_t{s} * peak / max, -32767, 32767);
        out.push_back(static_cast<std::int16_t>(v));
    }
    return out;
}

}  // namespace intro::synth
