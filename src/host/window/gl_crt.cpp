/*
 * Runs a CRT shader over a monitor picture and builds the OpenGL pieces that needs. Upload turns
 * the 8-bit picture into two 16-bit integer textures on the CPU, one of light and one of halo.
 * Draw binds them to units 0 and 1 and covers the placement with one triangle made in the vertex
 * shader, so no vertex buffer exists. Read takes the result back from whichever framebuffer is
 * bound, which may be the one GlOffscreen binds. The program builder at the end prefixes each
 * shader with the version line that suits the context's profile.
 */
#include "host/window/gl_crt.h"

#include <algorithm>
#include <string>

#include "host/picture/crt_shader.h"
#include "host/window/gl_functions.h"
#include "platform/error.h"

namespace intro::host {

namespace {

// The enumerants of OpenGL ES 3.0 that desktop headers of old may lack.
constexpr GLenum Rgb16ui = 0x8D77;
// Pixel data for an integer texture must be described with an _INTEGER format; plain GL_RGB with
// Rgb16ui is a GL error.
constexpr GLenum RgbInteger = 0x8D98;

}  // namespace

// Nothing here can run before gl_ has loaded its pointers, so it is made in the initialiser list.
GlCrtRenderer::GlCrtRenderer() : gl_(std::make_unique<GlFunctions>()) {
    program_ = BuildGlProgram(*gl_, CoveringTriangleShader, CrtFragmentShader, "CRT monitor's");
    // Sampler uniforms take the unit's index, not GL_TEXTURE0 or GL_TEXTURE1. Uniform1i writes to
    // the program in use, which works because BuildGlProgram leaves its program in use.
    gl_->Uniform1i(gl_->GetUniformLocation(program_, "uLight"), 0);
    gl_->Uniform1i(gl_->GetUniformLocation(program_, "uHalo"), 1);
    place_ = gl_->GetUniformLocation(program_, "uPlace");
    outputHeight_ = gl_->GetUniformLocation(program_, "uOutputHeight");

    // Allocates storage without contents, so the texels are undefined until Upload fills them.
    // `name` refers to the member, which is how the destructor later finds the texture.
    const auto texture = [&](GLuint& name, GLenum unit, GLenum internal, int width, int height, GLenum format,
                             GLenum type) {
        gl_->GenTextures(1, &name);
        gl_->ActiveTexture(unit);
        gl_->BindTexture(GL_TEXTURE_2D, name);
        // Read with texelFetch alone; nearest filtering makes the texture complete.
        gl_->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl_->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl_->TexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internal), width, height, 0, format, type,
                        nullptr);
    };
    texture(picture_, GL_TEXTURE0, Rgb16ui, CrtSourceWidth, CrtSourceHeight, RgbInteger, GL_UNSIGNED_SHORT);
    texture(halo_, GL_TEXTURE1, Rgb16ui, CrtConstants::HaloWidth, CrtConstants::HaloHeight, RgbInteger,
            GL_UNSIGNED_SHORT);
    // A desktop core profile refuses to draw without a bound vertex array, even though this one
    // holds no attributes.
    gl_->GenVertexArrays(1, &vertexArray_);
}

// The body runs before gl_ is destroyed, so the pointers it calls through are still there.
GlCrtRenderer::~GlCrtRenderer() {
    if (vertexArray_ != 0)
        gl_->DeleteVertexArrays(1, &vertexArray_);
    if (picture_ != 0)
        gl_->DeleteTextures(1, &picture_);
    if (halo_ != 0)
        gl_->DeleteTextures(1, &halo_);
    if (program_ != 0)
        gl_->DeleteProgram(program_);
}

void GlCrtRenderer::Upload(const std::uint8_t* picture) {
    // The buffers are members, so their storage can be reused from one picture to the next.
    CrtHalo(picture, haloCells_, haloWork_);
    CrtLight(picture, light_);
    // A texel is three 16-bit values, 6 bytes, and the rows lie without gaps. At the default
    // alignment of 4, a row of 5 texels, 30 bytes, would be read as 32 and every later row would
    // shift.
    gl_->PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl_->ActiveTexture(GL_TEXTURE0);
    gl_->BindTexture(GL_TEXTURE_2D, picture_);
    // Overwrites the storage made in the constructor, so size and format must match what was
    // allocated there.
    gl_->TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, CrtSourceWidth, CrtSourceHeight, RgbInteger, GL_UNSIGNED_SHORT,
                       light_.data());
    gl_->ActiveTexture(GL_TEXTURE1);
    gl_->BindTexture(GL_TEXTURE_2D, halo_);
    gl_->TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, CrtConstants::HaloWidth, CrtConstants::HaloHeight, RgbInteger,
                       GL_UNSIGNED_SHORT, haloCells_.data());
}

void DrawOnlyThePicture(const GlFunctions& gl, int width, int height, const PicturePlacement& p) {
    // Clamping cuts the placement to the output, and using left and top as lower bounds keeps the
    // sizes from going negative. With an output 800 wide, X = -50 and Width = 900 give left 0 and
    // right 800; a placement wholly outside gives an empty viewport.
    const int left = std::clamp(p.X, 0, width);
    const int right = std::clamp(p.X + p.Width, left, width);
    const int top = std::clamp(p.Y, 0, height);
    const int bottom = std::clamp(p.Y + p.Height, top, height);
    gl.Viewport(0, 0, width, height);
    // glClear ignores the viewport and clears the whole output, so it is skipped when the picture
    // covers everything.
    if (left > 0 || top > 0 || right < width || bottom < height) {
        gl.ClearColor(0, 0, 0, 1);
        gl.Clear(GL_COLOR_BUFFER_BIT);
    }
    // GL counts the viewport from the bottom, the placement from the top. In an output 600 high, Y
    // = 50 and Height = 400 give bottom 450 and a viewport starting at 150.
    gl.Viewport(left, height - bottom, right - left, bottom - top);
}

void GlCrtRenderer::Draw(int width, int height, PicturePlacement placement) {
    DrawOnlyThePicture(*gl_, width, height, placement);
    // Blending is context state that other drawing may have left on; the picture must replace what
    // is there.
    gl_->Disable(GL_BLEND);
    gl_->UseProgram(program_);
    gl_->ActiveTexture(GL_TEXTURE0);
    gl_->BindTexture(GL_TEXTURE_2D, picture_);
    gl_->ActiveTexture(GL_TEXTURE1);
    gl_->BindTexture(GL_TEXTURE_2D, halo_);
    // The shader gets the whole placement, not the clamped part, so it still knows where the
    // picture's hidden edges lie.
    gl_->Uniform4f(place_, static_cast<float>(placement.X), static_cast<float>(placement.Y),
                   static_cast<float>(placement.Width), static_cast<float>(placement.Height));
    gl_->Uniform1f(outputHeight_, static_cast<float>(height));
    gl_->BindVertexArray(vertexArray_);
    gl_->DrawArrays(GL_TRIANGLES, 0, 3);
    // Gives the whole output back to whatever draws next.
    gl_->Viewport(0, 0, width, height);
}

// Reads RGBA, which ES accepts for any normalised framebuffer, then drops the alpha and turns the
// rows over, since GL returns the bottom row first. At height 600, output row 0 comes from row
// 599.
std::vector<std::uint8_t> GlCrtRenderer::Read(int width, int height) const {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    // An alignment of 8 left by other code would pad rows of odd width and write past the end of
    // rgba.
    gl_->PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl_->ReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* from =
            rgba.data() + static_cast<std::size_t>(height - 1 - y) * static_cast<std::size_t>(width) * 4;
        std::uint8_t* to = rgb.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 3;
        for (int x = 0; x < width; ++x) {
            to[x * 3] = from[x * 4];
            to[x * 3 + 1] = from[x * 4 + 1];
            to[x * 3 + 2] = from[x * 4 + 2];
        }
    }
    return rgb;
}

// Loads its framebuffer functions itself, as GlFunctions has no members for them. All loading
// comes before the first object is made, so a missing function throws with nothing created. The
// framebuffer stays bound on return, ready for drawing.
GlOffscreen::GlOffscreen(int width, int height) {
    PFNGLGENFRAMEBUFFERSPROC genFramebuffers = nullptr;
    PFNGLGENRENDERBUFFERSPROC genRenderbuffers = nullptr;
    PFNGLBINDRENDERBUFFERPROC bindRenderbuffer = nullptr;
    PFNGLRENDERBUFFERSTORAGEPROC renderbufferStorage = nullptr;
    PFNGLFRAMEBUFFERRENDERBUFFERPROC framebufferRenderbuffer = nullptr;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC checkStatus = nullptr;
    GlFunctions::Load(genFramebuffers, "glGenFramebuffers");
    GlFunctions::Load(genRenderbuffers, "glGenRenderbuffers");
    GlFunctions::Load(bindRenderbuffer, "glBindRenderbuffer");
    GlFunctions::Load(renderbufferStorage, "glRenderbufferStorage");
    GlFunctions::Load(framebufferRenderbuffer, "glFramebufferRenderbuffer");
    GlFunctions::Load(checkStatus, "glCheckFramebufferStatus");
    PFNGLBINDFRAMEBUFFERPROC bindFramebuffer = nullptr;
    GlFunctions::Load(bindFramebuffer, "glBindFramebuffer");
    genFramebuffers(1, &framebuffer_);
    bindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    genRenderbuffers(1, &colour_);
    bindRenderbuffer(GL_RENDERBUFFER, colour_);
    renderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    framebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_);
    // Completeness can only be judged once the storage is attached; a size or format the driver
    // refuses shows up here.
    if (checkStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        throw Error("an off-screen picture of " + std::to_string(width) + "x" + std::to_string(height) +
                    " cannot be made here");
}

GlOffscreen::~GlOffscreen() {
    PFNGLBINDFRAMEBUFFERPROC bindFramebuffer = nullptr;
    PFNGLDELETEFRAMEBUFFERSPROC deleteFramebuffers = nullptr;
    PFNGLDELETERENDERBUFFERSPROC deleteRenderbuffers = nullptr;
    // Load throws on a missing function, and an exception leaving a destructor would end the
    // program.
    try {
        GlFunctions::Load(bindFramebuffer, "glBindFramebuffer");
        GlFunctions::Load(deleteFramebuffers, "glDeleteFramebuffers");
        GlFunctions::Load(deleteRenderbuffers, "glDeleteRenderbuffers");
    } catch (const Error&) {
        return;  // found when it was made: not reached
    }
    // Binds the default framebuffer, not the one that was bound before construction.
    bindFramebuffer(GL_FRAMEBUFFER, 0);
    deleteRenderbuffers(1, &colour_);
    deleteFramebuffers(1, &framebuffer_);
}

std::string GlCrtRenderer::Renderer() const {
    // glGetString returns null on an error, and a std::string must not be built from null.
    const auto* version = reinterpret_cast<const char*>(gl_->GetString(GL_VERSION));
    const auto* renderer = reinterpret_cast<const char*>(gl_->GetString(GL_RENDERER));
    return std::string(version != nullptr ? version : "?") + ", " + (renderer != nullptr ? renderer : "?");
}

}  // namespace intro::host

namespace intro::host {

// Vertices 0, 1 and 2 give corners (0,0), (2,0) and (0,2), so positions (-1,-1), (3,-1) and
// (-1,3). That triangle contains the whole -1 to 1 square, and the overhang is clipped. It has no
// #version line because BuildGlProgram puts one in front.
const char* const CoveringTriangleShader = R"glsl(
void main() {
    vec2 corner = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)glsl";

std::string GlslVersionLine() {
    // Starting from 0 means that anything but the ES profile is taken as desktop. The newline
    // matters, since the shader body follows directly.
    int profile = 0;
    SDL_GL_GetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, &profile);
    return profile == SDL_GL_CONTEXT_PROFILE_ES ? "#version 300 es\n" : "#version 330 core\n";
}

GLuint BuildGlProgram(const GlFunctions& gl, const char* vertex, const char* fragment, const char* what) {
    const std::string version = GlslVersionLine();
    // `auto get` lets one lambda serve both the shader and the program log. The driver writes at
    // most 4095 characters and a terminator; length leaves the terminator out, so the text is cut
    // to what was written.
    const auto log = [](auto get, GLuint name) {
        std::string text(4096, '\0');
        GLsizei length = 0;
        get(name, static_cast<GLsizei>(text.size()), &length, text.data());
        text.resize(static_cast<std::size_t>(length));
        return text;
    };
    const auto compile = [&](GLenum kind, const char* body) {
        const GLuint shader = gl.CreateShader(kind);
        // GL joins the two strings into one source; the null lengths argument says that both are
        // null-terminated.
        const char* parts[] = {version.c_str(), body};
        gl.ShaderSource(shader, 2, parts, nullptr);
        gl.CompileShader(shader);
        GLint ok = 0;
        gl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (ok == 0) {
            // The log has to be copied before the shader that owns it is deleted.
            const std::string text = log(gl.GetShaderInfoLog, shader);
            gl.DeleteShader(shader);
            throw Error(std::string("the ") + what + " shader does not compile here: " + text);
        }
        return shader;
    };
    const GLuint v = compile(GL_VERTEX_SHADER, vertex);
    const GLuint f = compile(GL_FRAGMENT_SHADER, fragment);
    const GLuint program = gl.CreateProgram();
    gl.AttachShader(program, v);
    gl.AttachShader(program, f);
    gl.LinkProgram(program);
    // Attached shaders are only marked for deletion here and go away with the program, so the
    // caller has just one name to delete.
    gl.DeleteShader(v);
    gl.DeleteShader(f);
    GLint linked = 0;
    gl.GetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked == 0) {
        const std::string text = log(gl.GetProgramInfoLog, program);
        gl.DeleteProgram(program);
        throw Error(std::string("the ") + what + " shader does not link here: " + text);
    }
    // Callers may set uniforms straight away, as GlCrtRenderer's constructor does.
    gl.UseProgram(program);
    return program;
}

}  // namespace intro::host
