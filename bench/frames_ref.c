/* frames_ref.c: the least a program can do to draw what bench/games/sprites.txt draws, through the same route as
 * the runner: an SDL2 window with an OpenGL 3.3 core context (SDL's offscreen video driver under
 * SDL_VIDEODRIVER=offscreen: EGL and Mesa's llvmpipe), every frame drawn into an RGBA texture (as the runner's
 * application surface), then copied into the window with one textured quad and the window swapped.
 *
 * The quads go as the runner's batcher sends them: six vertices of 24 bytes a quad (position, colour, texture
 * coordinates), written with glMapBufferRange into one ring buffer of 589,824 bytes (the next range left
 * unsynchronised, the whole buffer discarded when it wraps round), one draw call a run of quads on one texture.
 *
 *   frames_ref MODE COUNT FRAMES        MODE: pages | plain | ext | empty
 *
 * pages: instance i draws the sprite of page i mod 4 (a texture change a quad); plain: all on page 0, one draw;
 * ext: page 0 scaled 1.5, turned 30 degrees, coloured orange at alpha 0.8; empty: no quads. Instance i stands at
 * ((i mod 40) * 16, (i / 40 mod 30) * 16). Prints "frames FRAMES" at the end. Built by bench/frames_vs_gl.sh.
 */
#include <SDL.h>
#include <GL/glcorearb.h>

#include <malloc.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define GL_FUNCTIONS(X)                                                                                                \
    X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                                                                         \
    X(PFNGLATTACHSHADERPROC, glAttachShader)                                                                           \
    X(PFNGLBINDBUFFERPROC, glBindBuffer)                                                                               \
    X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)                                                                     \
    X(PFNGLBINDTEXTUREPROC, glBindTexture)                                                                             \
    X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)                                                                     \
    X(PFNGLBLENDFUNCSEPARATEPROC, glBlendFuncSeparate)                                                                 \
    X(PFNGLBUFFERDATAPROC, glBufferData)                                                                               \
    X(PFNGLCLEARPROC, glClear)                                                                                         \
    X(PFNGLCLEARCOLORPROC, glClearColor)                                                                               \
    X(PFNGLCOMPILESHADERPROC, glCompileShader)                                                                         \
    X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                                                                         \
    X(PFNGLCREATESHADERPROC, glCreateShader)                                                                           \
    X(PFNGLDISABLEPROC, glDisable)                                                                                     \
    X(PFNGLDRAWARRAYSPROC, glDrawArrays)                                                                               \
    X(PFNGLENABLEPROC, glEnable)                                                                                       \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray)                                                     \
    X(PFNGLFINISHPROC, glFinish)                                                                                       \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D)                                                           \
    X(PFNGLGENBUFFERSPROC, glGenBuffers)                                                                               \
    X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)                                                                     \
    X(PFNGLGENTEXTURESPROC, glGenTextures)                                                                             \
    X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)                                                                     \
    X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                                                                           \
    X(PFNGLGETSHADERIVPROC, glGetShaderiv)                                                                             \
    X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)                                                               \
    X(PFNGLLINKPROGRAMPROC, glLinkProgram)                                                                             \
    X(PFNGLMAPBUFFERRANGEPROC, glMapBufferRange)                                                                       \
    X(PFNGLSHADERSOURCEPROC, glShaderSource)                                                                           \
    X(PFNGLTEXIMAGE2DPROC, glTexImage2D)                                                                               \
    X(PFNGLTEXPARAMETERIPROC, glTexParameteri)                                                                         \
    X(PFNGLUNIFORM1IPROC, glUniform1i)                                                                                 \
    X(PFNGLUNIFORMMATRIX4FVPROC, glUniformMatrix4fv)                                                                   \
    X(PFNGLUNMAPBUFFERPROC, glUnmapBuffer)                                                                             \
    X(PFNGLUSEPROGRAMPROC, glUseProgram)                                                                               \
    X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer)                                                             \
    X(PFNGLVIEWPORTPROC, glViewport)

#define DECLARE(type, name) static type p_##name;
GL_FUNCTIONS(DECLARE)
#undef DECLARE

enum { W = 640, H = 480, SIZE = 32, PAGES = 4, RING_BYTES = 589824, STRIDE = 24 };

typedef struct {
    float x, y, z;
    uint32_t colour;
    float u, v;
} Vertex;

static GLuint s_ring;
static size_t s_ringAt;

static void Fail(const char* what) {
    fprintf(stderr, "frames_ref: %s: %s\n", what, SDL_GetError());
    exit(1);
}

static GLuint Program(const char* vs, const char* fs) {
    const char* texts[2] = {vs, fs};
    const GLenum kinds[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
    GLuint program = p_glCreateProgram();
    for (int i = 0; i < 2; ++i) {
        GLuint s = p_glCreateShader(kinds[i]);
        GLint ok = 0;
        p_glShaderSource(s, 1, &texts[i], NULL);
        p_glCompileShader(s);
        p_glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
        if (!ok) Fail("a shader did not compile");
        p_glAttachShader(program, s);
    }
    GLint linked = 0;
    p_glLinkProgram(program);
    p_glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) Fail("the program did not link");
    return program;
}

static GLuint Texture(int w, int h, const uint32_t* pixels) {
    GLuint t = 0;
    p_glGenTextures(1, &t);
    p_glBindTexture(GL_TEXTURE_2D, t);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    return t;
}

/* Writes n vertices into the ring and draws them with texture t (the batch's flush). */
static void Draw(const Vertex* v, int n, GLuint t) {
    const size_t bytes = (size_t)n * STRIDE;
    GLbitfield access = GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT | GL_MAP_INVALIDATE_RANGE_BIT;
    if (s_ringAt + bytes > RING_BYTES) {
        s_ringAt = 0;
        access = GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT;
    }
    void* p = p_glMapBufferRange(GL_ARRAY_BUFFER, (GLintptr)s_ringAt, (GLsizeiptr)bytes, access);
    if (!p) Fail("glMapBufferRange");
    memcpy(p, v, bytes);
    p_glUnmapBuffer(GL_ARRAY_BUFFER);
    p_glBindTexture(GL_TEXTURE_2D, t);
    p_glDrawArrays(GL_TRIANGLES, (GLint)(s_ringAt / STRIDE), n);
    s_ringAt += bytes;
}

/* The six vertices of a quad of corners a, b, c, d (clockwise from the top left). */
static Vertex* Quad(Vertex* out, const float* xy, uint32_t colour) {
    static const int order[6] = {0, 1, 2, 2, 3, 0};
    static const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int k = 0; k < 6; ++k) {
        const int c = order[k];
        Vertex v = {xy[2 * c], xy[2 * c + 1], 0, colour, uv[c][0], uv[c][1]};
        *out++ = v;
    }
    return out;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: frames_ref pages|plain|ext|empty COUNT FRAMES\n");
        return 2;
    }
    const char* mode = argv[1];
    const int count = strcmp(mode, "empty") == 0 ? 0 : atoi(argv[2]);
    const int frames = atoi(argv[3]);
    const int pages = strcmp(mode, "pages") == 0, ext = strcmp(mode, "ext") == 0;
    if (count < 0 || frames < 0 || (!pages && !ext && strcmp(mode, "plain") != 0 && strcmp(mode, "empty") != 0)) {
        fprintf(stderr, "frames_ref: bad arguments\n");
        return 2;
    }

    /* The heap kept as the runner keeps it (its main): the driver's blocks freed and taken again at every texture
     * change are not handed back to the system and faulted in again. */
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) Fail("SDL_Init");
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    SDL_Window* window = SDL_CreateWindow("frames_ref", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, W, H,
                                          SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window) Fail("SDL_CreateWindow");
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (!context || SDL_GL_MakeCurrent(window, context) != 0) Fail("SDL_GL_CreateContext");
    SDL_GL_SetSwapInterval(0);
#define LOAD(type, name)                                                                                               \
    if (!(p_##name = (type)SDL_GL_GetProcAddress(#name))) Fail(#name);
    GL_FUNCTIONS(LOAD)
#undef LOAD

    const char* vs = "#version 330 core\n"
                     "layout(location = 0) in vec3 pos;\n"
                     "layout(location = 1) in vec4 colour;\n"
                     "layout(location = 2) in vec2 uv;\n"
                     "uniform mat4 m;\n"
                     "out vec4 c;\n"
                     "out vec2 t;\n"
                     "void main() { gl_Position = m * vec4(pos, 1.0); c = colour; t = uv; }\n";
    const char* fs = "#version 330 core\n"
                     "in vec4 c;\n"
                     "in vec2 t;\n"
                     "uniform sampler2D s;\n"
                     "out vec4 o;\n"
                     "void main() { o = texture(s, t) * c; }\n";
    const GLuint program = Program(vs, fs);
    p_glUseProgram(program);
    p_glUniform1i(p_glGetUniformLocation(program, "s"), 0);
    const GLint matrix = p_glGetUniformLocation(program, "m");
    /* Room pixels to clip space, rows down (the surface), and the same turned upside down for the window. */
    const float toSurface[16] = {2.0f / W, 0, 0, 0, 0, 2.0f / H, 0, 0, 0, 0, 1, 0, -1, -1, 0, 1};
    const float toWindow[16] = {2.0f / W, 0, 0, 0, 0, -2.0f / H, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};

    GLuint vao = 0;
    p_glGenVertexArrays(1, &vao);
    p_glBindVertexArray(vao);
    p_glGenBuffers(1, &s_ring);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_ring);
    p_glBufferData(GL_ARRAY_BUFFER, RING_BYTES, NULL, GL_STREAM_DRAW);
    p_glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, STRIDE, (const void*)0);
    p_glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, STRIDE, (const void*)12);
    p_glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, STRIDE, (const void*)16);
    for (GLuint i = 0; i < 3; ++i) p_glEnableVertexAttribArray(i);
    p_glActiveTexture(GL_TEXTURE0);

    static const uint32_t colours[PAGES] = {0xff4040ffu, 0xff40ff40u, 0xffff4040u, 0xff40ffffu}; /* ABGR bytes */
    GLuint page[PAGES];
    uint32_t pixels[SIZE * SIZE];
    for (int p = 0; p < PAGES; ++p) {
        for (int i = 0; i < SIZE * SIZE; ++i) pixels[i] = colours[p];
        page[p] = Texture(SIZE, SIZE, pixels);
    }
    const GLuint surface = Texture(W, H, NULL);
    GLuint fbo = 0;
    p_glGenFramebuffers(1, &fbo);
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, surface, 0);

    /* The quads are made every frame, as a runner makes them from its instances. */
    Vertex* verts = malloc(sizeof(Vertex) * 6 * (size_t)(count > 0 ? count : 1));
    const float turn = 30.0f * 3.14159265f / 180.0f, co = cosf(turn), si = sinf(turn);
    const uint32_t orange = 0xcc40a0ffu; /* ABGR: alpha 0.8 */
    for (int f = 0; f < frames; ++f) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {}
        p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        p_glViewport(0, 0, W, H);
        p_glUniformMatrix4fv(matrix, 1, GL_FALSE, toSurface);
        p_glEnable(GL_BLEND);
        p_glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        p_glClearColor(0, 0, 0, 1);
        p_glClear(GL_COLOR_BUFFER_BIT);
        Vertex* out = verts;
        int runStart = 0, runPage = 0;
        for (int i = 0; i < count; ++i) {
            const float x = (float)(i % 40 * 16), y = (float)(i / 40 % 30 * 16);
            const int p = pages ? i % PAGES : 0;
            if (p != runPage && i > runStart) {
                Draw(verts + 6 * runStart, 6 * (i - runStart), page[runPage]);
                runStart = i;
            }
            runPage = p;
            float xy[8];
            if (ext) {
                static const float corner[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
                for (int c = 0; c < 4; ++c) {
                    const float dx = corner[c][0] * SIZE * 1.5f, dy = corner[c][1] * SIZE * 1.5f;
                    xy[2 * c] = x + dx * co + dy * si;
                    xy[2 * c + 1] = y - dx * si + dy * co;
                }
            } else {
                const float q[8] = {x, y, x + SIZE, y, x + SIZE, y + SIZE, x, y + SIZE};
                memcpy(xy, q, sizeof q);
            }
            out = Quad(out, xy, ext ? orange : 0xffffffffu);
        }
        if (count > runStart) Draw(verts + 6 * runStart, 6 * (count - runStart), page[runPage]);

        /* The surface into the window: one quad, no blending. */
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
        p_glViewport(0, 0, W, H);
        p_glUniformMatrix4fv(matrix, 1, GL_FALSE, toWindow);
        p_glDisable(GL_BLEND);
        p_glClear(GL_COLOR_BUFFER_BIT);
        const float whole[8] = {0, 0, W, 0, W, H, 0, H};
        Vertex quad[6];
        Quad(quad, whole, 0xffffffffu);
        Draw(quad, 6, surface);
        SDL_GL_SwapWindow(window);
    }
    p_glFinish();
    printf("frames %d\n", frames);
    free(verts);
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
