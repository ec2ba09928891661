#pragma once
// The intro driver: start-up, the wait for order 1, the frame loop and shutdown.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "assets/assets.h"
#include "music/replay_kit.h"
#include "platform/hardware.h"
#include "state/intro_state.h"
#include "text/typer.h"
#include "timing/frame_timer.h"

namespace intro {

// One pass of the frame loop, as the instruments see it after its drawing.
struct FrameRecord {
    std::int64_t Frame = 0;                // passes from 1
    std::uint64_t Tick = 0;                // ticks run when drawing began
    std::uint64_t MixTick = 0;             // ticks run when the palette was mixed
    std::int32_t Portions = 0;             // portions typed so far
    const std::uint8_t* Screen = nullptr;  // the 64,000 bytes just drawn
    const Palette* Dac = nullptr;          // the 768 bytes loaded into the DAC in this pass
    platform::Time DrawnAt = 0;            // the machine's time when the drawing began
    const IntroState* State = nullptr;     // the run's state after the pass
};

// Instruments and test hooks; none of them changes what the intro does.
struct IntroHooks {
    std::function<void(const IntroState&, const FrameTimerState&)> AfterTick;  // inside the interrupt
    std::function<void(const FrameRecord&)> AfterFrame;
    // Runs after the drawing of each pass, before the end test: a test charges foreground time here.
    std::function<void(platform::Hardware&)> AfterDraw;
    // Asked before the drawing of each pass: true when no one will see this pass's picture (a
    // viewer's run on its way to where it is shown), and the drawing may be left out. The pass
    // costs the same virtual time, and nothing the intro keeps depends on a picture drawn: every
    // pass draws the whole screen (and the rotozoomer's whole buffer) anew.
    std::function<bool()> SkipDrawing;
};

// The script, widths, font and background the program carries.
TextAssets EmbeddedTextAssets();

class Intro {
  public:
    // The music plays on the hardware's sound card; without one the intro runs silently.
    Intro(platform::Hardware& hardware, TextAssets textAssets, IntroHooks hooks = {});

    // Runs the whole intro: returns after shutdown. A stop requested by the host ends it cleanly
    // at once (timer removed, text mode, music stopped); a module that cannot be loaded throws
    // music::ModuleLoadError.
    void Run();

    // The module file the kit loads: the intro's own name in the current directory unless the host
    // found the music elsewhere.
    void UseModuleFile(std::string file) { moduleFile_ = std::move(file); }

    const IntroState& State() const { return *state_; }
    const FrameTimerState& Timer() const { return timer_.State(); }
    std::int64_t FramesDrawn() const { return frames_; }

  private:
    void StartUp();
    void WaitForOrderOne();
    void FrameLoop();
    void ShutDown();
    // The wait for the end of a retrace, with the idle indicator (colour 0 lit while Space is
    // held) around it: the part of each pass the frame loop and the start-up share.
    void FrameSync();
    void Tick();

    platform::Hardware& hw_;
    TextAssets text_;
    IntroHooks hooks_;
    std::unique_ptr<IntroState> state_;
    music::ReplayKit kit_;
    FrameTimer timer_;
    bool timerInstalled_ = false;
    bool musicStarted_ = false;
    bool driverStarted_ = false;
    std::int64_t frames_ = 0;
    std::string moduleFile_ = assets::ModuleFileName;
};

}  // namespace intro
