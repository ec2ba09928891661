#include "s3m_writer.h"

#include <fstream>
#include <stdexcept>

namespace intro::s3m {
namespace {

constexpr std::size_t HeaderSize = 96;
constexpr std::size_t InstrumentHeaderSize = 80;
constexpr std::size_t ParagraphBytes = 16;  // every block starts on a 16-byte paragraph
constexpr std::uint8_t FileType = 16;       // header byte 29: a Scream Tracker 3 module
// Header word 40: Scream Tracker 3.21, the release whose file format holds 16-bit samples. Players
// tell the tracker that wrote a file from this word and from the sample headers' card addresses.
constexpr std::uint16_t TrackerVersion = 0x1321;
constexpr std::uint16_t UnsignedSamples = 2;  // header word 42: sample bytes are unsigned
constexpr std::uint8_t UsePanTable = 252;     // header byte 53: channel pans follow the pointers
constexpr std::uint8_t PanSet = 0x20;         // pan table entry: this channel's pan is given
constexpr std::uint8_t ChannelUnused = 255;
constexpr std::uint8_t StereoFlag = 0x80;  // in the master volume byte
constexpr std::uint8_t InstrumentSampled = 1;
constexpr std::uint8_t FlagLoop = 1;
constexpr std::uint8_t Flag16Bit = 4;
// Packed pattern: the leading byte says which fields follow for the channel in its low five bits.
constexpr std::uint8_t EndOfRow = 0;
constexpr std::uint8_t NoteAndInstrument = 32;
constexpr std::uint8_t VolumeFollows = 64;
constexpr std::uint8_t EffectFollows = 128;

class Bytes {
  public:
    void U8(std::uint8_t v) { data_.push_back(v); }
    void U16(std::uint32_t v) {
        U8(static_cast<std::uint8_t>(v & 0xFF));
        U8(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    }
    void U32(std::uint32_t v) {
        U16(v & 0xFFFF);
        U16(v >> 16);
    }
    void Text(const std::string& s, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) U8(i < s.size() ? static_cast<std::uint8_t>(s[i]) : 0);
    }
    void Zeros(std::size_t n) { data_.insert(data_.end(), n, 0); }
    void Align() {
        while (data_.size() % ParagraphBytes != 0) U8(0);
    }
    void PutU16(std::size_t at, std::uint32_t v) {
        data_.at(at) = static_cast<std::uint8_t>(v & 0xFF);
        data_.at(at + 1) = static_cast<std::uint8_t>((v >> 8) & 0xFF);
    }
    std::size_t Size() const { return data_.size(); }
    std::vector<std::uint8_t>& Data() { return data_; }

  private:
    std::vector<std::uint8_t> data_;
};

// Where each sample would lie in the memory of a Gravis UltraSound (1 MiB) as Scream Tracker's
// driver loads them one after the other, in 32-byte units from unit 1 on; a 16-bit sample does not
// cross one of the card's 256 KiB banks, which its DMA cannot do. The tracker writes these units
// into the sample headers when it saves with that driver loaded.
constexpr std::uint32_t GusUnit = 32;
constexpr std::uint32_t GusBank = 256 * 1024;
constexpr std::uint32_t GusMemory = 1024 * 1024;

[[noreturn]] void Reject(const std::string& what) {
    throw std::invalid_argument("S3M: " + what);
}

void CheckCell(const Cell& cell, std::size_t instruments, const std::string& where) {
    if (cell.note != NoNote && cell.note != NoteOff && ((cell.note & 15) > 11 || (cell.note >> 4) > 9))
        Reject(where + ": note byte " + std::to_string(cell.note) + " is no note");
    if (cell.instrument > instruments)
        Reject(where + ": instrument " + std::to_string(cell.instrument) + " does not exist");
    if (cell.volume != NoVolume && cell.volume > MaxVolume)
        Reject(where + ": volume " + std::to_string(cell.volume) + " above 64");
    if (static_cast<std::uint8_t>(cell.effect) > 26)
        Reject(where + ": effect " + std::to_string(static_cast<int>(cell.effect)) + " is no letter");
}

void Check(const Module& m) {
    if (m.title.size() > 27)
        Reject("title longer than 27 characters");
    if (m.Channels() < 1 || m.Channels() > MaxChannels)
        Reject("needs 1 to 16 channels");
    for (std::uint8_t pan : m.panning)
        if (pan > 15)
            Reject("channel panning above 15");
    if (m.initialSpeed == 0)
        Reject("initial speed 0");
    if (m.initialTempo < 33)
        Reject("initial tempo below 33");
    if (m.globalVolume > 64)
        Reject("global volume above 64");
    if (m.masterVolume > 0x7F)
        Reject("master volume above 127");
    if (m.orders.empty() || m.orders.size() > 254)
        Reject("needs 1 to 254 orders");  // even, at most 254, once padded
    if (m.patterns.empty() || m.patterns.size() > MaxPatterns)
        Reject("needs 1 to 200 patterns");
    if (m.instruments.size() > MaxInstruments)
        Reject("more than 99 instruments");
    for (std::uint8_t order : m.orders)
        if (order != OrderSkip && order != OrderEnd && order >= m.patterns.size())
            Reject("order names missing pattern " + std::to_string(order));
    for (std::size_t p = 0; p < m.patterns.size(); ++p) {
        for (int row = 0; row < RowsPerPattern; ++row) {
            for (int ch = 0; ch < MaxChannels; ++ch) {
                const Cell& cell = m.patterns[p].At(row, ch);
                const std::string where = "pattern " + std::to_string(p) + " row " + std::to_string(row) +
                                          " channel " + std::to_string(ch);
                if (ch >= m.Channels() && !cell.Empty())
                    Reject(where + ": content in an unused channel");
                CheckCell(cell, m.instruments.size(), where);
            }
        }
    }
    for (std::size_t i = 0; i < m.instruments.size(); ++i) {
        const Instrument& ins = m.instruments[i];
        const std::string where = "instrument " + std::to_string(i + 1);
        if (ins.name.size() > 27)
            Reject(where + ": name longer than 27 characters");
        if (ins.fileName.size() > 12)
            Reject(where + ": file name longer than 12 characters");
        if (ins.c4Speed == 0 || ins.c4Speed > 0xFFFF)
            Reject(where + ": C-4 speed outside 1..65535");
        if (ins.volume > MaxVolume)
            Reject(where + ": volume above 64");
        if (ins.loop && (ins.loop->begin >= ins.loop->end || ins.loop->end > ins.Length()))
            Reject(where + ": loop outside the sample");
    }
}

void WriteSampleData(Bytes& out, const SampleData& data) {
    // Stored unsigned: the sign bit flipped, 16-bit values little-endian.
    if (const auto* pcm8 = std::get_if<std::vector<std::int8_t>>(&data)) {
        for (std::int8_t v : *pcm8) out.U8(static_cast<std::uint8_t>(static_cast<std::uint8_t>(v) ^ 0x80u));
    } else {
        for (std::int16_t v : std::get<std::vector<std::int16_t>>(data))
            out.U16(static_cast<std::uint16_t>(static_cast<std::uint16_t>(v) ^ 0x8000u));
    }
}

std::vector<std::uint16_t> GusAddresses(const std::vector<Instrument>& instruments) {
    std::vector<std::uint16_t> units;
    std::uint64_t at = GusUnit;
    for (const Instrument& ins : instruments) {
        const std::uint64_t bytes = ins.Length() * (ins.SixteenBit() ? 2u : 1u);
        if (bytes == 0) {
            units.push_back(0);  // an empty slot has no place on the card
            continue;
        }
        if (ins.SixteenBit() && at / GusBank != (at + bytes - 1) / GusBank)
            at = (at / GusBank + 1) * GusBank;
        if (at + bytes > GusMemory)
            Reject("the samples do not fit into the 1 MiB of a Gravis UltraSound");
        units.push_back(static_cast<std::uint16_t>(at / GusUnit));
        at += (bytes + GusUnit - 1) / GusUnit * GusUnit;
    }
    return units;
}

std::uint32_t Paragraph(std::size_t offset, std::uint32_t limit, const std::string& what) {
    const std::size_t para = offset / ParagraphBytes;
    if (para > limit)
        Reject(what + " lies beyond the reach of its pointer");
    return static_cast<std::uint32_t>(para);
}

}  // namespace

std::size_t Instrument::Length() const {
    return std::visit([](const auto& v) { return v.size(); }, data);
}

std::vector<std::uint8_t> PackPattern(const Pattern& pattern, int channels) {
    if (channels < 1 || channels > MaxChannels)
        Reject("needs 1 to 16 channels");
    Bytes out;
    out.U16(0);  // length, filled in below
    for (int row = 0; row < RowsPerPattern; ++row) {
        for (int ch = 0; ch < channels; ++ch) {
            const Cell& cell = pattern.At(row, ch);
            if (cell.Empty())
                continue;
            const bool noteOrInstrument = cell.note != NoNote || cell.instrument != 0;
            const bool volume = cell.volume != NoVolume;
            const bool effect = cell.effect != Effect::None;
            out.U8(static_cast<std::uint8_t>(ch | (noteOrInstrument ? NoteAndInstrument : 0) |
                                             (volume ? VolumeFollows : 0) | (effect ? EffectFollows : 0)));
            if (noteOrInstrument) {
                out.U8(cell.note);
                out.U8(cell.instrument);
            }
            if (volume)
                out.U8(cell.volume);
            if (effect) {
                out.U8(static_cast<std::uint8_t>(cell.effect));
                out.U8(cell.param);
            }
        }
        out.U8(EndOfRow);
    }
    out.PutU16(0, static_cast<std::uint32_t>(out.Size()));
    return std::move(out.Data());
}

std::vector<std::uint8_t> WriteModule(const Module& m) {
    Check(m);
    std::vector<std::uint8_t> orders = m.orders;
    if (orders.size() % 2 != 0)
        orders.push_back(OrderEnd);  // the order count is kept even

    Bytes out;
    out.Text(m.title, 28);
    out.U8(0x1A);
    out.U8(FileType);
    out.U16(0);
    out.U16(static_cast<std::uint32_t>(orders.size()));
    out.U16(static_cast<std::uint32_t>(m.instruments.size()));
    out.U16(static_cast<std::uint32_t>(m.patterns.size()));
    out.U16(0);  // flags
    out.U16(TrackerVersion);
    out.U16(UnsignedSamples);
    out.Text("SCRM", 4);
    out.U8(m.globalVolume);
    out.U8(m.initialSpeed);
    out.U8(m.initialTempo);
    out.U8(static_cast<std::uint8_t>(m.masterVolume | (m.stereo ? StereoFlag : 0)));
    out.U8(16);  // click removal: voices reserved for fading out, a hint for the sound card driver
    out.U8(UsePanTable);
    out.Zeros(8);
    out.U16(0);  // no special data
    // Channel settings in the tracker's usual layout: L1, R1, L2, R2, ...; the pan table below
    // gives the actual stereo position.
    for (int ch = 0; ch < 32; ++ch) {
        const bool used = ch < m.Channels();
        out.U8(used ? static_cast<std::uint8_t>((ch % 2 == 0 ? 0 : 8) + ch / 2) : ChannelUnused);
    }
    for (std::uint8_t order : orders) out.U8(order);
    const std::size_t instrumentPointers = out.Size();
    out.Zeros(2 * m.instruments.size());
    const std::size_t patternPointers = out.Size();
    out.Zeros(2 * m.patterns.size());
    for (int ch = 0; ch < 32; ++ch)
        out.U8(ch < m.Channels() ? static_cast<std::uint8_t>(PanSet | m.panning[static_cast<std::size_t>(ch)])
                                 : 0);
    out.Align();

    std::vector<std::size_t> instrumentHeaders;
    for (std::size_t i = 0; i < m.instruments.size(); ++i) {
        out.PutU16(instrumentPointers + 2 * i, Paragraph(out.Size(), 0xFFFF, "instrument header"));
        instrumentHeaders.push_back(out.Size());
        out.Zeros(InstrumentHeaderSize);
    }
    for (std::size_t p = 0; p < m.patterns.size(); ++p) {
        out.Align();
        out.PutU16(patternPointers + 2 * p, Paragraph(out.Size(), 0xFFFF, "pattern"));
        for (std::uint8_t b : PackPattern(m.patterns[p], m.Channels())) out.U8(b);
    }
    const std::vector<std::uint16_t> gus = GusAddresses(m.instruments);
    for (std::size_t i = 0; i < m.instruments.size(); ++i) {
        const Instrument& ins = m.instruments[i];
        out.Align();
        const std::uint32_t memseg = Paragraph(out.Size(), 0xFFFFFF, "sample data");
        WriteSampleData(out, ins.data);

        Bytes h;
        h.U8(InstrumentSampled);
        h.Text(ins.fileName, 12);
        h.U8(static_cast<std::uint8_t>(memseg >> 16));  // the sample pointer: high byte first, then low word
        h.U16(memseg & 0xFFFF);
        h.U32(static_cast<std::uint32_t>(ins.Length()));
        h.U32(ins.loop ? ins.loop->begin : 0);
        h.U32(ins.loop ? ins.loop->end : 0);
        h.U8(ins.volume);
        h.U8(0);
        h.U8(0);  // not packed
        h.U8(static_cast<std::uint8_t>((ins.loop ? FlagLoop : 0) | (ins.SixteenBit() ? Flag16Bit : 0)));
        h.U32(ins.c4Speed);
        h.Zeros(4);
        h.U16(gus[i]);  // the sample's place in the card's memory, in 32-byte units
        h.Zeros(6);     // the tracker's run-time fields
        h.Text(ins.name, 28);
        h.Text("SCRS", 4);
        std::copy(h.Data().begin(), h.Data().end(),
                  out.Data().begin() + static_cast<std::ptrdiff_t>(instrumentHeaders[i]));
    }
    return std::move(out.Data());
}

void SaveModule(const Module& module, const std::filesystem::path& path) {
    const std::vector<std::uint8_t> bytes = WriteModule(module);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file)
        throw std::runtime_error("cannot write " + path.string());
}

}  // namespace intro::s3m
