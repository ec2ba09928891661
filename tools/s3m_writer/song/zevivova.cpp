// The score of "zevivova.s3m". A minor, 131 beats a minute, eight rows a beat, one 64-row
// pattern for two bars; the text and the wobble come at rows 0 and 32, so every bar starts with
// a kick (the black opening order aside). The energy follows the picture:
//
//   order  0       pad swelling in over the black screen
//   orders 1-4     sparse opening: kicks with the text, a pluck bouncing between the sides, then
//                  bass and hats
//   orders 5-6     build-up under the sliding logo: four to the floor, then a retriggered snare
//                  roll and a noise riser into 7
//   orders 7-8     breakdown under the centred fades: no bass, no drums but a soft kick with the
//                  text; a hint of the theme with its echo thrown from side to side; a riser
//   order  9       the drop with the rotozoomer: everything at once
//   orders 9-28    five phrases of four orders, each with its own instruments: theme A on a
//                  doubled lead; the answer B with glides, swung hats and the bouncing pluck;
//                  theme A with chip arpeggios and the echo; a half-time lift of long notes;
//                  theme A and B with everything. A fill or a roll closes a phrase
//   order  29      the break under the fade-out: drums gone but soft kicks, a trembling pad, one
//                  held note, a riser
//   orders 30-32   finale, ending on A at order 32 row 32 and fading out by row 60
//   order  33      a quiet tail before the song starts over
#include "song/zevivova.h"

#include <array>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "song/instruments.h"

namespace intro::soundtrack {
namespace {

using s3m::Cell;
using s3m::Effect;
using s3m::Pattern;

enum Channel : int {
    KickChannel,
    SnareChannel,
    HatChannel,
    CrashChannel,
    BassChannel,
    Pad1Channel,
    Pad2Channel,
    Pad3Channel,
    LeadChannel,
    DoubleChannel,  // the lead doubled a few cents sharp, on the other side
    PluckChannel,
    EchoChannel,
    ChipChannel,
    ShakerChannel,  // a second hat line on the left
    RiserChannel,
};
static_assert(RiserChannel + 1 == ChannelCount);

constexpr int Rows = s3m::RowsPerPattern;
constexpr int Bar = 32;  // rows per bar
constexpr int Step = 2;  // rows per sixteenth note

// Effect parameters as a tracker musician types them.
constexpr std::uint8_t PanLeft = 0x82;      // S82
constexpr std::uint8_t PanRight = 0x8D;     // S8D
constexpr std::uint8_t SwingDelay = 0xD1;   // SD1: one tick late
constexpr std::uint8_t CutAfterTwo = 0xC2;  // SC2

// ---------------------------------------------------------------------------------------------
// Notation

// "A-4", "C#5": letter, '-' or '#', octave.
std::uint8_t ParseNote(std::string_view t) {
    constexpr std::string_view Letters = "C D EF G A B";
    const std::size_t semitone = Letters.find(t.size() == 3 ? t[0] : '?');
    if (t.size() != 3 || semitone == std::string_view::npos || t[0] == ' ' || (t[1] != '-' && t[1] != '#') ||
        t[2] < '0' || t[2] > '9')
        throw std::invalid_argument("not a note: " + std::string(t));
    return s3m::Note(t[2] - '0', static_cast<int>(semitone) + (t[1] == '#' ? 1 : 0));
}

int Semitones(std::uint8_t note) {
    return (note >> 4) * 12 + (note & 15);
}

std::uint8_t Transpose(std::uint8_t note, int semitones) {
    const int n = Semitones(note) + semitones;
    return s3m::Note(n / 12, n % 12);
}

void Put(Pattern& p, int row, int ch, std::uint8_t note, std::uint8_t instrument, int volume) {
    Cell& c = p.At(row, ch);
    c.note = note;
    c.instrument = instrument;
    c.volume = static_cast<std::uint8_t>(volume);
}

void PutEffect(Pattern& p, int row, int ch, Effect effect, std::uint8_t param) {
    p.At(row, ch).effect = effect;
    p.At(row, ch).param = param;
}

void PutVolume(Pattern& p, int row, int ch, int volume) {
    p.At(row, ch).volume = static_cast<std::uint8_t>(volume);
}

// Every line of the score fills its pattern, with the bar line ("|" or a space) in the middle.
void CheckBars(int row, int expected, std::string_view line) {
    if (row != expected)
        throw std::invalid_argument("bar of the wrong length in \"" + std::string(line) + "\"");
}

// A melody, one token per sixteenth: a note ("E-5", or "E-5:40" with its own volume), "~E-5" to
// glide into the note from the one sounding (tone portamento, no new attack), "." to hold or
// rest, "^" to stop; "|" between the bars. Notes held three eighths or longer get a vibrato
// (`vibrato`, an Hxy parameter) from their second eighth on.
void Melody(Pattern& p, int ch, std::uint8_t instrument, int volume, std::string_view line,
            std::uint8_t vibrato = 0x41) {
    int row = 0;
    int held = -1;  // row of the sounding note
    std::uint8_t heldNote = s3m::NoNote;
    auto shake = [&](int end) {
        if (held >= 0 && end - held >= 6)
            for (int r = held + 4; r < end; ++r) PutEffect(p, r, ch, Effect::Vibrato, vibrato);
    };
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == '|')
            CheckBars(row, Bar, line);
        if (line[i] == ' ' || line[i] == '|') {
            ++i;
            continue;
        }
        const std::size_t end = std::min(line.find(' ', i), line.size());
        std::string_view token = line.substr(i, end - i);
        i = end;
        if (row >= Rows)
            throw std::invalid_argument("melody longer than a pattern");
        if (token == "^") {
            shake(row);
            held = -1;
            p.At(row, ch).note = s3m::NoteOff;
        } else if (token != ".") {
            shake(row);
            const bool glide = token[0] == '~';
            if (glide)
                token.remove_prefix(1);
            const int v =
                token.size() > 4 && token[3] == ':' ? std::stoi(std::string(token.substr(4))) : volume;
            const std::uint8_t note = ParseNote(token.substr(0, 3));
            Put(p, row, ch, note, instrument, v);
            if (glide) {
                if (heldNote == s3m::NoNote)
                    throw std::invalid_argument("a glide needs a note to start from");
                // Gxx carries on only while it is repeated: on the note's row and the next three.
                const int interval = std::abs(Semitones(note) - Semitones(heldNote));
                const auto speed = static_cast<std::uint8_t>(1 + interval / 4);
                for (int r = row; r < std::min(row + 4, Rows); ++r)
                    PutEffect(p, r, ch, Effect::TonePorta, speed);
            }
            held = row;
            heldNote = note;
        }
        row += Step;
    }
    CheckBars(row, Rows, line);
    shake(Rows);
}

// One character per sixteenth for the drums, a space between the bars; each letter names a
// hit, "." is none.
struct Hit {
    char mark;
    std::uint8_t instrument;
    int volume;
};
void Hits(Pattern& p, int ch, std::string_view line, std::initializer_list<Hit> hits) {
    int row = 0;
    for (char c : line) {
        if (c == ' ') {
            CheckBars(row, Bar, line);
            continue;
        }
        if (row >= Rows)
            throw std::invalid_argument("drum line longer than a pattern");
        for (const Hit& h : hits)
            if (h.mark == c)
                Put(p, row, ch, s3m::Note(4, 0), h.instrument, h.volume);
        row += Step;
    }
    CheckBars(row, Rows, line);
}

void Kicks(Pattern& p, std::string_view line) {
    Hits(p, KickChannel, line, {{'X', Kick, 48}, {'x', Kick, 36}, {'k', Kick, 24}});
}
void Snares(Pattern& p, std::string_view line) {
    Hits(p, SnareChannel, line, {{'X', Snare, 52}, {'x', Snare, 38}, {'o', Snare, 24}});
}
// Closed hats on the right.
void Hats(Pattern& p, std::string_view line) {
    Hits(p, HatChannel, line, {{'x', ClosedHat, 50}, {'o', ClosedHat, 32}, {'O', OpenHat, 44}});
}
// Swung hats: every second sixteenth comes a tick late (SD1).
void Swing(Pattern& p, int ch) {
    for (int row = Step; row < Rows; row += 2 * Step)
        if (p.At(row, ch).note != s3m::NoNote)
            PutEffect(p, row, ch, Effect::Special, SwingDelay);
}
// The answering hat line on the left.
void Shaker(Pattern& p, std::string_view line) {
    Hits(p, ShakerChannel, line, {{'x', ClosedHat, 40}, {'o', ClosedHat, 24}, {'O', OpenHat, 36}});
}

// The kick tuned up and pitched down as it sounds (Exx): a run of toms to close a phrase.
void TomFill(Pattern& p) {
    constexpr std::array<const char*, 6> Toms = {"G-5", "E-5", "C-5", "A-4", "G-4", "E-4"};
    for (std::size_t i = 0; i < Toms.size(); ++i) {
        const int row = 52 + 2 * static_cast<int>(i);
        Put(p, row, KickChannel, ParseNote(Toms[i]), Kick, 40 + 3 * static_cast<int>(i));
        PutEffect(p, row, KickChannel, Effect::PortaDown, 0x06);
        PutEffect(p, row + 1, KickChannel, Effect::PortaDown, 0x06);
    }
}

// A snare roll that speeds up (retrigger Qxy: every 3, 2, then every tick) and grows louder.
void SnareRoll(Pattern& p, int fromRow, int fromVolume, int toVolume) {
    const int length = Rows - fromRow;
    for (int row = fromRow; row < Rows; ++row) {
        const int done = row - fromRow;
        if (done % 2 == 0)
            Put(p, row, SnareChannel, s3m::Note(4, 0), Snare,
                fromVolume + (toVolume - fromVolume) * done / length);
        const std::uint8_t ticks = done < length / 2 ? 3 : done < length * 3 / 4 ? 2 : 1;
        PutEffect(p, row, SnareChannel, Effect::Retrigger, ticks);
    }
}

// Noise swept up in pitch (portamento up, Fxx) and in level, from a row to the end of the order.
void RiserSweep(Pattern& p, int fromRow, int fromVolume, int toVolume) {
    const int length = Rows - fromRow;
    Put(p, fromRow, RiserChannel, s3m::Note(3, 0), Riser, fromVolume);
    for (int row = fromRow; row < Rows; ++row) {
        PutVolume(p, row, RiserChannel, fromVolume + (toVolume - fromVolume) * (row - fromRow) / length);
        PutEffect(p, row, RiserChannel, Effect::PortaUp, length > 16 ? 0x02 : 0x04);
    }
}

void CrashAt(Pattern& p, int row, int volume = 44) {
    Put(p, row, CrashChannel, s3m::Note(4, 0), Crash, volume);
}

// ---------------------------------------------------------------------------------------------
// Harmony

struct Chord {
    std::array<const char*, 3> voicing;  // the pad's three notes
    const char* root;                    // the bass note
    std::uint8_t arpeggio;               // Jxy over the root: the chord's third and fifth
};
constexpr Chord ChordAm{{"A-3", "C-4", "E-4"}, "A-2", 0x37};
constexpr Chord ChordF{{"A-3", "C-4", "F-4"}, "F-2", 0x47};
constexpr Chord ChordC{{"G-3", "C-4", "E-4"}, "C-3", 0x47};
constexpr Chord ChordG{{"G-3", "B-3", "D-4"}, "G-2", 0x47};
constexpr Chord ChordE{{"G#3", "B-3", "E-4"}, "E-2", 0x47};
constexpr Chord ChordEm{{"G-3", "B-3", "E-4"}, "E-2", 0x37};
constexpr Chord ChordDm{{"A-3", "D-4", "F-4"}, "D-3", 0x37};

using Bars = std::array<Chord, 2>;  // the chords of one pattern

void PadChords(Pattern& p, const Bars& bars, int volume) {
    for (int bar = 0; bar < 2; ++bar)
        for (int v = 0; v < 3; ++v)
            Put(p, bar * Bar, Pad1Channel + v,
                ParseNote(bars[static_cast<std::size_t>(bar)].voicing[static_cast<std::size_t>(v)]), Pad,
                volume);
}

// The pad ducks on every beat and comes back within the beat: the pumping of the main sections.
void PadPump(Pattern& p, int volume) {
    for (int beat = 0; beat < Rows; beat += 8)
        for (int v = 0; v < 3; ++v) {
            PutVolume(p, beat, Pad1Channel + v, volume * 5 / 10);
            PutVolume(p, beat + 2, Pad1Channel + v, volume * 8 / 10);
            PutVolume(p, beat + 4, Pad1Channel + v, volume);
        }
}

// A rising level on the pad, from `from` at row 0 to `to` at row 60.
void PadSwell(Pattern& p, int from, int to) {
    for (int row = 0; row < Rows; row += 4)
        for (int v = 0; v < 3; ++v) PutVolume(p, row, Pad1Channel + v, from + (to - from) * row / 60);
}

// A slow tremolo (Rxy) on the pad from a row on.
void PadTremble(Pattern& p, int fromRow) {
    for (int row = fromRow; row < Rows; ++row)
        for (int v = 0; v < 3; ++v) PutEffect(p, row, Pad1Channel + v, Effect::Tremolo, 0x32);
}

// A slide down on a channel from a row to the end of the pattern (Dxy: y down per tick).
void FadeOut(Pattern& p, int ch, int fromRow, std::uint8_t perTick) {
    for (int row = fromRow; row < Rows; ++row) PutEffect(p, row, ch, Effect::VolumeSlide, perTick);
}

// A bass line, one character per sixteenth for each bar: R root, r soft root, O octave,
// F fifth, ^ stop, . hold.
void BassLine(Pattern& p, const Bars& bars, std::string_view bar) {
    CheckBars(static_cast<int>(bar.size()) * Step, Bar, bar);
    for (int b = 0; b < 2; ++b) {
        const std::uint8_t root = ParseNote(bars[static_cast<std::size_t>(b)].root);
        int row = b * Bar;
        for (char c : bar) {
            switch (c) {
                case 'R':
                    Put(p, row, BassChannel, root, Bass, 46);
                    break;
                case 'r':
                    Put(p, row, BassChannel, root, Bass, 32);
                    break;
                case 'O':
                    Put(p, row, BassChannel, Transpose(root, 12), Bass, 38);
                    break;
                case 'F':
                    Put(p, row, BassChannel, Transpose(root, 7), Bass, 36);
                    break;
                case '^':
                    p.At(row, BassChannel).note = s3m::NoteOff;
                    break;
                default:
                    break;
            }
            row += Step;
        }
    }
}

// A broken chord on the pluck an octave above the pad, one digit per sixteenth for each bar:
// 0-2 the pad's notes, 3 the lowest two octaves up. Accents fall on the eighths, and the notes
// bounce between the sides (S8x).
void Arpeggio(Pattern& p, const Bars& bars, std::string_view bar, int volume) {
    CheckBars(static_cast<int>(bar.size()) * Step, Bar, bar);
    bool left = true;
    for (int b = 0; b < 2; ++b) {
        const Chord& chord = bars[static_cast<std::size_t>(b)];
        int row = b * Bar;
        for (char c : bar) {
            if (c >= '0' && c <= '3') {
                const int i = c - '0';
                const std::uint8_t note =
                    i == 3 ? Transpose(ParseNote(chord.voicing[0]), 24)
                           : Transpose(ParseNote(chord.voicing[static_cast<std::size_t>(i)]), 12);
                Put(p, row, PluckChannel, note, Pluck, (row / Step) % 2 == 0 ? volume : volume * 2 / 3);
                PutEffect(p, row, PluckChannel, Effect::Special, left ? PanLeft : PanRight);
                left = !left;
            }
            row += Step;
        }
    }
}

// Chord stabs on the chip, one character per sixteenth for each bar: "x" a stab that runs the
// chord as a tracker arpeggio (Jxy) for three rows and is cut (SCx), "." nothing.
void ChipStabs(Pattern& p, const Bars& bars, std::string_view bar, int volume) {
    CheckBars(static_cast<int>(bar.size()) * Step, Bar, bar);
    for (int b = 0; b < 2; ++b) {
        const Chord& chord = bars[static_cast<std::size_t>(b)];
        const std::uint8_t root = Transpose(ParseNote(chord.root), 36);
        int row = b * Bar;
        for (char c : bar) {
            if (c == 'x') {
                Put(p, row, ChipChannel, root, Chip, volume);
                PutEffect(p, row, ChipChannel, Effect::Arpeggio, chord.arpeggio);
                PutEffect(p, row + 1, ChipChannel, Effect::Arpeggio, chord.arpeggio);
                PutEffect(p, row + 2, ChipChannel, Effect::Special, CutAfterTwo);
            }
            row += Step;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Parts

constexpr Bars AmF{ChordAm, ChordF};
constexpr Bars CG{ChordC, ChordG};
constexpr Bars GE{ChordG, ChordE};
constexpr Bars FG{ChordF, ChordG};
constexpr Bars EmAm{ChordEm, ChordAm};
constexpr Bars DmEm{ChordDm, ChordEm};
constexpr Bars AmAm{ChordAm, ChordAm};

// Theme A, over Am F | C G.
constexpr std::string_view ThemeA1 =
    "A-4 . E-5 . A-5 . E-5 . C-6 . B-5 . A-5 . E-5 . | F-5 . . . A-5 . . . C-6 . B-5 . A-5 . F-5 .";
constexpr std::string_view ThemeA2 =
    "G-5 . . . E-5 . G-5 . C-6 . . . B-5 . G-5 . | D-5 . G-5 . B-5 . D-6 . B-5 . . . A-5 . G-5 .";
constexpr std::string_view ThemeA3 =  // the phrase's close, open towards the next
    "G-5 . . . E-5 . G-5 . C-6 . . . D-6 . E-6 . | D-6 . . . . . B-5 . . . G-5 . ^ . . .";
// Theme B, the answer, over Am F | G E; it glides into its long notes.
constexpr std::string_view ThemeB1 =
    "C-5 . . . B-4 . C-5 . ~E-5 . . . D-5 . C-5 . | A-4 . . . . . C-5 . D-5 . C-5 . A-4 . . .";
constexpr std::string_view ThemeB2 =
    "B-4 . . . D-5 . . . ~G-5 . . . F-5 . D-5 . | E-5 . . . . . . . ~G#5 . . . B-5 . . .";
// The lift, long notes over F G | Em Am | Dm Em | F G, bending into some of them.
constexpr std::string_view Lift1 =
    "A-5 . . . . . . . . . . . ~C-6 . . . | B-5 . . . . . . . D-6 . . . B-5 . . .";
constexpr std::string_view Lift2 = "G-5 . . . . . . . . . . . ~E-5 . . . | A-5 . . . . . . . . . . . . . . .";
constexpr std::string_view Lift3 =
    "F-5 . . . . . . . A-5 . . . ~D-6 . . . | E-6 . . . . . . . B-5 . . . G-5 . . .";
constexpr std::string_view Lift4 =
    "A-5 . . . . . . . C-6 . . . A-5 . . . | B-5 . . . . . . . ~D-6 . . . . . . .";
// The breakdown's hint of theme A.
constexpr std::string_view Hint1 =
    "E-5 . . . . . . . A-5 . . . . . . . | F-5 . . . . . . . C-6 . . . . . . .";
constexpr std::string_view Hint2 =
    "G-5 . . . . . . . E-5 . . . . . . . | D-5 . . . . . . . B-4 . . . . . . .";
// The last phrase: up to A, which rings from order 32 row 32.
constexpr std::string_view FinalCadence =
    "A-5 . . . E-5 . . . C-6 . . . B-5 . . . | A-5 . . . . . . . . . . . . . . .";

// Drums, a character per sixteenth over both bars.
constexpr std::string_view OnTheBarSoft = "x............... x...............";
constexpr std::string_view OnTheBarQuiet = "k............... k...............";
constexpr std::string_view OnTheBar = "X............... X...............";
constexpr std::string_view HalfNotesSoft = "x.......x....... x.......x.......";
constexpr std::string_view FourFloor = "X...X...X...X... X...X...X...X...";
constexpr std::string_view Backbeat = "....X.......X... ....X.......X...";
constexpr std::string_view BackbeatFill = "....X.......X... ....X...X.xxXxXX";
constexpr std::string_view HalfTimeSnare = "........X....... ........X.......";
constexpr std::string_view HatEighths = "..x...x...x...x. ..x...x...x...x.";
constexpr std::string_view HatSixteenths = "oxoxoxoxoxoxoxox oxoxoxoxoxoxoxox";
constexpr std::string_view HatOpenOffbeat = "o.O.o.O.o.O.o.O. o.O.o.O.o.O.o.Ox";
constexpr std::string_view HatSoft = "....o.......o... ....o.......o...";
constexpr std::string_view ShakerOffbeat = "..o...o...o...o. ..o...o...o...o.";
constexpr std::string_view ShakerSixteenths = "xoxoxoxoxoxoxoxo xoxoxoxoxoxoxoxo";
constexpr std::string_view ShakerOpen = "....O.......O... ....O.......O...";

constexpr std::string_view BassHold = "R...............";
constexpr std::string_view BassPulse = "R.....R.....R.O.";
constexpr std::string_view BassEighths = "R.r.R.r.R.r.R.r.";
constexpr std::string_view BassDrive = "R.RO.RR.R.RO.RF.";
constexpr std::string_view BassOffbeat = "R.O.r.O.r.O.R.FO";

constexpr std::string_view ArpSparse = "0...1...2...1...";
constexpr std::string_view ArpEighths = "0.1.2.1.3.2.1.2.";
constexpr std::string_view ArpSixteenths = "0121321201213212";

constexpr std::string_view ChipOffbeats = "..x...x...x..x..";
constexpr std::string_view ChipPush = "x..x..x...x.x...";

constexpr int PadLevel = 30;

// The main groove, shared by the theme's orders.
void Groove(Pattern& p, const Bars& bars, bool fill, std::string_view hats, std::string_view bass) {
    Kicks(p, FourFloor);
    Snares(p, fill ? BackbeatFill : Backbeat);
    Hats(p, hats);
    BassLine(p, bars, bass);
    PadChords(p, bars, PadLevel);
    PadPump(p, PadLevel);
}

// Copies the lead onto the doubling channel, softer, with its glides and vibrato.
void Double(std::array<Pattern, OrderCount>& song, int firstOrder, int lastOrder) {
    for (int order = firstOrder; order <= lastOrder; ++order) {
        Pattern& p = song[static_cast<std::size_t>(order)];
        for (int row = 0; row < Rows; ++row) {
            const Cell& lead = p.At(row, LeadChannel);
            Cell& copy = p.At(row, DoubleChannel);
            copy = lead;
            if (lead.instrument != 0)
                copy.instrument = LeadDouble;
            if (lead.volume != s3m::NoVolume)
                copy.volume = static_cast<std::uint8_t>(lead.volume * 2 / 3);
            // A tick late (SDx), so the two attacks do not add up and the pair sounds wider.
            if (lead.note != s3m::NoNote && lead.note != s3m::NoteOff && lead.effect == Effect::None) {
                copy.effect = Effect::Special;
                copy.param = SwingDelay;
            }
        }
    }
}

// Copies the lead, three eighths later and softer, onto the echo channel, each note on the other
// side from the last (S8x); it runs across pattern ends, so the echo of a phrase's last notes
// sounds at the start of the next order.
void Echo(std::array<Pattern, OrderCount>& song, int firstOrder, int lastOrder) {
    constexpr int Delay = 6;
    bool left = false;
    for (int order = firstOrder; order <= lastOrder; ++order) {
        for (int row = 0; row < Rows; ++row) {
            const Cell& lead = song[static_cast<std::size_t>(order)].At(row, LeadChannel);
            if (lead.note == s3m::NoNote)
                continue;
            const int to = row + Delay;
            const int toOrder = order + to / Rows;
            if (toOrder >= OrderCount)
                continue;
            Cell& echo = song[static_cast<std::size_t>(toOrder)].At(to % Rows, EchoChannel);
            echo.note = lead.note;
            if (lead.note != s3m::NoteOff) {
                echo.instrument = Lead;
                echo.volume = static_cast<std::uint8_t>(lead.volume * 2 / 5);
                echo.effect = Effect::Special;
                echo.param = left ? PanLeft : PanRight;
                left = !left;
            }
        }
    }
}

// A melodic channel with nothing to play in an order is stopped at the order's start, so a
// sustained note does not ring on into a section where that part rests.
void StopResting(std::array<Pattern, OrderCount>& song) {
    for (int ch :
         {BassChannel, LeadChannel, DoubleChannel, PluckChannel, EchoChannel, ChipChannel, RiserChannel}) {
        bool sounding = false;
        for (Pattern& p : song) {
            bool notes = false;
            for (int row = 0; row < Rows; ++row) notes = notes || p.At(row, ch).note != s3m::NoNote;
            if (!notes && sounding)
                p.At(0, ch).note = s3m::NoteOff;
            sounding = notes;
        }
    }
}

std::array<Pattern, OrderCount> Score() {
    std::array<Pattern, OrderCount> song{};
    auto at = [&](int order) -> Pattern& { return song[static_cast<std::size_t>(order)]; };

    // Order 0: the pad swells in over the black screen.
    PadChords(at(0), AmF, 4);
    PadSwell(at(0), 4, PadLevel);

    // Orders 1-4: a kick with each piece of text, the pluck, then bass and hats.
    for (int order = 1; order <= 4; ++order) {
        Pattern& p = at(order);
        const Bars& bars = order == 4 ? FG : order % 2 == 1 ? CG : AmF;
        PadChords(p, bars, PadLevel);
        Kicks(p, order == 4 ? HalfNotesSoft : OnTheBarSoft);
        Arpeggio(p, bars, order <= 2 ? ArpSparse : ArpEighths, order <= 2 ? 30 : 34);
        if (order >= 2)
            BassLine(p, bars, order == 2 ? BassHold : order == 3 ? BassPulse : BassEighths);
        if (order >= 3)
            Hats(p, order == 3 ? HatSoft : HatEighths);
        if (order == 4)
            Shaker(p, ShakerOffbeat);
    }
    Snares(at(4), "................ ........o.o.x.xX");

    // Orders 5-6: the build-up under the sliding logo.
    CrashAt(at(5), 0);
    Groove(at(5), AmF, false, HatSixteenths, BassDrive);
    Arpeggio(at(5), AmF, ArpSixteenths, 30);
    Shaker(at(5), ShakerOffbeat);
    Kicks(at(6), FourFloor);
    Snares(at(6), "....x.......x... ....x...x.x.x.x.");
    SnareRoll(at(6), 48, 30, 60);  // the roll takes over the last half bar
    Hats(at(6), HatSixteenths);
    Shaker(at(6), ShakerSixteenths);
    BassLine(at(6), CG, BassDrive);
    PadChords(at(6), CG, PadLevel + 6);
    PadPump(at(6), PadLevel + 6);
    Arpeggio(at(6), CG, ArpSixteenths, 38);
    ChipStabs(at(6), CG, ChipPush, 30);
    RiserSweep(at(6), 32, 10, 48);

    // Orders 7-8: the breakdown under the centred fades: the pad, the hint and its echo.
    for (int order = 7; order <= 8; ++order) {
        Pattern& p = at(order);
        const Bars& bars = order == 7 ? AmF : CG;
        Kicks(p, OnTheBarQuiet);
        PadChords(p, bars, 18);
        Melody(p, LeadChannel, Lead, 24, order == 7 ? Hint1 : Hint2, 0x51);
        Arpeggio(p, bars, ArpSparse, 16);
    }
    CrashAt(at(7), 0, 40);
    RiserSweep(at(8), 40, 4, 30);
    SnareRoll(at(8), 56, 12, 30);
    Echo(song, 7, 8);

    // Orders 9-28: the main part, in five phrases of four orders.
    const std::array<std::string_view, 4> themeA = {ThemeA1, ThemeA2, ThemeA1, ThemeA3};
    const std::array<std::string_view, 4> themeB = {ThemeB1, ThemeB2, ThemeB1, ThemeB2};
    for (int i = 0; i < 4; ++i) {
        const bool last = i == 3;
        const auto idx = static_cast<std::size_t>(i);
        // 9-12: theme A on the doubled lead, the shaker answering the hats.
        Pattern& a = at(9 + i);
        Groove(a, i % 2 == 0 ? AmF : CG, last, HatEighths, BassDrive);
        Shaker(a, ShakerOffbeat);
        Melody(a, LeadChannel, Lead, 46, themeA[idx]);
        // 13-16: theme B, gliding; swung open hats, an offbeat bass, the bouncing pluck.
        Pattern& b = at(13 + i);
        Groove(b, i % 2 == 0 ? AmF : GE, last, HatOpenOffbeat, BassOffbeat);
        Shaker(b, ShakerSixteenths);
        Swing(b, ShakerChannel);
        Melody(b, LeadChannel, Lead, 48, themeB[idx]);
        Arpeggio(b, i % 2 == 0 ? AmF : GE, ArpEighths, 30);
        // 17-20: theme A with chip arpeggios and the echo.
        Pattern& c = at(17 + i);
        Groove(c, i % 2 == 0 ? AmF : CG, last, HatSixteenths, BassDrive);
        Shaker(c, ShakerOpen);
        Melody(c, LeadChannel, Lead, 46, themeA[idx]);
        ChipStabs(c, i % 2 == 0 ? AmF : CG, ChipOffbeats, 34);
    }
    TomFill(at(16));
    CrashAt(at(9), 0, 52);
    CrashAt(at(13), 0);
    CrashAt(at(17), 0);
    Double(song, 9, 12);
    Echo(song, 17, 20);

    // 21-24: the lift. Half-time drums under long, bending notes, then the groove returns and
    // rolls into the last phrase.
    const std::array<Bars, 4> lift = {FG, EmAm, DmEm, FG};
    const std::array<std::string_view, 4> liftTunes = {Lift1, Lift2, Lift3, Lift4};
    for (int i = 0; i < 4; ++i) {
        Pattern& p = at(21 + i);
        const Bars& bars = lift[static_cast<std::size_t>(i)];
        if (i < 2) {
            Kicks(p, OnTheBar);
            Snares(p, HalfTimeSnare);
            Hats(p, HatEighths);
            Shaker(p, ShakerOpen);
            BassLine(p, bars, BassPulse);
            PadChords(p, bars, PadLevel + 4);
        } else {
            Groove(p, bars, false, HatSixteenths, BassEighths);
            Shaker(p, ShakerOffbeat);
            Arpeggio(p, bars, ArpSixteenths, 28);
        }
        Melody(p, LeadChannel, Lead, 48, liftTunes[static_cast<std::size_t>(i)], 0x51);
    }
    CrashAt(at(21), 0);
    CrashAt(at(23), 0, 36);
    SnareRoll(at(24), 48, 30, 58);
    RiserSweep(at(24), 32, 6, 34);
    Double(song, 21, 24);
    Echo(song, 21, 24);

    // 25-28: theme A, then B, with everything.
    const std::array<Bars, 4> last = {AmF, CG, AmF, GE};
    const std::array<std::string_view, 4> lastTunes = {ThemeA1, ThemeA2, ThemeB1, ThemeB2};
    for (int i = 0; i < 4; ++i) {
        Pattern& p = at(25 + i);
        const Bars& bars = last[static_cast<std::size_t>(i)];
        Groove(p, bars, i == 3, i < 2 ? HatSixteenths : HatOpenOffbeat, i < 2 ? BassDrive : BassOffbeat);
        Shaker(p, i < 2 ? ShakerOffbeat : ShakerSixteenths);
        Melody(p, LeadChannel, Lead, 48, lastTunes[static_cast<std::size_t>(i)]);
        Arpeggio(p, bars, ArpSixteenths, 24);
        ChipStabs(p, bars, ChipPush, 24);
    }
    TomFill(at(28));
    CrashAt(at(25), 0);
    CrashAt(at(27), 0, 34);
    Double(song, 25, 28);
    Echo(song, 25, 28);

    // 29: the break. One long note over a trembling pad, soft kicks with the text, a riser.
    {
        Pattern& p = at(29);
        Kicks(p, OnTheBarQuiet);
        PadChords(p, AmF, 20);
        PadTremble(p, 8);
        Melody(p, LeadChannel, Lead, 26,
               "E-5 . . . . . . . . . . . . . . . | . . . . . . . . . . . . . . . .", 0x51);
        Arpeggio(p, AmF, ArpSparse, 14);
        RiserSweep(p, 32, 4, 26);
        SnareRoll(p, 56, 10, 24);
    }

    // 30-32: the finale, ending on A at order 32 row 32 and fading out before row 60.
    CrashAt(at(30), 0, 52);
    Groove(at(30), AmF, false, HatSixteenths, BassDrive);
    Shaker(at(30), ShakerOffbeat);
    Melody(at(30), LeadChannel, Lead, 48, ThemeA1);
    Arpeggio(at(30), AmF, ArpSixteenths, 26);
    ChipStabs(at(30), AmF, ChipOffbeats, 26);
    Groove(at(31), CG, true, HatSixteenths, BassDrive);
    Shaker(at(31), ShakerSixteenths);
    Melody(at(31), LeadChannel, Lead, 48, ThemeA2);
    Arpeggio(at(31), CG, ArpSixteenths, 26);
    ChipStabs(at(31), CG, ChipPush, 26);
    {
        Pattern& p = at(32);
        Kicks(p, "X...X...X...X... X...............");
        Snares(p, "....X.......X.XX ................");
        Hats(p, "oxoxoxoxoxoxoxox ................");
        CrashAt(p, 0, 40);
        CrashAt(p, Bar, 56);
        BassLine(p, AmAm, "R.RO.RR.R.RO.RF.");
        for (int row = Bar + 2; row < Rows; row += 2) p.At(row, BassChannel) = Cell{};  // one last root
        PadChords(p, AmAm, PadLevel + 4);
        Melody(p, LeadChannel, Lead, 50, FinalCadence);
        Arpeggio(p, AmF, "0121321201213212", 28);
        for (int row = Bar; row < Rows; ++row) p.At(row, PluckChannel) = Cell{};
        Put(p, Bar, PluckChannel, ParseNote("A-5"), Pluck, 40);
        FadeOut(p, BassChannel, Bar + 4, 0x01);
        for (int v = 0; v < 3; ++v) FadeOut(p, Pad1Channel + v, Bar + 6, 0x01);
        FadeOut(p, LeadChannel, Bar + 6, 0x01);
        FadeOut(p, EchoChannel, Bar + 8, 0x01);
    }
    Double(song, 30, 32);
    FadeOut(at(32), DoubleChannel, Bar + 6, 0x01);
    Echo(song, 29, 32);

    // 33: the tail, a quiet chord dying away before the song starts over.
    for (int ch : {BassChannel, LeadChannel, DoubleChannel, EchoChannel})
        at(33).At(0, ch).note = s3m::NoteOff;
    PadChords(at(33), AmAm, 20);
    for (int v = 0; v < 3; ++v) FadeOut(at(33), Pad1Channel + v, 8, 0x01);
    Arpeggio(at(33), AmAm, "0...1...2...3...", 14);
    StopResting(song);
    return song;
}

}  // namespace

s3m::Module Compose() {
    s3m::Module m;
    m.title = "zevivova";
    m.initialSpeed = Speed;
    m.initialTempo = Tempo;
    m.globalVolume = 64;
    m.masterVolume = 48;
    // 8 is the centre: kick, bass and snare there; the pads, the two leads, the two hat lines,
    // the chip and the riser spread out to both sides.
    m.panning = {8, 8, 12, 10, 8, 1, 14, 9, 5, 12, 8, 12, 10, 3, 6};
    m.instruments = MakeInstruments();
    // Orders that came out alike share one pattern.
    for (const Pattern& p : Score()) {
        std::size_t index = 0;
        while (index < m.patterns.size() && m.patterns[index].rows != p.rows) ++index;
        if (index == m.patterns.size())
            m.patterns.push_back(p);
        m.orders.push_back(static_cast<std::uint8_t>(index));
    }
    m.orders.push_back(s3m::OrderEnd);
    return m;
}

}  // namespace intro::soundtrack
