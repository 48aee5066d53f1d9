// GpuDeviceInternal.h: the device's objects and its bound state, shared by the device's own sources
// (GpuDevice.cpp: context, swap chain, bound state and drawing; GpuResources.cpp: the objects).
#pragma once

#include "platform/GpuDevice.h"
#include "platform/GpuGL.h"

#include <string>
#include <vector>

struct GpuTexture {
    GLuint name = 0;
    GLuint depth = 0; // depth-stencil renderbuffer of a depth target
    GpuTextureDesc desc;
    uint64_t serial = 0;
};

struct GpuBuffer {
    GLuint name = 0;
    size_t size = 0;
    // Constant buffers keep what was written for the plain uniforms read from them (GpuShaderField), and a serial
    // that changes with every write.
    bool constant = false;
    std::vector<uint8_t> shadow;
    uint64_t version = 0;
    bool dynamic = false;
    bool mapped = false;
};

struct GpuShader {
    GLuint name = 0;
    GpuStage stage = GpuStage::Vertex;
    std::vector<std::pair<std::string, int>> blocks;
    std::vector<std::pair<std::string, int>> samplers;
    uint64_t serial = 0;
    struct Field {
        std::string name;
        int slot;
        uint32_t offset, size;
    };
    std::vector<Field> fields;
    int* handles = nullptr; // handles on `name` (GpuShader_Share), shared by them
};

struct GpuInputLayout {
    std::vector<GpuInputElement> elements;
};

struct GpuBlendState {
    GpuBlendDesc desc;
};
struct GpuDepthStencilState {
    GpuDepthStencilDesc desc;
};
struct GpuRasterizerState {
    GpuRasterizerDesc desc;
};
struct GpuSampler {
    GLuint name = 0;
};

// Uniform-block binding points: a stage's constant-buffer slot s is binding s (vertex) or kPixelBlockBase + s.
constexpr int kPixelBlockBase = 14;

// Called by the resources when they go away, so nothing bound or cached keeps them.
void GpuDevice_ForgetTexture(GpuTexture* texture);
void GpuDevice_ForgetShader(GpuShader* shader);
void GpuDevice_ForgetBuffer(GpuBuffer* buffer);
// The plain uniforms of a shader changed: the pairs linked with it find theirs again at their next draw.
void GpuDevice_FieldsChanged(GpuShader* shader);
uint64_t GpuDevice_NextSerial();
// Records a device error (the first one is kept until taken).
void GpuDevice_RecordError(uint32_t code, const std::string& text);
// Checks glGetError after a call and records a failure with the call's name; true when there was none.
bool GpuDevice_CheckGL(const char* call);
// Time spent inside the driver, counted while timing is on (GpuDevice_SetDriverTiming).
extern bool g_GpuDriverTiming;
extern int64_t g_GpuDriverNanoseconds;
struct GpuDriverTimer {
    int64_t start = 0;
    GpuDriverTimer();
    ~GpuDriverTimer();
};

// Scratch framebuffers for clears and reads, bound for drawing (or reading) with one texture's colour or depth.
void GpuDevice_BindScratchColour(GLenum target, GpuTexture* texture);
