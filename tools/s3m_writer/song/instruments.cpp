#include "song/instruments.h"

#include <algorithm>

#include "synth.h"

namespace intro::soundtrack {
namespace {

using synth::Decay;
using synth::FullScale;
using synth::Noise;
using synth::Sine;

// Sample peaks, below full scale so that fifteen channels can sound together without clipping.
constexpr std::int32_t OneShotPeak = 27500;
constexpr std::int32_t TonePeak = 25700;

constexpr std::uint32_t Ms(std::uint32_t ms) {
    return SampleRate * ms / 1000;
}

// Gentle saturation: x - x^3/3 on a signal that may reach 1.2 times full scale.
std::int32_t Saturate(std::int64_t x) {
    x = std::clamp<std::int64_t>(x, -FullScale, FullScale);
    return static_cast<std::int32_t>(x - (x * x / FullScale) * x / (3 * FullScale));
}

// Fades the last `samples` of a one-shot down to zero in its very last sample, so it never ends
// on a click.
void FadeTail(std::vector<std::int32_t>& s, std::size_t samples) {
    samples = std::min(samples, s.size());
    for (std::size_t i = 0; i < samples; ++i) {
        const std::size_t n = s.size() - samples + i;
        s[n] = static_cast<std::int32_t>(std::int64_t{s[n]} * static_cast<std::int64_t>(samples - 1 - i) /
                                         static_cast<std::int64_t>(samples));
    }
}

s3m::Instrument OneShot(std::string name, std::string file, std::vector<std::int32_t> s,
                        std::uint8_t volume) {
    FadeTail(s, Ms(8));
    s3m::Instrument ins;
    ins.name = std::move(name);
    ins.fileName = std::move(file);
    ins.c4Speed = SampleRate;
    ins.volume = volume;
    ins.data = synth::Normalise(s, OneShotPeak);
    return ins;
}

s3m::Instrument Looped(std::string name, std::string file, const synth::AdditiveTone& tone,
                       std::uint8_t volume) {
    const synth::ToneSamples t = synth::Render(tone);
    s3m::Instrument ins;
    ins.name = std::move(name);
    ins.fileName = std::move(file);
    ins.c4Speed = SampleRate;
    ins.volume = volume;
    ins.loop = s3m::Loop{t.loopBegin, static_cast<std::uint32_t>(t.samples.size())};
    ins.data = synth::Normalise(t.samples, TonePeak);
    return ins;
}

// Noise that repeats every half second (the same block twice, the loop over the second), soft in
// its highest octave: a riser when it is swept up in pitch.
s3m::Instrument NoiseLoop(std::string name, std::string file, std::uint8_t volume) {
    const std::size_t block = Ms(500);
    std::vector<std::int32_t> s(2 * block);
    Noise noise(0x7153);
    std::int64_t smooth = 0;
    for (std::size_t n = 0; n < block; ++n) {
        smooth += (noise.Next() - smooth) / 2;
        s[n] = static_cast<std::int32_t>(smooth);
        s[n + block] = s[n];
    }
    s3m::Instrument ins;
    ins.name = std::move(name);
    ins.fileName = std::move(file);
    ins.c4Speed = SampleRate;
    ins.volume = volume;
    ins.loop = s3m::Loop{static_cast<std::uint32_t>(block), static_cast<std::uint32_t>(2 * block)};
    ins.data = synth::Normalise(s, 26000);
    return ins;
}

// A sine whose pitch falls from 190 Hz to 48 Hz in a few tens of milliseconds, with a click.
std::vector<std::int32_t> SynthKick() {
    std::vector<std::int32_t> s(Ms(420));
    Decay pitch(Ms(18));
    Decay level(Ms(85));
    Noise noise(0x4B1C);
    std::uint32_t phase = 0;
    for (std::size_t n = 0; n < s.size(); ++n) {
        const std::uint64_t milliHertz =
            48000 + std::uint64_t{142000} * static_cast<std::uint32_t>(pitch.Next()) / FullScale;
        phase += synth::PhaseStep(milliHertz, SampleRate);
        std::int64_t v = std::int64_t{Sine(phase)} * level.Next() / FullScale * 6 / 5;
        if (n < 120)
            v += std::int64_t{noise.Next()} * static_cast<std::int64_t>(120 - n) / 400;
        s[n] = Saturate(v);
    }
    return s;
}

// A short tone body under a burst of brightened noise.
std::vector<std::int32_t> SynthSnare() {
    std::vector<std::int32_t> s(Ms(300));
    Decay body(Ms(35));
    Decay rattle(Ms(95));
    Noise noise(0x5EA7);
    std::uint32_t p1 = 0;
    std::uint32_t p2 = 0;
    std::int64_t previous = 0;
    std::int64_t smooth = 0;
    for (auto& v : s) {
        p1 += synth::PhaseStep(186000, SampleRate);
        p2 += synth::PhaseStep(331000, SampleRate);
        const std::int64_t tone = (std::int64_t{Sine(p1)} + Sine(p2) / 2) * body.Next() / FullScale;
        const std::int64_t white = noise.Next();
        const std::int64_t high = white - previous;  // a first difference tilts the noise upwards
        previous = white;
        smooth += (high - smooth) / 2;
        v = Saturate((tone * 3 / 5) + smooth * rattle.Next() / FullScale * 4 / 5);
    }
    return s;
}

// Twice-differenced noise: a hiss with little below a few kilohertz.
std::vector<std::int32_t> SynthHat(std::uint32_t lengthMs, std::uint32_t halfLifeMs, std::uint32_t seed) {
    std::vector<std::int32_t> s(Ms(lengthMs));
    Decay level(Ms(halfLifeMs));
    Noise noise(seed);
    std::int64_t x1 = 0;
    std::int64_t x2 = 0;
    for (auto& v : s) {
        const std::int64_t x = noise.Next();
        const std::int64_t high = (x - 2 * x1 + x2) / 4;
        x2 = x1;
        x1 = x;
        v = Saturate(high * level.Next() / FullScale);
    }
    return s;
}

// Noise rung through a handful of inharmonic partials: a long, shimmering crash.
std::vector<std::int32_t> SynthCrash() {
    std::vector<std::int32_t> s(Ms(1500));
    Decay level(Ms(330));
    Noise noise(0xC4A5);
    constexpr std::uint64_t Partials[] = {3150000, 4721000, 5830000, 7013000, 8404000};
    std::uint32_t phases[5] = {};
    std::int64_t previous = 0;
    for (auto& v : s) {
        std::int64_t metal = 0;
        for (std::size_t i = 0; i < 5; ++i) {
            phases[i] += synth::PhaseStep(Partials[i], SampleRate);
            metal += Sine(phases[i]) > 0 ? FullScale / 8 : -FullScale / 8;
        }
        const std::int64_t white = noise.Next();
        const std::int64_t high = white - previous;
        previous = white;
        v = Saturate((high / 3 + metal * white / (2 * FullScale)) * level.Next() / FullScale);
    }
    return s;
}

std::vector<std::int32_t> Harmonics(std::size_t count, std::int32_t (*amplitude)(std::int32_t h)) {
    std::vector<std::int32_t> a;
    for (std::size_t h = 1; h <= count; ++h) a.push_back(amplitude(static_cast<std::int32_t>(h)));
    return a;
}

}  // namespace

std::vector<s3m::Instrument> MakeInstruments() {
    std::vector<s3m::Instrument> all;
    all.push_back(OneShot("kick", "KICK.SMP", SynthKick(), 64));
    all.push_back(OneShot("snare", "SNARE.SMP", SynthSnare(), 56));
    all.push_back(OneShot("closed hat", "CHAT.SMP", SynthHat(80, 14, 0x1A7E), 40));
    all.push_back(OneShot("open hat", "OHAT.SMP", SynthHat(420, 95, 0x0FE7), 36));
    all.push_back(OneShot("crash", "CRASH.SMP", SynthCrash(), 44));

    // Bass: a bright sawtooth that closes to a round tone within a fifth of a second.
    synth::AdditiveTone bass;
    bass.cycles = 16;
    bass.attackHarmonics = Harmonics(24, [](std::int32_t h) { return FullScale / h; });
    bass.sustainHarmonics =
        Harmonics(24, [](std::int32_t h) { return FullScale / h * 100 / (100 + 18 * h * h); });
    bass.attackSamples = Ms(160);
    all.push_back(Looped("bass", "BASS.SMP", bass, 60));

    // Pad: three slightly detuned soft sawtooths, rising in over a fifth of a second.
    synth::AdditiveTone pad;
    pad.cycles = 96;
    pad.detune = {0, 1, -1};
    pad.sustainHarmonics =
        Harmonics(16, [](std::int32_t h) { return FullScale / h * 64 / (64 + 3 * h * h); });
    pad.fadeInSamples = Ms(200);
    pad.loopRepeats = 2;
    all.push_back(Looped("pad", "PAD.SMP", pad, 48));

    // Lead: a saw with its odd harmonics stronger, two voices a few cents apart. Its harmonics
    // fall off gently up to the sixth, so notes around A-5 keep their bite in 2-6 kHz, and
    // steeply above, so nothing whistles.
    synth::AdditiveTone lead;
    lead.cycles = 128;
    lead.detune = {0};
    lead.attackHarmonics = Harmonics(16, [](std::int32_t h) { return FullScale / h * 64 / (64 + h * h); });
    lead.sustainHarmonics = Harmonics(16, [](std::int32_t h) {
        return (h % 2 == 1 ? FullScale : FullScale * 3 / 5) / h * 48 / (48 + h * h * h / 4);
    });
    lead.attackSamples = Ms(90);
    s3m::Instrument leadIns = Looped("lead", "LEAD.SMP", lead, 52);
    all.push_back(leadIns);

    // Pluck: bright harmonics that die within a third of a second into a soft, still reedy tone.
    synth::AdditiveTone pluck;
    pluck.cycles = 16;
    pluck.attackHarmonics = Harmonics(14, [](std::int32_t h) { return FullScale * 2 / (h + 1); });
    pluck.sustainHarmonics = {FullScale / 4, FullScale / 16, FullScale / 18, 0, FullScale / 40};
    pluck.attackSamples = Ms(330);
    all.push_back(Looped("pluck", "PLUCK.SMP", pluck, 48));

    // The lead doubled: the same sample tuned 12 cents up (2^(12/1200) = 1.00696), the way a
    // tracker musician copies a sample and changes its C-4 speed.
    s3m::Instrument leadDouble = leadIns;
    leadDouble.name = "lead, 12 cents up";
    leadDouble.fileName = "LEADDBL.SMP";
    leadDouble.c4Speed = SampleRate * 100696 / 100000;
    all.push_back(leadDouble);

    // Chip: a pulse of a quarter duty (harmonic h at sin(pi h / 4) / h), softened above the
    // eighth so fast arpeggios stay clear instead of shrill.
    synth::AdditiveTone chip;
    chip.cycles = 16;
    chip.loopRepeats = 2;  // the loop repeats what came before it, so its seam is clean
    chip.sustainHarmonics = Harmonics(12, [](std::int32_t h) {
        return static_cast<std::int32_t>(std::int64_t{Sine(static_cast<std::uint32_t>(h) << 29)} * 40 /
                                         (40 + h * h) / h);
    });
    all.push_back(Looped("chip", "CHIP.SMP", chip, 40));

    all.push_back(NoiseLoop("riser", "RISER.SMP", 30));
    return all;
}

}  // namespace intro::soundtrack
