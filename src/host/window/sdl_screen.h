#pragma once
// The real-time host's window: the monitor's picture of a refresh (320x200 with its border, every
// line in the colours the beam drew it with), at the monitor's 4:3 shape, letterboxed. The picture
// is first enlarged by whole numbers with nearest-neighbour pixels, then smoothed to the window,
// so it stays sharp at any window size without uneven pixels.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "host/picture/frame_scaler.h"
#include "host/picture/monitor_picture.h"
#include "host/run/viewer_overlay.h"
#include "vpc/vga.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

namespace intro::host {

// The window's picture area for an output of width x height: the largest 4:3 rectangle, centred.
struct ScreenRect {
    int X = 0;
    int Y = 0;
    int Width = 0;
    int Height = 0;
};
ScreenRect LetterboxRect(int width, int height);
// Whole-number enlargement of a side of `source` pixels for a target of `target`: the smallest
// factor that reaches it (at least 1), so the smoothing step only ever shrinks a little.
int SharpPrescale(int source, int target);

class SdlScreen {
  public:
    // The window at scale 1 shows the picture 328 x 246 pixels large.
    static constexpr int BaseWidth = 328;
    static constexpr int BaseHeight = 246;

    // kernel: how the filtered lines are blended (the fastest the processor runs, or one chosen).
    explicit SdlScreen(BlendKernel kernel = BlendKernel::Vector) : kernel_(kernel) {}
    ~SdlScreen();
    SdlScreen(const SdlScreen&) = delete;
    SdlScreen& operator=(const SdlScreen&) = delete;

    // Opens the window (the video subsystem must be up). Throws Error with a readable reason.
    void Open(int scale, bool fullscreen);
    // Draws the refresh and presents it (waiting for the vertical blank when vsync is on).
    // `before`: the refresh given to the last call, unchanged since (the caller keeps it, so the
    // window needs no copy to find what changed), or null: then the whole picture is drawn.
    // Returns whether it presented: a picture like the one up is not presented again.
    bool Show(const vpc::ScanFrame& frame, const vpc::ScanFrame* before = nullptr);
    // Presents the last picture again (the window was uncovered or resized).
    void Redraw();
    void ToggleFullscreen();
    // The viewer's overlay (viewer_overlay.h), drawn over every picture from now on; null: none.
    void SetOverlay(const ViewerOverlay* overlay);
    // The picture area as last drawn, 8-bit RGB, rows packed (for checking what the window shows):
    // the intro's picture alone, or with the viewer's overlay as the window shows it.
    std::vector<std::uint8_t> ReadPicture(bool withOverlay = false);
    bool Vsync() const { return vsync_; }
    // The display's refresh rate in Hz, 0 when the display does not say.
    int RefreshRate() const;

  private:
    // The refresh being shown, its raster lines as ARGB, each pixel repeated across.
    class PictureLines final : public LineSource {
      public:
        void Begin(const vpc::ScanFrame& frame, int repeat);
        Look LookOf(int raster) const override { return walk_.LookOf(raster); }
        void Compose(int raster, std::uint32_t* out) override { walk_.Line(raster, out, repeat_); }

      private:
        static std::uint32_t Argb(std::uint8_t r, std::uint8_t g, std::uint8_t b);
        MonitorLines<std::uint32_t> walk_{Argb};
        int repeat_ = 1;
    };
    // What a refresh changes in the texture: lines [First, End).
    struct Plan {
        int First = 0;
        int End = 0;
    };

    bool PrepareTexture();
    static bool SamePicture(const vpc::ScanFrame& a, const vpc::ScanFrame& b);
    Plan PlanLines(const vpc::ScanFrame& frame, const vpc::ScanFrame* onScreen) const;
    bool ComposeLines(const vpc::ScanFrame& frame, const Plan& plan);
    void Present();
    void Compose(bool withOverlay);

    BlendKernel kernel_ = BlendKernel::Vector;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    SDL_Texture* overlay_ = nullptr;  // the viewer's, when it shows one
    bool overlayUp_ = false;
    int textureScaleX_ = 0;  // columns repeated
    int textureScaleY_ = 0;  // lines repeated; 0 when the lines are filtered here
    int textureHeight_ = 0;
    LineScaler lines_;  // the texture's lines from the refresh's raster lines
    PictureLines picture_;
    ScreenRect rect_;
    bool vsync_ = false;
    bool haveFrame_ = false;  // the texture holds a refresh's picture
    bool drawnLast_ = false;  // ... and it is the picture of the refresh the last Show was given
};

}  // namespace intro::host
