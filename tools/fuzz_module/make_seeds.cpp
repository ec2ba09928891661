// Writes the fuzzer's seed corpus: small modules made with the S3M writer, covering skip and end
// markers, 8- and 16-bit samples, loops, several channels and the effects that move the position.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "s3m_writer.h"

namespace {

using namespace intro::s3m;

// Notes fall on every eighth row and move round channels 0, 1 and 2, one for each entry in the
// panning list. The caller must pass enough patterns to cover the highest pattern number in its
// orders; 254 and 255 there are the skip and end markers.
Module Base(std::vector<std::uint8_t> orders, int patterns, bool sixteenBit) {
    Module m;
    m.title = "seed";
    m.initialSpeed = 3;
    m.initialTempo = 150;
    m.panning = {2, 13, 7};
    m.orders = std::move(orders);
    Instrument ins;
    ins.name = "wave";
    if (sixteenBit) {
        std::vector<std::int16_t> wave(48);
        for (std::size_t i = 0; i < wave.size(); ++i)
            wave[i] = static_cast<std::int16_t>((i * 1361) % 20000 - 10000);
        ins.data = wave;
    } else {
        std::vector<std::int8_t> wave(40);
        for (std::size_t i = 0; i < wave.size(); ++i) wave[i] = static_cast<std::int8_t>(i < 20 ? 70 : -70);
        ins.data = wave;
    }
    // The loop must end inside both waves: 36 fits the 40 samples of the 8-bit one and the 48 of
    // the 16-bit one.
    ins.loop = Loop{4, 36};
    m.instruments.push_back(ins);
    m.patterns.resize(static_cast<std::size_t>(patterns));
    for (int p = 0; p < patterns; ++p) {
        for (int row = 0; row < RowsPerPattern; row += 8) {
            Cell& c = m.patterns[static_cast<std::size_t>(p)].At(row, row / 8 % 3);
            // The octave stays within 3 to 6 and the semitone within 0 to 11. Row 24 of pattern 1
            // gives 3 + (3 + 1) % 4 = 3 and 12 % 12 = 0.
            c.note = Note(3 + (row / 8 + p) % 4, (row / 2) % 12);
            c.instrument = 1;
        }
    }
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::filesystem::create_directories(out);
    std::vector<std::pair<std::string, Module>> seeds;
    seeds.emplace_back("plain", Base({0, 1, 255}, 2, false));
    seeds.emplace_back("skips", Base({0, 254, 1, 254, 0, 255}, 2, true));
    Module jumps = Base({0, 1, 2, 255}, 3, false);
    // The parameter holds two decimal digits, so 0x16 names row 16, not 22. The effect cells here
    // and below avoid rows divisible by 8, so they overwrite none of the notes from Base.
    jumps.patterns[1].At(10, 1) = Cell{NoNote, 0, NoVolume, Effect::PatternBreak, 0x16};
    jumps.patterns[2].At(5, 2) = Cell{NoNote, 0, NoVolume, Effect::PositionJump, 1};
    seeds.emplace_back("jumps", jumps);
    Module effects = Base({0, 255}, 1, true);
    effects.patterns[0].At(1, 0) = Cell{NoNote, 0, 40, Effect::SetSpeed, 1};
    effects.patterns[0].At(2, 1) = Cell{NoNote, 0, NoVolume, Effect::SetTempo, 40};
    effects.patterns[0].At(3, 2) = Cell{NoNote, 0, NoVolume, Effect::Special, 0xE3};  // pattern delay
    effects.patterns[0].At(4, 0) = Cell{NoNote, 0, NoVolume, Effect::Special, 0xB2};  // pattern loop
    effects.patterns[0].At(9, 1) = Cell{NoNote, 0, NoVolume, Effect::Vibrato, 0x48};
    seeds.emplace_back("effects", effects);
    for (const auto& [name, module] : seeds) SaveModule(module, out / (name + ".s3m"));
    return 0;
}
