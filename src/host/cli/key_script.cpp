/*
 * Turns a comma-separated key script into two time-ordered lists, one of scancodes for the intro
 * and one of viewer controls. Each entry is split at '@' into a key and its times; the key decides
 * which list it joins and whether a release time is allowed. The first bad entry throws, so no
 * partial script is returned.
 */
#include "host/cli/key_script.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "host/cli/seconds.h"
#include "platform/error.h"
#include "platform/hardware.h"

namespace intro::host {

namespace {

// Names are matched exactly, so "P" is unknown. The comma key needs a word because a literal ','
// would end the entry.
constexpr std::array<std::pair<std::string_view, ViewerControl>, 9> ControlNames = {{
    {"p", ViewerControl::Pause},
    {"left", ViewerControl::Back},
    {"right", ViewerControl::Forward},
    {"pgup", ViewerControl::PreviousScene},
    {"pgdn", ViewerControl::NextScene},
    {"home", ViewerControl::Home},
    {"period", ViewerControl::Step},
    {"comma", ViewerControl::StepBack},
    {"h", ViewerControl::Help},
}};

constexpr std::uint8_t EscMake = platform::Hardware::EscMake;
constexpr std::uint8_t SpaceMake = platform::Hardware::SpaceMake;
}  // namespace

KeyScript ParseKeyScript(std::string_view script) {
    KeyScript result;
    std::vector<KeyEvent>& events = result.Keys;
    std::size_t start = 0;
    // With <= the end of the text still yields one entry, so an empty script or a trailing comma
    // is an error (no '@') and not silently ignored.
    while (start <= script.size()) {
        // find gives npos for the last entry; min turns that into the end of the script, which
        // also makes the next start pass the loop's limit.
        const std::size_t comma = std::min(script.find(',', start), script.size());
        const std::string_view item = script.substr(start, comma - start);
        const auto fail = [&](const std::string& why) {
            return Error("bad key script entry '" + std::string(item) + "': " + why);
        };
        const std::size_t at = item.find('@');
        if (at == std::string_view::npos)
            throw fail("expected KEY@T or KEY@T1-T2");
        const std::string_view key = item.substr(0, at);
        std::uint8_t make = 0;
        std::optional<ViewerControl> control;
        if (key == "esc") {
            make = EscMake;
        } else if (key == "space") {
            make = SpaceMake;
        } else {
            for (const auto& [name, c] : ControlNames) {
                if (key == name)
                    control = c;
            }
            if (!control) {
                throw fail("unknown key '" + std::string(key) +
                           "' (use esc, space, p, left, right, pgup, pgdn, home, period, comma or h)");
            }
        }
        const std::string_view times = item.substr(at + 1);
        const std::size_t dash = times.find('-');
        // Without a dash, substr(0, npos) takes the whole text as the press time.
        const std::optional<Seconds> pressed = Seconds::Parse(times.substr(0, dash));
        if (!pressed)
            throw fail(std::string("bad time (seconds, ") + Seconds::Range + ")");
        const vpc::Time down = pressed->Time;
        if (control) {
            if (dash != std::string_view::npos)
                throw fail("the viewer's keys are pressed, not held: use KEY@T");
            result.Controls.push_back({down, *control});
            start = comma + 1;
            continue;
        }
        // "space@2-3" adds a make code at 2 s and the same code with BreakBit at 3 s; "space@2"
        // adds only the press, so the key stays down.
        events.push_back({down, make});
        if (dash != std::string_view::npos) {
            const std::optional<Seconds> released = Seconds::Parse(times.substr(dash + 1));
            if (!released)
                throw fail(std::string("bad release time (seconds, ") + Seconds::Range + ")");
            const vpc::Time up = released->Time;
            // Equal times are refused too: "space@2-2" would be a press of no length.
            if (up <= down)
                throw fail("release must come after the press");
            events.push_back({up, static_cast<std::uint8_t>(make | BreakBit)});
        }
        start = comma + 1;
    }
    // Entries may be written in any order. The stable sort keeps events of the same time in script
    // order, so "space@1-2,esc@2" releases space before esc goes down.
    std::stable_sort(events.begin(), events.end(),
                     [](const KeyEvent& a, const KeyEvent& b) { return a.At < b.At; });
    std::stable_sort(result.Controls.begin(), result.Controls.end(),
                     [](const ControlEvent& a, const ControlEvent& b) { return a.At < b.At; });
    return result;
}

}  // namespace intro::host
