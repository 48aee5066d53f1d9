// GraphicsRecorder.h: recordings of 3D primitives: three growable lists (triangles, lines, points) of 36-byte
// vertices, strips and fans turned into plain lists on the way in, re-coloured as a whole when the draw colour
// changes, and drawn from static device buffers made from the lists on first draw. 3D models keep one recording
// per texture. Main thread only.
#pragma once

#include <cstdint>

#include "gpu/Batcher.h"

struct D3DTexture;

// The 36-byte vertex (position, normal, colour 0xAABBGGRR, texture coordinates).
struct Vertex3D {
    float x, y, z;
    float nx, ny, nz;
    uint32_t colour;
    float u, v;
};
static_assert(sizeof(Vertex3D) == 36, "the 3D vertex is 36 bytes");

struct RecorderList {
    Vertex3D* vertices = nullptr;
    int32_t count = 0, capacity = 0;
};

struct GraphicsRecorder {
    // The colour the plain vertices carry; bit 0 set: the vertices carry their own colours, never re-coloured.
    int32_t bakedColour = 0;
    RecorderList lists[3]; // triangles, lines, points
    DeviceVertexBuffer buffers[3];
};
enum { RECORDER_TRIANGLES = 0, RECORDER_LINES = 1, RECORDER_POINTS = 2 };

// The recording primitives go into instead of the batch while one is open (null: the batch).
extern GraphicsRecorder* g_ActiveRecorder;

// n > 0: room for n more vertices, added to the count (the caller fills them); the capacity becomes n when it was 0,
// then doubles until it holds count + n. n = -1: the capacity shrinks to the count. n = 0: nothing.
Vertex3D* GraphicsRecorder_GrowArray(RecorderList* list, int n);
// Appends a primitive of any type (1 point list .. 6 triangle fan; other types go to the points as they are).
void GraphicsRecorder_AddPrimitive(GraphicsRecorder* r, int type, int count, const Vertex3D* vertices);
// Vertices whose colour equals the baked colour take the new one (bit 0 cleared); nothing with bit 0 baked.
void GraphicsRecorder_SetColour(GraphicsRecorder* r, uint32_t colour);
// Releases the device buffers and the lists.
void GraphicsRecorder_Free(GraphicsRecorder* r);
// Draws the lists at (x, y, z) (world := translation x world for the draw) with the texture repeating.
void GraphicsRecorder_Draw(GraphicsRecorder* r, float x, float y, float z, D3DTexture* texture);
