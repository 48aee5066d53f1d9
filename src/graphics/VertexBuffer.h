// VertexBuffer.h: script vertex buffers: the table of VertexBuffer records scripts build vertex by vertex in a vertex
// format (vertex_begin, element writers, vertex_end), freeze into static device buffers and submit to the batcher or
// the device with a primitive type and a texture.
//
// The element writers come in two forms: validating ones (argument count, buffer, building state, the element's
// place in the format, out-of-order warnings) and fast ones installed by qvl_release_mode, which only keep the
// writes inside the buffer. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

struct VertexFormat;
struct DeviceVertexBuffer;
struct D3DTexture;

struct VertexBuffer {
    // The bytes written so far and room after them: allocated as the writes reach them, up to the capacity at
    // first (a buffer made with a size of 2 GB holds little until written); empty once frozen.
    std::vector<uint8_t> data;
    uint64_t capacity = 0;       // its size: the size it was made with, or the size it grew to
    uint32_t frozenCapacity = 0; // the capacity it had when it was frozen (still reported)
    uint32_t writePosition = 0;
    uint32_t elementCounter = 0;
    uint32_t elementsPerVertex = 0;
    uint32_t mask = 0;
    uint32_t vertexCount = 0;
    bool frozen = false;
    int32_t buildingFormat = -1;
    int32_t committedFormat = -1;
    const VertexFormat* format = nullptr;
    DeviceVertexBuffer* device = nullptr;
};

// A new buffer of `size` zero bytes (allocated as they are written) in the first empty slot (the table doubles, from
// 32 slots, when full): its id.
int VertexBuffer_Create(uint32_t size);
VertexBuffer* VertexBuffer_Get(int id);
void VertexBuffer_Delete(int id);
// Releases every buffer's device buffer (graphics shutdown); frozen buffers then hold nothing to draw.
void VertexBuffer_ReleaseDeviceBuffers();
// Frees every buffer (tests).
void VertexBuffer_FreeAll();
// Draws the buffer as the fast vertex_submit does (no checks beyond what keeps memory safe).
void VertexBuffer_Submit(VertexBuffer* buffer, int type, D3DTexture* texture);
bool VertexBuffer_Freeze(VertexBuffer* buffer);
// What the buffer built-ins read of a vertex buffer: false when the id holds none; its bytes (null once frozen),
// vertex count, frozen flag and committed format id.
bool VertexBuffer_Contents(int32_t id, const uint8_t** data, int32_t* vertexCount, bool* frozen, int32_t* format);
// The bytes of one vertex of a format, 0 when the format does not exist.
int32_t VertexBuffer_FormatSize(int32_t format);
