/*
 * Builds the virtual PC for one run and ties a host to it while the intro plays. The constructor
 * queues the scripted keys and fits the sound card; Play attaches the sinks and the pacer, then
 * gives control to the intro. From there the host is reached only through those callbacks, which
 * hold it by reference and so must not outlast Play.
 */
#include "host/run/run.h"

#include <utility>

#include "vpc/sound_card.h"

namespace intro::host {

namespace {

// With one side empty the other comes back unwrapped, so two empty hooks stay empty and a caller
// can still test for that.
template <class... Args>
std::function<void(Args...)> Chain(std::function<void(Args...)> a, std::function<void(Args...)> b) {
    if (!a)
        return b;
    if (!b)
        return a;
    return [a = std::move(a), b = std::move(b)](Args... args) {
        a(args...);
        b(args...);
    };
}

}  // namespace

IntroHooks BothHooks(IntroHooks a, IntroHooks b) {
    IntroHooks both;
    both.AfterTick = Chain(std::move(a.AfterTick), std::move(b.AfterTick));
    both.AfterFrame = Chain(std::move(a.AfterFrame), std::move(b.AfterFrame));
    both.AfterDraw = Chain(std::move(a.AfterDraw), std::move(b.AfterDraw));
    // The drawing is left out only when every watcher that asks agrees.
    if (!a.SkipDrawing || !b.SkipDrawing) {
        both.SkipDrawing = a.SkipDrawing ? std::move(a.SkipDrawing) : std::move(b.SkipDrawing);
    } else {
        // When a wants the drawing, b is not asked at all.
        both.SkipDrawing = [a = std::move(a.SkipDrawing), b = std::move(b.SkipDrawing)] {
            return a() && b();
        };
    }
    return both;
}

Run::Run(RunSettings settings) : hardware_(machine_), settings_(std::move(settings)) {
    for (const KeyEvent& key : settings_.Keys) machine_.GetKeyboard().Send(key.At, key.Scancode);
    machine_.Reschedule();
    if (settings_.Sound) {
        card_ = std::make_unique<vpc::SoundCard>(machine_);
        machine_.AttachDevice(*card_);
        hardware_.SetSoundCard(card_.get());
    }
}

// Defined here because the header only declares SoundCard, and unique_ptr needs the whole type to
// delete it.
Run::~Run() = default;

void Run::PressKey(std::uint8_t scancode, vpc::Time at) {
    machine_.GetKeyboard().Send(at, scancode);
    machine_.Reschedule();
}

void Run::Play(RunHost& host) {
    const RunHost::Needs needs = host.Wants();
    // The host's outputs are let go however the run ends.
    struct Detach {
        // Made before any output is attached, so a throw halfway through the setup also clears
        // them.
        Run& run;
        ~Detach() {
            run.machine_.SetPacer({});
            run.machine_.GetVga().SetScanOutSink({}, run.machine_.Now());
            if (run.card_)
                run.card_->SetAudioSink({});
        }
    } detach{*this};
    if (needs.Refreshes || settings_.Refreshes) {
        machine_.GetVga().SetScanOutSink(
            [this, &host, needs](const vpc::ScanFrame& frame) {
                if (settings_.Refreshes)
                    settings_.Refreshes(frame);
                if (needs.Refreshes)
                    host.OnRefresh(frame, machine_.Now());
            },
            machine_.Now());
        machine_.Reschedule();
    }
    // A silent run has no card, so OnSound is not called even for a host that wants sound.
    if (card_ && needs.Sound)
        card_->SetAudioSink([&host](std::span<const std::int16_t> samples) { host.OnSound(samples); });
    Intro intro(hardware_, EmbeddedTextAssets(), settings_.Watchers);
    if (card_ && !settings_.ModuleFile.empty())
        intro.UseModuleFile(settings_.ModuleFile);
    if (needs.Pacing)
        machine_.SetPacer([&host](vpc::Time target) { return host.Pace(target); });
    host.OnStart();
    intro.Run();
    // Reached only when the intro returns; after a throw the old count stays.
    framesDrawn_ = intro.FramesDrawn();
}

}  // namespace intro::host
