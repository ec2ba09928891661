#pragma once
// One run of the intro, the same on every host: the virtual PC with its devices (the sound card
// unless the run is silent), the scripted keyboard, the intro itself, and whatever watches the run
// without changing it (the trace, the frame log, screenshots, a test's instruments).
//
// A host only gives the run a clock and takes its outputs, through RunHost: the offline host lets
// the machine run flat out and writes files, the window and the web page pace it against a master
// clock and show and play what it makes. A run is cheap (a whole silent run takes a fraction of a
// second), so one that has to begin somewhere else (a seek) is a fresh run whose host lets it run
// flat out to the moment and only then starts keeping time.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "driver/intro.h"
#include "host/cli/key_script.h"
#include "platform/hardware.h"
#include "vpc/clock.h"
#include "vpc/machine.h"
#include "vpc/vga.h"

namespace intro::vpc {
class SoundCard;
}

namespace intro::host {

// What a run is asked to do, whatever host it runs on.
struct RunSettings {
    bool Sound = true;           // a sound card in the machine, and the music
    std::vector<KeyEvent> Keys;  // the scripted keyboard, in virtual time
    // With sound: the module file the music comes from; empty: the intro's own name, opened in
    // the current directory as the intro always did.
    std::string ModuleFile;
    // Watchers of the intro's ticks and frames (the logs, a test's instruments).
    IntroHooks Watchers;
    // A watcher of the finished refreshes (screenshots); empty: none. A refresh is only scanned
    // out when someone takes it.
    std::function<void(const vpc::ScanFrame&)> Refreshes;
};

// Both sets of hooks, a's before b's.
IntroHooks BothHooks(IntroHooks a, IntroHooks b);

// What a host gives a run: its clock, and a place for the picture and the sound.
class RunHost {
  public:
    virtual ~RunHost() = default;

    struct Needs {
        bool Pacing = false;     // Pace is called; without it the machine runs flat out
        bool Refreshes = false;  // OnRefresh is called
        bool Sound = false;      // OnSound is called
    };
    virtual Needs Wants() const = 0;

    // The run begins: virtual time 0 is now.
    virtual void OnStart() {}

    // The host's clock. Virtual time is about to pass `target`: returns how far the machine may
    // run before it asks again (at least target), once the host's clock allows it to go on. The
    // host serves itself here: it reads its input (Run::PressKey, Run::Stop) and shows what is due.
    virtual vpc::Time Pace(vpc::Time target) { return target; }
    // A refresh the VGA finished, at the machine's time `ready`.
    virtual void OnRefresh(const vpc::ScanFrame& frame, vpc::Time ready) {
        static_cast<void>(frame);
        static_cast<void>(ready);
    }
    // The sound card's samples (interleaved left, right at vpc::SoundCard::SampleRate), in stream
    // order from sample 0 at virtual time 0.
    virtual void OnSound(std::span<const std::int16_t> samples) { static_cast<void>(samples); }
};

class Run {
  public:
    explicit Run(RunSettings settings);
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // Plays the intro to its end, or to a stop, on the host's clock and into its outputs. A module
    // that cannot be loaded throws Error.
    void Play(RunHost& host);

    bool HasSound() const { return card_ != nullptr; }
    vpc::Time Now() const { return machine_.Now(); }
    // A key a host read (set-1 make code, or make code + 0x80 on release), reaching the keyboard
    // controller at `at`: from a pacer, the moment virtual time is about to pass.
    void PressKey(std::uint8_t scancode, vpc::Time at);
    // Ends the run cleanly at the next moment the machine looks (the window closed, a signal).
    void Stop() { machine_.RequestStop(); }
    bool StopPending() const { return machine_.StopPending(); }
    std::int64_t FramesDrawn() const { return framesDrawn_; }

  private:
    vpc::Machine machine_;
    platform::Hardware hardware_;
    std::unique_ptr<vpc::SoundCard> card_;
    RunSettings settings_;
    std::int64_t framesDrawn_ = 0;
};

}  // namespace intro::host
