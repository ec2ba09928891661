/*
 * Draws the intro's picture in an OpenGL window, either through the CRT renderer or as sharp
 * pixels, with the viewer's overlay blended on top. Open has to succeed first, since it makes the
 * window, the context and the GL objects the drawing uses. Show turns a refresh into a picture
 * kept in memory, and Draw then picks the look for the window's present size, uploads the picture
 * to that look's texture if it is not there yet, and leaves the result in the back buffer. Show
 * and Redraw swap that buffer to the display, while ReadPicture only reads it back.
 */
#include "host/window/gl_screen.h"

#include <algorithm>
#include <ostream>
#include <string>

#include "host/picture/monitor_picture.h"
#include "host/window/gl_functions.h"
#include "host/window/sdl_renderer.h"
#include "host/window/sdl_screen.h"
#include "platform/error.h"

namespace intro::host {

namespace {

// Sharp pixels, where the window is too small for beam lines: each axis blown up by the largest
// whole factor that fits and then sampled linearly, as the captures' sharp scaler does; with the
// picture placed in whole pixels (integer scaling) that is each pixel repeated.
constexpr const char* SharpShader = R"glsl(
precision highp float;
uniform sampler2D uPicture;
uniform vec4 uPlace;
uniform float uOutputHeight;
out vec4 fragColour;
const vec2 Source = vec2(328.0, 414.0);

vec3 At(vec2 texel) {
    ivec2 t = clamp(ivec2(texel), ivec2(0), ivec2(Source) - 1);
    return texelFetch(uPicture, t, 0).rgb;
}

void main() {
    vec2 at = vec2(gl_FragCoord.x, uOutputHeight - gl_FragCoord.y) - uPlace.xy;
    vec2 k = max(vec2(1.0), floor(uPlace.zw / Source));
    vec2 p = at * Source * k / uPlace.zw - 0.5;
    vec2 p0 = clamp(floor(p), vec2(0.0), Source * k - 1.0);
    vec2 f = clamp(p - p0, 0.0, 1.0);
    f = mix(f, vec2(0.0), step(Source * k - 1.0, p0));
    vec2 a = floor(p0 / k);
    vec2 b = floor((p0 + 1.0) / k);
    vec3 top = mix(At(vec2(a.x, a.y)), At(vec2(b.x, a.y)), f.x);
    vec3 bottom = mix(At(vec2(a.x, b.y)), At(vec2(b.x, b.y)), f.x);
    bool inside = at.x >= 0.0 && at.y >= 0.0 && at.x < uPlace.z && at.y < uPlace.w;
    fragColour = inside ? vec4(mix(top, bottom, f.y), 1.0) : vec4(0.0, 0.0, 0.0, 1.0);
}
)glsl";

// The viewer's overlay over the picture's rectangle, its pixels square.
constexpr const char* OverlayShader = R"glsl(
precision highp float;
uniform sampler2D uOverlay;
uniform vec4 uPlace;
uniform float uOutputHeight;
out vec4 fragColour;

void main() {
    vec2 at = (vec2(gl_FragCoord.x, uOutputHeight - gl_FragCoord.y) - uPlace.xy) / uPlace.zw;
    fragColour = texture(uOverlay, at);
}
)glsl";

}  // namespace

// The GL objects of the sharp look and of the overlay. The overlay goes over either look, so Open
// makes these for the CRT too. Constructor and destructor both issue GL calls and need the context
// current.
struct GlScreen::Sharp {
    GlFunctions Gl;
    GLuint Program = 0;
    GLuint OverlayProgram = 0;
    GLuint Picture = 0;
    GLuint Overlay = 0;
    GLuint VertexArray = 0;

    Sharp() {
        Program = BuildGlProgram(Gl, CoveringTriangleShader, SharpShader, "window's sharp");
        Gl.Uniform1i(Gl.GetUniformLocation(Program, "uPicture"), 0);
        OverlayProgram = BuildGlProgram(Gl, CoveringTriangleShader, OverlayShader, "viewer overlay's");
        Gl.Uniform1i(Gl.GetUniformLocation(OverlayProgram, "uOverlay"), 2);
        // Storage is allocated once, without pixels; later uploads replace its contents and must
        // keep to this size. The filter is set because GL's default minifying filter expects
        // mipmaps, which are not made here.
        const auto texture = [&](GLuint& name, GLenum unit, int width, int height) {
            Gl.GenTextures(1, &name);
            Gl.ActiveTexture(unit);
            Gl.BindTexture(GL_TEXTURE_2D, name);
            Gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            Gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            Gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            Gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            Gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        };
        // Picture and overlay keep to units of their own, 3 and 2, so that binding one does not
        // displace the other.
        texture(Picture, GL_TEXTURE3, MonitorWidth, MonitorHeight);
        texture(Overlay, GL_TEXTURE2, ViewerOverlay::Width, ViewerOverlay::Height);
        // No vertex attributes are set up, but a desktop core profile refuses to draw without a
        // vertex array bound.
        Gl.GenVertexArrays(1, &VertexArray);
    }
    ~Sharp() {
        Gl.DeleteVertexArrays(1, &VertexArray);
        Gl.DeleteTextures(1, &Picture);
        Gl.DeleteTextures(1, &Overlay);
        Gl.DeleteProgram(Program);
        Gl.DeleteProgram(OverlayProgram);
    }
    // Uniforms go to the program in use, so `program` must already be current. The height lets the
    // shaders turn GL's bottom-up rows into the top-down ones that `p` counts in.
    void Place(GLuint program, int height, const PicturePlacement& p) {
        Gl.Uniform4f(Gl.GetUniformLocation(program, "uPlace"), static_cast<float>(p.X),
                     static_cast<float>(p.Y), static_cast<float>(p.Width), static_cast<float>(p.Height));
        Gl.Uniform1f(Gl.GetUniformLocation(program, "uOutputHeight"), static_cast<float>(height));
    }
};

GlScreen::GlScreen(PictureLook look, std::ostream& notes) : look_(look), notes_(notes) {}

// The GL objects go while their context still exists, then the context, then the window. This also
// clears up after an Open that threw halfway, where crt_ or sharp_ may still be null.
GlScreen::~GlScreen() {
    if (context_ != nullptr) {
        crt_.reset();
        sharp_.reset();
        SDL_GL_DeleteContext(context_);
    }
    if (window_ != nullptr)
        SDL_DestroyWindow(window_);
}

void GlScreen::Open(int scale, bool fullscreen) {
    // A scale of 0 opens at factor 1, and one of 40 at 16.
    const int factor = std::clamp(scale, 1, 16);
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_OPENGL;
    if (fullscreen)
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    std::string why;
    // OpenGL ES 3.0 first, the shader's own dialect; desktop OpenGL 3.3 where that is what there is.
    for (const auto& [profile, major, minor] :
         {std::tuple{SDL_GL_CONTEXT_PROFILE_ES, 3, 0}, std::tuple{SDL_GL_CONTEXT_PROFILE_CORE, 3, 3}}) {
        // SDL wants the context attributes set before the window is created, so each attempt sets
        // them and makes a window of its own.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, profile);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, major);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, minor);
        window_ = SDL_CreateWindow("Tidewater", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   SdlScreen::BaseWidth * factor, SdlScreen::BaseHeight * factor, flags);
        if (window_ == nullptr) {
            why = SDL_GetError();
            continue;
        }
        // The new context is also made current, which the renderers constructed below depend on.
        context_ = SDL_GL_CreateContext(window_);
        if (context_ != nullptr)
            break;
        why = SDL_GetError();
        // Cleared as well as destroyed, so that neither the next attempt nor the destructor meets
        // a dead window.
        SDL_DestroyWindow(window_);
        window_ = nullptr;
    }
    // `why` holds the reason of the last attempt that failed.
    if (context_ == nullptr)
        throw Error("no OpenGL ES 3.0 or OpenGL 3.3 context: " + why);
    crt_ = std::make_unique<GlCrtRenderer>();
    sharp_ = std::make_unique<Sharp>();
    // Presents wait for the display's vertical blank.
    vsync_ = SDL_GL_SetSwapInterval(1) == 0 && SDL_GL_GetSwapInterval() != 0;
    SDL_ShowCursor(fullscreen ? SDL_DISABLE : SDL_ENABLE);
    if (fullscreen)
        SetFullscreen(window_, true);  // at 70 Hz where the display can
    // Black stands in the window until the first Show, as Redraw does nothing before then.
    sharp_->Gl.ClearColor(0, 0, 0, 1);
    sharp_->Gl.Clear(GL_COLOR_BUFFER_BIT);
    SDL_GL_SwapWindow(window_);
}

// Empty until Open has made the CRT renderer.
std::string GlScreen::Renderer() const {
    return crt_ ? crt_->Renderer() : std::string();
}

// Returns 0 when the rate is unknown; the real-time host then reckons with 60 Hz.
int GlScreen::RefreshRate() const {
    SDL_DisplayMode mode{};
    if (SDL_GetWindowDisplayMode(window_, &mode) != 0)
        return 0;
    return std::max(0, mode.refresh_rate);
}

// `full` is the state before the switch. SDL's desktop full screen flag contains the plain one, so
// a single test covers both kinds.
void GlScreen::ToggleFullscreen() {
    const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0;
    SetFullscreen(window_, !full);
    SDL_ShowCursor(full ? SDL_ENABLE : SDL_DISABLE);
}

PicturePlacement GlScreen::Placement(int width, int height) const {
    if (look_.Scaling == ScalingKind::Integer)
        return PlacementFor(ScalingKind::Integer, width, height);
    const ScreenRect r = LetterboxRect(width, height);
    return {r.X, r.Y, r.Width, r.Height};
}

// Presents at each call, even for a refresh equal to the last, so the answer is always true.
bool GlScreen::Show(const vpc::ScanFrame& frame, const vpc::ScanFrame* /*before*/) {
    ComposeMonitorPicture(frame, picture_);
    havePicture_ = true;
    // Both textures now hold an older picture. Draw refreshes just the one it needs, and the other
    // waits until a resize changes the look.
    crtUploaded_ = false;
    sharpUploaded_ = false;
    Draw(true);
    SDL_GL_SwapWindow(window_);
    return true;
}

// The picture into the texture the look drawn reads, once a picture: the CRT's light and halo, or
// the sharp pixels (RGBA), not both.
void GlScreen::Upload(bool crt) {
    if (crt) {
        if (!crtUploaded_)
            crt_->Upload(picture_.data());
        crtUploaded_ = true;
        return;
    }
    if (sharpUploaded_)
        return;
    sharpUploaded_ = true;
    const std::size_t pixels = static_cast<std::size_t>(MonitorWidth) * MonitorHeight;
    rgba_.resize(pixels * 4);
    for (std::size_t i = 0; i < pixels; ++i) {
        // Three bytes a pixel become four: pixel 2 moves from bytes 6 to 8 to bytes 8 to 10, with
        // opaque alpha at 11.
        rgba_[i * 4] = picture_[i * 3];
        rgba_[i * 4 + 1] = picture_[i * 3 + 1];
        rgba_[i * 4 + 2] = picture_[i * 3 + 2];
        rgba_[i * 4 + 3] = 255;
    }
    GlFunctions& gl = sharp_->Gl;
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.ActiveTexture(GL_TEXTURE3);
    gl.BindTexture(GL_TEXTURE_2D, sharp_->Picture);
    gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, MonitorWidth, MonitorHeight, GL_RGBA, GL_UNSIGNED_BYTE,
                     rgba_.data());
}

void GlScreen::Redraw() {
    if (!havePicture_)
        return;
    Draw(true);
    SDL_GL_SwapWindow(window_);
}

// Draws into the back buffer without presenting; the caller decides whether to swap.
void GlScreen::Draw(bool withOverlay) {
    int width = 0;
    int height = 0;
    // Asked at each draw and in pixels, so a resize or a switch to full screen takes effect at the
    // next one.
    SDL_GL_GetDrawableSize(window_, &width, &height);
    const PicturePlacement place = Placement(width, height);
    drawnAt_ = place;
    // ReadPicture needs the size this draw used to find its way through the pixels.
    drawnWidth_ = width;
    drawnHeight_ = height;
    GlFunctions& gl = sharp_->Gl;
    // Decided anew for each size, so the CRT comes back once the window is large enough again.
    const bool crt = LookFor(look_, width, height, WindowCrtLines, nullptr).Monitor == MonitorKind::Crt;
    if (look_.Monitor == MonitorKind::Crt && !crt && !saidSharp_) {
        std::string why;
        // The same question again, this time only for the reason to print.
        LookFor(look_, width, height, WindowCrtLines, &why);
        notes_ << "tidewater: " << why << "\n";
        saidSharp_ = true;
    }
    Upload(crt);
    if (crt) {
        crt_->Draw(width, height, place);
    } else {
        DrawOnlyThePicture(gl, width, height, place);
        // The picture must replace what is in the buffer, not mix with it.
        gl.Disable(GL_BLEND);
        gl.UseProgram(sharp_->Program);
        gl.ActiveTexture(GL_TEXTURE3);
        gl.BindTexture(GL_TEXTURE_2D, sharp_->Picture);
        // The constructor pointed this sampler at unit 0; the picture is bound on unit 3.
        gl.Uniform1i(gl.GetUniformLocation(sharp_->Program, "uPicture"), 3);
        sharp_->Place(sharp_->Program, height, place);
        gl.BindVertexArray(sharp_->VertexArray);
        gl.DrawArrays(GL_TRIANGLES, 0, 3);
        // The overlay's rectangle can reach beyond an integer-scaled picture, so the whole
        // drawable is opened to drawing again.
        gl.Viewport(0, 0, width, height);
    }
    if (withOverlay && overlayUp_) {
        // Over the 4:3 picture area, as the SDL screen draws it.
        const ScreenRect r = LetterboxRect(width, height);
        gl.Enable(GL_BLEND);
        // The overlay's colours are not premultiplied: its alpha weighs them here, and the picture
        // gets the remainder.
        gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        gl.UseProgram(sharp_->OverlayProgram);
        gl.ActiveTexture(GL_TEXTURE2);
        gl.BindTexture(GL_TEXTURE_2D, sharp_->Overlay);
        sharp_->Place(sharp_->OverlayProgram, height, {r.X, r.Y, r.Width, r.Height});
        gl.BindVertexArray(sharp_->VertexArray);
        gl.DrawArrays(GL_TRIANGLES, 0, 3);
        gl.Disable(GL_BLEND);
    }
}

// Copies the overlay into its texture, so a later change to it shows only after another call. Null
// just hides it. Nothing is drawn until the next Draw.
void GlScreen::SetOverlay(const ViewerOverlay* overlay) {
    overlayUp_ = overlay != nullptr;
    if (overlay == nullptr)
        return;
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(ViewerOverlay::Width) * ViewerOverlay::Height *
                                   4);
    for (std::size_t i = 0; i < overlay->Argb.size(); ++i) {
        const std::uint32_t c = overlay->Argb[i];
        // Picks the bytes out by shifts, whatever the machine's byte order: 0x80FF4020 becomes FF,
        // 40, 20, 80. Argb must not hold more than Width * Height pixels, for which `rgba` is
        // sized.
        rgba[i * 4] = static_cast<std::uint8_t>(c >> 16);
        rgba[i * 4 + 1] = static_cast<std::uint8_t>(c >> 8);
        rgba[i * 4 + 2] = static_cast<std::uint8_t>(c);
        rgba[i * 4 + 3] = static_cast<std::uint8_t>(c >> 24);
    }
    GlFunctions& gl = sharp_->Gl;
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.ActiveTexture(GL_TEXTURE2);
    gl.BindTexture(GL_TEXTURE_2D, sharp_->Overlay);
    gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, ViewerOverlay::Width, ViewerOverlay::Height, GL_RGBA,
                     GL_UNSIGNED_BYTE, rgba.data());
}

// Gives tightly packed RGB rows of the 4:3 area, or nothing before the first Show. It draws afresh
// so that the overlay can be left out, and does not swap, so the window keeps what it shows.
std::vector<std::uint8_t> GlScreen::ReadPicture(bool withOverlay) {
    if (!havePicture_)
        return {};
    Draw(withOverlay);
    const std::vector<std::uint8_t> all = crt_->Read(drawnWidth_, drawnHeight_);
    // The 4:3 picture area, as the SDL screen gives it.
    const ScreenRect r = LetterboxRect(drawnWidth_, drawnHeight_);
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(r.Width) * static_cast<std::size_t>(r.Height) * 3);
    for (int y = 0; y < r.Height; ++y) {
        // Cuts one row out of the full-width pixels. With 1920 pixels across and a rectangle 1440
        // wide at X 240, Y 0, row 1 is read from byte (1920 + 240) * 3 = 6480 and written at byte
        // 1440 * 3 = 4320.
        std::copy_n(all.data() + (static_cast<std::size_t>(r.Y + y) * static_cast<std::size_t>(drawnWidth_) +
                                  static_cast<std::size_t>(r.X)) *
                                     3,
                    static_cast<std::size_t>(r.Width) * 3,
                    rgb.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(r.Width) * 3);
    }
    return rgb;
}

}  // namespace intro::host
