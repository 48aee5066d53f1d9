// VertexFormat.h: vertex formats: the three built-in ones every drawing path uses (the id is the stride: 16
// position and colour, 24 texture coordinates, colour and position, 36 position, normal, colour and texture
// coordinates) and the formats scripts describe with the vertex_format_* built-ins, kept in a registry by id.
//
// A script format's id is a process-wide serial with bit 0x1000000 set; ids are never reused and never compared by
// content. Elements are packed in order with no padding: the byte size is the sum of the element sizes. The usage
// mask has bit (1 << usage) set for every usage present; the batcher picks its built-in shaders by it (6 position
// and colour, 22 with texture coordinates, 30 with normals too).
//
// Element types: 1..4 one to four floats, 5 colour (4 bytes, red first), 6 four unsigned bytes. Usages: 1 position,
// 2 colour, 3 normal, 4 texture coordinates, 5 blend weight, 6 blend indices, 7 point size, 8 tangent, 9 binormal,
// 10 tessellation factor, 11 transformed position, 12 fog, 13 depth, 14 sample. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

constexpr int VF_USER_BIT = 0x1000000;

struct VertexFormatElement {
    int32_t offset = 0;
    int32_t type = 0;
    int32_t usage = 0;
    int32_t bit = 0;
};

// One input element as the device is given it: semantic (the usage), its index among elements of that usage, type
// and byte offset.
struct VertexInputElement {
    const char* semantic = nullptr;
    int32_t semanticIndex = 0;
    int32_t usage = 0;
    int32_t type = 0;
    int32_t offset = 0;
};

struct VertexFormat {
    int32_t id = 0; // 0 while under construction
    std::vector<VertexFormatElement> elements;
    std::vector<VertexInputElement> inputs; // built when the format is ended
    uint32_t elementBits = 0;
    int32_t byteSize = 0;
    uint32_t usageMask = 0;
};

// Byte size of an element type (0 for a type outside 1..6).
int VertexFormat_TypeSize(int type);
// The semantic name of a usage ("POSITION" ...), null outside 1..14.
const char* VertexFormat_UsageName(int usage);

VertexFormat* VertexFormat_Find(int id);
void VertexFormat_AddElement(VertexFormat* format, int type, int usage, int bit);
void VertexFormat_Register(int id, VertexFormat* format);
void VertexFormat_Delete(VertexFormat* format);
void GR_D3D_BuildInputElements(VertexFormat* format);
void GR_D3D_FreeInputElements(VertexFormat* format);
// Flushes the batch and deletes every registered format (shutdown); Reset also drops the one under construction.
void VertexFormat_ClearAll();
void VertexFormat_Reset();
// The number of registered formats (tests).
int VertexFormat_Count();

// Adds the vertex_format_* registrar to the "Shaders.." phase.
void VertexFormat_InstallBuiltins();
