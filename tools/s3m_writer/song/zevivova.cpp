// The score of "zevivova.s3m". A minor, 131 beats a minute, eight rows a beat, one 64-row
// pattern for two bars; the text and the wobble come at rows 0 and 32, so every bar starts with
// a kick (the black opening order aside).
//
//   order  0       pad swelling in over the black screen
//   orders 1-4     sparse opening: kicks with the text, pluck, then bass and hats
//   orders 5-6     build-up under the sliding logo: four to the floor, snare roll into 7
//   orders 7-8     breakdown under the centred fades: a first hint of the theme
//   orders 9-28    main theme (A), answer (B), theme with counter-arpeggio and echo, a lift
//                  in new chords, and the theme once more; a fill closes every four orders
//   order  29      the break under the fade-out: drums gone, one held note, a riser
//   orders 30-32   finale, ending on A at order 32 row 32 and fading out by row 60
//   order  33      a quiet tail before the song starts over
#include "song/zevivova.h"

#include <array>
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
    PluckChannel,
    EchoChannel
};

constexpr int Rows = s3m::RowsPerPattern;
constexpr int Bar = 32;  // rows per bar
constexpr int Step = 2;  // rows per sixteenth note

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

std::uint8_t Transpose(std::uint8_t note, int semitones) {
    const int n = (note >> 4) * 12 + (note & 15) + semitones;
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

// A melody, one token per sixteenth: a note ("E-5", or "E-5:40" with its own volume), "." to
// hold or rest, "^" to stop; "|" between the bars. Notes held three eighths or longer get a
// vibrato from their second eighth on.
void Melody(Pattern& p, int ch, std::uint8_t instrument, int volume, std::string_view line) {
    int row = 0;
    int held = -1;  // row of the sounding note
    auto vibrato = [&](int end) {
        if (held >= 0 && end - held >= 6)
            for (int r = held + 4; r < end; ++r) PutEffect(p, r, ch, Effect::FineVibrato, 0x43);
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
        const std::string_view token = line.substr(i, end - i);
        i = end;
        if (row >= Rows)
            throw std::invalid_argument("melody longer than a pattern");
        if (token == "^") {
            vibrato(row);
            held = -1;
            p.At(row, ch).note = s3m::NoteOff;
        } else if (token != ".") {
            vibrato(row);
            const int v =
                token.size() > 4 && token[3] == ':' ? std::stoi(std::string(token.substr(4))) : volume;
            Put(p, row, ch, ParseNote(token.substr(0, 3)), instrument, v);
            held = row;
        }
        row += Step;
    }
    CheckBars(row, Rows, line);
    vibrato(Rows);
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
    Hits(p, KickChannel, line, {{'X', Kick, 60}, {'x', Kick, 44}});
}
void Snares(Pattern& p, std::string_view line) {
    Hits(p, SnareChannel, line, {{'X', Snare, 64}, {'x', Snare, 44}, {'o', Snare, 26}});
}
void Hats(Pattern& p, std::string_view line) {
    Hits(p, HatChannel, line, {{'x', ClosedHat, 46}, {'o', ClosedHat, 28}, {'O', OpenHat, 40}});
}
// The kick tuned up and falling over the last beat: a run of toms to close a phrase.
void TomFill(Pattern& p) {
    constexpr std::array<const char*, 6> Toms = {"G-5", "E-5", "C-5", "A-4", "G-4", "E-4"};
    for (std::size_t i = 0; i < Toms.size(); ++i)
        Put(p, 52 + 2 * static_cast<int>(i), KickChannel, ParseNote(Toms[i]), Kick,
            44 + 3 * static_cast<int>(i));
}

void CrashAt(Pattern& p, int row, int volume = 44) {
    Put(p, row, CrashChannel, s3m::Note(4, 0), Crash, volume);
}

// ---------------------------------------------------------------------------------------------
// Harmony

struct Chord {
    std::array<const char*, 3> voicing;  // the pad's three notes
    const char* root;                    // the bass note
};
constexpr Chord ChordAm{{"A-3", "C-4", "E-4"}, "A-2"};
constexpr Chord ChordF{{"A-3", "C-4", "F-4"}, "F-2"};
constexpr Chord ChordC{{"G-3", "C-4", "E-4"}, "C-3"};
constexpr Chord ChordG{{"G-3", "B-3", "D-4"}, "G-2"};
constexpr Chord ChordE{{"G#3", "B-3", "E-4"}, "E-2"};
constexpr Chord ChordEm{{"G-3", "B-3", "E-4"}, "E-2"};
constexpr Chord ChordDm{{"A-3", "D-4", "F-4"}, "D-3"};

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
                    Put(p, row, BassChannel, root, Bass, 54);
                    break;
                case 'r':
                    Put(p, row, BassChannel, root, Bass, 38);
                    break;
                case 'O':
                    Put(p, row, BassChannel, Transpose(root, 12), Bass, 46);
                    break;
                case 'F':
                    Put(p, row, BassChannel, Transpose(root, 7), Bass, 44);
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
// 0-2 the pad's notes, 3 the lowest two octaves up. Accents fall on the eighths.
void Arpeggio(Pattern& p, const Bars& bars, std::string_view bar, int volume) {
    CheckBars(static_cast<int>(bar.size()) * Step, Bar, bar);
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
// Theme B, the answer, over Am F | G E.
constexpr std::string_view ThemeB1 =
    "C-5 . . . B-4 . C-5 . E-5 . . . D-5 . C-5 . | A-4 . . . . . C-5 . D-5 . C-5 . A-4 . . .";
constexpr std::string_view ThemeB2 =
    "B-4 . . . D-5 . . . G-5 . . . F-5 . D-5 . | E-5 . . . . . . . G#5 . . . B-5 . . .";
// The lift, long notes over F G | Em Am | Dm Em | F G.
constexpr std::string_view Lift1 =
    "A-5 . . . . . . . . . . . C-6 . . . | B-5 . . . . . . . D-6 . . . B-5 . . .";
constexpr std::string_view Lift2 = "G-5 . . . . . . . . . . . E-5 . . . | A-5 . . . . . . . . . . . . . . .";
constexpr std::string_view Lift3 =
    "F-5 . . . . . . . A-5 . . . D-6 . . . | E-6 . . . . . . . B-5 . . . G-5 . . .";
constexpr std::string_view Lift4 =
    "A-5 . . . . . . . C-6 . . . A-5 . . . | B-5 . . . . . . . D-6 . . . . . . .";
// The breakdown's hint of theme A.
constexpr std::string_view Hint1 =
    "E-5 . . . . . . . A-5 . . . . . . . | F-5 . . . . . . . C-6 . . . . . . .";
constexpr std::string_view Hint2 =
    "G-5 . . . . . . . E-5 . . . . . . . | D-5 . . . . . . . B-4 . . . . . . .";
// The last phrase: up to A, which rings from order 32 row 32.
constexpr std::string_view FinalCadence =
    "A-5 . . . E-5 . . . C-6 . . . B-5 . . . | A-5 . . . . . . . . . . . . . . .";

// Drums, a character per sixteenth over both bars.
constexpr std::string_view OnTheBar = "X............... X...............";
constexpr std::string_view OnTheBarSoft = "x............... x...............";
constexpr std::string_view HalfNotesSoft = "x.......x....... x.......x.......";
constexpr std::string_view FourFloor = "X...X...X...X... X...X...X...X...";
constexpr std::string_view Backbeat = "....X.......X... ....X.......X...";
constexpr std::string_view BackbeatFill = "....X.......X... ....X...X.xxXxXX";
constexpr std::string_view HalfTimeSnare = "........X....... ........X.......";
constexpr std::string_view BuildRoll = "o...o...x...x... x.x.x.x.XxXxXXXX";
constexpr std::string_view Riser = "................ o.o.o.o.xxxxXXXX";
constexpr std::string_view HatEighths = "..x...x...x...x. ..x...x...x...x.";
constexpr std::string_view HatSixteenths = "oxoxoxoxoxoxoxox oxoxoxoxoxoxoxox";
constexpr std::string_view HatOpenOffbeat = "o.O.o.O.o.O.o.O. o.O.o.O.o.O.o.Ox";
constexpr std::string_view HatSoft = "....o.......o... ....o.......o...";

constexpr std::string_view BassHold = "R...............";
constexpr std::string_view BassPulse = "R.....R.....R.O.";
constexpr std::string_view BassEighths = "R.r.R.r.R.r.R.r.";
constexpr std::string_view BassDrive = "R.RO.RR.R.RO.RF.";
constexpr std::string_view BassOffbeat = "R.O.r.O.r.O.R.FO";

constexpr std::string_view ArpSparse = "0...1...2...1...";
constexpr std::string_view ArpEighths = "0.1.2.1.3.2.1.2.";
constexpr std::string_view ArpSixteenths = "0121321201213212";

constexpr int PadLevel = 28;

// The main groove, shared by the theme's orders.
void Groove(Pattern& p, const Bars& bars, bool fill, std::string_view hats, std::string_view bass) {
    Kicks(p, FourFloor);
    Snares(p, fill ? BackbeatFill : Backbeat);
    Hats(p, hats);
    BassLine(p, bars, bass);
    PadChords(p, bars, PadLevel);
    PadPump(p, PadLevel);
}

// Copies the lead, three eighths later and softer, onto the echo channel; it runs across pattern
// ends, so the echo of a phrase's last notes sounds at the start of the next order.
void Echo(std::array<Pattern, OrderCount>& song, int firstOrder, int lastOrder) {
    constexpr int Delay = 6;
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
            }
        }
    }
}

// A melodic channel with nothing to play in an order is stopped at the order's start, so a
// sustained note does not ring on into a section where that part rests.
void StopResting(std::array<Pattern, OrderCount>& song) {
    for (int ch : {BassChannel, LeadChannel, PluckChannel, EchoChannel}) {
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
        PadChords(p, bars, PadLevel + 2);
        Kicks(p, order == 4 ? HalfNotesSoft : OnTheBarSoft);
        Arpeggio(p, bars, order <= 2 ? ArpSparse : ArpEighths, order <= 2 ? 26 : 30);
        if (order >= 2)
            BassLine(p, bars, order == 2 ? BassHold : order == 3 ? BassPulse : BassEighths);
        if (order >= 3)
            Hats(p, order == 3 ? HatSoft : HatEighths);
    }
    Snares(at(4), "................ ........o.o.x.xX");

    // Orders 5-6: the build-up under the sliding logo.
    CrashAt(at(5), 0);
    Groove(at(5), AmF, false, HatSixteenths, BassDrive);
    Arpeggio(at(5), AmF, ArpSixteenths, 28);
    Kicks(at(6), FourFloor);
    Snares(at(6), BuildRoll);  // the roll takes the backbeat's place
    Hats(at(6), HatSixteenths);
    BassLine(at(6), CG, BassDrive);
    PadChords(at(6), CG, PadLevel);
    PadPump(at(6), PadLevel);
    Arpeggio(at(6), CG, ArpSixteenths, 34);

    // Orders 7-8: the breakdown under the centred fades.
    for (int order = 7; order <= 8; ++order) {
        Pattern& p = at(order);
        const Bars& bars = order == 7 ? AmF : CG;
        CrashAt(p, 0, order == 7 ? 40 : 24);
        Kicks(p, OnTheBar);
        PadChords(p, bars, PadLevel + 4);
        BassLine(p, bars, BassHold);
        Melody(p, LeadChannel, Lead, 46, order == 7 ? Hint1 : Hint2);
        Arpeggio(p, bars, ArpSparse, 22);
    }
    Snares(at(8), Riser);
    Echo(song, 7, 8);

    // Orders 9-28: the main part, in five phrases of four orders.
    const std::array<std::string_view, 4> themeA = {ThemeA1, ThemeA2, ThemeA1, ThemeA3};
    const std::array<std::string_view, 4> themeB = {ThemeB1, ThemeB2, ThemeB1, ThemeB2};
    for (int i = 0; i < 4; ++i) {
        const bool last = i == 3;
        const auto idx = static_cast<std::size_t>(i);
        // 9-12: theme A.
        Pattern& a = at(9 + i);
        Groove(a, i % 2 == 0 ? AmF : CG, last, HatEighths, BassDrive);
        Melody(a, LeadChannel, Lead, 54, themeA[idx]);
        // 13-16: theme B, open hats and an offbeat bass.
        Pattern& b = at(13 + i);
        Groove(b, i % 2 == 0 ? AmF : GE, last, HatOpenOffbeat, BassOffbeat);
        Melody(b, LeadChannel, Lead, 56, themeB[idx]);
        Arpeggio(b, i % 2 == 0 ? AmF : GE, ArpEighths, 24);
        // 17-20: theme A with the counter-arpeggio and the echo.
        Pattern& c = at(17 + i);
        Groove(c, i % 2 == 0 ? AmF : CG, last, HatSixteenths, BassDrive);
        Melody(c, LeadChannel, Lead, 54, themeA[idx]);
        Arpeggio(c, i % 2 == 0 ? AmF : CG, ArpSixteenths, 26);
    }
    TomFill(at(16));
    CrashAt(at(9), 0);
    CrashAt(at(13), 0);
    CrashAt(at(17), 0);
    Echo(song, 17, 20);

    // 21-24: the lift. Half-time drums under long notes, then the groove returns and rolls.
    const std::array<Bars, 4> lift = {FG, EmAm, DmEm, FG};
    const std::array<std::string_view, 4> liftTunes = {Lift1, Lift2, Lift3, Lift4};
    for (int i = 0; i < 4; ++i) {
        Pattern& p = at(21 + i);
        const Bars& bars = lift[static_cast<std::size_t>(i)];
        if (i < 2) {
            Kicks(p, OnTheBar);
            Snares(p, HalfTimeSnare);
            Hats(p, HatEighths);
            BassLine(p, bars, BassPulse);
            PadChords(p, bars, PadLevel + 4);
        } else {
            Groove(p, bars, false, HatSixteenths, BassEighths);
        }
        Melody(p, LeadChannel, Lead, 56, liftTunes[static_cast<std::size_t>(i)]);
        Arpeggio(p, bars, i < 2 ? ArpEighths : ArpSixteenths, 24);
    }
    CrashAt(at(21), 0);
    CrashAt(at(23), 0, 36);
    Snares(at(24), BuildRoll);
    Echo(song, 21, 24);

    // 25-28: theme A, then B, with everything.
    const std::array<Bars, 4> last = {AmF, CG, AmF, GE};
    const std::array<std::string_view, 4> lastTunes = {ThemeA1, ThemeA2, ThemeB1, ThemeB2};
    for (int i = 0; i < 4; ++i) {
        Pattern& p = at(25 + i);
        const Bars& bars = last[static_cast<std::size_t>(i)];
        Groove(p, bars, i == 3, i < 2 ? HatSixteenths : HatOpenOffbeat, i < 2 ? BassDrive : BassOffbeat);
        Melody(p, LeadChannel, Lead, 56, lastTunes[static_cast<std::size_t>(i)]);
        Arpeggio(p, bars, ArpSixteenths, 26);
    }
    TomFill(at(28));
    CrashAt(at(25), 0);
    CrashAt(at(27), 0, 34);
    Echo(song, 25, 28);

    // 29: the break. One long note over the pad, soft kicks with the text, a riser at the end.
    {
        Pattern& p = at(29);
        Kicks(p, OnTheBarSoft);
        PadChords(p, AmF, PadLevel + 6);
        BassLine(p, AmF, BassHold);
        Melody(p, LeadChannel, Lead, 52,
               "E-5 . . . . . . . . . . . . . . . | . . . . . . . . . . . . . . . .");
        Arpeggio(p, AmF, ArpSparse, 20);
        Snares(p, Riser);
        Hats(p, "................ ........o.o.oxox");
    }

    // 30-32: the finale, ending on A at order 32 row 32 and fading out before row 60.
    CrashAt(at(30), 0, 48);
    Groove(at(30), AmF, false, HatSixteenths, BassDrive);
    Melody(at(30), LeadChannel, Lead, 58, ThemeA1);
    Arpeggio(at(30), AmF, ArpSixteenths, 28);
    Groove(at(31), CG, true, HatSixteenths, BassDrive);
    Melody(at(31), LeadChannel, Lead, 58, ThemeA2);
    Arpeggio(at(31), CG, ArpSixteenths, 28);
    {
        Pattern& p = at(32);
        Kicks(p, "X...X...X...X... X...............");
        Snares(p, "....X.......X.XX ................");
        Hats(p, "oxoxoxoxoxoxoxox ................");
        CrashAt(p, 0, 40);
        CrashAt(p, Bar, 56);
        BassLine(p, AmAm, "R.RO.RR.R.RO.RF.");
        for (int row = Bar + 2; row < Rows; row += 2) p.At(row, BassChannel) = Cell{};  // one last root
        PadChords(p, AmAm, PadLevel + 6);
        Melody(p, LeadChannel, Lead, 58, FinalCadence);
        Arpeggio(p, AmF, "0121321201213212", 26);
        for (int row = Bar; row < Rows; ++row) p.At(row, PluckChannel) = Cell{};
        Put(p, Bar, PluckChannel, ParseNote("A-5"), Pluck, 40);
        FadeOut(p, BassChannel, Bar + 4, 0x01);
        for (int v = 0; v < 3; ++v) FadeOut(p, Pad1Channel + v, Bar + 6, 0x01);
        FadeOut(p, LeadChannel, Bar + 6, 0x01);
        FadeOut(p, EchoChannel, Bar + 8, 0x01);
    }
    Echo(song, 29, 32);

    // 33: the tail, a quiet chord dying away before the song starts over.
    for (int ch : {BassChannel, LeadChannel, EchoChannel}) at(33).At(0, ch).note = s3m::NoteOff;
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
    m.panning = {8, 8, 10, 5, 8, 3, 12, 8, 8, 11, 4};  // 8 is the centre; pads, hats and echo spread out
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
