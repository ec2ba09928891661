#pragma once
// What the real-time host asks of its screen, whichever draws: SdlScreen (sharp pixels through
// SDL's renderer) or GlScreen (the other looks through OpenGL).
#include <cstdint>
#include <vector>

#include "host/run/viewer_overlay.h"
#include "vpc/vga.h"

namespace intro::host {

class PictureScreen {
  public:
    virtual ~PictureScreen() = default;
    virtual void Open(int scale, bool fullscreen) = 0;
    // Draws the refresh and presents it; `before` is the refresh given to the last call, unchanged
    // since, or null. Returns whether it presented (a picture like the one up is not presented
    // again, and no wait for the display's refresh is made).
    virtual bool Show(const vpc::ScanFrame& frame, const vpc::ScanFrame* before) = 0;
    virtual void Redraw() = 0;
    virtual void ToggleFullscreen() = 0;
    virtual void SetOverlay(const ViewerOverlay* overlay) = 0;
    virtual std::vector<std::uint8_t> ReadPicture(bool withOverlay) = 0;
    virtual bool Vsync() const = 0;
    virtual int RefreshRate() const = 0;
};

}  // namespace intro::host
