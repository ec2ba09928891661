#include "driver/intro.h"

#include <algorithm>

#include "assets/assets.h"
#include "gfx/palette.h"
#include "gfx/rotozoom.h"
#include "gfx/sine_table.h"
#include "gfx/wobble.h"
#include "timing/frame_tick.h"
#include "timing/scenes.h"

namespace intro {

using platform::Hardware;

namespace {
constexpr std::uint8_t IndicatorRed = 32;
constexpr std::uint8_t IndicatorGreen = 16;
constexpr std::uint8_t IndicatorBlue = 48;
constexpr std::int8_t EndOrder = 32;
constexpr std::int16_t EndRow = 60;

// How long a frame's drawing keeps the processor busy on the machine the intro was made for (a
// 486 with a local-bus VGA): the compositor's 64,000 bytes to video memory at about 21 MB/s, and
// the rotozoomer's texture map before it. The drawing itself happens at once; this is the time
// it takes, so the idle indicator's band starts where a real frame's work would have ended
// (IdleIndicator.ShowsAsABandFromTheEndOfTheFramesWorkToTheBottom holds both costs).
constexpr platform::Time ComposeTime = platform::Milliseconds(3);
constexpr platform::Time TextureMapTime = platform::Milliseconds(5);
}  // namespace

TextAssets EmbeddedTextAssets() {
    return TextAssets{assets::TextScript(), &assets::GlyphWidths(), &assets::FontPicture(),
                      &assets::TextBackground()};
}

Intro::Intro(Hardware& hardware, TextAssets textAssets, IntroHooks hooks)
    : hw_(hardware),
      text_(textAssets),
      hooks_(std::move(hooks)),
      state_(std::make_unique<IntroState>()),
      kit_(hardware, state_->Music),
      timer_(hardware, [this] { Tick(); }) {}

void Intro::Tick() {
    FrameTick(*state_);
    if (hooks_.AfterTick)
        hooks_.AfterTick(*state_, timer_.State());
}

void Intro::Run() {
    try {
        StartUp();
        WaitForOrderOne();
        FrameLoop();
    } catch (const platform::StopRequested&) {
        hw_.AcknowledgeStop();
    }
    ShutDown();
}

void Intro::StartUp() {
    IntroState& s = *state_;
    hw_.EnableInterrupts();
    // The transfer buffer for file reads below 1 MiB is not needed here: the player reads the
    // module straight into its own memory.
    hw_.SetVideoMode(Hardware::GraphicsMode);
    hw_.LoadDac(s.Palettes.PaletteA);  // still all zero: the screen is black
    std::copy(text_.TextBackground->begin(), text_.TextBackground->end(), s.Page.Page());
    BuildLogoPlane(s.Logo, assets::LogoPicture());
    BuildRotoTexture(s.RotoBuffers, assets::LogoPicture());
    SineTable::Get();  // complete before the first tick reads it

    const std::uint8_t driver = kit_.DetectDevice();
    if (driver == music::ReplayKit::NoDevice) {
        s.NoSoundFlag = 1;
    } else {
        kit_.SelectDriver(driver);
        kit_.InitDriver();
        driverStarted_ = true;
        kit_.LoadModule(moduleFile_.c_str());
    }

    FrameSync();
    BuildLayeredPalettes(s.Palettes, assets::TextPalette(), assets::LogoPalette());
    timer_.InstallFrameTimer();
    timerInstalled_ = true;
    timer_.CalibrateFrameTimer();
    if (s.NoSoundFlag == 0) {
        kit_.StartMusic();
        musicStarted_ = true;
    }
}

void Intro::WaitForOrderOne() {
    // Nothing is drawn and no key is read: the screen stays black through the song's order 0.
    // The order is read as a signed byte, so the -1 before the player's first row keeps waiting.
    while (static_cast<std::int8_t>(state_->Music.Order) < 1) hw_.IdleUntilInterrupt();
}

void Intro::FrameSync() {
    bool indicator = false;
    if (hw_.LastScancode() == Hardware::SpaceMake) {
        hw_.SetDacColour(0, IndicatorRed, IndicatorGreen, IndicatorBlue);
        indicator = true;
    }
    hw_.WaitForRetraceEnd();  // the tick of this retrace runs in here
    if (indicator)
        hw_.SetDacColour(0, 0, 0, 0);
}

void Intro::FrameLoop() {
    IntroState& s = *state_;
    for (;;) {
        FrameRecord record;
        record.MixTick = timer_.State().TicksRun;
        MixPalettes(s.Palettes);
        TypeNextPortion(s.Typer, s.Page, text_, s.Tick.TextTickCount);
        FrameSync();
        const Palette loaded = s.Palettes.MixedPalette;
        hw_.LoadDac(loaded);
        record.Tick = timer_.State().TicksRun;
        record.DrawnAt = hw_.Now();
        std::uint8_t* screen = hw_.ScreenMemory();
        const std::int32_t selector = s.Scenes.EffectSelector;
        const bool draw = !hooks_.SkipDrawing || !hooks_.SkipDrawing();
        if (selector == RotozoomFadeInSelector || selector == RotozoomQuickFadeInSelector) {
            if (draw)
                DrawRotozoomFrame(s.RotoBuffers, s.Roto, s.Wobble, s.Page, screen);
            hw_.Compute(TextureMapTime + ComposeTime);
        } else {
            if (draw)
                DrawLogoPlaneFrame(s.Logo, s.Wobble, s.Page, screen);
            hw_.Compute(ComposeTime);
        }
        ++frames_;
        if (hooks_.AfterDraw)
            hooks_.AfterDraw(hw_);
        if (hooks_.AfterFrame) {
            record.Frame = frames_;
            record.Portions = s.Typer.PortionsTyped;
            record.Screen = screen;
            record.Dac = &loaded;
            record.State = &s;
            hooks_.AfterFrame(record);
        }
        // The end position is tested first: once it is reached Esc no longer matters.
        if (static_cast<std::int8_t>(s.Music.Order) >= EndOrder &&
            static_cast<std::int16_t>(s.Music.Row) >= EndRow) {
            return;
        }
        if (hw_.LastScancode() == Hardware::EscMake)
            return;
    }
}

void Intro::ShutDown() {
    if (timerInstalled_)
        timer_.RemoveFrameTimer();
    hw_.SetVideoMode(Hardware::TextMode);
    if (musicStarted_)
        kit_.StopMusic();
    if (driverStarted_)
        kit_.ShutdownDriver();
}

}  // namespace intro
