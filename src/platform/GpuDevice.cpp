// GpuDevice.cpp: the device's context (an SDL window's OpenGL context or a surfaceless EGL one), the swap chain, the
// bound state with its render targets, and drawing.
#include "platform/GpuDeviceInternal.h"

#include "platform/PlatformWindowInternal.h"
#include "platform/SharedLibrary.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <map>

namespace {

// Draws through OpenGL behind an interface of render targets, state blocks, shader pairs and
// constant buffers, with the device's state held in g. State setters store what was asked for and
// pass it to GL, while programs, plain uniforms and vertex pointers are settled late, in
// GpuContext_Draw. Programs and framebuffers are cached under the serials of their parts, so the
// GpuDevice_Forget functions must run when a part goes away. The swap chain has its rows bottom-up
// and other targets top-down, which BindFbo reconciles. GpuDevice_Create must succeed before
// anything is drawn.
struct ProgramKey {
    uint64_t vertex, pixel;
    bool operator<(const ProgramKey& o) const { return vertex != o.vertex ? vertex < o.vertex : pixel < o.pixel; }
};
// A plain uniform of a linked pair with where its value comes from (GpuShaderField).
struct ProgramField {
    GLint location;
    GLenum type;
    GLint count;
    int stage, slot;
    uint32_t offset, size;
};
// The cached result of linking one shader pair. A failed link is kept as well, with its log, so
// the pair is not linked again on every draw.
struct Program {
    GLuint name = 0; // 0: the pair did not link
    std::string log;
    // False until a draw looks the fields up, and set back to false by GpuDevice_FieldsChanged so
    // that the next draw looks again.
    bool fieldsFound = false;
    std::vector<ProgramField> fields;
    // The version of the buffer each stage's slot held when its fields were last uploaded (none yet: ~0).
    std::map<std::pair<int, int>, uint64_t> uploaded;
};

// Identifies a set of render targets by texture serials, with 0 for an empty place. Serials are
// handed out from 1, so an empty place matches no texture.
struct TargetKey {
    std::array<uint64_t, GPU_MAX_TARGETS> colour{};
    uint64_t depth = 0;
    bool operator==(const TargetKey& o) const { return colour == o.colour && depth == o.depth; }
};
struct TargetEntry {
    TargetKey key;
    GLuint fbo = 0;
};

struct Device {
    bool exists = false;
    GpuDeviceInfo info;
    PlatformWindow* window = nullptr;
    SDL_GLContext sdlContext = nullptr;
    EGLDisplay eglDisplay = EGL_NO_DISPLAY;
    EGLContext eglContext = EGL_NO_CONTEXT;
    GLuint vao = 0;
    // The counter behind GpuDevice_NextSerial. It must not hand out 0, which target keys use for
    // "nothing attached".
    uint64_t nextSerial = 1;
    // The first error since the last GpuDevice_TakeError; 0 means none, and later errors are
    // dropped while it is set.
    uint32_t errorCode = 0;
    std::string errorText;

    // The off-screen swap chain (surfaceless device).
    GLuint offFbo = 0, offColour = 0;
    int offWidth = 0, offHeight = 0;
    // The interval last passed to GpuSwapChain_Present. It starts at -1, so a first present with 0
    // or more sets the interval in SDL.
    int swapInterval = -1;

    // Scratch framebuffers for clears and reads of one texture, and the written side of a copy between two.
    GLuint scratchColour = 0, scratchDepth = 0, scratchCopy = 0;

    // Render targets.
    std::vector<TargetEntry> targets;
    GpuTexture* colour[GPU_MAX_TARGETS] = {};
    GpuTexture* depth = nullptr;
    // Decides whether y coordinates are turned around. It has to change together with the clip
    // control origin, which BindFbo sees to.
    bool swapChainBound = true;
    // The framebuffer that drawing goes to. Code that borrows the draw binding for a clear, copy
    // or read binds this one again afterwards; ~0 means unknown and forces the next BindFbo to
    // bind.
    GLuint boundFbo = 0;

    // Bound state (the values the back end asked for, in its conventions).
    int viewport[4] = {0, 0, 0, 0};
    float depthRange[2] = {0.0f, 1.0f};
    int scissor[4] = {0, 0, 0, 0};
    GpuBlendDesc blend;
    GpuDepthStencilDesc depthStencil;
    GpuRasterizerDesc rasterizer;

    // Shaders, programs and vertex input.
    std::map<ProgramKey, Program> programs;
    // Indexed by stage (0 vertex, 1 pixel), then slot. UploadFields reads the plain uniforms'
    // values through these pointers at draw time, so a buffer must be forgotten before it is
    // freed.
    GpuBuffer* constants[2][kPixelBlockBase] = {};
    GpuShader* vertexShader = nullptr;
    GpuShader* pixelShader = nullptr;
    GLuint program = 0;
    GpuInputLayout* layout = nullptr;
    GpuBuffer* vertexBuffer = nullptr;
    int stride = 0;
    size_t vertexOffset = 0;
    // Set when the layout, vertex buffer, stride or offset changes, so that ApplyVertexInput
    // redoes the attribute pointers only then.
    bool inputDirty = true;
    // One bit per attribute location that is switched on in the vertex array, so that only
    // differences are sent to GL.
    uint32_t enabledAttribs = 0;
};

Device g;

// libEGL is opened when a context without a window is first made (dlopen): a run that never makes one does not load
// it, nor the GL driver behind it.
#define QV_EGL_FUNCTIONS(X)                                                                                            \
    X(eglGetProcAddress)                                                                                               \
    X(eglQueryString)                                                                                                  \
    X(eglInitialize) X(eglBindAPI) X(eglCreateContext) X(eglMakeCurrent) X(eglDestroyContext) X(eglReleaseThread)

struct EglApi {
#define QV_EGL_ENTRY(name) decltype(&::name) name = nullptr;
    QV_EGL_FUNCTIONS(QV_EGL_ENTRY)
#undef QV_EGL_ENTRY
};
EglApi s_egl;

bool LoadEgl(std::string* error) {
    static bool loaded = false;
    if (loaded) return true;
    Platform_PinGLLibraries();
    static const char* const kNames[] = {"libEGL.so.1", "libEGL.so", nullptr};
    void* lib = Platform_OpenLibrary(kNames, false);
    if (!lib) {
        *error = std::string("libEGL could not be opened: ") + dlerror();
        return false;
    }
    // The functions are bound into a local copy first, so s_egl stays as it was if one of them is
    // missing.
    EglApi api;
#define QV_EGL_BIND(name)                                                                                              \
    if (!Platform_Bind(lib, #name, &api.name)) {                                                                       \
        *error = "libEGL lacks " #name;                                                                                \
        return false;                                                                                                  \
    }
    QV_EGL_FUNCTIONS(QV_EGL_BIND)
#undef QV_EGL_BIND
    s_egl = api;
    // Set only after every function is bound, so a failed attempt is repeated on the next call.
    loaded = true;
    return true;
}

void* EglLoader(const char* name) { return reinterpret_cast<void*>(s_egl.eglGetProcAddress(name)); }
void* SdlLoader(const char* name) { return SDL_GL_GetProcAddress(name); }

// A core profile has no single extension string, so the names are asked for one at a time.
bool HasExtension(const char* name) {
    GLint n = 0;
    gl_GetIntegerv(GL_NUM_EXTENSIONS, &n);
    for (GLint i = 0; i < n; ++i) {
        const char* e = reinterpret_cast<const char*>(gl_GetStringi(GL_EXTENSIONS, GLuint(i)));
        if (e && std::strcmp(e, name) == 0) return true;
    }
    return false;
}

// The swap chain's rows run bottom-up (a window's do): drawing into it uses GL's own origin, and the y of viewports
// and scissor rectangles is turned around. Every other target keeps the upper-left origin.
bool FlipsRows() { return g.swapChainBound; }

int SwapChainHeight() {
    int w = 0, h = 0;
    GpuSwapChain_GetSize(&w, &h);
    return h;
}

// GL's framebuffer 0 is the window itself. Without a window it is the off-screen framebuffer,
// which is also 0 until GpuSwapChain_Resize makes one.
GLuint SwapChainFbo() { return g.window ? 0 : g.offFbo; }

void ApplyViewport() {
    const int* v = g.viewport;
    // GL counts from the bottom of the swap chain: with a height of 600, a viewport at y = 100 and
    // 200 high starts at 600 - 300 = 300.
    const int y = FlipsRows() ? SwapChainHeight() - (v[1] + v[3]) : v[1];
    // GL raises an error for a negative size and keeps its old viewport, so sizes are held at 0 or
    // more.
    gl_Viewport(v[0], y, std::max(v[2], 0), std::max(v[3], 0));
    gl_DepthRange(g.depthRange[0], g.depthRange[1]);
}

// The rectangle is stored as left, top, right, bottom, while GL wants a corner and a size. An
// inverted rectangle becomes an empty one.
void ApplyScissor() {
    const int* s = g.scissor;
    const int w = std::max(s[2] - s[0], 0), h = std::max(s[3] - s[1], 0);
    // On a swap chain 600 high, top 50 and bottom 150 give y = 450 and a height of 100.
    const int y = FlipsRows() ? SwapChainHeight() - s[3] : s[1];
    gl_Scissor(s[0], y, w, h);
}

void ApplyFrontFace() {
    // The front faces are given as seen on screen. Clip control's origin mirrors the picture and the winding test
    // together, so one setting holds on every target.
    gl_FrontFace(g.rasterizer.frontCounterClockwise ? GL_CCW : GL_CW);
}

// The mask's bits 0 to 3 are red, green, blue and alpha, so 15 writes all four and 8 only alpha.
void ApplyColourMask(uint8_t mask) { gl_ColorMask((mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0); }

// Makes a framebuffer the draw target and brings the origin, viewport and scissor into line with
// it. The caller passes swapChain true only for the swap chain's own framebuffer.
void BindFbo(GLuint fbo, bool swapChain) {
    // Compared before the flag is overwritten, because the clip control call below depends on the
    // change.
    const bool originChanged = swapChain != g.swapChainBound;
    g.swapChainBound = swapChain;
    if (fbo != g.boundFbo || originChanged) {
        gl_BindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
        g.boundFbo = fbo;
    }
    if (originChanged) gl_ClipControl(swapChain ? GL_LOWER_LEFT : GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    // The y of the viewport and scissor depends on the target's height when rows are turned around.
    ApplyViewport();
    // Both rectangles are sent again even for the same framebuffer: after a resize the handle can
    // stay while the height they are turned by has changed.
    ApplyScissor();
}

GLenum BlendFactor(GpuBlend b) {
    switch (b) {
    case GpuBlend::Zero: return GL_ZERO;
    case GpuBlend::One: return GL_ONE;
    case GpuBlend::SrcColour: return GL_SRC_COLOR;
    case GpuBlend::InvSrcColour: return GL_ONE_MINUS_SRC_COLOR;
    case GpuBlend::SrcAlpha: return GL_SRC_ALPHA;
    case GpuBlend::InvSrcAlpha: return GL_ONE_MINUS_SRC_ALPHA;
    case GpuBlend::DestAlpha: return GL_DST_ALPHA;
    case GpuBlend::InvDestAlpha: return GL_ONE_MINUS_DST_ALPHA;
    case GpuBlend::DestColour: return GL_DST_COLOR;
    case GpuBlend::InvDestColour: return GL_ONE_MINUS_DST_COLOR;
    case GpuBlend::SrcAlphaSat: return GL_SRC_ALPHA_SATURATE;
    case GpuBlend::BlendFactor: return GL_CONSTANT_COLOR;
    case GpuBlend::InvBlendFactor: return GL_ONE_MINUS_CONSTANT_COLOR;
    }
    // A value that matches no case falls back to a factor of zero.
    return GL_ZERO;
}

GLenum Comparison(GpuComparison c) {
    switch (c) {
    case GpuComparison::Never: return GL_NEVER;
    case GpuComparison::Less: return GL_LESS;
    case GpuComparison::Equal: return GL_EQUAL;
    case GpuComparison::LessEqual: return GL_LEQUAL;
    case GpuComparison::Greater: return GL_GREATER;
    case GpuComparison::NotEqual: return GL_NOTEQUAL;
    case GpuComparison::GreaterEqual: return GL_GEQUAL;
    case GpuComparison::Always: return GL_ALWAYS;
    }
    return GL_ALWAYS;
}

// The Sat operations stop at the ends of the range, which is GL's plain INCR and DECR; the other
// two wrap around, so 255 + 1 becomes 0.
GLenum StencilOp(GpuStencilOp op) {
    switch (op) {
    case GpuStencilOp::Keep: return GL_KEEP;
    case GpuStencilOp::Zero: return GL_ZERO;
    case GpuStencilOp::Replace: return GL_REPLACE;
    case GpuStencilOp::IncrSat: return GL_INCR;
    case GpuStencilOp::DecrSat: return GL_DECR;
    case GpuStencilOp::Invert: return GL_INVERT;
    case GpuStencilOp::Incr: return GL_INCR_WRAP;
    case GpuStencilOp::Decr: return GL_DECR_WRAP;
    }
    return GL_KEEP;
}

// Brings a new context and g to the same known state. It goes through the public setters, which
// ignore calls until g.exists is true.
void SetDefaultState() {
    // A core profile cannot draw without a vertex array bound, so this one stays bound for the
    // device's lifetime.
    gl_BindVertexArray(g.vao);
    // With an alignment of 1, pixel rows are taken as tightly packed whatever their width and
    // format.
    gl_PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl_PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    g.blend = GpuBlendDesc{};
    g.depthStencil = GpuDepthStencilDesc{};
    g.rasterizer = GpuRasterizerDesc{};
    GpuContext_SetBlendState(nullptr, nullptr);
    GpuContext_SetDepthStencilState(nullptr, 0);
    GpuContext_SetRasterizerState(nullptr);
    // These two values are deliberately untrue: they make BindFbo see both a new framebuffer and a
    // new origin, so that it issues the bind and the clip control call.
    g.swapChainBound = false;
    g.boundFbo = ~0u;
    BindFbo(SwapChainFbo(), true);
}

// Makes a context current with no window or surface. On failure it can leave the display or
// context set in g, and the caller's DestroyContext releases them.
bool CreateEglContext(std::string* error) {
    if (!LoadEgl(error)) return false;
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(s_egl.eglGetProcAddress("eglGetPlatformDisplayEXT"));
    // Asked without a display, this returns the client extensions, or null where EGL cannot answer
    // that; the null must be caught before strstr.
    const char* clientExtensions = s_egl.eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!getPlatformDisplay || !clientExtensions || !std::strstr(clientExtensions, "EGL_MESA_platform_surfaceless")) {
        *error = "EGL offers no surfaceless platform (EGL_MESA_platform_surfaceless)";
        return false;
    }
    g.eglDisplay = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (g.eglDisplay == EGL_NO_DISPLAY || !s_egl.eglInitialize(g.eglDisplay, &major, &minor)) {
        *error = "EGL could not start on the surfaceless platform";
        // Without this reset DestroyContext would make calls on a display that never started.
        g.eglDisplay = EGL_NO_DISPLAY;
        return false;
    }
    // EGL's default API is OpenGL ES, so desktop OpenGL has to be chosen before the context is
    // made.
    if (!s_egl.eglBindAPI(EGL_OPENGL_API)) {
        *error = "EGL has no desktop OpenGL";
        return false;
    }
    const EGLint attributes[] = {
        EGL_CONTEXT_MAJOR_VERSION,           3,       EGL_CONTEXT_MINOR_VERSION, 3, EGL_CONTEXT_OPENGL_PROFILE_MASK,
        EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    // No surface will be drawn to, so no framebuffer configuration is given. The drawing goes to
    // framebuffer objects instead.
    g.eglContext = s_egl.eglCreateContext(g.eglDisplay, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (g.eglContext == EGL_NO_CONTEXT ||
        !s_egl.eglMakeCurrent(g.eglDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, g.eglContext)) {
        *error = "EGL could not make an OpenGL 3.3 core context without a surface";
        return false;
    }
    return true;
}

// Releases whichever kind of context exists, including one half made. It calls no gl_ function, so
// it also works when the GL entry points could not be loaded.
void DestroyContext() {
    if (g.sdlContext) {
        // The context is let go before it is deleted. g.window is still null if making it current
        // failed, hence the check.
        SDL_GL_MakeCurrent(g.window ? g.window->sdl : nullptr, nullptr);
        SDL_GL_DeleteContext(g.sdlContext);
        g.sdlContext = nullptr;
    }
    if (g.eglDisplay != EGL_NO_DISPLAY) {
        // A context that is still current is only marked for deletion, so it is released first.
        s_egl.eglMakeCurrent(g.eglDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (g.eglContext != EGL_NO_CONTEXT) s_egl.eglDestroyContext(g.eglDisplay, g.eglContext);
        // The display stays initialised for the process (a later device takes it up again): terminating it unloads
        // the driver, which leaves the driver's own allocations unreachable.
        s_egl.eglReleaseThread();
    }
    g.eglDisplay = EGL_NO_DISPLAY;
    g.eglContext = EGL_NO_CONTEXT;
    g.window = nullptr;
}

// Finds or links the program for a shader pair. The reference stays valid while other pairs are
// added, since map nodes do not move, but ends when GpuDevice_ForgetShader erases the entry.
// recordError matters only on the call that does the linking.
Program& ProgramFor(GpuShader* vertex, GpuShader* pixel, bool recordError) {
    const ProgramKey key{vertex->serial, pixel->serial};
    auto it = g.programs.find(key);
    if (it != g.programs.end()) return it->second;
    Program& program = g.programs[key];
    GLuint name = gl_CreateProgram();
    gl_AttachShader(name, vertex->name);
    gl_AttachShader(name, pixel->name);
    gl_LinkProgram(name);
    // Once linked, a program no longer needs its shaders. Detaching them lets a deleted shader go
    // while the program lives on.
    gl_DetachShader(name, vertex->name);
    gl_DetachShader(name, pixel->name);
    GLint ok = 0;
    gl_GetProgramiv(name, GL_LINK_STATUS, &ok);
    if (!ok) {
        char text[1024] = {};
        gl_GetProgramInfoLog(name, sizeof text, nullptr, text);
        program.log = text;
        if (recordError) GpuDevice_RecordError(GL_INVALID_OPERATION, std::string("shaders do not link: ") + text);
        gl_DeleteProgram(name);
        name = 0;
    } else {
        for (const GpuShader* s : {vertex, pixel}) {
            // Both stages share GL's one row of uniform block bindings. Vertex slot 2 uses binding
            // 2 and pixel slot 2 uses kPixelBlockBase + 2, the same sum as in
            // GpuContext_SetConstantBuffer.
            const int base = s->stage == GpuStage::Pixel ? kPixelBlockBase : 0;
            for (const auto& [blockName, slot] : s->blocks) {
                const GLuint index = gl_GetUniformBlockIndex(name, blockName.c_str());
                // A block the linker dropped as unused has no index and needs no binding.
                if (index != GL_INVALID_INDEX) gl_UniformBlockBinding(name, index, GLuint(base + slot));
            }
        }
        // glUniform calls act on the program in use, so the new one is put in use while its
        // samplers are tied to their texture stages.
        gl_UseProgram(name);
        for (const GpuShader* s : {vertex, pixel})
            for (const auto& [samplerName, slot] : s->samplers) {
                const GLint location = gl_GetUniformLocation(name, samplerName.c_str());
                if (location >= 0) gl_Uniform1i(location, slot);
            }
        // Puts back the program that g.program names, because GpuContext_Draw skips glUseProgram
        // when the name has not changed.
        gl_UseProgram(g.program);
    }
    program.name = name;
    return program;
}

// The shape of a uniform type: floats (or integers) per column, columns, and whether it is an integer, a boolean or
// a sampler type. False for types a plain uniform cannot be set as.
bool UniformShape(GLenum type, GpuActiveUniform* u) {
    // GL names matrices columns first: GL_FLOAT_MAT2x3 has 2 columns of 3 floats, so its entry
    // reads 3 rows, 2 columns.
    struct Shape {
        GLenum type;
        int rows, columns;
        bool integer, boolean;
    };
    static const Shape kShapes[] = {
        {GL_FLOAT, 1, 1, false, false},        {GL_FLOAT_VEC2, 2, 1, false, false},
        {GL_FLOAT_VEC3, 3, 1, false, false},   {GL_FLOAT_VEC4, 4, 1, false, false},
        {GL_INT, 1, 1, true, false},           {GL_INT_VEC2, 2, 1, true, false},
        {GL_INT_VEC3, 3, 1, true, false},      {GL_INT_VEC4, 4, 1, true, false},
        {GL_BOOL, 1, 1, true, true},           {GL_BOOL_VEC2, 2, 1, true, true},
        {GL_BOOL_VEC3, 3, 1, true, true},      {GL_BOOL_VEC4, 4, 1, true, true},
        {GL_FLOAT_MAT2, 2, 2, false, false},   {GL_FLOAT_MAT3, 3, 3, false, false},
        {GL_FLOAT_MAT4, 4, 4, false, false},   {GL_FLOAT_MAT2x3, 3, 2, false, false},
        {GL_FLOAT_MAT2x4, 4, 2, false, false}, {GL_FLOAT_MAT3x2, 2, 3, false, false},
        {GL_FLOAT_MAT3x4, 4, 3, false, false}, {GL_FLOAT_MAT4x2, 2, 4, false, false},
        {GL_FLOAT_MAT4x3, 3, 4, false, false},
    };
    for (const Shape& k : kShapes)
        if (k.type == type) {
            u->rows = k.rows;
            u->columns = k.columns;
            u->integer = k.integer;
            u->boolean = k.boolean;
            u->sampler = false;
            return true;
        }
    switch (type) {
    case GL_SAMPLER_1D:
    case GL_SAMPLER_2D:
    case GL_SAMPLER_3D:
    case GL_SAMPLER_CUBE:
    case GL_SAMPLER_1D_SHADOW:
    case GL_SAMPLER_2D_SHADOW:
    case GL_SAMPLER_2D_RECT:
    case GL_SAMPLER_1D_ARRAY:
    case GL_SAMPLER_2D_ARRAY:
    case GL_SAMPLER_CUBE_SHADOW:
    case GL_SAMPLER_BUFFER:
    case GL_INT_SAMPLER_2D:
    case GL_UNSIGNED_INT_SAMPLER_2D:
        // Samplers are set by ProgramFor, not from buffers, so only the flags are filled in and
        // the rows and columns stay as they were.
        u->sampler = true;
        u->integer = true;
        return true;
    default: return false;
    }
}

// The active plain uniforms of a linked program, with their types.
std::vector<std::pair<GpuActiveUniform, GLenum>> ActiveUniforms(GLuint program) {
    // Collects name, element count and shape for each uniform that has a location. The GL type
    // goes alongside, because the upload picks its GL call by it.
    std::vector<std::pair<GpuActiveUniform, GLenum>> out;
    GLint count = 0;
    gl_GetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
    for (GLint i = 0; i < count; ++i) {
        char name[256] = {};
        GLint size = 0;
        GLenum type = 0;
        gl_GetActiveUniform(program, GLuint(i), sizeof name, nullptr, &size, &type, name);
        std::string n = name;
        // Members of uniform blocks have no location: they are not plain uniforms.
        if (gl_GetUniformLocation(program, n.c_str()) < 0) continue;
        // GL reports an array as "name[0]"; the suffix is cut so that the name compares equal to
        // the one in the shader's field list.
        if (n.size() > 3 && n.compare(n.size() - 3, 3, "[0]") == 0) n.resize(n.size() - 3);
        GpuActiveUniform u;
        u.name = n;
        u.count = std::max(size, 1);
        if (!UniformShape(type, &u)) continue;
        out.push_back({u, type});
    }
    return out;
}

// Finds where the plain uniforms of the pair's shaders lie in the program (a name both stages read is set from the
// vertex stage's buffer).
void FindFields(Program& p, GpuShader* vertex, GpuShader* pixel) {
    // Set before the early return, so a pair without plain uniforms is not searched again on each
    // draw.
    p.fieldsFound = true;
    p.fields.clear();
    // Forgetting the uploaded versions makes the next UploadFields send every field, since
    // locations and offsets may have changed.
    p.uploaded.clear();
    if (!p.name || (vertex->fields.empty() && pixel->fields.empty())) return;
    const auto active = ActiveUniforms(p.name);
    // Locations already claimed. The vertex shader comes first in the loop, so a name in both
    // lists keeps the vertex stage's entry and the pixel stage's is skipped.
    std::vector<GLint> taken;
    for (const GpuShader* s : {vertex, pixel})
        for (const GpuShader::Field& f : s->fields) {
            // A slot past the stage's constant-buffer slots has no buffer to read: the uniform stays zero.
            if (f.slot < 0 || f.slot >= kPixelBlockBase) continue;
            const GLint location = gl_GetUniformLocation(p.name, f.name.c_str());
            // A negative location means the linker removed the uniform because nothing reads it.
            if (location < 0 || std::find(taken.begin(), taken.end(), location) != taken.end()) continue;
            for (const auto& [u, type] : active)
                if (u.name == f.name && !u.sampler) {
                    taken.push_back(location);
                    // The count comes from the linked program, not from the field, so an array is
                    // uploaded only as far as GL keeps it active.
                    p.fields.push_back({location, type, GLint(u.count), s->stage == GpuStage::Pixel ? 1 : 0, f.slot,
                                        f.offset, f.size});
                    break;
                }
        }
}

// Sets one plain uniform from its buffer's copy: each column of each element from a 16-byte row of its own.
void UploadField(const ProgramField& f, const GpuBuffer* buffer) {
    GpuActiveUniform shape;
    UniformShape(f.type, &shape);
    const size_t columns = size_t(shape.columns), rows = size_t(shape.rows);
    // Starts as zeros, so whatever the buffer does not cover is uploaded as 0 and not as leftover
    // memory.
    std::vector<uint32_t> words(size_t(f.count) * columns * rows, 0);
    // Reading stops at the end of the field or of the buffer's copy, whichever comes first. With
    // no buffer the limit is 0 and nothing is copied.
    const size_t limit = std::min<size_t>(size_t(f.offset) + f.size, buffer ? buffer->shadow.size() : 0);
    for (size_t e = 0; e < size_t(f.count); ++e)
        for (size_t c = 0; c < columns; ++c) {
            // For the second element (e = 1) of a 3-column, 4-row matrix array, column c = 2 is
            // read from offset + 16 * 5 = offset + 80.
            const size_t from = size_t(f.offset) + 16 * (e * columns + c);
            // The same column lands at word 5 * 4 = 20: the 16-byte spacing of the source is
            // closed up to the tight packing the glUniform calls expect.
            const size_t to = (e * columns + c) * rows;
            // A column is copied whole or not at all, so one that crosses the limit stays zero.
            if (from + rows * 4 <= limit) std::memcpy(&words[to], buffer->shadow.data() + from, rows * 4);
        }
    const GLsizei n = f.count;
    // Only matrices have more than one column. The words already run column by column, hence
    // GL_FALSE for transposing.
    if (shape.columns > 1) {
        const auto* m = reinterpret_cast<const GLfloat*>(words.data());
        switch (f.type) {
        case GL_FLOAT_MAT2: gl_UniformMatrix2fv(f.location, n, GL_FALSE, m); break;
        case GL_FLOAT_MAT3: gl_UniformMatrix3fv(f.location, n, GL_FALSE, m); break;
        case GL_FLOAT_MAT4: gl_UniformMatrix4fv(f.location, n, GL_FALSE, m); break;
        case GL_FLOAT_MAT2x3: gl_UniformMatrix2x3fv(f.location, n, GL_FALSE, m); break;
        case GL_FLOAT_MAT2x4: gl_UniformMatrix2x4fv(f.location, n, GL_FALSE, m); break;
        case GL_FLOAT_MAT3x2: gl_UniformMatrix3x2fv(f.location, n, GL_FALSE, m); break;
        case GL_FLOAT_MAT3x4: gl_UniformMatrix3x4fv(f.location, n, GL_FALSE, m); break;
        case GL_FLOAT_MAT4x2: gl_UniformMatrix4x2fv(f.location, n, GL_FALSE, m); break;
        case GL_FLOAT_MAT4x3: gl_UniformMatrix4x3fv(f.location, n, GL_FALSE, m); break;
        default: break;
        }
    } else if (shape.integer) {
        // Booleans take this path too: GL turns a nonzero integer into true.
        const auto* v = reinterpret_cast<const GLint*>(words.data());
        switch (rows) {
        case 1: gl_Uniform1iv(f.location, n, v); break;
        case 2: gl_Uniform2iv(f.location, n, v); break;
        case 3: gl_Uniform3iv(f.location, n, v); break;
        default: gl_Uniform4iv(f.location, n, v); break;
        }
    } else {
        const auto* v = reinterpret_cast<const GLfloat*>(words.data());
        switch (rows) {
        case 1: gl_Uniform1fv(f.location, n, v); break;
        case 2: gl_Uniform2fv(f.location, n, v); break;
        case 3: gl_Uniform3fv(f.location, n, v); break;
        default: gl_Uniform4fv(f.location, n, v); break;
        }
    }
}

// Uploads the plain uniforms of the program in use whose slot holds another buffer, or a buffer written since.
void UploadFields(Program& p) {
    if (p.fields.empty()) return;
    // Versions are gathered for the slots first, because several fields can share one slot and
    // must all see the same old and new value.
    std::map<std::pair<int, int>, uint64_t> now;
    for (const ProgramField& f : p.fields) {
        const GpuBuffer* b = g.constants[f.stage][f.slot];
        // 0 stands for an empty slot, so unbinding a buffer counts as a change and resets its
        // uniforms to zero.
        now[{f.stage, f.slot}] = b ? b->version : 0;
    }
    for (const ProgramField& f : p.fields) {
        const auto key = std::make_pair(f.stage, f.slot);
        auto it = p.uploaded.find(key);
        // Only version numbers are compared, so noticing a swapped buffer relies on the two
        // buffers having different versions.
        if (it == p.uploaded.end() || it->second != now[key]) UploadField(f, g.constants[f.stage][f.slot]);
    }
    // Stored after the loop: updating a slot's version inside it would make later fields of the
    // same slot look up to date.
    p.uploaded = now;
}

// Points the vertex array's attributes at the bound vertex buffer. With no layout or no buffer it
// switches off the attributes that were on.
void ApplyVertexInput() {
    if (!g.inputDirty) return;
    g.inputDirty = false;
    uint32_t enabled = 0;
    if (g.layout && g.vertexBuffer) {
        // glVertexAttribPointer remembers the buffer bound to GL_ARRAY_BUFFER at the time of the
        // call, so this bind has to come first.
        gl_BindBuffer(GL_ARRAY_BUFFER, g.vertexBuffer->name);
        for (const GpuInputElement& e : g.layout->elements) {
            GLint size = 4;
            GLenum type = GL_FLOAT;
            GLboolean normalised = GL_FALSE;
            switch (e.format) {
            case GpuAttrib::Float2: size = 2; break;
            case GpuAttrib::Float3: size = 3; break;
            case GpuAttrib::Float4: size = 4; break;
            // Normalised bytes reach the shader as 0 to 1, so 255 reads as 1.0; in the UByte4 case
            // below, 255 reads as 255.0.
            case GpuAttrib::UByte4Norm:
                size = 4;
                type = GL_UNSIGNED_BYTE;
                normalised = GL_TRUE;
                break;
            case GpuAttrib::Float1: size = 1; break;
            case GpuAttrib::UByte4:
                size = 4;
                type = GL_UNSIGNED_BYTE;
                break;
            }
            gl_VertexAttribPointer(GLuint(e.location), size, type, normalised, g.stride,
                                   reinterpret_cast<const void*>(g.vertexOffset + size_t(e.offset)));
            // The mask has one bit per location, and the loop below looks at 0 to 15, so a
            // layout's locations must lie in that range.
            enabled |= 1u << e.location;
        }
    }
    // Compares wanted and current bits. An attribute left on from an earlier layout would still be
    // fetched through its old pointer.
    for (int i = 0; i < 16; ++i) {
        const uint32_t bit = 1u << i;
        if ((enabled & bit) && !(g.enabledAttribs & bit))
            gl_EnableVertexAttribArray(GLuint(i));
        else if (!(enabled & bit) && (g.enabledAttribs & bit))
            gl_DisableVertexAttribArray(GLuint(i));
    }
    g.enabledAttribs = enabled;
}

} // namespace

bool g_GpuDriverTiming = false;
int64_t g_GpuDriverNanoseconds = 0;

// The clock is read only while timing is on, so an idle timer costs one test.
GpuDriverTimer::GpuDriverTimer() {
    if (g_GpuDriverTiming)
        start =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
}

// Each timer adds its own span to the shared total, so a timed function that called another would
// count the inner time twice. A start of 0 adds nothing.
GpuDriverTimer::~GpuDriverTimer() {
    if (g_GpuDriverTiming && start)
        g_GpuDriverNanoseconds +=
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count() -
            start;
}

void GpuDevice_SetDriverTiming(bool on) { g_GpuDriverTiming = on; }
int64_t GpuDevice_DriverNanoseconds() { return g_GpuDriverNanoseconds; }

// ---- device ---------------------------------------------------------------------------------------------------------

bool GpuDevice_Create(PlatformWindow* window, std::string* error) {
    // Stands in for a missing error string, so the code below can write to *error without
    // checking.
    std::string local;
    if (!error) error = &local;
    // An existing device is kept as it is, and the window passed in is then not looked at.
    if (g.exists) return true;
    g = Device{};
    // GL functions must be looked up through the same library that made the context, so the loader
    // is switched to SDL's for a window.
    void* (*loader)(const char*) = EglLoader;
    if (window) {
        g.sdlContext = SDL_GL_CreateContext(window->sdl);
        if (!g.sdlContext || SDL_GL_MakeCurrent(window->sdl, g.sdlContext) != 0) {
            *error = std::string("the window has no OpenGL 3.3 core context: ") + SDL_GetError();
            DestroyContext();
            return false;
        }
        // Recorded only once the context is current. From here on g.window tells the window's
        // device from the surfaceless one.
        g.window = window;
        loader = SdlLoader;
    } else if (!CreateEglContext(error)) {
        DestroyContext();
        return false;
    }
    Platform_PinGLDrivers();
    const char* missing = nullptr;
    // The gl_ calls in this function come after this load, as it is what finds their entry points.
    if (!GpuGL_Load(loader, &missing)) {
        *error = std::string("OpenGL lacks ") + (missing ? missing : "an entry point");
        DestroyContext();
        return false;
    }
    GLint major = 0, minor = 0;
    gl_GetIntegerv(GL_MAJOR_VERSION, &major);
    gl_GetIntegerv(GL_MINOR_VERSION, &minor);
    // Versions are compared as two-digit numbers, so 3.3 is 33 and 4.5 is 45.
    if (major * 10 + minor < 33) {
        *error = "OpenGL 3.3 core is needed";
        DestroyContext();
        return false;
    }
    // Clip control is part of OpenGL from 4.5 and an extension before that. BindFbo cannot give
    // off-screen targets their upper-left origin without it.
    if (major * 10 + minor < 45 && !HasExtension("GL_ARB_clip_control")) {
        *error = "OpenGL lacks clip control (GL_ARB_clip_control)";
        DestroyContext();
        return false;
    }
    auto text = [](GLenum what) {
        // glGetString may return null, which std::string must not be built from.
        const char* s = reinterpret_cast<const char*>(gl_GetString(what));
        return std::string(s ? s : "");
    };
    g.info.renderer = text(GL_RENDERER);
    g.info.vendor = text(GL_VENDOR);
    g.info.version = text(GL_VERSION);
    g.info.surfaceless = window == nullptr;
    gl_GetIntegerv(GL_MAX_TEXTURE_SIZE, &g.info.maxTextureSize);
    gl_GetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &g.info.maxRenderbufferSize);
    GLint viewport[2] = {0, 0};
    gl_GetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    g.info.maxViewportWidth = viewport[0];
    g.info.maxViewportHeight = viewport[1];
    GLint samples = 0;
    gl_GetIntegerv(GL_MAX_SAMPLES, &samples);
    // Each count is a power of two and so its own bit: a limit of 8 samples gives 2 + 4 + 8 = 14.
    for (int n : {2, 4, 8, 16})
        if (n <= samples) g.info.sampleCounts |= uint32_t(n);
    // Without one of these the query is not valid, and the maximum keeps its default.
    if (major * 10 + minor >= 46 || HasExtension("GL_ARB_texture_filter_anisotropic") ||
        HasExtension("GL_EXT_texture_filter_anisotropic"))
        gl_GetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY, &g.info.maxAnisotropy);
    gl_GenVertexArrays(1, &g.vao);
    gl_GenFramebuffers(1, &g.scratchColour);
    gl_GenFramebuffers(1, &g.scratchDepth);
    gl_GenFramebuffers(1, &g.scratchCopy);
    // Has to be set before SetDefaultState, whose setters return at once while there is no device.
    g.exists = true;
    SetDefaultState();
    gl_GetError(); // nothing from start-up counts as a failure of the calls that follow
    return true;
}

// Deletes the framebuffers, programs and other GL objects that g itself holds. This must happen
// while the context is current, so DestroyContext comes last.
void GpuDevice_Destroy() {
    if (!g.exists) return;
    for (TargetEntry& t : g.targets) gl_DeleteFramebuffers(1, &t.fbo);
    for (auto& [key, p] : g.programs)
        if (p.name) gl_DeleteProgram(p.name);
    gl_DeleteFramebuffers(1, &g.scratchColour);
    gl_DeleteFramebuffers(1, &g.scratchDepth);
    gl_DeleteFramebuffers(1, &g.scratchCopy);
    if (g.offFbo) gl_DeleteFramebuffers(1, &g.offFbo);
    if (g.offColour) gl_DeleteRenderbuffers(1, &g.offColour);
    gl_DeleteVertexArrays(1, &g.vao);
    // Waits until the driver has carried out the deletions and any drawing still queued before the
    // context goes.
    gl_Finish();
    DestroyContext();
    g = Device{};
}

bool GpuDevice_Exists() { return g.exists; }

const GpuDeviceInfo& GpuDevice_Info() { return g.info; }

void* GpuDevice_NativeContext() {
    if (!g.exists) return nullptr;
    return g.sdlContext ? static_cast<void*>(g.sdlContext) : static_cast<void*>(g.eglContext);
}

// Returns the stored error and clears it, so the next failure can be recorded. The text is
// optional, and the code is 0 when there was none.
uint32_t GpuDevice_TakeError(std::string* text) {
    const uint32_t code = g.errorCode;
    if (text) *text = g.errorText;
    g.errorCode = 0;
    g.errorText.clear();
    return code;
}

// Keeps the first error, as the ones after it are often its consequences.
void GpuDevice_RecordError(uint32_t code, const std::string& text) {
    if (g.errorCode) return;
    // A code of 0 would read as "no error", so it is replaced with a general one.
    g.errorCode = code ? code : GL_INVALID_OPERATION;
    g.errorText = text;
}

// Turns a pending GL error into a recorded one under the given call's name. The error may stem
// from any GL call since the last check, not only the named one.
bool GpuDevice_CheckGL(const char* call) {
    const GLenum e = gl_GetError();
    if (e == GL_NO_ERROR) return true;
    // GL can hold several error flags and returns one per call. The rest are drained so they are
    // not blamed on a later call.
    while (gl_GetError() != GL_NO_ERROR) {}
    const char* name = e == GL_OUT_OF_MEMORY   ? "out of memory"
                       : e == GL_INVALID_VALUE ? "invalid value"
                       : e == GL_INVALID_ENUM  ? "invalid enum"
                                               : "invalid operation";
    GpuDevice_RecordError(e, std::string(call) + ": " + name);
    return false;
}

uint64_t GpuDevice_NextSerial() { return g.nextSerial++; }

// Attaches a texture to the scratch framebuffer and leaves that bound to the given target. The
// caller has to restore the draw or read binding afterwards.
void GpuDevice_BindScratchColour(GLenum target, GpuTexture* texture) {
    gl_BindFramebuffer(target, g.scratchColour);
    gl_FramebufferTexture2D(target, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture ? texture->name : 0, 0);
    // The read buffer is part of the framebuffer's own state and is set each time, so reads come
    // from the attached texture.
    if (target == GL_READ_FRAMEBUFFER) gl_ReadBuffer(GL_COLOR_ATTACHMENT0);
}

// Removes a texture from the bound targets and deletes cached framebuffers that use it, so that no
// attachment or key outlives it.
void GpuDevice_ForgetTexture(GpuTexture* texture) {
    bool rebind = false;
    for (GpuTexture*& c : g.colour)
        if (c == texture) {
            c = nullptr;
            rebind = true;
        }
    if (g.depth == texture) {
        g.depth = nullptr;
        rebind = true;
    }
    for (size_t i = 0; i < g.targets.size();) {
        const TargetKey& k = g.targets[i].key;
        const bool uses = k.depth == texture->serial ||
                          std::find(k.colour.begin(), k.colour.end(), texture->serial) != k.colour.end();
        if (uses) {
            // Deleting the bound framebuffer makes GL fall back to framebuffer 0, so the target
            // must be bound again below.
            if (g.boundFbo == g.targets[i].fbo) rebind = true;
            gl_DeleteFramebuffers(1, &g.targets[i].fbo);
            g.targets.erase(g.targets.begin() + long(i));
        } else {
            ++i;
        }
    }
    if (rebind) {
        // The old handle may be gone, and GL can hand out the same number again, so the stored
        // value must not match by chance.
        g.boundFbo = ~0u;
        // Chooses a framebuffer for the targets that remain. If none are left, drawing goes to the
        // swap chain.
        GpuContext_SetRenderTargets(g.colour, g.depth);
    }
}

// Deletes the cached programs that contain the shader, whichever stage it served in, and unbinds
// it if it is set for drawing.
void GpuDevice_ForgetShader(GpuShader* shader) {
    for (auto it = g.programs.begin(); it != g.programs.end();) {
        if (it->first.vertex == shader->serial || it->first.pixel == shader->serial) {
            if (it->second.name) {
                // The name is cleared in g too, or a new program given the same number would be
                // taken for the one in use.
                if (g.program == it->second.name) {
                    gl_UseProgram(0);
                    g.program = 0;
                }
                gl_DeleteProgram(it->second.name);
            }
            it = g.programs.erase(it);
        } else {
            ++it;
        }
    }
    if (g.vertexShader == shader) g.vertexShader = nullptr;
    if (g.pixelShader == shader) g.pixelShader = nullptr;
}

// Makes the next draw with any of the shader's programs look up its fields again. The programs
// themselves stay linked.
void GpuDevice_FieldsChanged(GpuShader* shader) {
    for (auto& [key, p] : g.programs)
        if (key.vertex == shader->serial || key.pixel == shader->serial) p.fieldsFound = false;
}

// Links ahead of drawing, through the same cache that GpuContext_Draw uses, so a pair linked here
// is not linked again. Failure goes to the log and not to the device's error.
bool GpuShader_Link(GpuShader* vertex, GpuShader* pixel, std::vector<GpuActiveUniform>* uniforms, std::string* log) {
    if (!g.exists || !vertex || !pixel) return false;
    Program& p = ProgramFor(vertex, pixel, false);
    if (!p.name) {
        if (log) *log = p.log;
        return false;
    }
    if (uniforms) {
        uniforms->clear();
        for (const auto& [u, type] : ActiveUniforms(p.name)) uniforms->push_back(u);
    }
    return true;
}

// Clears the pointers that a later draw would follow. Losing the vertex buffer also marks the
// input dirty, so the attributes are set up afresh with the next one.
void GpuDevice_ForgetBuffer(GpuBuffer* buffer) {
    for (auto& stage : g.constants)
        for (GpuBuffer*& b : stage)
            if (b == buffer) b = nullptr;
    if (g.vertexBuffer == buffer) {
        g.vertexBuffer = nullptr;
        g.inputDirty = true;
    }
}

// ---- swap chain -----------------------------------------------------------------------------------------------------

void GpuSwapChain_GetSize(int* width, int* height) {
    int w = 0, h = 0;
    if (g.window) {
        // The drawable size is in pixels and can differ from the window's size on high-density
        // displays.
        SDL_GL_GetDrawableSize(g.window->sdl, &w, &h);
    } else {
        w = g.offWidth;
        h = g.offHeight;
    }
    if (width) *width = w;
    if (height) *height = h;
}

// Sets the size of the off-screen picture; a window's size is its own and is left alone. The old
// contents are lost when the storage is replaced.
void GpuSwapChain_Resize(int width, int height) {
    if (!g.exists || g.window || width < 1 || height < 1) return;
    if (width == g.offWidth && height == g.offHeight) return;
    if (!g.offFbo) gl_GenFramebuffers(1, &g.offFbo);
    if (!g.offColour) gl_GenRenderbuffers(1, &g.offColour);
    gl_BindRenderbuffer(GL_RENDERBUFFER, g.offColour);
    gl_RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    gl_BindRenderbuffer(GL_RENDERBUFFER, 0);
    gl_BindFramebuffer(GL_DRAW_FRAMEBUFFER, g.offFbo);
    gl_FramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, g.offColour);
    // Restores the draw binding that attaching the renderbuffer took over.
    gl_BindFramebuffer(GL_DRAW_FRAMEBUFFER, g.boundFbo);
    g.offWidth = width;
    g.offHeight = height;
    GpuDevice_CheckGL("glRenderbufferStorage");
    // If the swap chain is the current target, the binding is forced so that the new framebuffer
    // takes effect and the viewport and scissor are turned by the new height.
    if (g.swapChainBound) {
        g.boundFbo = ~0u;
        BindFbo(g.offFbo, true);
    }
}

bool GpuSwapChain_Present(int syncInterval) {
    const GpuDriverTimer timer;
    if (!g.exists) return false;
    if (!g.window) {
        // There is nothing to show without a window, but the queued commands are still sent on
        // their way.
        gl_Flush();
        return true;
    }
    // SDL is asked only when the value changes. Intervals above 1 are passed on as 1, so 2 waits
    // for one refresh, not two.
    if (syncInterval != g.swapInterval) {
        // Drivers that cannot wait for the display keep not waiting; that is all a sync interval can ask.
        SDL_GL_SetSwapInterval(syncInterval > 0 ? 1 : 0);
        g.swapInterval = syncInterval;
    }
    SDL_GL_SwapWindow(g.window->sdl);
    return true;
}

namespace {

// Copies the whole w x h picture of the scratch read framebuffer into the bound draw framebuffer, rows turned or not
// (the scissor and the write mask left out), then lets go of the read side and binds the render target again.
bool BlitWhole(int w, int h, bool turnRows) {
    // GL applies the scissor test to blits as well, so it would cut the copy down to the
    // rectangle.
    if (g.rasterizer.scissorEnable) gl_Disable(GL_SCISSOR_TEST);
    ApplyColourMask(15);
    // Turning is done by swapping the destination's y bounds: from h down to 0, source row 0 lands
    // on the last row.
    gl_BlitFramebuffer(0, 0, w, h, 0, turnRows ? h : 0, w, turnRows ? 0 : h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Detaches the source, so the scratch framebuffer does not hold on to a texture that may be
    // deleted next.
    gl_FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    gl_BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    gl_BindFramebuffer(GL_DRAW_FRAMEBUFFER, g.boundFbo);
    // The mask and scissor switch come back from g, which still holds what the caller set.
    ApplyColourMask(g.blend.writeMask);
    if (g.rasterizer.scissorEnable) gl_Enable(GL_SCISSOR_TEST);
    return GpuDevice_CheckGL("glBlitFramebuffer");
}

} // namespace

bool GpuSwapChain_CopyFrom(GpuTexture* texture) {
    const GpuDriverTimer timer;
    int w = 0, h = 0;
    GpuSwapChain_GetSize(&w, &h);
    if (!g.exists || !texture || w < 1 || h < 1) return false;
    const GpuTextureDesc& desc = texture->desc;
    // The sizes must match exactly, as the blit does not scale, and the texture must have a single
    // level.
    if (desc.width != w || desc.height != h || desc.mipLevels != 1) return false;
    GpuDevice_BindScratchColour(GL_READ_FRAMEBUFFER, texture);
    gl_BindFramebuffer(GL_DRAW_FRAMEBUFFER, SwapChainFbo());
    // The texture's first row is the picture's top; the swap chain's is its bottom.
    return BlitWhole(w, h, true);
}

bool GpuTexture_Copy(GpuTexture* from, GpuTexture* to) {
    const GpuDriverTimer timer;
    if (!g.exists || !from || !to || from == to) return false;
    const GpuTextureDesc &a = from->desc, &b = to->desc;
    // The destination has to be a render target of the same size, since the copy is made by
    // drawing into it.
    if (a.width != b.width || a.height != b.height || a.width < 1 || a.height < 1 || !b.renderTarget) return false;
    GpuDevice_BindScratchColour(GL_READ_FRAMEBUFFER, from);
    gl_BindFramebuffer(GL_DRAW_FRAMEBUFFER, g.scratchCopy);
    gl_FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, to->name, 0);
    const GLenum buffer = GL_COLOR_ATTACHMENT0;
    // Draw buffers belong to the framebuffer, so this sends the blit to the one attachment and
    // leaves the cached targets' settings alone.
    gl_DrawBuffers(1, &buffer);
    // The same rows in the same order: the driver can copy the memory as it is.
    const bool done = BlitWhole(a.width, a.height, false);
    // BlitWhole has already bound the render target again, so the scratch framebuffer is bound
    // once more to detach the destination.
    gl_BindFramebuffer(GL_DRAW_FRAMEBUFFER, g.scratchCopy);
    gl_FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    gl_BindFramebuffer(GL_DRAW_FRAMEBUFFER, g.boundFbo);
    return done;
}

// Reads a rectangle given from the top left into tightly packed RGBA rows, top row first. It
// returns false, with nothing written, when the rectangle does not lie wholly inside the picture.
bool GpuSwapChain_Read(int x, int y, int width, int height, void* rgba) {
    const GpuDriverTimer timer;
    int w = 0, h = 0;
    GpuSwapChain_GetSize(&w, &h);
    if (!g.exists || !rgba || width < 1 || height < 1 || x < 0 || y < 0 || x + width > w || y + height > h)
        return false;
    // A window reads the buffer it draws into (the back buffer, or the only one of a single-buffered surface).
    GLint drawBuffer = GL_COLOR_ATTACHMENT0;
    if (g.window) {
        gl_BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        gl_GetIntegerv(GL_DRAW_BUFFER, &drawBuffer);
        gl_BindFramebuffer(GL_DRAW_FRAMEBUFFER, g.boundFbo);
    }
    gl_BindFramebuffer(GL_READ_FRAMEBUFFER, SwapChainFbo());
    gl_ReadBuffer(GLenum(drawBuffer));
    // On a picture 600 high, 50 rows from y = 100 lie at GL's rows 450 to 499.
    gl_ReadPixels(x, h - (y + height), width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    gl_BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // The swap chain's rows are bottom-up: turn them around.
    auto* rows = static_cast<uint8_t*>(rgba);
    const size_t pitch = size_t(width) * 4;
    std::vector<uint8_t> tmp(pitch);
    // Swaps rows from both ends towards the middle; with an odd height the middle row is already
    // in place.
    for (int r = 0; r < height / 2; ++r) {
        uint8_t* a = rows + size_t(r) * pitch;
        uint8_t* b = rows + size_t(height - 1 - r) * pitch;
        std::memcpy(tmp.data(), a, pitch);
        std::memcpy(a, b, pitch);
        std::memcpy(b, tmp.data(), pitch);
    }
    return GpuDevice_CheckGL("glReadPixels");
}

// ---- the immediate context ------------------------------------------------------------------------------------------

void GpuContext_SetRenderTargets(GpuTexture* const colour[GPU_MAX_TARGETS], GpuTexture* depth) {
    if (!g.exists) return;
    TargetKey key;
    bool any = false;
    for (int i = 0; i < GPU_MAX_TARGETS; ++i) {
        g.colour[i] = colour ? colour[i] : nullptr;
        // Serials are used as keys, not addresses or GL names, since both of those can be reused
        // by a later texture.
        key.colour[size_t(i)] = g.colour[i] ? g.colour[i]->serial : 0;
        any |= g.colour[i] != nullptr;
    }
    // A texture without a depth renderbuffer cannot serve here and is treated as no depth target.
    g.depth = depth && depth->depth ? depth : nullptr;
    key.depth = g.depth ? g.depth->serial : 0;
    // No targets at all stands for the swap chain, which is not kept in the cache.
    if (!any && !g.depth) {
        BindFbo(SwapChainFbo(), true);
        return;
    }
    for (const TargetEntry& t : g.targets)
        if (t.key == key) {
            BindFbo(t.fbo, false);
            return;
        }
    // First use of this combination: its framebuffer is built once and then found by key until one
    // of its textures is forgotten.
    TargetEntry entry;
    entry.key = key;
    gl_GenFramebuffers(1, &entry.fbo);
    gl_BindFramebuffer(GL_DRAW_FRAMEBUFFER, entry.fbo);
    GLenum buffers[GPU_MAX_TARGETS];
    for (int i = 0; i < GPU_MAX_TARGETS; ++i) {
        if (g.colour[i])
            gl_FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GLenum(GL_COLOR_ATTACHMENT0 + i), GL_TEXTURE_2D,
                                    g.colour[i]->name, 0);
        // Places without a texture get GL_NONE, so a shader output with that number is dropped and
        // the later ones keep their numbers.
        buffers[i] = g.colour[i] ? GLenum(GL_COLOR_ATTACHMENT0 + i) : GL_NONE;
    }
    gl_DrawBuffers(GPU_MAX_TARGETS, buffers);
    if (g.depth)
        gl_FramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, g.depth->depth);
    const GLenum status = gl_CheckFramebufferStatus(GL_DRAW_FRAMEBUFFER);
    // The entry is cached either way, so a combination that GL rejects is recorded on its first
    // use only.
    if (status != GL_FRAMEBUFFER_COMPLETE) GpuDevice_RecordError(status, "render target incomplete");
    // It is already bound in GL, so BindFbo binds it again only if the origin changes too.
    g.boundFbo = entry.fbo;
    g.targets.push_back(entry);
    BindFbo(entry.fbo, false);
}

// The values are stored as given, measured from the top, and turned only on their way to GL. They
// can then be applied again when the target or its height changes.
void GpuContext_SetViewport(int x, int y, int width, int height, float minDepth, float maxDepth) {
    g.viewport[0] = x;
    g.viewport[1] = y;
    g.viewport[2] = width;
    g.viewport[3] = height;
    g.depthRange[0] = minDepth;
    g.depthRange[1] = maxDepth;
    if (g.exists) ApplyViewport();
}

void GpuContext_SetScissor(int left, int top, int right, int bottom) {
    g.scissor[0] = left;
    g.scissor[1] = top;
    g.scissor[2] = right;
    g.scissor[3] = bottom;
    if (g.exists) ApplyScissor();
}

void GpuContext_ClearColour(GpuTexture* target, const float rgba[4]) {
    const GpuDriverTimer timer;
    if (!g.exists) return;
    // A clear writes the whole target whatever the scissor and the write mask say.
    if (g.rasterizer.scissorEnable) gl_Disable(GL_SCISSOR_TEST);
    ApplyColourMask(15);
    if (target) {
        // A null target means the swap chain. A texture is cleared through the scratch
        // framebuffer, so the bound render targets need not include it.
        GpuDevice_BindScratchColour(GL_DRAW_FRAMEBUFFER, target);
        const GLenum buffer = GL_COLOR_ATTACHMENT0;
        gl_DrawBuffers(1, &buffer);
    } else {
        gl_BindFramebuffer(GL_DRAW_FRAMEBUFFER, SwapChainFbo());
    }
    // glClear rather than glClearBufferfv: some drivers ignore the latter on a window's single buffer.
    gl_ClearColor(rgba[0], rgba[1], rgba[2], rgba[3]);
    gl_Clear(GL_COLOR_BUFFER_BIT);
    // Undoes the three temporary changes from g, so the next draw finds the target, mask and
    // scissor it expects.
    gl_BindFramebuffer(GL_DRAW_FRAMEBUFFER, g.boundFbo);
    ApplyColourMask(g.blend.writeMask);
    if (g.rasterizer.scissorEnable) gl_Enable(GL_SCISSOR_TEST);
}

void GpuContext_ClearDepthStencil(GpuTexture* depthTarget, float depth, uint8_t stencil) {
    const GpuDriverTimer timer;
    if (!g.exists || !depthTarget || !depthTarget->depth) return;
    if (g.rasterizer.scissorEnable) gl_Disable(GL_SCISSOR_TEST);
    // GL's clears obey the depth and stencil write masks, so both are opened fully for the clear.
    gl_DepthMask(GL_TRUE);
    gl_StencilMask(0xFF);
    gl_BindFramebuffer(GL_DRAW_FRAMEBUFFER, g.scratchDepth);
    const GLenum none = GL_NONE;
    // This framebuffer has no colour attachment, so it is told to expect none.
    gl_DrawBuffers(1, &none);
    gl_FramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depthTarget->depth);
    // Clears depth and stencil in one call, as they share one renderbuffer.
    gl_ClearBufferfi(GL_DEPTH_STENCIL, 0, depth, GLint(stencil));
    // The renderbuffer is detached again, so the scratch framebuffer does not keep it after its
    // texture is gone.
    gl_FramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
    gl_BindFramebuffer(GL_DRAW_FRAMEBUFFER, g.boundFbo);
    gl_DepthMask(g.depthStencil.depthWrite ? GL_TRUE : GL_FALSE);
    gl_StencilMask(g.depthStencil.stencilWriteMask);
    if (g.rasterizer.scissorEnable) gl_Enable(GL_SCISSOR_TEST);
}

// Applies a blend state and keeps a copy of it in g. Clears and blits read the write mask from
// there to restore it. Null means the default description.
void GpuContext_SetBlendState(GpuBlendState* state, const float blendFactor[4]) {
    if (!g.exists) return;
    g.blend = state ? state->desc : GpuBlendDesc{};
    const GpuBlendDesc& d = g.blend;
    if (d.enable)
        gl_Enable(GL_BLEND);
    else
        gl_Disable(GL_BLEND);
    gl_BlendFuncSeparate(BlendFactor(d.srcColour), BlendFactor(d.destColour), BlendFactor(d.srcAlpha),
                         BlendFactor(d.destAlpha));
    gl_BlendEquation(GL_FUNC_ADD);
    const float zero[4] = {0, 0, 0, 0};
    // The blend colour is used only by the two BlendFactor factors. A missing one counts as all
    // zeros.
    const float* f = blendFactor ? blendFactor : zero;
    gl_BlendColor(f[0], f[1], f[2], f[3]);
    ApplyColourMask(d.writeMask);
}

// Applies a depth and stencil state and keeps a copy for GpuContext_ClearDepthStencil, which opens
// both write masks and restores them from it.
void GpuContext_SetDepthStencilState(GpuDepthStencilState* state, uint32_t stencilRef) {
    if (!g.exists) return;
    g.depthStencil = state ? state->desc : GpuDepthStencilDesc{};
    const GpuDepthStencilDesc& d = g.depthStencil;
    // As with the device this stands in for, depth writes happen only while the depth test is on.
    if (d.depthEnable)
        gl_Enable(GL_DEPTH_TEST);
    else
        gl_Disable(GL_DEPTH_TEST);
    gl_DepthFunc(Comparison(d.depthFunc));
    gl_DepthMask(d.depthWrite ? GL_TRUE : GL_FALSE);
    if (d.stencilEnable)
        gl_Enable(GL_STENCIL_TEST);
    else
        gl_Disable(GL_STENCIL_TEST);
    // Only the low 8 bits of the reference count, so 0x101 compares as 1.
    gl_StencilFunc(Comparison(d.stencilFunc), GLint(stencilRef & 0xFF), d.stencilReadMask);
    gl_StencilOp(StencilOp(d.stencilFail), StencilOp(d.stencilDepthFail), StencilOp(d.stencilPass));
    gl_StencilMask(d.stencilWriteMask);
}

// Applies a rasterizer state. The copy in g matters beyond this call: clears and copies look up
// its scissor flag to know whether to switch the test off and on again.
void GpuContext_SetRasterizerState(GpuRasterizerState* state) {
    if (!g.exists) return;
    g.rasterizer = state ? state->desc : GpuRasterizerDesc{};
    const GpuRasterizerDesc& d = g.rasterizer;
    gl_PolygonMode(GL_FRONT_AND_BACK, d.fill == GpuFill::Wireframe ? GL_LINE : GL_FILL);
    if (d.cull == GpuCull::None) {
        gl_Disable(GL_CULL_FACE);
    } else {
        gl_Enable(GL_CULL_FACE);
        gl_CullFace(d.cull == GpuCull::Front ? GL_FRONT : GL_BACK);
    }
    ApplyFrontFace();
    if (d.scissorEnable)
        gl_Enable(GL_SCISSOR_TEST);
    else
        gl_Disable(GL_SCISSOR_TEST);
    // GL words this the other way round: depth clamping replaces clipping at the near and far
    // planes, so it is on exactly when depth clipping is off.
    if (d.depthClipEnable)
        gl_Disable(GL_DEPTH_CLAMP);
    else
        gl_Enable(GL_DEPTH_CLAMP);
}

// Sets a run of stages. Those outside 0 to GPU_MAX_STAGES - 1 are skipped and the rest still set,
// and a null array or entry unbinds the stage's sampler.
void GpuContext_SetSamplers(int firstStage, int count, GpuSampler* const* samplers) {
    if (!g.exists) return;
    for (int i = 0; i < count; ++i) {
        const int stage = firstStage + i;
        if (stage >= 0 && stage < GPU_MAX_STAGES)
            gl_BindSampler(GLuint(stage), samplers && samplers[i] ? samplers[i]->name : 0);
    }
}

void GpuContext_SetTexture(int stage, GpuTexture* texture) {
    if (!g.exists || stage < 0 || stage >= GPU_MAX_STAGES) return;
    // glBindTexture acts on the active unit, so the unit is chosen first. It stays active
    // afterwards.
    gl_ActiveTexture(GLenum(GL_TEXTURE0 + stage));
    gl_BindTexture(GL_TEXTURE_2D, texture ? texture->name : 0);
}

void GpuContext_SetConstantBuffer(GpuStage stage, int slot, GpuBuffer* buffer) {
    if (!g.exists || slot < 0 || slot >= kPixelBlockBase) return;
    // Kept besides the GL binding because plain uniforms are filled from the buffer's copy at draw
    // time, while uniform blocks read the binding itself.
    g.constants[stage == GpuStage::Pixel ? 1 : 0][slot] = buffer;
    const GLuint binding = GLuint(slot + (stage == GpuStage::Pixel ? kPixelBlockBase : 0));
    gl_BindBufferBase(GL_UNIFORM_BUFFER, binding, buffer ? buffer->name : 0);
}

// Only notes the pair. Linking waits for the draw, so the two can be set one at a time without
// linking a mix of old and new.
void GpuContext_SetShaders(GpuShader* vertex, GpuShader* pixel) {
    g.vertexShader = vertex;
    g.pixelShader = pixel;
}

void GpuContext_SetInputLayout(GpuInputLayout* layout) {
    if (layout != g.layout) {
        g.layout = layout;
        g.inputDirty = true;
    }
}

// A change in any of the three moves the attribute pointers, so each marks the input dirty.
// Setting the same values again costs nothing at the draw.
void GpuContext_SetVertexBuffer(GpuBuffer* buffer, int stride, size_t offset) {
    if (buffer != g.vertexBuffer || stride != g.stride || offset != g.vertexOffset) {
        g.vertexBuffer = buffer;
        g.stride = stride;
        g.vertexOffset = offset;
        g.inputDirty = true;
    }
}

// Draws with the pair, layout and buffer set before. It does nothing when one is missing, count is
// below 1 or the pair does not link.
void GpuContext_Draw(GpuTopology topology, int count, int start) {
    const GpuDriverTimer timer;
    if (!g.exists || count < 1 || !g.vertexShader || !g.pixelShader || !g.layout || !g.vertexBuffer) return;
    Program& p = ProgramFor(g.vertexShader, g.pixelShader, true);
    if (!p.name) return;
    // The program has to be in use before UploadFields, because the glUniform calls there write to
    // the current one.
    if (p.name != g.program) {
        gl_UseProgram(p.name);
        g.program = p.name;
    }
    // The fields are looked up on a program's first draw, and again after GpuDevice_FieldsChanged.
    if (!p.fieldsFound) FindFields(p, g.vertexShader, g.pixelShader);
    UploadFields(p);
    ApplyVertexInput();
    GLenum mode = GL_POINTS;
    switch (topology) {
    case GpuTopology::PointList: mode = GL_POINTS; break;
    case GpuTopology::LineList: mode = GL_LINES; break;
    case GpuTopology::LineStrip: mode = GL_LINE_STRIP; break;
    case GpuTopology::TriangleList: mode = GL_TRIANGLES; break;
    case GpuTopology::TriangleStrip: mode = GL_TRIANGLE_STRIP; break;
    }
    // start and count are in vertices. The buffer's byte offset is already part of the attribute
    // pointers, so start counts from there.
    gl_DrawArrays(mode, start, count);
}

// Sends queued commands to the driver without waiting for them.
void GpuContext_Flush() {
    const GpuDriverTimer timer;
    if (g.exists) gl_Flush();
}

// Returns only when the GPU has completed all the commands given so far, so with timing on, the
// wait counts as driver time.
void GpuContext_Finish() {
    const GpuDriverTimer timer;
    if (g.exists) gl_Finish();
}
