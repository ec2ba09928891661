/*
 * Tests the S3M writer and the song written with it. A small fixture module is turned into bytes,
 * which are checked at their offsets and then loaded through libxmp, so the writer is judged by
 * the format and by an independent reader. Further tests spoil the fixture in one way at a time
 * and expect a refusal, and one holds the integer sine against the real one. The soundtrack is
 * composed and written once and shared; its tests look at the samples and patterns, or play it
 * through Xmp::Play and measure timing and levels per order.
 */
#include <gtest/gtest.h>
#include <xmp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

#include "s3m_writer.h"
#include "song/instruments.h"
#include "song/zevivova.h"
#include "synth.h"

namespace intro {
namespace {

using s3m::Cell;
using s3m::Effect;

// libxmp's own numbering, as its S3M loader converts to it.
constexpr int XmpNote(int octave, int semitone) {
    // Octave 4, semitone 0 gives 61 and octave 5, semitone 9 gives 82. The offset leaves 0 free to
    // mean that a cell has no note.
    return 13 + 12 * octave + semitone;
}
// These differ from the numbers in the file: vibrato is stored there as 8 and comes back from
// libxmp as 4, so events cannot be compared with s3m::Effect.
constexpr std::uint8_t XmpVolumeSlide = 0x0A;
constexpr std::uint8_t XmpVibrato = 0x04;

// Owns a libxmp context and the module loaded into it. Tests must assert loaded before they use
// the other methods, since those read the module without checking.
struct Xmp {
    xmp_context ctx = xmp_create_context();
    bool loaded = false;
    explicit Xmp(const std::vector<std::uint8_t>& bytes) {
        // libxmp returns 0 on success. The result is kept because the destructor may release a
        // module only if one was loaded.
        loaded = xmp_load_module_from_memory(ctx, bytes.data(), static_cast<long>(bytes.size())) == 0;
    }
    ~Xmp() {
        // The module goes before the context that holds it.
        if (loaded)
            xmp_release_module(ctx);
        xmp_free_context(ctx);
    }
    // A copy would share the context pointer and free it a second time.
    Xmp(const Xmp&) = delete;
    Xmp& operator=(const Xmp&) = delete;
    // The reference points into the context, so it must not outlive this object.
    const xmp_module& Module() {
        xmp_module_info info{};
        xmp_get_module_info(ctx, &info);
        return *info.mod;
    }
    const xmp_event& Event(int pattern, int channel, int row) {
        const xmp_module& m = Module();
        // A pattern holds track numbers and the rows lie in the tracks, hence the two steps.
        // Nothing is range-checked, and the arguments run pattern, channel, row, while At() of an
        // s3m pattern takes the row first.
        return m.xxt[m.xxp[pattern]->index[channel]]->event[row];
    }
    // Plays the song once through, calling `frame` for every player frame.
    void Play(int rate, const std::function<void(const xmp_frame_info&)>& frame) {
        // Format 0 gives signed 16-bit stereo, which the level tests rely on when they read the
        // buffer. The ASSERT only leaves this method, so the calling test carries on with whatever
        // it has collected.
        ASSERT_EQ(xmp_start_player(ctx, rate, 0), 0);
        xmp_frame_info fi{};
        while (xmp_play_frame(ctx) == 0) {
            xmp_get_frame_info(ctx, &fi);
            // The count rises when the song starts over, and the frame that shows this is not
            // passed on, so nothing is measured twice.
            if (fi.loop_count > 0)
                break;
            frame(fi);
        }
        xmp_end_player(ctx);
    }
};

std::uint16_t U16(const std::vector<std::uint8_t>& b, std::size_t at) {
    // Low byte first, as the format stores words; at() throws where an offset lies past the end of
    // the file.
    return static_cast<std::uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}

// A small module that uses every part of the format the writer knows: two channels, an 8-bit
// one-shot and a looped 16-bit instrument, a skip marker and an end marker in the orders.
s3m::Module Fixture() {
    s3m::Module m;
    m.title = "fixture";
    m.initialSpeed = 4;
    m.initialTempo = 150;
    // The number of pan entries is the number of channels, here two.
    m.panning = {2, 13};
    s3m::Instrument a;
    a.name = "ramp";
    a.fileName = "RAMP.SMP";
    a.volume = 50;
    // The values take in both ends of the range and the steps around zero, where a wrong sign
    // conversion would show.
    a.data = std::vector<std::int8_t>{-128, -1, 0, 1, 127};
    s3m::Instrument b;
    b.name = "wave";
    b.c4Speed = 22050;
    // The end is exclusive, so with six samples this loop runs over samples 2 to 5 and reaches
    // exactly to the end.
    b.loop = s3m::Loop{2, 6};
    b.data = std::vector<std::int16_t>{-32768, -256, 0, 255, 32767, 1000};
    m.instruments = {a, b};
    m.patterns.resize(3);
    m.patterns[0].At(0, 0) = Cell{s3m::Note(4, 0), 1, 32, Effect::None, 0};
    // At() takes the row and then the channel: this is row 5 on the second channel. NoVolume
    // leaves the volume unset, which is not the same as volume 0.
    m.patterns[0].At(5, 1) = Cell{s3m::Note(5, 9), 2, s3m::NoVolume, Effect::VolumeSlide, 0x0F};
    m.patterns[0].At(63, 1) = Cell{s3m::NoteOff, 0, s3m::NoVolume, Effect::None, 0};
    m.patterns[1].At(10, 0) = Cell{s3m::NoNote, 0, 64, Effect::Vibrato, 0x44};
    m.patterns[2].At(0, 0) = Cell{s3m::Note(2, 11), 2, 10, Effect::None, 0};  // only behind the end marker
    m.orders = {0, s3m::OrderSkip, 1, s3m::OrderEnd, 2};
    return m;
}

TEST(S3mWriter, FileLayoutFollowsTheFormat) {
    const std::vector<std::uint8_t> b = s3m::WriteModule(Fixture());
    // Eight bytes take in the zero after the seven letters.
    EXPECT_EQ(std::memcmp(b.data(), "fixture", 8), 0);
    EXPECT_EQ(b[28], 0x1A);
    EXPECT_EQ(b[29], 16);
    EXPECT_EQ(std::memcmp(b.data() + 44, "SCRM", 4), 0);
    EXPECT_EQ(U16(b, 40), 0x1321) << "Scream Tracker 3.21, which saves 16-bit samples";
    EXPECT_EQ(U16(b, 42), 2) << "unsigned sample data";
    EXPECT_EQ(U16(b, 32), 6) << "five orders, padded to an even count";
    EXPECT_EQ(U16(b, 34), 2);
    EXPECT_EQ(U16(b, 36), 3);
    EXPECT_EQ(b[49], 4);
    EXPECT_EQ(b[50], 150);
    EXPECT_EQ(b[51] & 0x80, 0x80) << "stereo";
    EXPECT_EQ(b[53], 252) << "a pan table follows";
    EXPECT_EQ(b[64], 0);    // channel 1 on the left
    EXPECT_EQ(b[65], 8);    // channel 2 on the right
    EXPECT_EQ(b[66], 255);  // the rest unused
    // The order list starts at byte 96. The sixth byte is the padding, and it repeats the end
    // marker.
    const std::vector<std::uint8_t> orders(b.begin() + 96, b.begin() + 102);
    EXPECT_EQ(orders, (std::vector<std::uint8_t>{0, 254, 1, 255, 2, 255}));
    // After the orders come two bytes for each of the 2 instruments and 3 patterns, so the pan
    // table starts at 102 + 4 + 6 = 112.
    const std::size_t pans = 102 + 2 * 2 + 2 * 3;
    EXPECT_EQ(b[pans], 0x20 | 2);
    EXPECT_EQ(b[pans + 1], 0x20 | 13);
    for (int i = 0; i < 2; ++i) {
        // The pointers count 16-byte paragraphs, so each is multiplied by 16 to get a byte offset.
        const std::size_t at = std::size_t{U16(b, 102 + 2 * static_cast<std::size_t>(i))} * 16;
        ASSERT_LT(at + 80, b.size());
        EXPECT_EQ(b[at], 1) << "sampled instrument " << i;
        EXPECT_EQ(std::memcmp(b.data() + at + 76, "SCRS", 4), 0) << "instrument " << i;
        // The pointer to the sample data has 24 bits: the high byte comes first, at offset 13, and
        // the low word follows at 14. It counts paragraphs too.
        const std::size_t data = ((std::size_t{b[at + 13]} << 16) | U16(b, at + 14)) * 16;
        // The samples' places on the card, in 32-byte units: the 5 bytes of the first from unit 1,
        // the 12 of the second in the next unit.
        EXPECT_EQ(U16(b, at + 40), i == 0 ? 1 : 2) << "card address of instrument " << i;
        if (i == 0) {
            EXPECT_EQ(b[at + 31], 0) << "8-bit one-shot";
            ASSERT_LE(data + 5, b.size());
            // Signed samples are stored with 128 added: -128 becomes 0x00, -1 becomes 0x7F and 127
            // becomes 0xFF.
            EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + static_cast<std::ptrdiff_t>(data),
                                                b.begin() + static_cast<std::ptrdiff_t>(data + 5)),
                      (std::vector<std::uint8_t>{0x00, 0x7F, 0x80, 0x81, 0xFF}))
                << "unsigned 8-bit data";
        } else {
            EXPECT_EQ(b[at + 31], 1 | 4) << "looped, 16-bit";
            EXPECT_EQ(U16(b, at + 16), 6) << "length in samples";
            EXPECT_EQ(U16(b, at + 20), 2);
            EXPECT_EQ(U16(b, at + 24), 6);
            EXPECT_EQ(U16(b, at + 32), 22050);
            ASSERT_LE(data + 12, b.size());
            // With 16 bits, 32768 is added: -32768 becomes 0, -256 becomes 0x7F00, and 32767, the
            // fifth sample at byte 8, becomes 0xFFFF.
            EXPECT_EQ(U16(b, data), 0x0000);
            EXPECT_EQ(U16(b, data + 2), 0x7F00);
            EXPECT_EQ(U16(b, data + 8), 0xFFFF);
        }
    }
    // Pattern 1 holds one cell: volume and effect on channel 1, row 10.
    const std::size_t pat = std::size_t{U16(b, 102 + 4 + 2)} * 16;
    EXPECT_EQ(pat % 16, 0u);
    EXPECT_EQ(U16(b, pat), 2 + 64 + 4) << "length word, 64 row ends and one packed cell";
    // Skips the length word and the ten zero bytes that end the empty rows 0 to 9. In the first
    // byte of the cell 64 announces a volume, 128 an effect, and the low bits hold channel 0; the
    // last 0 ends row 10.
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + static_cast<std::ptrdiff_t>(pat + 2 + 10),
                                        b.begin() + static_cast<std::ptrdiff_t>(pat + 2 + 10 + 5)),
              (std::vector<std::uint8_t>{64 | 128 | 0, 64, 8, 0x44, 0}));
}

TEST(S3mWriter, LibxmpReadsBackWhatWasWritten) {
    Xmp xmp(s3m::WriteModule(Fixture()));
    ASSERT_TRUE(xmp.loaded);
    const xmp_module& m = xmp.Module();
    EXPECT_STREQ(m.name, "fixture");
    EXPECT_EQ(m.chn, 2);
    EXPECT_EQ(m.ins, 2);
    EXPECT_EQ(m.spd, 4);
    EXPECT_EQ(m.bpm, 150);
    // libxmp widens the 4-bit pan by 16: 2 becomes 0x20 and 13 becomes 0xD0.
    EXPECT_EQ(m.xxc[0].pan, 0x20);
    EXPECT_EQ(m.xxc[1].pan, 0xD0);

    const xmp_event& c4 = xmp.Event(0, 0, 0);
    EXPECT_EQ(c4.note, XmpNote(4, 0));
    EXPECT_EQ(c4.ins, 1);
    // libxmp stores the volume plus one, so that 0 can mean no volume.
    EXPECT_EQ(c4.vol, 32 + 1);
    const xmp_event& a5 = xmp.Event(0, 1, 5);
    EXPECT_EQ(a5.note, XmpNote(5, 9));
    EXPECT_EQ(a5.ins, 2);
    EXPECT_EQ(a5.vol, 0) << "no volume";
    EXPECT_EQ(a5.fxt, XmpVolumeSlide);
    EXPECT_EQ(a5.fxp, 0x0F);
    EXPECT_EQ(xmp.Event(0, 1, 63).note, XMP_KEY_OFF);
    const xmp_event& vib = xmp.Event(1, 0, 10);
    EXPECT_EQ(vib.note, 0);
    EXPECT_EQ(vib.vol, 64 + 1);
    EXPECT_EQ(vib.fxt, XmpVibrato);
    EXPECT_EQ(vib.fxp, 0x44);
    EXPECT_EQ(xmp.Event(1, 1, 10).note, 0) << "an empty cell stays empty";

    const xmp_sample& ramp = m.xxs[0];
    EXPECT_EQ(ramp.len, 5);
    EXPECT_EQ(ramp.flg & (XMP_SAMPLE_16BIT | XMP_SAMPLE_LOOP), 0);
    // The loader turns the unsigned file data back into signed samples, so these must equal the
    // ones the fixture started with.
    const auto* d8 = reinterpret_cast<const std::int8_t*>(ramp.data);
    EXPECT_EQ((std::vector<int>{d8[0], d8[1], d8[2], d8[3], d8[4]}), (std::vector<int>{-128, -1, 0, 1, 127}));
    const xmp_sample& wave = m.xxs[1];
    EXPECT_EQ(wave.len, 6);
    EXPECT_EQ(wave.lps, 2);
    EXPECT_EQ(wave.lpe, 6);
    EXPECT_EQ(wave.flg & (XMP_SAMPLE_16BIT | XMP_SAMPLE_LOOP), XMP_SAMPLE_16BIT | XMP_SAMPLE_LOOP);
    const auto* d16 = reinterpret_cast<const std::int16_t*>(wave.data);
    EXPECT_EQ((std::vector<int>{d16[0], d16[1], d16[2], d16[3], d16[4], d16[5]}),
              (std::vector<int>{-32768, -256, 0, 255, 32767, 1000}));
}

TEST(S3mWriter, PlaybackPassesTheSkipMarkerAndStopsAtTheEndMarker) {
    Xmp xmp(s3m::WriteModule(Fixture()));
    ASSERT_TRUE(xmp.loaded);
    std::vector<int> patterns;
    int lastPos = -1;
    // A low rate is enough, as just the positions matter. A pattern is noted when the position
    // changes, and lastPos starts at -1 so that the first one counts.
    xmp.Play(8000, [&](const xmp_frame_info& fi) {
        if (fi.pos != lastPos)
            patterns.push_back(fi.pattern);
        lastPos = fi.pos;
    });
    EXPECT_EQ(patterns, (std::vector<int>{0, 1})) << "pattern 2 lies behind the end marker";
}

// A 16-bit sample never crosses one of the card's 256 KiB banks: it starts on the next bank.
TEST(S3mWriter, CardAddressesKeepSixteenBitSamplesInsideABank) {
    s3m::Module m = Fixture();
    s3m::Instrument big;
    big.data = std::vector<std::int16_t>(100000, 0);  // 200,000 bytes
    // The small samples at both ends show that the address goes on correctly before and after the
    // jump to a new bank.
    m.instruments = {m.instruments[0], big, big, m.instruments[0]};
    const std::vector<std::uint8_t> b = s3m::WriteModule(m);
    std::vector<int> units;
    // Each pointer in the table leads to an instrument header, whose word at offset 40 is the card
    // address in units of 32 bytes. A bank is 262144 / 32 = 8192 units and a big sample 200000 /
    // 32 = 6250, so the third would run from 6252 to 12502, across the border.
    for (std::size_t i = 0; i < 4; ++i) units.push_back(U16(b, std::size_t{U16(b, 102 + 2 * i)} * 16 + 40));
    // 1: 5 bytes; 2: 200,000 bytes end below 256 KiB; 3 would cross it and moves to unit 8192.
    EXPECT_EQ(units, (std::vector<int>{1, 2, 8192, 8192 + 6250}));
}

TEST(S3mWriter, RejectsWhatTheFormatCannotHold) {
    struct Case {
        const char* what;
        std::function<void(s3m::Module&)> spoil;
    };
    // Many cases lie one step past a limit: order 3 with patterns 0 to 2, volume 65 where 64 is
    // valid, pan 16 where 15 fits in four bits. The note 0x4C is octave 4 with semitone 12, one
    // above the last.
    const Case cases[] = {
        {"order names a missing pattern", [](s3m::Module& m) { m.orders.push_back(3); }},
        {"no orders", [](s3m::Module& m) { m.orders.clear(); }},
        {"255 orders", [](s3m::Module& m) { m.orders.assign(255, 0); }},
        {"no channels", [](s3m::Module& m) { m.panning.clear(); }},
        {"17 channels", [](s3m::Module& m) { m.panning.assign(17, 8); }},
        {"pan 16", [](s3m::Module& m) { m.panning[0] = 16; }},
        {"content in an unused channel", [](s3m::Module& m) { m.patterns[0].At(1, 2).volume = 10; }},
        {"volume 65", [](s3m::Module& m) { m.patterns[0].At(1, 0).volume = 65; }},
        {"semitone 12", [](s3m::Module& m) { m.patterns[0].At(1, 0).note = 0x4C; }},
        {"instrument 3 of 2", [](s3m::Module& m) { m.patterns[0].At(1, 0).instrument = 3; }},
        {"effect beyond Z", [](s3m::Module& m) { m.patterns[0].At(1, 0).effect = static_cast<Effect>(27); }},
        {"loop past the end",
         [](s3m::Module& m) {
             // The sample has six values, so an exclusive end of 6 would still be valid and 7 is
             // not.
             m.instruments[1].loop = s3m::Loop{2, 7};
         }},
        {"empty loop",
         [](s3m::Module& m) {
             m.instruments[1].loop = s3m::Loop{3, 3};
         }},
        {"C-4 speed above 16 bits", [](s3m::Module& m) { m.instruments[0].c4Speed = 70000; }},
        {"title of 28 characters", [](s3m::Module& m) { m.title = std::string(28, 'x'); }},
        {"file name of 13 characters",
         [](s3m::Module& m) { m.instruments[0].fileName = std::string(13, 'x'); }},
        {"speed 0", [](s3m::Module& m) { m.initialSpeed = 0; }},
        {"more samples than the card holds",
         [](s3m::Module& m) {
             // Each sample takes 240,000 bytes. Two would not fit in one bank of 262,144, so the
             // five need five banks.
             m.instruments.assign(5,
                                  s3m::Instrument{"", "", 8363, 64, {}, std::vector<std::int16_t>(120000)});
         }},
    };
    // The unspoiled fixture must pass, or the exceptions below would prove nothing about the
    // single change each case makes.
    EXPECT_NO_THROW(s3m::WriteModule(Fixture()));
    for (const Case& c : cases) {
        s3m::Module m = Fixture();
        c.spoil(m);
        EXPECT_THROW(s3m::WriteModule(m), std::invalid_argument) << c.what;
    }
}

TEST(Synth, IntegerSineFollowsTheTrueSine) {
    int worst = 0;
    for (std::uint32_t i = 0; i < 4096; ++i) {
        // A whole turn is 2^32, so 4096 steps of 2^20 go round once. The extra 977 per step drifts
        // off the grid, and near the end the sum wraps to the start of the turn, which is harmless
        // for a phase.
        const std::uint32_t phase = i * 1048576u + i * 977u;  // off the table's grid as well as on it
        const double expected = 32767.0 * std::sin(6.283185307179586 * phase / 4294967296.0);
        worst = std::max(worst, static_cast<int>(std::lround(std::abs(synth::Sine(phase) - expected))));
    }
    EXPECT_LE(worst, 2);
    EXPECT_EQ(synth::Sine(0), 0);
    // A quarter turn is 2^30. The peaks are 32767 and -32767, so the wave is symmetric and never
    // reaches -32768.
    EXPECT_EQ(synth::Sine(1u << 30), 32767);
    EXPECT_EQ(synth::Sine(3u << 30), -32767);
}

// ---------------------------------------------------------------------------------------------
// The soundtrack

const std::vector<std::uint8_t>& Soundtrack() {
    // Composed and written on the first call and then kept, so the tests that load the song share
    // one copy.
    static const std::vector<std::uint8_t> bytes = s3m::WriteModule(soundtrack::Compose());
    return bytes;
}

TEST(Soundtrack, TwoCompositionsAreByteIdentical) {
    // The left side composes anew, so a composer that depended on leftover state or on chance
    // would differ from the kept bytes.
    EXPECT_EQ(s3m::WriteModule(soundtrack::Compose()), Soundtrack());
}

// A looped sample must repeat exactly with its loop's length, or every sustained note clicks at
// the seam: the samples just before the loop start equal the last ones of the loop. A one-shot
// must end at zero.
TEST(Soundtrack, SamplesLoopWithoutAClickAndEndInSilence) {
    const s3m::Module m = soundtrack::Compose();
    for (const s3m::Instrument& ins : m.instruments) {
        // std::get throws if an instrument holds 8-bit data, so this also demands 16-bit samples
        // throughout.
        const auto& d = std::get<std::vector<std::int16_t>>(ins.data);
        ASSERT_GE(d.size(), 2u) << ins.name;
        if (!ins.loop) {
            EXPECT_EQ(d.back(), 0) << ins.name;
            continue;
        }
        // The comparison below reaches 16 samples back from the loop start; with a smaller start
        // the unsigned index would wrap.
        ASSERT_GE(ins.loop->begin, 16u) << ins.name;
        EXPECT_EQ(ins.loop->end, d.size()) << ins.name;
        // After sample end - 1 the player goes on at begin, so sample begin - 1 has to equal it,
        // and so on backwards for 16 samples.
        for (std::size_t k = 1; k <= 16; ++k)
            EXPECT_EQ(d[ins.loop->begin - k], d[ins.loop->end - k])
                << ins.name << ", " << k << " before the seam";
        // A constant or empty-sounding loop would pass the seam check easily, so the loop must
        // also swing by more than 1000.
        const auto [lo, hi] = std::minmax_element(d.begin() + ins.loop->begin, d.end());
        EXPECT_GT(*hi - *lo, 1000) << ins.name << ": a silent loop";
    }
}

TEST(Soundtrack, LibxmpSeesTheSongTheIntroExpects) {
    Xmp xmp(Soundtrack());
    ASSERT_TRUE(xmp.loaded);
    const xmp_module& m = xmp.Module();
    EXPECT_STREQ(m.name, "zevivova");
    EXPECT_STREQ(m.type, "Scream Tracker 3.21 S3M") << "the tracker a player names";
    EXPECT_EQ(m.chn, soundtrack::ChannelCount);
    EXPECT_EQ(m.spd, 3);
    EXPECT_EQ(m.bpm, 131);
    EXPECT_EQ(m.ins, soundtrack::InstrumentCount);
    // Orders 0 to 33 and the marker at 34 are read below, so the list must have at least 35
    // entries.
    ASSERT_GE(m.len, 35);
    for (int i = 0; i < 34; ++i) EXPECT_LT(m.xxo[i], m.pat) << "order " << i << " is a real pattern";
    EXPECT_EQ(m.xxo[34], s3m::OrderEnd);
    for (int p = 0; p < m.pat; ++p) EXPECT_EQ(m.xxp[p]->rows, 64) << "pattern " << p;
    for (int i = 0; i < m.ins; ++i) EXPECT_GT(m.xxs[i].len, 0) << "instrument " << i + 1;
}

TEST(Soundtrack, KicksComeWithTheTextFromOrderOneToTheEnd) {
    Xmp xmp(Soundtrack());
    ASSERT_TRUE(xmp.loaded);
    const xmp_module& m = xmp.Module();
    for (int order = 0; order <= 32; ++order) {
        for (int row : {0, 32}) {
            // xxo turns the order into a pattern number; a pattern used by several orders is
            // checked for each of them.
            const xmp_event& e = xmp.Event(m.xxo[order], 0, row);
            if (order == 0) {
                EXPECT_EQ(e.note, 0) << "no kick over the black screen, row " << row;
            } else {
                EXPECT_EQ(e.ins, soundtrack::Kick) << "order " << order << " row " << row;
                EXPECT_NE(e.note, 0) << "order " << order << " row " << row;
            }
        }
    }
}

// Plays the whole song and checks its timing against the intro's internal clock (a row every
// four frames of 70.086 Hz) and its levels: music in every order, and no clipping.
TEST(Soundtrack, PlaysInTimeAtHealthyLevels) {
    Xmp xmp(Soundtrack());
    ASSERT_TRUE(xmp.loaded);
    constexpr int Rate = 22050;
    // Sums are kept per order, with a few slots to spare; at() throws if playback gets beyond
    // them.
    std::vector<double> sumSquares(40, 0.0);
    std::vector<long> count(40, 0);
    std::vector<int> visited;
    int peak = 0;
    int endTimeMs = -1;
    xmp.Play(Rate, [&](const xmp_frame_info& fi) {
        if (visited.empty() || visited.back() != fi.pos)
            visited.push_back(fi.pos);
        // Takes the time of the first frame of row 60 in order 32. If playback never gets there,
        // the value stays -1 and the timing check fails.
        if (fi.pos == 32 && fi.row == 60 && endTimeMs < 0)
            endTimeMs = fi.time;
        const auto* pcm = static_cast<const std::int16_t*>(fi.buffer);
        // buffer_size counts bytes, so half of it is the number of 16-bit values, left and right
        // together.
        for (int i = 0; i < fi.buffer_size / 2; ++i) {
            sumSquares.at(static_cast<std::size_t>(fi.pos)) += double(pcm[i]) * pcm[i];
            peak = std::max(peak, std::abs(int{pcm[i]}));
        }
        count.at(static_cast<std::size_t>(fi.pos)) += fi.buffer_size / 2;
    });
    std::vector<int> expected(34);
    for (int i = 0; i < 34; ++i) expected[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(visited, expected) << "the orders play once each, in sequence";

    // 32 * 64 + 60 rows on the internal clock: 2108 rows of 4 frames at 70.086 Hz.
    constexpr double ClockMs = 2108.0 * 4.0 * 1000.0 / 70.086;
    // The clock gives about 120,309 ms. At speed 3 and 131 BPM a row lasts 3 * 2.5 / 131 s = 57.25
    // ms against 57.07 ms on the clock, about 0.3% more, so the tempo fits the tolerance but is
    // not exact.
    EXPECT_NEAR(endTimeMs, ClockMs, ClockMs * 0.01) << "the song ends within 1% of the internal clock";

    EXPECT_LT(peak, 32767) << "no sample at full scale";
    for (int order = 0; order < 34; ++order) {
        const auto o = static_cast<std::size_t>(order);
        const double rms = std::sqrt(sumSquares[o] / double(std::max(1L, count[o])));
        // The floor of 1.0 keeps the logarithm finite: a silent order comes out at about -90 dB
        // and fails as too quiet.
        const double dbfs = 20.0 * std::log10(std::max(rms, 1.0) / 32768.0);
        // The first and last orders may be much quieter than the rest, down to -45 dB.
        EXPECT_GT(dbfs, order == 0 || order == 33 ? -45.0 : -30.0) << "order " << order << " is too quiet";
        EXPECT_LT(dbfs, -8.0) << "order " << order << " is too loud";
    }
}

// The music follows the picture: a breakdown under the centred fades (orders 7-8) and a break
// under the fade-out (order 29), each clearly quieter than the orders around it, and a stereo
// picture wider than a centred mix: the side signal within 10 dB of the mid.
TEST(Soundtrack, QuietSectionsUnderTheFadesAndAWideMix) {
    Xmp xmp(Soundtrack());
    ASSERT_TRUE(xmp.loaded);
    std::vector<double> power(34, 0.0);
    std::vector<long> count(34, 0);
    double mid = 0;
    double side = 0;
    xmp.Play(22050, [&](const xmp_frame_info& fi) {
        const auto* pcm = static_cast<const std::int16_t*>(fi.buffer);
        const auto o = static_cast<std::size_t>(fi.pos);
        // Left and right alternate, so the loop moves in pairs.
        for (int i = 0; i + 1 < fi.buffer_size / 2; i += 2) {
            const double l = pcm[i];
            const double r = pcm[i + 1];
            power.at(o) += l * l + r * r;
            if (fi.pos >= 1 && fi.pos <= 32) {
                // Mid is (l + r) / 2 and side (l - r) / 2; squaring them gives the division by 4.
                mid += (l + r) * (l + r) / 4;
                side += (l - r) * (l - r) / 4;
            }
        }
        count.at(o) += fi.buffer_size / 2;
    });
    // Pools the given orders into one mean power in decibels. There is no full-scale reference, so
    // only differences between two results mean something; 4 dB is about 2.5 times the power.
    auto db = [&](std::initializer_list<int> orders) {
        double p = 0;
        long n = 0;
        for (int o : orders) {
            p += power[static_cast<std::size_t>(o)];
            n += count[static_cast<std::size_t>(o)];
        }
        return 10 * std::log10(p / double(std::max(n, 1L)));
    };
    const double breakdown = db({7, 8});
    EXPECT_GE(db({6}) - breakdown, 4.0) << "the breakdown against the build-up";
    EXPECT_GE(db({9}) - breakdown, 4.0) << "the breakdown against the drop";
    EXPECT_GE(db({28}) - db({29}), 4.0) << "the break against the order before";
    EXPECT_GE(db({30}) - db({29}), 4.0) << "the break against the finale";
    EXPECT_GT(db({6}), db({5})) << "the build-up builds";
    // -10 dB is a tenth: the side signal must have at least a tenth of the power of the mid over
    // orders 1 to 32.
    EXPECT_GE(10 * std::log10(side / mid), -10.0) << "side against mid";
}

// The patterns that play (orders 0 to 32) speak a tracker's vocabulary: the effect kinds counted
// by letter, and the S commands by their sub-command, since each is its own effect.
TEST(Soundtrack, PatternsUseAtLeastFiveEffectKinds) {
    const s3m::Module m = soundtrack::Compose();
    std::set<std::pair<Effect, int>> kinds;
    // Goes through the orders and not through the pattern list, so a pattern that is never played
    // adds nothing. A marker among these orders would make at() throw.
    for (int order = 0; order <= 32; ++order)
        for (const auto& row : m.patterns.at(m.orders.at(static_cast<std::size_t>(order))).rows)
            for (const Cell& c : row)
                if (c.effect != Effect::None)
                    kinds.insert({c.effect, c.effect == Effect::Special ? c.param >> 4 : 0});
    EXPECT_GE(kinds.size(), 5u);
    // For Special the second number is the high digit of the parameter, so 0x8A would count as
    // 0x8. For the other effects it is 0, which makes different parameters of one letter a single
    // kind.
    for (const auto& kind : {std::pair{Effect::TonePorta, 0}, std::pair{Effect::Vibrato, 0},
                             std::pair{Effect::Arpeggio, 0}, std::pair{Effect::VolumeSlide, 0},
                             std::pair{Effect::Retrigger, 0}, std::pair{Effect::Special, 0x8}})
        EXPECT_TRUE(kinds.count(kind)) << "effect " << static_cast<int>(kind.first) << " " << kind.second;
}

}  // namespace
}  // namespace intro
