// The CRT shader, run by the OpenGL the machine has (Mesa's software renderer under Xvfb), against
// the CPU reference on the intro's own pictures: within 2 levels a channel everywhere.
#include <SDL.h>
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "host/picture/crt_model.h"
#include "host/picture/frame_scaler.h"
#include "host/picture/integer_scaling.h"
#include "host/picture/monitor_picture.h"
#include "host/window/gl_crt.h"
#include "host/window/gl_screen.h"
#include "host/window/sdl_screen.h"
#include "platform/error.h"
#include "support/temp_folder.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace intro::host {
namespace {

namespace fs = std::filesystem;

// Mesa's OpenGL keeps a few allocations it never frees, in a driver it unloads before the leak
// check could name it; what it allocates while a test draws is not counted as leaked.
struct DriverAllocationsNotLeaks {
#if defined(__SANITIZE_ADDRESS__)
    // Leak counting is off for the current thread from this member's construction to its
    // destruction, so the struct has to be a named local that lives as long as the drawing. In a
    // build without the address sanitizer it is empty, which is why its uses are marked
    // maybe_unused.
    __lsan::ScopedDisabler disabler;
#endif
};

// A window with an OpenGL ES 3.0 context (desktop OpenGL 3.3 where that is all there is), hidden.
class GlContext {
  public:
    // Never reports failure itself: each early return leaves the members describing what was
    // acquired, so Up() answers false and the destructor undoes just that much.
    GlContext() {
        if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr)
            return;
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
            return;
        // Set only after SDL's video started, so the destructor's quit is matched by a successful
        // init.
        video_ = true;
        // SDL chooses a window's pixel format from the attributes in force when the window is
        // created. Each profile therefore sets them first and gets a window of its own, rather
        // than retrying the context on the previous one.
        for (const auto& [profile, major, minor] :
             {std::tuple{SDL_GL_CONTEXT_PROFILE_ES, 3, 0}, std::tuple{SDL_GL_CONTEXT_PROFILE_CORE, 3, 3}}) {
            SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, profile);
            SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, major);
            SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, minor);
            window_ = SDL_CreateWindow("gl test", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
            if (window_ == nullptr)
                continue;
            context_ = SDL_GL_CreateContext(window_);
            if (context_ != nullptr)
                return;
            // The pointer is cleared along with the window, or the destructor would destroy it a
            // second time when the last profile fails too.
            SDL_DestroyWindow(window_);
            window_ = nullptr;
        }
    }
    // Releases in reverse order: the context belongs to the window, and the window to the video
    // subsystem.
    ~GlContext() {
        if (context_ != nullptr)
            SDL_GL_DeleteContext(context_);
        if (window_ != nullptr)
            SDL_DestroyWindow(window_);
        if (video_)
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    bool Up() const { return context_ != nullptr; }

  private:
    bool video_ = false;
    SDL_Window* window_ = nullptr;
    SDL_GLContext context_ = nullptr;
};

// Gives tightly packed 8-bit RGB rows, or an empty vector when the file can't be opened or
// decoded. The format is set between the two libpng calls because it decides both the conversion
// and the size PNG_IMAGE_SIZE returns.
std::vector<std::uint8_t> ReadRgbPng(const fs::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.string().c_str()) == 0)
        return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0)
        return {};
    return pixels;
}

// The monitor's picture at `seconds`, as the program captures it at the picture's own size.
std::vector<std::uint8_t> MonitorPictureAt(const fs::path& dir, const std::string& seconds) {
    // A folder for each time keeps the frames of one case from being picked up by the next.
    const fs::path frames = dir / seconds;
    // The end time is the start with a digit 1 appended, so "30.0" runs to "30.01". The string
    // needs its decimal point: "30" would run to "301".
    const std::string command = std::string("'") + INTRO_BINARY + "' --frames '" + frames.string() +
                                "' --capture-size 328x414 --from " + seconds + " --to " + seconds + "1 2>&1";
    if (std::system(command.c_str()) != 0)
        return {};
    // Takes whichever entry the iterator yields first, an order the library leaves open, so the
    // short time span matters. No entry at all gives an empty picture.
    for (const auto& entry : fs::directory_iterator(frames)) return ReadRgbPng(entry.path());
    return {};
}

TEST(CrtShader, MatchesTheReferenceWithinTwoLevels) {
    // Declared first so that it is destroyed last, after the renderer and the context have
    // released what they hold.
    [[maybe_unused]] const DriverAllocationsNotLeaks driver;
    GlContext context;
    if (!context.Up())
        GTEST_SKIP() << "no display with OpenGL here";
    const test_support::TempFolder folder;
    const fs::path& dir = folder.Path();
    // Needs the context above, which SDL made current when creating it, and is destroyed before
    // it.
    GlCrtRenderer gl;
    std::cout << "drawn by " << gl.Renderer() << "\n";
    struct Case {
        const char* Seconds;  // the logo with the text, the text alone, the rotozoomer
        int Width, Height;
        PicturePlacement Place;
    };
    // The placements cover an exact fit, bars of 240 columns on either side (240 + 1440 + 240 =
    // 1920), and a picture running 40 columns and 20 rows past each edge.
    for (const Case& c : {Case{"30.0", 1600, 1200, {0, 0, 1600, 1200}},
                          {"75.0", 1920, 1080, {240, 0, 1440, 1080}},
                          {"50.0", 1200, 900, {-40, -20, 1280, 940}}}) {
        SCOPED_TRACE(c.Seconds);
        const std::vector<std::uint8_t> picture = MonitorPictureAt(dir, c.Seconds);
        // A failed capture or an unreadable PNG arrives as an empty vector and stops the test
        // here, before the model reads from it.
        ASSERT_EQ(picture.size(), std::size_t{CrtSourceWidth * CrtSourceHeight * 3});
        const CrtModel model(c.Width, c.Height, c.Place);
        std::vector<std::uint8_t> reference(static_cast<std::size_t>(c.Width * c.Height * 3));
        CrtModel::Scratch scratch;
        model.Render(picture.data(), reference.data(), scratch);

        // The hidden window is only 64x64, so the drawing goes to a target of the case's size,
        // kept alive until the pixels are read back.
        const GlOffscreen target(c.Width, c.Height);
        gl.Upload(picture.data());
        gl.Draw(c.Width, c.Height, c.Place);
        const std::vector<std::uint8_t> drawn = gl.Read(c.Width, c.Height);
        ASSERT_EQ(drawn.size(), reference.size());
        int worst = 0;
        std::size_t over1 = 0;
        for (std::size_t i = 0; i < drawn.size(); ++i) {
            const int d = std::abs(int{drawn[i]} - int{reference[i]});
            worst = std::max(worst, d);
            // Counts differences above 1; they are all exactly 2 whenever the check on the worst
            // one passes.
            over1 += d > 1 ? 1 : 0;
        }
        std::cout << c.Seconds << " s: at most " << worst << " levels apart, " << over1 << " of "
                  << drawn.size() << " channels by 2\n";
        EXPECT_LE(worst, 2);
    }
}

// Pictures of different sizes start at 256, more than two bytes can differ by, so they fail any
// tolerance instead of passing on their common part.
int MostApart(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    int worst = a.size() == b.size() ? 0 : 256;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        worst = std::max(worst, std::abs(int{a[i]} - int{b[i]}));
    return worst;
}

// The window's OpenGL screen shows each look as its reference draws it: the CRT model at the
// window's size, integer scaling pixel for pixel, and sharp pixels (said) where the window is too
// small for beam lines.
TEST(GlScreen, TheWindowShowsEachLookAsItsReferenceDrawsIt) {
    [[maybe_unused]] const DriverAllocationsNotLeaks driver;
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display here";
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    vpc::ScanFrame frame;
    frame.Mode = 0x13;
    // Runs through the indices 0 to 250 in steps of 7, wrapping at 251: pixel 35 is 245 and pixel
    // 36 is 1. Neighbours differ, so a shifted or blurred pixel shows.
    for (std::size_t i = 0; i < frame.Pixels.size(); ++i)
        frame.Pixels[i] = static_cast<std::uint8_t>((i * 7) % 251);
    frame.Palettes.resize(1);
    // Palette channels stay within the VGA's 0 to 63. Index 70, for example, gets red 6, green 17
    // and blue 57.
    for (std::size_t v = 0; v < 256; ++v) {
        frame.Palettes[0][v * 3] = static_cast<std::uint8_t>(v % 64);
        frame.Palettes[0][v * 3 + 1] = static_cast<std::uint8_t>((v / 4) % 64);
        frame.Palettes[0][v * 3 + 2] = static_cast<std::uint8_t>(63 - v % 64);
    }
    std::vector<std::uint8_t> monitor;
    ComposeMonitorPicture(frame, monitor);
    struct Case {
        MonitorKind Monitor;
        ScalingKind Scaling;
        int Scale;
    };
    for (const Case& c : {Case{MonitorKind::Crt, ScalingKind::Sharp, 3},
                          {MonitorKind::Sharp, ScalingKind::Integer, 2},
                          {MonitorKind::Crt, ScalingKind::Sharp, 1}}) {
        SCOPED_TRACE(testing::Message() << MonitorName(c.Monitor) << " at scale " << c.Scale);
        std::ostringstream notes;
        GlScreen screen({c.Monitor, c.Scaling}, notes);
        try {
            // An Error from opening skips the whole test, not just this case.
            screen.Open(c.Scale, false);
        } catch (const Error& e) {
            GTEST_SKIP() << "no OpenGL here: " << e.what();
        }
        screen.Show(frame, nullptr);
        const std::vector<std::uint8_t> shown = screen.ReadPicture(false);
        const int width = SdlScreen::BaseWidth * c.Scale;
        const int height = SdlScreen::BaseHeight * c.Scale;
        // The size must match before the references below are drawn, since expected takes its size
        // from shown.
        ASSERT_EQ(shown.size(), static_cast<std::size_t>(width * height * 3));
        std::vector<std::uint8_t> expected(shown.size());
        // Integer scaling only repeats pixels, so it must match exactly; the other two looks
        // involve arithmetic that may round differently and are allowed 2 levels.
        if (c.Scaling == ScalingKind::Integer) {
            RenderInteger(monitor.data(), width, height, ChooseIntegerScale(width, height), expected.data());
            EXPECT_TRUE(shown == expected) << "whole pixels, exactly";
        } else if (height >= WindowCrtLines) {
            const CrtModel model(width, height, {0, 0, width, height});
            CrtModel::Scratch scratch;
            model.Render(monitor.data(), expected.data(), scratch);
            EXPECT_LE(MostApart(shown, expected), 2);
            EXPECT_EQ(notes.str(), "");
        } else {
            // The CRT look was asked for, but below WindowCrtLines the sharp scaler is the
            // reference, and the notes must mention the 600 lines.
            const FrameScaler scaler(MonitorWidth, MonitorHeight, width, height);
            FrameScaler::Scratch scratch;
            scaler.ScaleRgb(monitor.data(), expected.data(), scratch);
            EXPECT_LE(MostApart(shown, expected), 2);
            EXPECT_NE(notes.str().find("600 lines"), std::string::npos) << notes.str();
        }
    }
    // Each screen is local to its pass of the loop, so all are gone before video shuts down.
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
}  // namespace intro::host
