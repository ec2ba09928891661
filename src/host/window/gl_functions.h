/*
 * Looks up OpenGL functions at run time and keeps them as typed pointers, so the drawing code
 * calls them through an object instead of linking to a GL library. Constructing GlFunctions fills
 * the whole table or throws at the first name not found, so a finished object has no null pointer.
 * A context must be current before that, and the pointers should be used with that context.
 * BuildGlProgram takes such a table, and the drawing classes use it for their own calls.
 */
#pragma once
// The OpenGL entry points the window's drawing uses, taken from the current context's own library
// through SDL, and a program built from a vertex and a fragment shader. Only window/ includes it.
#include <SDL.h>
#include <SDL_opengl.h>

#include <string>

#include "platform/error.h"

namespace intro::host {

// The entry points used, from the context's own library.
struct GlFunctions {
    // Each member bears the GL function's name without its "gl" prefix. A new member also needs
    // its own Load line in the constructor, or it stays null and the first call through it
    // crashes.
    PFNGLCREATESHADERPROC CreateShader = nullptr;
    PFNGLSHADERSOURCEPROC ShaderSource = nullptr;
    PFNGLCOMPILESHADERPROC CompileShader = nullptr;
    PFNGLGETSHADERIVPROC GetShaderiv = nullptr;
    PFNGLGETSHADERINFOLOGPROC GetShaderInfoLog = nullptr;
    PFNGLDELETESHADERPROC DeleteShader = nullptr;
    PFNGLCREATEPROGRAMPROC CreateProgram = nullptr;
    PFNGLATTACHSHADERPROC AttachShader = nullptr;
    PFNGLLINKPROGRAMPROC LinkProgram = nullptr;
    PFNGLGETPROGRAMIVPROC GetProgramiv = nullptr;
    PFNGLGETPROGRAMINFOLOGPROC GetProgramInfoLog = nullptr;
    PFNGLDELETEPROGRAMPROC DeleteProgram = nullptr;
    PFNGLUSEPROGRAMPROC UseProgram = nullptr;
    PFNGLGETUNIFORMLOCATIONPROC GetUniformLocation = nullptr;
    PFNGLUNIFORM1IPROC Uniform1i = nullptr;
    PFNGLUNIFORM1FPROC Uniform1f = nullptr;
    PFNGLUNIFORM4FPROC Uniform4f = nullptr;
    PFNGLACTIVETEXTUREPROC ActiveTexture = nullptr;
    PFNGLGENVERTEXARRAYSPROC GenVertexArrays = nullptr;
    PFNGLBINDVERTEXARRAYPROC BindVertexArray = nullptr;
    PFNGLDELETEVERTEXARRAYSPROC DeleteVertexArrays = nullptr;
    // The types are spelled out from here because the usual extension headers define PFNGL...PROC
    // types only for functions newer than OpenGL 1.1. APIENTRY must stay: on 32-bit Windows it
    // selects the calling convention, and a mismatch corrupts the stack.
    void(APIENTRY* GenTextures)(GLsizei, GLuint*) = nullptr;
    void(APIENTRY* DeleteTextures)(GLsizei, const GLuint*) = nullptr;
    void(APIENTRY* BindTexture)(GLenum, GLuint) = nullptr;
    void(APIENTRY* TexImage2D)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum,
                               const void*) = nullptr;
    void(APIENTRY* TexSubImage2D)(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum,
                                  const void*) = nullptr;
    void(APIENTRY* TexParameteri)(GLenum, GLenum, GLint) = nullptr;
    void(APIENTRY* PixelStorei)(GLenum, GLint) = nullptr;
    void(APIENTRY* Viewport)(GLint, GLint, GLsizei, GLsizei) = nullptr;
    void(APIENTRY* DrawArrays)(GLenum, GLint, GLsizei) = nullptr;
    void(APIENTRY* ReadPixels)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*) = nullptr;
    const GLubyte*(APIENTRY* GetString)(GLenum) = nullptr;
    void(APIENTRY* Disable)(GLenum) = nullptr;
    void(APIENTRY* Enable)(GLenum) = nullptr;
    void(APIENTRY* BlendFunc)(GLenum, GLenum) = nullptr;
    void(APIENTRY* ClearColor)(GLfloat, GLfloat, GLfloat, GLfloat) = nullptr;
    void(APIENTRY* Clear)(GLbitfield) = nullptr;
    PFNGLUNIFORM2FPROC Uniform2f = nullptr;

    // F is deduced from the pointer passed in, so the cast always matches the variable's declared
    // type; the compiler cannot check that the name fits it. Being static, it also serves code
    // that needs functions outside this table, as GlOffscreen does.
    template <class F>
    static void Load(F& f, const char* name) {
        f = reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
        // Failing here names the missing function, where a later call through null would only
        // crash.
        if (f == nullptr)
            throw Error(std::string("the OpenGL context has no ") + name);
    }
    // The order of the lines decides only which missing function is reported first, since no
    // lookup depends on another.
    GlFunctions() {
        Load(CreateShader, "glCreateShader");
        Load(ShaderSource, "glShaderSource");
        Load(CompileShader, "glCompileShader");
        Load(GetShaderiv, "glGetShaderiv");
        Load(GetShaderInfoLog, "glGetShaderInfoLog");
        Load(DeleteShader, "glDeleteShader");
        Load(CreateProgram, "glCreateProgram");
        Load(AttachShader, "glAttachShader");
        Load(LinkProgram, "glLinkProgram");
        Load(GetProgramiv, "glGetProgramiv");
        Load(GetProgramInfoLog, "glGetProgramInfoLog");
        Load(DeleteProgram, "glDeleteProgram");
        Load(UseProgram, "glUseProgram");
        Load(GetUniformLocation, "glGetUniformLocation");
        Load(Uniform1i, "glUniform1i");
        Load(Uniform1f, "glUniform1f");
        Load(Uniform4f, "glUniform4f");
        Load(ActiveTexture, "glActiveTexture");
        Load(GenVertexArrays, "glGenVertexArrays");
        Load(BindVertexArray, "glBindVertexArray");
        Load(DeleteVertexArrays, "glDeleteVertexArrays");
        // On Windows the OpenGL 1.1 functions are exported by opengl32.dll and wglGetProcAddress
        // does not return them; SDL's lookup covers both, so they can be loaded like the rest.
        Load(GenTextures, "glGenTextures");
        Load(DeleteTextures, "glDeleteTextures");
        Load(BindTexture, "glBindTexture");
        Load(TexImage2D, "glTexImage2D");
        Load(TexSubImage2D, "glTexSubImage2D");
        Load(TexParameteri, "glTexParameteri");
        Load(PixelStorei, "glPixelStorei");
        Load(Viewport, "glViewport");
        Load(DrawArrays, "glDrawArrays");
        Load(ReadPixels, "glReadPixels");
        Load(GetString, "glGetString");
        Load(Disable, "glDisable");
        Load(Enable, "glEnable");
        Load(BlendFunc, "glBlendFunc");
        Load(ClearColor, "glClearColor");
        Load(Clear, "glClear");
        Load(Uniform2f, "glUniform2f");
    }
};

// "#version 300 es" on OpenGL ES, "#version 330 core" on desktop OpenGL, for the current context.
std::string GlslVersionLine();
// A linked program, in use; throws Error with the driver's log, naming `what`.
GLuint BuildGlProgram(const GlFunctions& gl, const char* vertex, const char* fragment, const char* what);
// The vertex shader of one triangle that covers the viewport.
extern const char* const CoveringTriangleShader;

}  // namespace intro::host
