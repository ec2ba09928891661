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
    kKickCh,
    kSnareCh,
    kHatCh,
    kCrashCh,
    kBassCh,
    kPad1,
    kPad2,
    kPad3,
    kLeadCh,
    kPluckCh,
    kEchoCh
};

constexpr int kRows = s3m::kRowsPerPattern;
constexpr int kBar = 32;  // rows per bar
constexpr int kStep = 2;  // rows per sixteenth note

// ---------------------------------------------------------------------------------------------
// Notation

// "A-4", "C#5": letter, '-' or '#', octave.
std::uint8_t ParseNote(std::string_view t) {
    constexpr std::string_view kLetters = "C D EF G A B";
    const std::size_t semitone = kLetters.find(t.size() == 3 ? t[0] : '?');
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
            CheckBars(row, kBar, line);
        if (line[i] == ' ' || line[i] == '|') {
            ++i;
            continue;
        }
        const std::size_t end = std::min(line.find(' ', i), line.size());
        const std::string_view token = line.substr(i, end - i);
        i = end;
        if (row >= kRows)
            throw std::invalid_argument("melody longer than a pattern");
        if (token == "^") {
            vibrato(row);
            held = -1;
            p.At(row, ch).note = s3m::kNoteOff;
        } else if (token != ".") {
            vibrato(row);
            const int v =
                token.size() > 4 && token[3] == ':' ? std::stoi(std::string(token.substr(4))) : volume;
            Put(p, row, ch, ParseNote(token.substr(0, 3)), instrument, v);
            held = row;
        }
        row += kStep;
    }
    CheckBars(row, kRows, line);
    vibrato(kRows);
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
            CheckBars(row, kBar, line);
            continue;
        }
        if (row >= kRows)
            throw std::invalid_argument("drum line longer than a pattern");
        for (const Hit& h : hits)
            if (h.mark == c)
                Put(p, row, ch, s3m::Note(4, 0), h.instrument, h.volume);
        row += kStep;
    }
    CheckBars(row, kRows, line);
}

void Kicks(Pattern& p, std::string_view line) {
    Hits(p, kKickCh, line, {{'X', kKick, 60}, {'x', kKick, 44}});
}
void Snares(Pattern& p, std::string_view line) {
    Hits(p, kSnareCh, line, {{'X', kSnare, 64}, {'x', kSnare, 44}, {'o', kSnare, 26}});
}
void Hats(Pattern& p, std::string_view line) {
    Hits(p, kHatCh, line, {{'x', kClosedHat, 46}, {'o', kClosedHat, 28}, {'O', kOpenHat, 40}});
}
// The kick tuned up and falling over the last beat: a run of toms to close a phrase.
void TomFill(Pattern& p) {
    constexpr std::array<const char*, 6> kToms = {"G-5", "E-5", "C-5", "A-4", "G-4", "E-4"};
    for (std::size_t i = 0; i < kToms.size(); ++i)
        Put(p, 52 + 2 * static_cast<int>(i), kKickCh, ParseNote(kToms[i]), kKick,
            44 + 3 * static_cast<int>(i));
}

void Crash(Pattern& p, int row, int volume = 44) {
    Put(p, row, kCrashCh, s3m::Note(4, 0), kCrash, volume);
}

// ---------------------------------------------------------------------------------------------
// Harmony

struct Chord {
    std::array<const char*, 3> voicing;  // the pad's three notes
    const char* root;                    // the bass note
};
constexpr Chord kAm{{"A-3", "C-4", "E-4"}, "A-2"};
constexpr Chord kF{{"A-3", "C-4", "F-4"}, "F-2"};
constexpr Chord kC{{"G-3", "C-4", "E-4"}, "C-3"};
constexpr Chord kG{{"G-3", "B-3", "D-4"}, "G-2"};
constexpr Chord kE{{"G#3", "B-3", "E-4"}, "E-2"};
constexpr Chord kEm{{"G-3", "B-3", "E-4"}, "E-2"};
constexpr Chord kDm{{"A-3", "D-4", "F-4"}, "D-3"};

using Bars = std::array<Chord, 2>;  // the chords of one pattern

void Pad(Pattern& p, const Bars& bars, int volume) {
    for (int bar = 0; bar < 2; ++bar)
        for (int v = 0; v < 3; ++v)
            Put(p, bar * kBar, kPad1 + v,
                ParseNote(bars[static_cast<std::size_t>(bar)].voicing[static_cast<std::size_t>(v)]), kPad,
                volume);
}

// The pad ducks on every beat and comes back within the beat: the pumping of the main sections.
void PadPump(Pattern& p, int volume) {
    for (int beat = 0; beat < kRows; beat += 8)
        for (int v = 0; v < 3; ++v) {
            PutVolume(p, beat, kPad1 + v, volume * 5 / 10);
            PutVolume(p, beat + 2, kPad1 + v, volume * 8 / 10);
            PutVolume(p, beat + 4, kPad1 + v, volume);
        }
}

// A rising level on the pad, from `from` at row 0 to `to` at row 60.
void PadSwell(Pattern& p, int from, int to) {
    for (int row = 0; row < kRows; row += 4)
        for (int v = 0; v < 3; ++v) PutVolume(p, row, kPad1 + v, from + (to - from) * row / 60);
}

// A slide down on a channel from a row to the end of the pattern (Dxy: y down per tick).
void FadeOut(Pattern& p, int ch, int fromRow, std::uint8_t perTick) {
    for (int row = fromRow; row < kRows; ++row) PutEffect(p, row, ch, Effect::VolumeSlide, perTick);
}

// A bass line, one character per sixteenth for each bar: R root, r soft root, O octave,
// F fifth, ^ stop, . hold.
void Bass(Pattern& p, const Bars& bars, std::string_view bar) {
    CheckBars(static_cast<int>(bar.size()) * kStep, kBar, bar);
    for (int b = 0; b < 2; ++b) {
        const std::uint8_t root = ParseNote(bars[static_cast<std::size_t>(b)].root);
        int row = b * kBar;
        for (char c : bar) {
            switch (c) {
                case 'R':
                    Put(p, row, kBassCh, root, kBass, 54);
                    break;
                case 'r':
                    Put(p, row, kBassCh, root, kBass, 38);
                    break;
                case 'O':
                    Put(p, row, kBassCh, Transpose(root, 12), kBass, 46);
                    break;
                case 'F':
                    Put(p, row, kBassCh, Transpose(root, 7), kBass, 44);
                    break;
                case '^':
                    p.At(row, kBassCh).note = s3m::kNoteOff;
                    break;
                default:
                    break;
            }
            row += kStep;
        }
    }
}

// A broken chord on the pluck an octave above the pad, one digit per sixteenth for each bar:
// 0-2 the pad's notes, 3 the lowest two octaves up. Accents fall on the eighths.
void Arpeggio(Pattern& p, const Bars& bars, std::string_view bar, int volume) {
    CheckBars(static_cast<int>(bar.size()) * kStep, kBar, bar);
    for (int b = 0; b < 2; ++b) {
        const Chord& chord = bars[static_cast<std::size_t>(b)];
        int row = b * kBar;
        for (char c : bar) {
            if (c >= '0' && c <= '3') {
                const int i = c - '0';
                const std::uint8_t note =
                    i == 3 ? Transpose(ParseNote(chord.voicing[0]), 24)
                           : Transpose(ParseNote(chord.voicing[static_cast<std::size_t>(i)]), 12);
                Put(p, row, kPluckCh, note, kPluck, (row / kStep) % 2 == 0 ? volume : volume * 2 / 3);
            }
            row += kStep;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Parts

constexpr Bars kAmF{kAm, kF};
constexpr Bars kCG{kC, kG};
constexpr Bars kGE{kG, kE};
constexpr Bars kFG{kF, kG};
constexpr Bars kEmAm{kEm, kAm};
constexpr Bars kDmEm{kDm, kEm};
constexpr Bars kAmAm{kAm, kAm};

// Theme A, over Am F | C G.
constexpr std::string_view kThemeA1 =
    "A-4 . E-5 . A-5 . E-5 . C-6 . B-5 . A-5 . E-5 . | F-5 . . . A-5 . . . C-6 . B-5 . A-5 . F-5 .";
constexpr std::string_view kThemeA2 =
    "G-5 . . . E-5 . G-5 . C-6 . . . B-5 . G-5 . | D-5 . G-5 . B-5 . D-6 . B-5 . . . A-5 . G-5 .";
constexpr std::string_view kThemeA3 =  // the phrase's close, open towards the next
    "G-5 . . . E-5 . G-5 . C-6 . . . D-6 . E-6 . | D-6 . . . . . B-5 . . . G-5 . ^ . . .";
// Theme B, the answer, over Am F | G E.
constexpr std::string_view kThemeB1 =
    "C-5 . . . B-4 . C-5 . E-5 . . . D-5 . C-5 . | A-4 . . . . . C-5 . D-5 . C-5 . A-4 . . .";
constexpr std::string_view kThemeB2 =
    "B-4 . . . D-5 . . . G-5 . . . F-5 . D-5 . | E-5 . . . . . . . G#5 . . . B-5 . . .";
// The lift, long notes over F G | Em Am | Dm Em | F G.
constexpr std::string_view kLift1 =
    "A-5 . . . . . . . . . . . C-6 . . . | B-5 . . . . . . . D-6 . . . B-5 . . .";
constexpr std::string_view kLift2 = "G-5 . . . . . . . . . . . E-5 . . . | A-5 . . . . . . . . . . . . . . .";
constexpr std::string_view kLift3 =
    "F-5 . . . . . . . A-5 . . . D-6 . . . | E-6 . . . . . . . B-5 . . . G-5 . . .";
constexpr std::string_view kLift4 =
    "A-5 . . . . . . . C-6 . . . A-5 . . . | B-5 . . . . . . . D-6 . . . . . . .";
// The breakdown's hint of theme A.
constexpr std::string_view kHint1 =
    "E-5 . . . . . . . A-5 . . . . . . . | F-5 . . . . . . . C-6 . . . . . . .";
constexpr std::string_view kHint2 =
    "G-5 . . . . . . . E-5 . . . . . . . | D-5 . . . . . . . B-4 . . . . . . .";
// The last phrase: up to A, which rings from order 32 row 32.
constexpr std::string_view kFinalCadence =
    "A-5 . . . E-5 . . . C-6 . . . B-5 . . . | A-5 . . . . . . . . . . . . . . .";

// Drums, a character per sixteenth over both bars.
constexpr std::string_view kOnTheBar = "X............... X...............";
constexpr std::string_view kOnTheBarSoft = "x............... x...............";
constexpr std::string_view kHalfNotesSoft = "x.......x....... x.......x.......";
constexpr std::string_view kFourFloor = "X...X...X...X... X...X...X...X...";
constexpr std::string_view kBackbeat = "....X.......X... ....X.......X...";
constexpr std::string_view kBackbeatFill = "....X.......X... ....X...X.xxXxXX";
constexpr std::string_view kHalfTimeSnare = "........X....... ........X.......";
constexpr std::string_view kBuildRoll = "o...o...x...x... x.x.x.x.XxXxXXXX";
constexpr std::string_view kRiser = "................ o.o.o.o.xxxxXXXX";
constexpr std::string_view kHatEighths = "..x...x...x...x. ..x...x...x...x.";
constexpr std::string_view kHatSixteenths = "oxoxoxoxoxoxoxox oxoxoxoxoxoxoxox";
constexpr std::string_view kHatOpenOffbeat = "o.O.o.O.o.O.o.O. o.O.o.O.o.O.o.Ox";
constexpr std::string_view kHatSoft = "....o.......o... ....o.......o...";

constexpr std::string_view kBassHold = "R...............";
constexpr std::string_view kBassPulse = "R.....R.....R.O.";
constexpr std::string_view kBassEighths = "R.r.R.r.R.r.R.r.";
constexpr std::string_view kBassDrive = "R.RO.RR.R.RO.RF.";
constexpr std::string_view kBassOffbeat = "R.O.r.O.r.O.R.FO";

constexpr std::string_view kArpSparse = "0...1...2...1...";
constexpr std::string_view kArpEighths = "0.1.2.1.3.2.1.2.";
constexpr std::string_view kArpSixteenths = "0121321201213212";

constexpr int kPadLevel = 28;

// The main groove, shared by the theme's orders.
void Groove(Pattern& p, const Bars& bars, bool fill, std::string_view hats, std::string_view bass) {
    Kicks(p, kFourFloor);
    Snares(p, fill ? kBackbeatFill : kBackbeat);
    Hats(p, hats);
    Bass(p, bars, bass);
    Pad(p, bars, kPadLevel);
    PadPump(p, kPadLevel);
}

// Copies the lead, three eighths later and softer, onto the echo channel; it runs across pattern
// ends, so the echo of a phrase's last notes sounds at the start of the next order.
void Echo(std::array<Pattern, kOrders>& song, int firstOrder, int lastOrder) {
    constexpr int kDelay = 6;
    for (int order = firstOrder; order <= lastOrder; ++order) {
        for (int row = 0; row < kRows; ++row) {
            const Cell& lead = song[static_cast<std::size_t>(order)].At(row, kLeadCh);
            if (lead.note == s3m::kNoNote)
                continue;
            const int to = row + kDelay;
            const int toOrder = order + to / kRows;
            if (toOrder >= kOrders)
                continue;
            Cell& echo = song[static_cast<std::size_t>(toOrder)].At(to % kRows, kEchoCh);
            echo.note = lead.note;
            if (lead.note != s3m::kNoteOff) {
                echo.instrument = kLead;
                echo.volume = static_cast<std::uint8_t>(lead.volume * 2 / 5);
            }
        }
    }
}

// A melodic channel with nothing to play in an order is stopped at the order's start, so a
// sustained note does not ring on into a section where that part rests.
void StopResting(std::array<Pattern, kOrders>& song) {
    for (int ch : {kBassCh, kLeadCh, kPluckCh, kEchoCh}) {
        bool sounding = false;
        for (Pattern& p : song) {
            bool notes = false;
            for (int row = 0; row < kRows; ++row) notes = notes || p.At(row, ch).note != s3m::kNoNote;
            if (!notes && sounding)
                p.At(0, ch).note = s3m::kNoteOff;
            sounding = notes;
        }
    }
}

std::array<Pattern, kOrders> Score() {
    std::array<Pattern, kOrders> song{};
    auto at = [&](int order) -> Pattern& { return song[static_cast<std::size_t>(order)]; };

    // Order 0: the pad swells in over the black screen.
    Pad(at(0), kAmF, 4);
    PadSwell(at(0), 4, kPadLevel);

    // Orders 1-4: a kick with each piece of text, the pluck, then bass and hats.
    for (int order = 1; order <= 4; ++order) {
        Pattern& p = at(order);
        const Bars& bars = order == 4 ? kFG : order % 2 == 1 ? kCG : kAmF;
        Pad(p, bars, kPadLevel + 2);
        Kicks(p, order == 4 ? kHalfNotesSoft : kOnTheBarSoft);
        Arpeggio(p, bars, order <= 2 ? kArpSparse : kArpEighths, order <= 2 ? 26 : 30);
        if (order >= 2)
            Bass(p, bars, order == 2 ? kBassHold : order == 3 ? kBassPulse : kBassEighths);
        if (order >= 3)
            Hats(p, order == 3 ? kHatSoft : kHatEighths);
    }
    Snares(at(4), "................ ........o.o.x.xX");

    // Orders 5-6: the build-up under the sliding logo.
    Crash(at(5), 0);
    Groove(at(5), kAmF, false, kHatSixteenths, kBassDrive);
    Arpeggio(at(5), kAmF, kArpSixteenths, 28);
    Kicks(at(6), kFourFloor);
    Snares(at(6), kBuildRoll);  // the roll takes the backbeat's place
    Hats(at(6), kHatSixteenths);
    Bass(at(6), kCG, kBassDrive);
    Pad(at(6), kCG, kPadLevel);
    PadPump(at(6), kPadLevel);
    Arpeggio(at(6), kCG, kArpSixteenths, 34);

    // Orders 7-8: the breakdown under the centred fades.
    for (int order = 7; order <= 8; ++order) {
        Pattern& p = at(order);
        const Bars& bars = order == 7 ? kAmF : kCG;
        Crash(p, 0, order == 7 ? 40 : 24);
        Kicks(p, kOnTheBar);
        Pad(p, bars, kPadLevel + 4);
        Bass(p, bars, kBassHold);
        Melody(p, kLeadCh, kLead, 46, order == 7 ? kHint1 : kHint2);
        Arpeggio(p, bars, kArpSparse, 22);
    }
    Snares(at(8), kRiser);
    Echo(song, 7, 8);

    // Orders 9-28: the main part, in five phrases of four orders.
    const std::array<std::string_view, 4> themeA = {kThemeA1, kThemeA2, kThemeA1, kThemeA3};
    const std::array<std::string_view, 4> themeB = {kThemeB1, kThemeB2, kThemeB1, kThemeB2};
    for (int i = 0; i < 4; ++i) {
        const bool last = i == 3;
        const auto idx = static_cast<std::size_t>(i);
        // 9-12: theme A.
        Pattern& a = at(9 + i);
        Groove(a, i % 2 == 0 ? kAmF : kCG, last, kHatEighths, kBassDrive);
        Melody(a, kLeadCh, kLead, 54, themeA[idx]);
        // 13-16: theme B, open hats and an offbeat bass.
        Pattern& b = at(13 + i);
        Groove(b, i % 2 == 0 ? kAmF : kGE, last, kHatOpenOffbeat, kBassOffbeat);
        Melody(b, kLeadCh, kLead, 56, themeB[idx]);
        Arpeggio(b, i % 2 == 0 ? kAmF : kGE, kArpEighths, 24);
        // 17-20: theme A with the counter-arpeggio and the echo.
        Pattern& c = at(17 + i);
        Groove(c, i % 2 == 0 ? kAmF : kCG, last, kHatSixteenths, kBassDrive);
        Melody(c, kLeadCh, kLead, 54, themeA[idx]);
        Arpeggio(c, i % 2 == 0 ? kAmF : kCG, kArpSixteenths, 26);
    }
    TomFill(at(16));
    Crash(at(9), 0);
    Crash(at(13), 0);
    Crash(at(17), 0);
    Echo(song, 17, 20);

    // 21-24: the lift. Half-time drums under long notes, then the groove returns and rolls.
    const std::array<Bars, 4> lift = {kFG, kEmAm, kDmEm, kFG};
    const std::array<std::string_view, 4> liftTunes = {kLift1, kLift2, kLift3, kLift4};
    for (int i = 0; i < 4; ++i) {
        Pattern& p = at(21 + i);
        const Bars& bars = lift[static_cast<std::size_t>(i)];
        if (i < 2) {
            Kicks(p, kOnTheBar);
            Snares(p, kHalfTimeSnare);
            Hats(p, kHatEighths);
            Bass(p, bars, kBassPulse);
            Pad(p, bars, kPadLevel + 4);
        } else {
            Groove(p, bars, false, kHatSixteenths, kBassEighths);
        }
        Melody(p, kLeadCh, kLead, 56, liftTunes[static_cast<std::size_t>(i)]);
        Arpeggio(p, bars, i < 2 ? kArpEighths : kArpSixteenths, 24);
    }
    Crash(at(21), 0);
    Crash(at(23), 0, 36);
    Snares(at(24), kBuildRoll);
    Echo(song, 21, 24);

    // 25-28: theme A, then B, with everything.
    const std::array<Bars, 4> last = {kAmF, kCG, kAmF, kGE};
    const std::array<std::string_view, 4> lastTunes = {kThemeA1, kThemeA2, kThemeB1, kThemeB2};
    for (int i = 0; i < 4; ++i) {
        Pattern& p = at(25 + i);
        const Bars& bars = last[static_cast<std::size_t>(i)];
        Groove(p, bars, i == 3, i < 2 ? kHatSixteenths : kHatOpenOffbeat, i < 2 ? kBassDrive : kBassOffbeat);
        Melody(p, kLeadCh, kLead, 56, lastTunes[static_cast<std::size_t>(i)]);
        Arpeggio(p, bars, kArpSixteenths, 26);
    }
    TomFill(at(28));
    Crash(at(25), 0);
    Crash(at(27), 0, 34);
    Echo(song, 25, 28);

    // 29: the break. One long note over the pad, soft kicks with the text, a riser at the end.
    {
        Pattern& p = at(29);
        Kicks(p, kOnTheBarSoft);
        Pad(p, kAmF, kPadLevel + 6);
        Bass(p, kAmF, kBassHold);
        Melody(p, kLeadCh, kLead, 52, "E-5 . . . . . . . . . . . . . . . | . . . . . . . . . . . . . . . .");
        Arpeggio(p, kAmF, kArpSparse, 20);
        Snares(p, kRiser);
        Hats(p, "................ ........o.o.oxox");
    }

    // 30-32: the finale, ending on A at order 32 row 32 and fading out before row 60.
    Crash(at(30), 0, 48);
    Groove(at(30), kAmF, false, kHatSixteenths, kBassDrive);
    Melody(at(30), kLeadCh, kLead, 58, kThemeA1);
    Arpeggio(at(30), kAmF, kArpSixteenths, 28);
    Groove(at(31), kCG, true, kHatSixteenths, kBassDrive);
    Melody(at(31), kLeadCh, kLead, 58, kThemeA2);
    Arpeggio(at(31), kCG, kArpSixteenths, 28);
    {
        Pattern& p = at(32);
        Kicks(p, "X...X...X...X... X...............");
        Snares(p, "....X.......X.XX ................");
        Hats(p, "oxoxoxoxoxoxoxox ................");
        Crash(p, 0, 40);
        Crash(p, kBar, 56);
        Bass(p, kAmAm, "R.RO.RR.R.RO.RF.");
        for (int row = kBar + 2; row < kRows; row += 2) p.At(row, kBassCh) = Cell{};  // one last root
        Pad(p, kAmAm, kPadLevel + 6);
        Melody(p, kLeadCh, kLead, 58, kFinalCadence);
        Arpeggio(p, kAmF, "0121321201213212", 26);
        for (int row = kBar; row < kRows; ++row) p.At(row, kPluckCh) = Cell{};
        Put(p, kBar, kPluckCh, ParseNote("A-5"), kPluck, 40);
        FadeOut(p, kBassCh, kBar + 4, 0x01);
        for (int v = 0; v < 3; ++v) FadeOut(p, kPad1 + v, kBar + 6, 0x01);
        FadeOut(p, kLeadCh, kBar + 6, 0x01);
        FadeOut(p, kEchoCh, kBar + 8, 0x01);
    }
    Echo(song, 29, 32);

    // 33: the tail, a quiet chord dying away before the song starts over.
    for (int ch : {kBassCh, kLeadCh, kEchoCh}) at(33).At(0, ch).note = s3m::kNoteOff;
    Pad(at(33), kAmAm, 20);
    for (int v = 0; v < 3; ++v) FadeOut(at(33), kPad1 + v, 8, 0x01);
    Arpeggio(at(33), kAmAm, "0...1...2...3...", 14);
    StopResting(song);
    return song;
}

}  // namespace

s3m::Module Compose() {
    s3m::Module m;
    m.title = "zevivova";
    m.initialSpeed = kSpeed;
    m.initialTempo = kTempo;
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
    m.orders.push_back(s3m::kOrderEnd);
    return m;
}

}  // namespace intro::soundtrack
