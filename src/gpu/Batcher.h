// Batcher.h: the vertex batcher every drawing path ends in: consecutive requests with the same primitive type,
// texture and vertex format are collected in one CPU array and drawn with one call; a batch is copied into a ring of
// dynamic device buffers (triangle fans become lists on the way), drawn with the built-in shaders that emulate the
// fixed-function pipeline, and the graphics core's dirty states are applied after every flush.
//
// Built-in vertex formats (the id is the stride): 16 position and colour, 24 texture coordinates, colour and
// position, 36 position, normal, colour and texture coordinates. Colours are four bytes, red first.
#pragma once

#include <cstddef>
#include <cstdint>

struct D3DTexture;
struct GpuBuffer;

enum PrimitiveType {
    PR_POINTLIST = 1,
    PR_LINELIST = 2,
    PR_LINESTRIP = 3,
    PR_TRIANGLELIST = 4,
    PR_TRIANGLESTRIP = 5,
    PR_TRIANGLEFAN = 6
};

constexpr int VF_COLOUR = 16;
constexpr int VF_TEXTURED = 24;
constexpr int VF_3D = 36;

struct VertexColour {
    float x, y, z;
    uint32_t colour;
};
struct VertexTextured {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

// What the batcher asks of the graphics core: its any-dirty flag (a set flag ends the pending batch) and the apply
// that sends its dirty states to the back end after every flush.
struct BatcherCoreHooks {
    const uint64_t* anyDirty = nullptr;
    void (*applyStates)() = nullptr;
};
extern BatcherCoreHooks g_BatcherCoreHooks;

// Room for n vertices of the format's stride, to be filled before the next call into the batcher.
void* GR_D3D_AllocVerts(int type, D3DTexture* texture, int format, int n);
void GR_D3D_ReleaseVerts(int n);
int GR_D3D_GetMaxBatchVerts();
// The bytes of one device buffer of the ring (the most one batch request may hold).
size_t GR_D3D_GetBatchBufferBytes();
void GR_D3D_Flush();
void GR_D3D_EndFrameBatch();
// The batch texture becomes none when it is this texture (the texture is going away).
void GR_D3D_ForgetBatchTexture(D3DTexture* texture);

// One device vertex buffer: the ring's records and the static buffers of other users.
struct DeviceVertexBuffer {
    DeviceVertexBuffer* next = nullptr;
    uint32_t flags = 0; // 2 dynamic
    GpuBuffer* buffer = nullptr;
    int format = 0;
    int stride = 0;
    size_t writeOffset = 0;
    size_t size = 0;
    int64_t lastFrame = -1;
};
bool GR_D3D_CreateVertexBuffer(DeviceVertexBuffer* record, int format, int count, uint32_t flags);
void GR_D3D_UpdateVertexBuffer(DeviceVertexBuffer* record, const void* data, size_t bytes);
void GR_D3D_ReleaseVertexBuffer(DeviceVertexBuffer* record);
void GR_D3D_Draw(int type, int count, size_t offset, int format, DeviceVertexBuffer* buffer);
void GR_D3D_DrawVertexBuffer(int type, int count, size_t offset, int format, D3DTexture* texture,
                             DeviceVertexBuffer* buffer);
bool GR_D3D_CreateBuiltinShaders();
void GR_D3D_ReleaseBatchResources();

// The stage the batch texture is bound to at flush.
extern int32_t BaseTextureStage;

// Counters of the frame, read and reset by the debug overlay.
struct BatchCounters {
    int64_t frame = 0;
    int32_t drawCalls = 0;
    int32_t textureBinds = 0;
};
extern BatchCounters g_BatchCounters;
void GR_D3D_CountTextureBind();
// The number of vertices in the pending batch (tests and the overlay).
int GR_D3D_PendingVertexCount();
// The number of device buffers in the ring (tests and the overlay).
int GR_D3D_RingBufferCount();
