#pragma once
// The window drawn through OpenGL (ES 3.0, or desktop 3.3), for the looks SDL's renderer cannot
// draw: the CRT monitor (the shader the web page runs too) and integer scaling. The picture fills
// the window's largest 4:3 rectangle (sharp scaling) or lies centred in whole pixels (integer);
// where the window is too small for beam lines the CRT gives way to sharp pixels, said once.
#include <SDL.h>

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

#include "host/picture/picture_look.h"
#include "host/window/gl_crt.h"
#include "host/window/picture_screen.h"

namespace intro::host {

class GlScreen final : public PictureScreen {
  public:
    // notes: where the CRT's giving way is said.
    GlScreen(PictureLook look, std::ostream& notes);
    ~GlScreen() override;

    // Throws Error when no OpenGL context with the shader can be made here.
    void Open(int scale, bool fullscreen) override;
    bool Show(const vpc::ScanFrame& frame, const vpc::ScanFrame* before) override;
    void Redraw() override;
    void ToggleFullscreen() override;
    void SetOverlay(const ViewerOverlay* overlay) override;
    std::vector<std::uint8_t> ReadPicture(bool withOverlay) override;
    bool Vsync() const override { return vsync_; }
    int RefreshRate() const override;
    // What draws ("OpenGL ES 3.2 Mesa ..., llvmpipe ...").
    std::string Renderer() const;

  private:
    struct Sharp;
    void Draw(bool withOverlay);
    void Upload(bool crt);
    PicturePlacement Placement(int width, int height) const;

    PictureLook look_;
    std::ostream& notes_;
    SDL_Window* window_ = nullptr;
    SDL_GLContext context_ = nullptr;
    std::unique_ptr<GlCrtRenderer> crt_;
    std::unique_ptr<Sharp> sharp_;
    std::vector<std::uint8_t> picture_;
    std::vector<std::uint8_t> rgba_;  // the sharp texture's pixels
    bool havePicture_ = false;
    bool crtUploaded_ = false;    // the picture is in the CRT's textures
    bool sharpUploaded_ = false;  // ... in the sharp one
    bool overlayUp_ = false;
    bool saidSharp_ = false;
    bool vsync_ = false;
    PicturePlacement drawnAt_;
    int drawnWidth_ = 0;
    int drawnHeight_ = 0;
};

}  // namespace intro::host
