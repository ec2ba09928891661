#pragma once
// What the viewer decides, apart from how it is carried out: a pure transition function from the
// viewer's state and one event (a control, a key for the intro, a seek that has arrived, a hold
// or a step the host has made, the scenes becoming known, time passing) to the next state and
// what is to be done (seek, hold, resume, press a key, measure the scenes, redraw the display).
//
// It calls nothing and keeps no clock: the drivers (viewer.h) read the intro's and the viewer's
// time, the host's clock, and give them with each event; they run the runs, the pacer and the
// host, and tell it what came of each action.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "host/cli/key_script.h"
#include "host/run/scene_timeline.h"
#include "vpc/clock.h"

namespace intro::host {

// How far Left and Right move; how long the display stays up after a control; how soon after a
// scene's start Page Up goes to the one before instead.
inline constexpr vpc::Time SeekStep = 5 * vpc::UnitsPerSecond;
inline constexpr std::int64_t DisplayNs = 2'000'000'000;
inline constexpr vpc::Time PreviousSceneGrace = vpc::UnitsPerSecond;

struct ViewerState {
    bool Paused = false;
    vpc::Time HeldAt = 0;  // paused: the intro's time held
    vpc::Time Offset = 0;  // playing: the viewer's time less the intro's
    // Paused: the viewer's time when the pause began or last moved, and the host's clock then.
    vpc::Time PausedViewer = 0;
    std::int64_t PausedNs = 0;
    int Steps = 0;           // paused: refreshes to step on, not taken yet
    bool Seeking = false;    // a run is on its way to Target and shows nothing yet
    vpc::Time Target = 0;    // the intro's time the shown run begins at
    bool Help = false;       // the help card is up
    bool DisplayUp = false;  // the display is up until DisplayUntilNs of the host's clock
    std::int64_t DisplayUntilNs = 0;
    std::shared_ptr<const SceneTimeline> Timeline;  // null until measured
    // A scene control that waits for the timeline, with the times it came at.
    struct Waiting {
        ViewerControl Control = ViewerControl::Pause;
        vpc::Time Intro = 0, Viewer = 0;
        std::int64_t Ns = 0;
        bool operator==(const Waiting&) const = default;
    };
    std::optional<Waiting> Waits;

    bool operator==(const ViewerState&) const = default;
};

// The state a viewer begins in: on its way to `start`, the viewer's time 0 there.
ViewerState StartingState(vpc::Time start);

struct ViewerEvent {
    enum class Kind : std::uint8_t {
        Control,   // a viewer's control (from the host's keys or the script)
        SeekTo,    // to the intro's time Intro (the page's timeline)
        Key,       // a key for the intro pressed on the host (Scancode)
        Arrived,   // the run is at the target; Picture: a refresh is on screen there
        Held,      // picture and sound hold at Intro (the host's answer to Hold)
        Stepped,   // a step's refresh is shown: the hold is at Intro
        Timeline,  // the scenes are known (Scenes)
        Tick,      // the host's clock is at Ns
    };
    Kind Is = Kind::Tick;
    ViewerControl Control = ViewerControl::Pause;
    std::uint8_t Scancode = 0;
    vpc::Time Intro = 0;   // the intro's time shown; for SeekTo the target, for Held and Stepped the hold
    vpc::Time Viewer = 0;  // the viewer's time
    std::int64_t Ns = 0;   // the host's clock (0 where there is none)
    bool Picture = true;
    std::shared_ptr<const SceneTimeline> Scenes;
};

struct ViewerAction {
    enum class Kind : std::uint8_t {
        SeekTo,        // the run goes to At: the sound stops, nothing is shown until it is there
        Hold,          // picture and sound hold at At, or where they are when that is later (Held)
        Resume,        // picture and sound go on from the hold
        PressKey,      // Scancode reaches the intro's keyboard now
        NeedTimeline,  // the scenes are wanted (Timeline)
        Display,       // what the display shows has changed: redraw it
        Blank,         // no refresh is on screen at the hold yet: the monitor shows none (black)
    };
    Kind Is = Kind::Display;
    vpc::Time At = 0;
    std::uint8_t Scancode = 0;
    bool operator==(const ViewerAction&) const = default;
};

// No event asks for more than four actions.
struct ViewerActions {
    std::array<ViewerAction, 4> Items{};
    std::size_t Count = 0;
    void Add(ViewerAction a) { Items.at(Count++) = a; }
    const ViewerAction* begin() const { return Items.data(); }
    const ViewerAction* end() const { return Items.data() + Count; }
};

struct ViewerStep {
    ViewerState State;
    ViewerActions Actions;
};

ViewerStep Next(ViewerState state, const ViewerEvent& event);

// The viewer's time in `state`, with the intro's time shown and the host's clock now.
vpc::Time ViewerTime(const ViewerState& state, vpc::Time introNow, std::int64_t ns);

// Where Comma (one refresh back) goes from the hold: the moment one refresh earlier, where the
// refresh before the one on screen is on screen; none at the intro's very beginning.
std::optional<vpc::Time> RefreshBefore(vpc::Time held);

}  // namespace intro::host
