// GpuDevice.h: the graphics device the back end draws through: one device with its immediate context, a swap chain
// on the main window, textures and render targets, buffers, shaders, input layouts, state objects and read-back.
//
// Conventions are those of the back end above, not OpenGL's: render targets and textures keep their rows top-down
// (row 0 is the top row, texture coordinate v = 0 is the top edge), viewports and scissor rectangles are measured
// from the top-left corner, and clip-space depth runs from 0 to 1. Underneath is OpenGL 3.3 core with clip control
// set to an upper-left origin and zero-to-one depth; only drawing into the window flips rows, because a window's
// rows run bottom-up.
//
// The device lives on an SDL window's OpenGL context, or, without a window, on an EGL context with no surface at all
// (Mesa's software rasteriser when there is no GPU); the swap chain is then an off-screen colour buffer of the size
// given to GpuSwapChain_Resize that presents nowhere but reads back like a window.
//
// Objects are created and released explicitly and are bound by pointer. A clear writes every pixel of its target:
// the scissor rectangle and the write masks of the bound state objects never limit it. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct PlatformWindow;
struct GpuTexture;

// ---- codes --------------------------------------------------------------------------------------------------------

enum class GpuBlend : int {
    Zero = 1,
    One = 2,
    SrcColour = 3,
    InvSrcColour = 4,
    SrcAlpha = 5,
    InvSrcAlpha = 6,
    DestAlpha = 7,
    InvDestAlpha = 8,
    DestColour = 9,
    InvDestColour = 10,
    SrcAlphaSat = 11,
    BlendFactor = 14,
    InvBlendFactor = 15
};
enum class GpuComparison : int {
    Never = 1,
    Less = 2,
    Equal = 3,
    LessEqual = 4,
    Greater = 5,
    NotEqual = 6,
    GreaterEqual = 7,
    Always = 8
};
enum class GpuStencilOp : int {
    Keep = 1,
    Zero = 2,
    Replace = 3,
    IncrSat = 4,
    DecrSat = 5,
    Invert = 6,
    Incr = 7,
    Decr = 8
};
enum class GpuFill : int { Wireframe, Solid };
enum class GpuCull : int { None, Front, Back };
enum class GpuTopology : int { PointList = 1, LineList = 2, LineStrip = 3, TriangleList = 4, TriangleStrip = 5 };
enum class GpuFilter : int { Point, Linear };
enum class GpuAddress : int { Wrap, Clamp };
enum class GpuStage : int { Vertex, Pixel };
// Vertex attribute formats of input layouts (UByte4: four bytes read as 0..255, not normalised).
enum class GpuAttrib : int { Float2, Float3, Float4, UByte4Norm, Float1, UByte4 };

// ---- device -------------------------------------------------------------------------------------------------------

struct GpuDeviceInfo {
    std::string renderer; // "llvmpipe (LLVM 15.0.6, 256 bits)"
    std::string vendor;
    std::string version;      // the GL version text
    bool surfaceless = false; // no window: the swap chain is off screen
    int maxTextureSize = 0;
    int maxRenderbufferSize = 0;
    int maxViewportWidth = 0, maxViewportHeight = 0;
    uint32_t sampleCounts =
        0; // the value n (2, 4, 8 or 16) set for each sample count offered for colour and depth targets
    float maxAnisotropy = 1.0f;
};

// Makes the device on the window (its OpenGL context), or without one on a surfaceless EGL context. False, with the
// reason in *error, when there is no OpenGL 3.3 core context with clip control to be had.
bool GpuDevice_Create(PlatformWindow* window, std::string* error);
// Releases the context and everything the device made (objects still held by callers become dead: release them
// before, or never use them again).
void GpuDevice_Destroy();
bool GpuDevice_Exists();
const GpuDeviceInfo& GpuDevice_Info();
// The OpenGL context the device draws with (the window's, or the surfaceless EGL one); null without a device.
void* GpuDevice_NativeContext();
// The first device error since the last call (0 none), and a text naming it: a creation that failed, an incomplete
// render target, a shader that did not compile. Calls that fail return null or false as well.
uint32_t GpuDevice_TakeError(std::string* text);

// Counts the time spent inside the driver's calls (drawing, buffer mapping and updates, clears, read-back, present,
// flush and finish) while on; benchmarks read it to tell the driver's share of a frame from the rest.
void GpuDevice_SetDriverTiming(bool on);
int64_t GpuDevice_DriverNanoseconds();

// ---- swap chain ---------------------------------------------------------------------------------------------------

// The window's drawable size, or the off-screen buffer's.
void GpuSwapChain_GetSize(int* width, int* height);
// Off screen: makes the buffer this size (contents undefined). On a window: nothing (the window's size rules).
void GpuSwapChain_Resize(int width, int height);
// Shows the frame; sync interval 0 does not wait for the display, 1 waits for one vertical blank (where the driver
// can). False when the device is gone.
bool GpuSwapChain_Present(int syncInterval);
// Copies a texture of the swap chain's size into it whole, rows turned to the swap chain's order (the scissor and
// the write mask left out); false, copying nothing, when the sizes differ or the texture has levels below its top.
bool GpuSwapChain_CopyFrom(GpuTexture* texture);
// Reads a rectangle of what the window shows (rows top-down, RGBA); false when it does not lie inside.
bool GpuSwapChain_Read(int x, int y, int width, int height, void* rgba);

// ---- textures and render targets ----------------------------------------------------------------------------------

struct GpuTextureDesc {
    int width = 0;
    int height = 0;
    int mipLevels = 1;         // levels allocated (and sampled); level i is max(1, size >> i)
    bool renderTarget = false; // can be bound as a colour target
    bool depthStencil = false; // render target with its own 24-bit depth and 8-bit stencil buffer
};
// RGBA 8 bits per channel. Level 0 is filled from rgba (tightly packed rows, top-down) when given.
GpuTexture* GpuTexture_Create(const GpuTextureDesc& desc, const void* rgba);
void GpuTexture_Release(GpuTexture* texture);
const GpuTextureDesc& GpuTexture_Desc(const GpuTexture* texture);
// Writes a rectangle of one level; rowBytes is the source's row pitch.
void GpuTexture_Update(GpuTexture* texture, int level, int x, int y, int width, int height, const void* rgba,
                       int rowBytes);
// Copies level 0 of one texture whole into another of the same size that is a render target (the scissor and the
// write mask left out); false, copying nothing, when the sizes differ or `to` is not a target.
bool GpuTexture_Copy(GpuTexture* from, GpuTexture* to);
// Reads a rectangle of level 0 (rows top-down, RGBA, tightly packed); false when it does not lie inside.
bool GpuTexture_Read(GpuTexture* texture, int x, int y, int width, int height, void* rgba);

// ---- buffers --------------------------------------------------------------------------------------------------------

struct GpuBuffer;
enum class GpuBufferKind : int { Vertex, Constant };
GpuBuffer* GpuBuffer_Create(GpuBufferKind kind, size_t bytes, bool dynamic, const void* initial);
void GpuBuffer_Release(GpuBuffer* buffer);
size_t GpuBuffer_Size(const GpuBuffer* buffer);
// Maps a range for writing. With discard the whole buffer's earlier contents may be dropped (a fresh buffer is
// handed out when the old one is still being drawn from); without it the range must not be one that draws already
// issued still read (they are left alone). Null when the buffer cannot be mapped.
void* GpuBuffer_Map(GpuBuffer* buffer, size_t offset, size_t bytes, bool discard);
void GpuBuffer_Unmap(GpuBuffer* buffer);
void GpuBuffer_Update(GpuBuffer* buffer, size_t offset, size_t bytes, const void* data);

// ---- shaders and input layouts --------------------------------------------------------------------------------------

// A name in the shader's source and the slot it is bound to: uniform blocks to constant-buffer slots of the
// shader's stage, samplers to texture stages.
struct GpuShaderBinding {
    const char* name;
    int slot;
};
struct GpuShader;
// Compiles one stage from GLSL 3.30 source. Null, with the compiler's log in *log, when it does not compile.
GpuShader* GpuShader_Create(GpuStage stage, const char* source, const GpuShaderBinding* blocks, int blockCount,
                            const GpuShaderBinding* samplers, int samplerCount, std::string* log);
// A plain uniform of a shader (one declared outside any uniform block) read, as the other device reads its constant
// buffers, from the constant buffer bound to a slot of the shader's stage: the value starts at `offset`, every
// column of a matrix and every element of an array in a 16-byte row of its own, and nothing past offset + size is
// read (zeros stand for it). Samplers are bound by GpuShader_Create, not here.
struct GpuShaderField {
    const char* name;
    int slot;
    uint32_t offset;
    uint32_t size;
};
// The plain uniforms the shader reads from its stage's constant buffers (replacing the ones it had). A pair drawn
// with it uploads them whenever the buffer bound to their slot is another or was written since.
void GpuShader_SetFields(GpuShader* shader, const GpuShaderField* fields, int count);
// An active plain uniform of a linked pair: its name (an array's without "[0]"), its array size (1 when it is no
// array), the floats, integers or booleans of one column and the columns (1 for scalars and vectors).
struct GpuActiveUniform {
    std::string name;
    int count = 1;
    int rows = 1;
    int columns = 1;
    bool integer = false;
    bool boolean = false;
    bool sampler = false;
};
// Links the pair as a draw does. False, with the linker's log in *log, when they do not link; else their active
// plain uniforms (samplers included, uniforms of blocks not) in *uniforms.
bool GpuShader_Link(GpuShader* vertex, GpuShader* pixel, std::vector<GpuActiveUniform>* uniforms, std::string* log);
// Another handle on the compiled stage of `shader`, with the same bindings: a stage object of its own (programs are
// linked per pair of handles) without compiling the source again. The compiled stage goes with the last handle.
GpuShader* GpuShader_Share(GpuShader* shader);
void GpuShader_Release(GpuShader* shader);

// One vertex attribute: the shader input location it feeds, its format and its byte offset in a vertex.
struct GpuInputElement {
    int location;
    GpuAttrib format;
    int offset;
};
struct GpuInputLayout;
GpuInputLayout* GpuInputLayout_Create(const GpuInputElement* elements, int count);
void GpuInputLayout_Release(GpuInputLayout* layout);

// ---- state objects ------------------------------------------------------------------------------------------------

struct GpuBlendDesc {
    bool enable = false;
    GpuBlend srcColour = GpuBlend::One, destColour = GpuBlend::Zero;
    GpuBlend srcAlpha = GpuBlend::One, destAlpha = GpuBlend::Zero;
    uint8_t writeMask = 15; // red 1, green 2, blue 4, alpha 8
};
struct GpuDepthStencilDesc {
    bool depthEnable = true;
    bool depthWrite = true;
    GpuComparison depthFunc = GpuComparison::Less;
    bool stencilEnable = false;
    uint8_t stencilReadMask = 0xFF, stencilWriteMask = 0xFF;
    GpuStencilOp stencilFail = GpuStencilOp::Keep, stencilDepthFail = GpuStencilOp::Keep,
                 stencilPass = GpuStencilOp::Keep;
    GpuComparison stencilFunc = GpuComparison::Always; // front and back faces alike
};
struct GpuRasterizerDesc {
    GpuFill fill = GpuFill::Solid;
    GpuCull cull = GpuCull::Back;
    bool frontCounterClockwise = false; // as seen on the target with y growing downwards
    bool scissorEnable = false;
    bool depthClipEnable = true;
};
struct GpuSamplerDesc {
    GpuFilter minFilter = GpuFilter::Linear, magFilter = GpuFilter::Linear, mipFilter = GpuFilter::Linear;
    bool anisotropic = false;
    GpuAddress addressU = GpuAddress::Clamp, addressV = GpuAddress::Clamp;
    float mipLodBias = 0.0f;
    int maxAnisotropy = 1;
    float minLod = 0.0f, maxLod = 1000.0f;
};
struct GpuBlendState;
struct GpuDepthStencilState;
struct GpuRasterizerState;
struct GpuSampler;
GpuBlendState* GpuBlendState_Create(const GpuBlendDesc& desc);
GpuDepthStencilState* GpuDepthStencilState_Create(const GpuDepthStencilDesc& desc);
GpuRasterizerState* GpuRasterizerState_Create(const GpuRasterizerDesc& desc);
GpuSampler* GpuSampler_Create(const GpuSamplerDesc& desc);
void GpuBlendState_Release(GpuBlendState* state);
void GpuDepthStencilState_Release(GpuDepthStencilState* state);
void GpuRasterizerState_Release(GpuRasterizerState* state);
void GpuSampler_Release(GpuSampler* sampler);

// ---- the immediate context ----------------------------------------------------------------------------------------

constexpr int GPU_MAX_TARGETS = 4;
constexpr int GPU_MAX_STAGES = 8;

// Binds up to four colour targets and the depth buffer of a depth target (a texture made with depthStencil). With
// no colour target and no depth the swap chain's buffer is the target.
void GpuContext_SetRenderTargets(GpuTexture* const colour[GPU_MAX_TARGETS], GpuTexture* depth);
void GpuContext_SetViewport(int x, int y, int width, int height, float minDepth, float maxDepth);
// The scissor rectangle (left, top, right, bottom), used while the rasterizer state enables it.
void GpuContext_SetScissor(int left, int top, int right, int bottom);
// Clears a whole colour target (none: the swap chain's buffer) to (red, green, blue, alpha).
void GpuContext_ClearColour(GpuTexture* target, const float rgba[4]);
// Clears the depth and stencil buffers of a depth target.
void GpuContext_ClearDepthStencil(GpuTexture* depthTarget, float depth, uint8_t stencil);

void GpuContext_SetBlendState(GpuBlendState* state, const float blendFactor[4]);
void GpuContext_SetDepthStencilState(GpuDepthStencilState* state, uint32_t stencilRef);
void GpuContext_SetRasterizerState(GpuRasterizerState* state);
void GpuContext_SetSamplers(int firstStage, int count, GpuSampler* const* samplers);
void GpuContext_SetTexture(int stage, GpuTexture* texture);
void GpuContext_SetConstantBuffer(GpuStage stage, int slot, GpuBuffer* buffer);
void GpuContext_SetShaders(GpuShader* vertex, GpuShader* pixel);
void GpuContext_SetInputLayout(GpuInputLayout* layout);
void GpuContext_SetVertexBuffer(GpuBuffer* buffer, int stride, size_t offset);
// Draws count vertices from the start vertex with what is bound. Nothing when shaders or the layout are missing or
// the shaders do not link.
void GpuContext_Draw(GpuTopology topology, int count, int start);
// Hands the queued work to the driver.
void GpuContext_Flush();
// Waits until the queued work is done (benchmarks and read-backs that must not overlap drawing).
void GpuContext_Finish();
