#include "host/run/viewer_machine.h"

#include <algorithm>

#include "platform/hardware.h"
#include "vpc/vga.h"

namespace intro::host {

namespace {

using Kind = ViewerEvent::Kind;
using Do = ViewerAction::Kind;

// The display comes up (again) for a while: each control says where the viewer is.
void Noted(ViewerStep& step, std::int64_t ns) {
    step.State.DisplayUp = true;
    step.State.DisplayUntilNs = ns + DisplayNs;
    step.Actions.Add({Do::Display});
}

// The intro's time moves to `target`; the viewer's stays where it is. While paused the hold moves
// there (and the steps asked for from the old one lapse).
void SeekTo(ViewerStep& step, vpc::Time target, vpc::Time viewerNow, std::int64_t ns) {
    ViewerState& s = step.State;
    if (s.Paused) {
        s.HeldAt = target;
        s.PausedViewer = viewerNow;
        s.PausedNs = ns;
        s.Steps = 0;
    } else {
        s.Offset = viewerNow - target;
    }
    s.Seeking = true;
    s.Target = target;
    step.Actions.Add({Do::SeekTo, target});
}

void TogglePause(ViewerStep& step, vpc::Time introNow, vpc::Time viewerNow, std::int64_t ns) {
    ViewerState& s = step.State;
    if (!s.Paused) {
        s.Paused = true;
        s.Steps = 0;
        s.HeldAt = introNow;
        s.PausedViewer = viewerNow;
        s.PausedNs = ns;
        // A run still on its way to a seek's target is held when it gets there.
        if (!s.Seeking)
            step.Actions.Add({Do::Hold, introNow});
    } else {
        s.Paused = false;
        s.Offset = viewerNow - s.HeldAt;
        if (!s.Seeking)
            step.Actions.Add({Do::Resume});
    }
}

void Apply(ViewerStep& step, ViewerControl control, vpc::Time introNow, vpc::Time viewerNow,
           std::int64_t ns) {
    ViewerState& s = step.State;
    // A control that comes while the intro stands moves the pause to the viewer's time it came at.
    if (s.Paused) {
        s.PausedViewer = viewerNow;
        s.PausedNs = ns;
    }
    switch (control) {
        case ViewerControl::Pause:
            TogglePause(step, introNow, viewerNow, ns);
            break;
        case ViewerControl::Step:
            if (s.Paused)
                ++s.Steps;
            break;
        case ViewerControl::StepBack:
            if (s.Paused) {
                if (const std::optional<vpc::Time> to = RefreshBefore(s.HeldAt))
                    SeekTo(step, *to, viewerNow, ns);
            }
            break;
        case ViewerControl::Back:
            SeekTo(step, std::max<vpc::Time>(0, introNow - SeekStep), viewerNow, ns);
            break;
        case ViewerControl::Forward:
            SeekTo(step, introNow + SeekStep, viewerNow, ns);
            break;
        case ViewerControl::PreviousScene:
        case ViewerControl::NextScene:
            if (!s.Timeline) {
                s.Waits = ViewerState::Waiting{control, introNow, viewerNow, ns};
                step.Actions.Add({Do::NeedTimeline});
                return;  // taken when the scenes are known
            }
            if (control == ViewerControl::PreviousScene) {
                SeekTo(step, s.Timeline->PreviousStart(introNow, PreviousSceneGrace), viewerNow, ns);
            } else if (const vpc::Time next = s.Timeline->NextStart(introNow); next < s.Timeline->End) {
                SeekTo(step, next, viewerNow, ns);  // in the last scene there is no next one to go to
            }
            break;
        case ViewerControl::Home:
            SeekTo(step, 0, viewerNow, ns);
            break;
        case ViewerControl::Help:
            s.Help = !s.Help;
            break;
    }
    Noted(step, ns);
}

}  // namespace

ViewerState StartingState(vpc::Time start) {
    ViewerState s;
    s.Seeking = true;
    s.Target = start;
    s.Offset = -start;  // the viewer's time begins at 0 where the intro's is `start`
    return s;
}

vpc::Time ViewerTime(const ViewerState& state, vpc::Time introNow, std::int64_t ns) {
    if (state.Paused)
        return state.PausedViewer + vpc::NanosecondsToTime(std::max<std::int64_t>(0, ns - state.PausedNs));
    return introNow + state.Offset;
}

std::optional<vpc::Time> RefreshBefore(vpc::Time held) {
    if (held <= 0)
        return std::nullopt;
    return std::max<vpc::Time>(0, held - vpc::FrameTime);
}

ViewerStep Next(ViewerState state, const ViewerEvent& e) {
    ViewerStep step{std::move(state), {}};
    ViewerState& s = step.State;
    switch (e.Is) {
        case Kind::Control:
            if (s.Waits)
                break;  // one control at a time: the one waiting for the scenes goes first
            Apply(step, e.Control, e.Intro, e.Viewer, e.Ns);
            break;
        case Kind::SeekTo:
            SeekTo(step, std::max<vpc::Time>(0, e.Intro), e.Viewer, e.Ns);
            Noted(step, e.Ns);
            break;
        case Kind::Key:
            // The intro ends on Esc only while it runs: a pause ends first.
            if (e.Scancode == platform::Hardware::EscMake && s.Paused)
                Apply(step, ViewerControl::Pause, e.Intro, e.Viewer, e.Ns);
            step.Actions.Add({Do::PressKey, 0, e.Scancode});
            break;
        case Kind::Arrived:
            if (!s.Seeking)
                break;
            s.Seeking = false;
            if (s.Paused) {
                step.Actions.Add({Do::Hold, s.HeldAt});
                // Nothing on screen at the target yet (the intro's first moments): the monitor
                // shows no picture there, not the old moment's.
                if (!e.Picture)
                    step.Actions.Add({Do::Blank});
            }
            step.Actions.Add({Do::Display});
            break;
        case Kind::Held:
            if (s.Paused && !s.Seeking)
                s.HeldAt = e.Intro;
            break;
        case Kind::Stepped:
            if (!s.Paused || s.Seeking || s.Steps == 0)
                break;
            s.HeldAt = e.Intro;
            s.PausedViewer = e.Viewer;
            s.PausedNs = e.Ns;
            --s.Steps;
            Noted(step, e.Ns);
            break;
        case Kind::Timeline:
            s.Timeline = e.Scenes;
            if (s.Waits && s.Timeline) {
                const ViewerState::Waiting w = *s.Waits;
                s.Waits.reset();
                Apply(step, w.Control, w.Intro, w.Viewer, w.Ns);
            }
            break;
        case Kind::Tick:
            if (s.DisplayUp && e.Ns >= s.DisplayUntilNs) {
                s.DisplayUp = false;
                step.Actions.Add({Do::Display});
            }
            break;
    }
    return step;
}

}  // namespace intro::host
