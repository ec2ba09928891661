#pragma once
// Scripted keyboard: "KEY@T" (pressed at T seconds and held to the end) or "KEY@T1-T2" (held from
// T1 to T2), comma-separated. KEY is one the intro reads (esc, space) or one of the viewer's
// controls (p, left, right, pgup, pgdn, home, period, comma, h), which are pressed only ("KEY@T").
//
// Times are the viewer's seconds since the run began. Until the first control they are the
// intro's time; a pause lets the viewer's time run on while the intro's stands, and a seek moves
// the intro's time and not the viewer's.
#include <cstdint>
#include <string_view>
#include <vector>

#include "vpc/clock.h"

namespace intro::host {

// A key's release is its make code with this bit set.
inline constexpr std::uint8_t BreakBit = 0x80;

struct KeyEvent {
    vpc::Time At = 0;           // virtual time of the event
    std::uint8_t Scancode = 0;  // set-1 make code, or make code + 0x80 on release
};

// The viewer's controls (host/run/viewer.h).
enum class ViewerControl : std::uint8_t {
    Pause,          // P: pause or resume picture and sound
    Back,           // Left: 5 s back
    Forward,        // Right: 5 s forward
    PreviousScene,  // Page Up: the start of the scene (or the one before, just after a start)
    NextScene,      // Page Down: the start of the next scene
    Home,           // Home: from the beginning
    Step,           // .: one refresh on, while paused
    Help,           // H: show or hide the help card
    StepBack,       // ,: one refresh back, while paused
};

struct ControlEvent {
    vpc::Time At = 0;  // the viewer's time
    ViewerControl Control = ViewerControl::Pause;
};

struct KeyScript {
    std::vector<KeyEvent> Keys;          // keys for the intro, in time order (the viewer's time)
    std::vector<ControlEvent> Controls;  // the viewer's controls, in time order
};

// The script's keys and controls. Throws Error naming the entry that was not understood.
KeyScript ParseKeyScript(std::string_view script);

}  // namespace intro::host
