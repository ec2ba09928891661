#pragma once
// The CRT model drawn by the GPU through an OpenGL ES 3.0 (or desktop OpenGL 3.3) context, with
// the shader the web page runs too (picture/crt.glsl). The context must be current on the calling
// thread for the renderer's whole life.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/picture/crt_model.h"

namespace intro::host {

struct GlFunctions;

class GlCrtRenderer {
  public:
    // Compiles the shader and makes the textures; throws Error saying why it cannot (no such
    // context, a driver that refuses the shader).
    GlCrtRenderer();
    ~GlCrtRenderer();
    GlCrtRenderer(const GlCrtRenderer&) = delete;
    GlCrtRenderer& operator=(const GlCrtRenderer&) = delete;

    // The monitor picture (CrtSourceWidth x CrtSourceHeight 8-bit RGB) for the next draws, and its
    // halo computed here.
    void Upload(const std::uint8_t* picture);
    // Draws into the bound framebuffer, width x height, the picture at `placement` (from the top
    // left), black around it.
    void Draw(int width, int height, PicturePlacement placement);
    // The bound framebuffer's pixels, 8-bit RGB, rows from the top.
    std::vector<std::uint8_t> Read(int width, int height) const;
    // "OpenGL ES 3.2 Mesa ..., llvmpipe": what draws.
    std::string Renderer() const;

  private:
    std::unique_ptr<GlFunctions> gl_;
    unsigned program_ = 0;
    unsigned picture_ = 0;
    unsigned halo_ = 0;
    unsigned vertexArray_ = 0;
    int place_ = -1;
    int outputHeight_ = -1;
    std::vector<std::uint16_t> haloCells_;
    std::vector<std::int32_t> haloWork_;
    std::vector<std::uint16_t> light_;
};

// Clears what lies outside the picture's placement in an output of width x height to black and
// sets the viewport to the placement's visible part, so that the picture's shader runs only where
// the picture is (gl_FragCoord still counts from the output's corner).
void DrawOnlyThePicture(const GlFunctions& gl, int width, int height, const PicturePlacement& placement);

// A framebuffer of its own, bound while it lives: drawing that no window shows (tests, stills).
class GlOffscreen {
  public:
    GlOffscreen(int width, int height);  // throws Error
    ~GlOffscreen();
    GlOffscreen(const GlOffscreen&) = delete;
    GlOffscreen& operator=(const GlOffscreen&) = delete;

  private:
    unsigned framebuffer_ = 0;
    unsigned colour_ = 0;
};

}  // namespace intro::host
