// The viewer's decisions on their own: each state the viewer can be in, each event, the state it
// goes to and what it asks for. No machine, no host: the drivers' part is tested in viewer_test.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/run/viewer_machine.h"
#include "platform/hardware.h"
#include "vpc/vga.h"

namespace intro::host {
namespace {

using Kind = ViewerEvent::Kind;
using Do = ViewerAction::Kind;
using C = ViewerControl;

constexpr vpc::Time S = vpc::UnitsPerSecond;
constexpr std::int64_t Ns = 1'000'000'000;  // the host's clock at each event: one second in
constexpr vpc::Time F = vpc::FrameTime;

std::string Describe(const ViewerState& s) {
    std::ostringstream out;
    out << (s.Paused ? "paused at " + std::to_string(s.HeldAt) : "playing") << ", offset " << s.Offset
        << ", pause began at viewer " << s.PausedViewer << " / " << s.PausedNs << " ns, steps " << s.Steps
        << (s.Seeking ? ", seeking to " + std::to_string(s.Target) : ", at " + std::to_string(s.Target))
        << (s.Help ? ", help" : "")
        << (s.DisplayUp ? ", display until " + std::to_string(s.DisplayUntilNs) : "")
        << (s.Timeline ? ", scenes known" : "") << (s.Waits ? ", a control waits" : "");
    return out.str();
}

std::string Describe(const ViewerActions& actions) {
    static const char* const Names[] = {"seek", "hold", "resume", "key", "scenes?", "display", "blank"};
    std::ostringstream text;
    const char* separator = "";
    for (const ViewerAction& a : actions) {
        text << separator << Names[static_cast<int>(a.Is)];
        separator = ", ";
        if (a.Is == Do::SeekTo || a.Is == Do::Hold)
            text << " " << a.At;
        if (a.Is == Do::PressKey)
            text << " " << int{a.Scancode};
    }
    return actions.Count == 0 ? "nothing" : text.str();
}

// The states the table starts from: the intro at 20 s of its time, 30 s of the viewer's, a pause
// that began at 25 s of the viewer's (the host's clock at 0.5 s then).
ViewerState Playing() {
    ViewerState s;
    s.Target = 0;
    s.Offset = 10 * S;
    return s;
}
ViewerState Paused() {
    ViewerState s = Playing();
    s.Paused = true;
    s.HeldAt = 20 * S;
    s.PausedViewer = 25 * S;
    s.PausedNs = Ns / 2;
    return s;
}
ViewerState Seeking(ViewerState s, vpc::Time target) {
    s.Seeking = true;
    s.Target = target;
    return s;
}
// One timeline for every row (states compare the one they hold).
std::shared_ptr<const SceneTimeline> Scenes() {
    static const auto scenes = [] {
        SceneTimeline t;
        t.Starts = {{0, 0}, {10 * S, 1}, {40 * S, 2}};
        t.End = 60 * S;
        return std::make_shared<const SceneTimeline>(t);
    }();
    return scenes;
}
ViewerState Knowing(ViewerState s) {
    s.Timeline = Scenes();
    return s;
}

// Events as a driver gives them: the intro's time shown (20 s), the viewer's (30 s), the clock.
ViewerEvent Control(C c) {
    ViewerEvent e;
    e.Is = Kind::Control;
    e.Control = c;
    e.Intro = 20 * S;
    e.Viewer = 30 * S;
    e.Ns = Ns;
    return e;
}
ViewerEvent Of(Kind kind, vpc::Time intro = 0) {
    ViewerEvent e;
    e.Is = kind;
    e.Intro = intro;
    e.Viewer = 30 * S;
    e.Ns = Ns;
    return e;
}
ViewerEvent Key(std::uint8_t scancode) {
    ViewerEvent e = Of(Kind::Key, 20 * S);
    e.Scancode = scancode;
    return e;
}
ViewerEvent Arrived(bool picture) {
    ViewerEvent e = Of(Kind::Arrived);
    e.Picture = picture;
    return e;
}
ViewerEvent TimelineKnown() {
    ViewerEvent e = Of(Kind::Timeline);
    e.Scenes = Scenes();
    return e;
}
ViewerEvent Tick(std::int64_t ns) {
    ViewerEvent e = Of(Kind::Tick);
    e.Ns = ns;
    return e;
}

// What a change of state looks like, built from the state it starts in.
template <typename F>
ViewerState With(ViewerState s, F change) {
    change(s);
    return s;
}
void Shown(ViewerState& s) {  // the display comes up for its while
    s.DisplayUp = true;
    s.DisplayUntilNs = Ns + DisplayNs;
}

ViewerActions Actions(std::vector<ViewerAction> list) {
    ViewerActions a;
    for (const ViewerAction& x : list) a.Add(x);
    return a;
}
const ViewerAction Display{Do::Display};

TEST(ViewerMachine, EveryStateTakesEveryEventAsTheTableSays) {
    constexpr std::uint8_t Esc = platform::Hardware::EscMake;
    constexpr std::uint8_t Space = platform::Hardware::SpaceMake;
    struct Row {
        const char* What;
        ViewerState From;
        ViewerEvent Event;
        ViewerState To;
        ViewerActions Do;
    };
    const Row rows[] = {
        // Pause and resume: the hold is where the picture is, the viewer's clock runs on.
        {"pause", Playing(), Control(C::Pause), With(Playing(), [](ViewerState& s) {
             s.Paused = true, s.HeldAt = 20 * S, s.PausedViewer = 30 * S, s.PausedNs = Ns, Shown(s);
         }),
         Actions({{Do::Hold, 20 * S}, Display})},
        {"resume", Paused(), Control(C::Pause), With(Paused(), [](ViewerState& s) {
             s.Paused = false, s.Offset = 10 * S, s.PausedViewer = 30 * S, s.PausedNs = Ns, Shown(s);
         }),
         Actions({{Do::Resume}, Display})},
        {"pause on the way to a target: held when there", Seeking(Playing(), 40 * S), Control(C::Pause),
         With(Seeking(Playing(), 40 * S), [](ViewerState& s) {
             s.Paused = true, s.HeldAt = 20 * S, s.PausedViewer = 30 * S, s.PausedNs = Ns, Shown(s);
         }),
         Actions({Display})},
        {"resume on the way to a target", Seeking(Paused(), 40 * S), Control(C::Pause),
         With(Seeking(Paused(), 40 * S), [](ViewerState& s) {
             s.Paused = false, s.Offset = 10 * S, s.PausedViewer = 30 * S, s.PausedNs = Ns, Shown(s);
         }),
         Actions({Display})},
        // Steps: counted while paused, nothing while playing; one refresh back is a seek.
        {"step while playing", Playing(), Control(C::Step), With(Playing(), Shown), Actions({Display})},
        {"step while paused", Paused(), Control(C::Step), With(Paused(), [](ViewerState& s) {
             s.Steps = 1, s.PausedViewer = 30 * S, s.PausedNs = Ns, Shown(s);
         }),
         Actions({Display})},
        {"step back while playing", Playing(), Control(C::StepBack), With(Playing(), Shown), Actions({Display})},
        {"step back while paused", Paused(), Control(C::StepBack),
         With(Seeking(Paused(), 20 * S - F), [](ViewerState& s) {
             s.HeldAt = 20 * S - F, s.PausedViewer = 30 * S, s.PausedNs = Ns, Shown(s);
         }),
         Actions({{Do::SeekTo, 20 * S - F}, Display})},
        {"step back at the very beginning", With(Paused(), [](ViewerState& s) { s.HeldAt = 0; }), Control(C::StepBack),
         With(Paused(), [](ViewerState& s) { s.HeldAt = 0, s.PausedViewer = 30 * S, s.PausedNs = Ns, Shown(s); }),
         Actions({Display})},
        {"a step taken", With(Paused(), [](ViewerState& s) { s.Steps = 2; }), Of(Kind::Stepped, 20 * S + F),
         With(Paused(), [](ViewerState& s) {
             s.Steps = 1, s.HeldAt = 20 * S + F, s.PausedViewer = 30 * S, s.PausedNs = Ns, Shown(s);
         }),
         Actions({Display})},
        {"a step nobody asked for", Paused(), Of(Kind::Stepped, 20 * S + F), Paused(), Actions({})},
        // Seeks: the intro's time moves, the viewer's stays; while paused the hold moves.
        {"left", Playing(), Control(C::Back), With(Seeking(Playing(), 15 * S), [](ViewerState& s) {
             s.Offset = 15 * S, Shown(s);
         }),
         Actions({{Do::SeekTo, 15 * S}, Display})},
        {"right while paused", With(Paused(), [](ViewerState& s) { s.Steps = 3; }), Control(C::Forward),
         With(Seeking(Paused(), 25 * S), [](ViewerState& s) {
             s.HeldAt = 25 * S, s.PausedViewer = 30 * S, s.PausedNs = Ns, Shown(s);
         }),
         Actions({{Do::SeekTo, 25 * S}, Display})},
        {"home", Playing(), Control(C::Home), With(Seeking(Playing(), 0), [](ViewerState& s) {
             s.Offset = 30 * S, Shown(s);
         }),
         Actions({{Do::SeekTo, 0}, Display})},
        {"the page's timeline", Playing(), Of(Kind::SeekTo, 42 * S), With(Seeking(Playing(), 42 * S), [](ViewerState& s) {
             s.Offset = -12 * S, Shown(s);
         }),
         Actions({{Do::SeekTo, 42 * S}, Display})},
        // Scene keys: the scenes first, then the control as it came.
        {"page down, scenes unknown", Playing(), Control(C::NextScene), With(Playing(), [](ViewerState& s) {
             s.Waits = ViewerState::Waiting{C::NextScene, 20 * S, 30 * S, Ns};
         }),
         Actions({{Do::NeedTimeline}})},
        {"the scenes come", With(Playing(), [](ViewerState& s) { s.Waits = ViewerState::Waiting{C::NextScene, 20 * S, 30 * S, Ns}; }),
         TimelineKnown(), With(Knowing(Seeking(Playing(), 40 * S)), [](ViewerState& s) { s.Offset = -10 * S, Shown(s); }),
         Actions({{Do::SeekTo, 40 * S}, Display})},
        {"a control while one waits", With(Playing(), [](ViewerState& s) { s.Waits = ViewerState::Waiting{C::NextScene, 20 * S, 30 * S, Ns}; }),
         Control(C::Home), With(Playing(), [](ViewerState& s) { s.Waits = ViewerState::Waiting{C::NextScene, 20 * S, 30 * S, Ns}; }),
         Actions({})},
        {"page up, just after a start: the scene before", Knowing(Playing()),
         [] {
             ViewerEvent e = Control(C::PreviousScene);
             e.Intro = 10 * S + S / 2;
             return e;
         }(),
         With(Knowing(Seeking(Playing(), 0)), [](ViewerState& s) { s.Offset = 30 * S, Shown(s); }),
         Actions({{Do::SeekTo, 0}, Display})},
        {"page down in the last scene", Knowing(Playing()),
         [] {
             ViewerEvent e = Control(C::NextScene);
             e.Intro = 50 * S;
             return e;
         }(),
         With(Knowing(Playing()), Shown), Actions({Display})},
        // Arriving: a pause that began before is held there; with nothing on screen yet (the
        // intro's first moments) the monitor shows no picture.
        {"arrived, playing", Seeking(Playing(), 40 * S), Arrived(true), With(Playing(), [](ViewerState& s) {
             s.Target = 40 * S;
         }),
         Actions({Display})},
        {"arrived, paused", Seeking(Paused(), 40 * S), Arrived(true), With(Paused(), [](ViewerState& s) {
             s.Target = 40 * S;
         }),
         Actions({{Do::Hold, 20 * S}, Display})},
        {"arrived paused where nothing is on screen", Seeking(With(Paused(), [](ViewerState& s) { s.HeldAt = 0; }), 0),
         Arrived(false), With(Paused(), [](ViewerState& s) { s.HeldAt = 0; }),
         Actions({{Do::Hold, 0}, {Do::Blank}, Display})},
        {"arrived twice", Playing(), Arrived(true), Playing(), Actions({})},
        {"held later than asked", Paused(), Of(Kind::Held, 20 * S + 7), With(Paused(), [](ViewerState& s) {
             s.HeldAt = 20 * S + 7;
         }),
         Actions({})},
        // The intro's keys: Esc ends a pause first.
        {"esc while paused", Paused(), Key(Esc), With(Paused(), [](ViewerState& s) {
             s.Paused = false, s.Offset = 10 * S, s.PausedViewer = 30 * S, s.PausedNs = Ns, Shown(s);
         }),
         Actions({{Do::Resume}, Display, {Do::PressKey, 0, Esc}})},
        {"esc while playing", Playing(), Key(Esc), Playing(), Actions({{Do::PressKey, 0, Esc}})},
        {"space while paused", Paused(), Key(Space), Paused(), Actions({{Do::PressKey, 0, Space}})},
        {"esc released while paused", Paused(), Key(Esc | 0x80), Paused(),
         Actions({{Do::PressKey, 0, static_cast<std::uint8_t>(Esc | 0x80)}})},
        // Help, and the display going down once its while is over.
        {"help", Playing(), Control(C::Help), With(Playing(), [](ViewerState& s) { s.Help = true, Shown(s); }),
         Actions({Display})},
        {"tick while the display is up", With(Playing(), Shown), Tick(Ns + DisplayNs - 1), With(Playing(), Shown),
         Actions({})},
        {"tick as the display's while ends", With(Playing(), Shown), Tick(Ns + DisplayNs),
         With(Playing(), [](ViewerState& s) { s.DisplayUntilNs = Ns + DisplayNs; }), Actions({Display})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.What);
        const ViewerStep step = Next(row.From, row.Event);
        EXPECT_TRUE(step.State == row.To)
            << "  got: " << Describe(step.State) << "\nwanted: " << Describe(row.To);
        EXPECT_EQ(Describe(step.Actions), Describe(row.Do));
    }
}

// The viewer's clock: with the intro's while playing, on with the host's while paused.
TEST(ViewerMachine, TheViewersTimeRunsWithTheIntroOrWithTheHostsClock) {
    EXPECT_EQ(ViewerTime(Playing(), 20 * S, 0), 30 * S);
    EXPECT_EQ(ViewerTime(Paused(), 0, Ns / 2), 25 * S);
    EXPECT_EQ(ViewerTime(Paused(), 0, Ns / 2 + Ns), 26 * S);
    EXPECT_EQ(ViewerTime(Paused(), 0, 0), 25 * S) << "a clock from before the pause counts as its start";
    const ViewerState start = StartingState(100 * S);
    EXPECT_TRUE(start.Seeking);
    EXPECT_EQ(ViewerTime(start, 100 * S, 0), 0);
    EXPECT_EQ(RefreshBefore(0), std::nullopt);
    EXPECT_EQ(RefreshBefore(F / 2), 0);
    EXPECT_EQ(RefreshBefore(7 * F + 3), 6 * F + 3);
}

}  // namespace
}  // namespace intro::host
