#pragma once
// A small writer for Scream Tracker 3 modules (S3M), as Scream Tracker 3.21 saves them with its
// Gravis UltraSound driver loaded: the header, the order list with its skip and
// end markers, sampled instruments with 8-bit or 16-bit data, packed 64-row patterns and the
// paragraph pointers that tie them together. It writes what the loaders of the format read, and
// checks the content first, so a module it accepts is a well-formed file.
//
// A two-order fixture with a skip marker between its orders:
//
//     s3m::Module m;
//     m.panning = {8};                                    // one channel, in the centre
//     s3m::Instrument tone;
//     tone.data = std::vector<std::int8_t>(256, 64);
//     m.instruments = {tone};
//     m.patterns.resize(2);
//     m.patterns[0].At(0, 0) = {s3m::Note(4, 0), 1, 64};  // C-4, instrument 1, volume 64
//     m.orders = {0, s3m::OrderSkip, 1, s3m::OrderEnd};
//     const std::vector<std::uint8_t> bytes = s3m::WriteModule(m);
//
// Players that keep the markers in their order list (libxmp does) count positions with them:
// the second pattern above plays at position 2.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace intro::s3m {

constexpr int RowsPerPattern = 64;
constexpr int MaxChannels = 16;  // the sixteen sampled channels, L1..L8 and R1..R8
constexpr int MaxInstruments = 99;
constexpr int MaxPatterns = 200;

// Order list entries besides pattern numbers.
constexpr std::uint8_t OrderSkip = 254;  // "+++": the player passes over it
constexpr std::uint8_t OrderEnd = 255;   // "---": the song ends here (and starts over)

// Note byte: high nibble octave, low nibble semitone (0 = C .. 11 = B).
constexpr std::uint8_t NoNote = 255;
constexpr std::uint8_t NoteOff = 254;  // "^^": stops the channel's sound
constexpr std::uint8_t NoVolume = 255;
constexpr std::uint8_t MaxVolume = 64;

constexpr std::uint8_t Note(int octave, int semitone) {
    return static_cast<std::uint8_t>(((octave & 15) << 4) | (semitone & 15));
}

// Effect letters as the format numbers them: A = 1 .. Z = 26.
enum class Effect : std::uint8_t {
    None = 0,
    SetSpeed = 1,          // Axx: ticks per row
    PositionJump = 2,      // Bxx: go to order xx
    PatternBreak = 3,      // Cxx: next order, at row xx (decimal digits in the nibbles)
    VolumeSlide = 4,       // Dxy: up x / down y per tick; DxF / DFy once per row
    PortaDown = 5,         // Exx
    PortaUp = 6,           // Fxx
    TonePorta = 7,         // Gxx
    Vibrato = 8,           // Hxy: speed x, depth y
    Tremor = 9,            // Ixy
    Arpeggio = 10,         // Jxy
    VibratoVolSlide = 11,  // Kxy
    PortaVolSlide = 12,    // Lxy
    SampleOffset = 15,     // Oxx: start xx * 256 samples in
    Retrigger = 17,        // Qxy
    Tremolo = 18,          // Rxy
    Special = 19,          // Sxy: S8x panning, SCx note cut, SDx note delay, ...
    SetTempo = 20,         // Txx: tempo in beats per minute
    FineVibrato = 21,      // Uxy
    GlobalVolume = 22,     // Vxx
    SetPanning = 24,       // Xxx: 0x00 left .. 0x80 right
};

struct Cell {
    std::uint8_t note = NoNote;
    std::uint8_t instrument = 0;  // 0: none, else 1..number of instruments
    std::uint8_t volume = NoVolume;
    Effect effect = Effect::None;
    std::uint8_t param = 0;

    bool Empty() const {
        return note == NoNote && instrument == 0 && volume == NoVolume && effect == Effect::None;
    }
    bool operator==(const Cell&) const = default;
};

struct Pattern {
    std::array<std::array<Cell, MaxChannels>, RowsPerPattern> rows{};

    Cell& At(int row, int channel) {
        return rows.at(static_cast<std::size_t>(row)).at(static_cast<std::size_t>(channel));
    }
    const Cell& At(int row, int channel) const {
        return rows.at(static_cast<std::size_t>(row)).at(static_cast<std::size_t>(channel));
    }
};

struct Loop {
    std::uint32_t begin = 0;  // first looped sample
    std::uint32_t end = 0;    // one past the last looped sample
};

// Signed sample data; its element type gives the depth stored in the file.
using SampleData = std::variant<std::vector<std::int8_t>, std::vector<std::int16_t>>;

struct Instrument {
    std::string name;              // up to 27 characters
    std::string fileName;          // up to 12 characters
    std::uint32_t c4Speed = 8363;  // playback rate of note C-4, in Hz (at most 65535)
    std::uint8_t volume = MaxVolume;
    std::optional<Loop> loop;
    SampleData data = std::vector<std::int8_t>{};

    std::size_t Length() const;
    bool SixteenBit() const { return std::holds_alternative<std::vector<std::int16_t>>(data); }
};

struct Module {
    std::string title;                // up to 27 characters
    std::uint8_t initialSpeed = 6;    // ticks per row
    std::uint8_t initialTempo = 125;  // beats per minute; a tick lasts 2.5 / tempo seconds
    std::uint8_t globalVolume = 64;
    std::uint8_t masterVolume = 48;  // 0x10..0x7F; the stereo flag is added by the writer
    bool stereo = true;
    // One entry per channel: 0 (left) .. 15 (right). Its size is the number of channels.
    std::vector<std::uint8_t> panning = std::vector<std::uint8_t>(4, 8);
    std::vector<std::uint8_t> orders;  // 1 to 254: pattern numbers, OrderSkip, OrderEnd
    std::vector<Instrument> instruments;
    std::vector<Pattern> patterns;

    int Channels() const { return static_cast<int>(panning.size()); }
};

// The file's bytes. Throws std::invalid_argument naming the first thing that cannot be written
// (too many channels, an order naming a missing pattern, a loop outside its sample, ...).
std::vector<std::uint8_t> WriteModule(const Module& module);

// Writes the module to a file; throws std::runtime_error when the file cannot be written.
void SaveModule(const Module& module, const std::filesystem::path& path);

// One pattern in the format's packed form, with its leading two-byte length.
std::vector<std::uint8_t> PackPattern(const Pattern& pattern, int channels);

}  // namespace intro::s3m
