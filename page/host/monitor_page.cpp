// The monitor for the page's picture thread (page/tidewater-display.js), a program of its own
// (tidewater-monitor.js) fetched only when a look other than today's sharp picture is asked for:
// the CRT model's light and halo of a refresh, which the page's WebGL2 runs the shader on, and the
// integer scaling and the CRT's size limit, all from the code the window runs (host/picture).
//
// The page copies a refresh (CrtSourceWidth x CrtSourceHeight RGBA) to intro_monitor_picture()
// and calls intro_monitor_prepare(); the light (RGB16UI texels, CrtSourceWidth x CrtSourceHeight)
// and the halo (HaloWidth x HaloHeight) are then at intro_monitor_light() and intro_monitor_halo().
// The shader comes from here too, as the build read it.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/picture/crt_model.h"
#include "host/picture/crt_shader.h"
#include "host/picture/integer_scaling.h"
#include "host/picture/picture_look.h"

namespace {

using namespace intro::host;

constexpr std::size_t Pixels = std::size_t{CrtSourceWidth} * CrtSourceHeight;

struct Monitor {
    std::vector<std::uint8_t> Rgba = std::vector<std::uint8_t>(Pixels * 4, 0);
    std::vector<std::uint8_t> Rgb = std::vector<std::uint8_t>(Pixels * 3, 0);
    std::vector<std::uint16_t> Light = std::vector<std::uint16_t>(Pixels * 3, 0);
    std::vector<std::uint16_t> Halo =
        std::vector<std::uint16_t>(std::size_t{CrtConstants::HaloWidth} * CrtConstants::HaloHeight * 3, 0);
    std::string Why;
};

Monitor& State() {
    static Monitor monitor;
    return monitor;
}

}  // namespace

extern "C" {

// Where the page puts a refresh: CrtSourceWidth x CrtSourceHeight RGBA.
EMSCRIPTEN_KEEPALIVE std::uint8_t* intro_monitor_picture() {
    return State().Rgba.data();
}

// The light and the halo of the refresh at intro_monitor_picture().
EMSCRIPTEN_KEEPALIVE void intro_monitor_prepare() {
    Monitor& m = State();
    for (std::size_t i = 0; i < Pixels; ++i) {
        m.Rgb[i * 3] = m.Rgba[i * 4];
        m.Rgb[i * 3 + 1] = m.Rgba[i * 4 + 1];
        m.Rgb[i * 3 + 2] = m.Rgba[i * 4 + 2];
    }
    // Both keep their size, so the page's views of them stay where they are.
    CrtLight(m.Rgb.data(), m.Light);
    CrtHalo(m.Rgb.data(), m.Halo);
}

EMSCRIPTEN_KEEPALIVE const std::uint16_t* intro_monitor_light() {
    return State().Light.data();
}

EMSCRIPTEN_KEEPALIVE const std::uint16_t* intro_monitor_halo() {
    return State().Halo.data();
}

// The CRT model's fragment shader (host/picture/crt.glsl), as the build read it.
EMSCRIPTEN_KEEPALIVE const char* intro_monitor_shader() {
    return CrtFragmentShader;
}

// The integer scaling of an output of width x height: into six ints, the scale across and down
// and the picture's placement (x, y, width, height).
EMSCRIPTEN_KEEPALIVE void intro_monitor_integer(std::int32_t width, std::int32_t height, std::int32_t* six) {
    const IntegerScale scale = ChooseIntegerScale(width, height);
    const PicturePlacement p = IntegerPlacement(width, height, scale);
    six[0] = scale.Across;
    six[1] = scale.Down;
    six[2] = p.X;
    six[3] = p.Y;
    six[4] = p.Width;
    six[5] = p.Height;
}

// The raster line output row y shows at that scale, or -1.
EMSCRIPTEN_KEEPALIVE std::int32_t intro_monitor_raster_of(std::int32_t y, std::int32_t height,
                                                          std::int32_t across, std::int32_t down) {
    return IntegerRasterOf(y, height, IntegerScale{across, down});
}

// Whether the CRT monitor can draw its beam lines at a scaling (0 sharp, 1 integer) in an output of
// width x height, as in the window: an empty string when it can, else why not.
EMSCRIPTEN_KEEPALIVE const char* intro_monitor_crt_refused(std::int32_t scaling, std::int32_t width,
                                                           std::int32_t height) {
    Monitor& m = State();
    const PictureLook asked{MonitorKind::Crt, scaling == 1 ? ScalingKind::Integer : ScalingKind::Sharp};
    m.Why.clear();
    LookFor(asked, width, height, WindowCrtLines, &m.Why);
    return m.Why.c_str();
}
}
