// Model3D.h: 3D models: lists of drawing commands (primitive begin and end, eight kinds of vertex, six shapes) in a
// table addressed by index, drawn at a position with a texture through the 3D primitive builder into a graphics
// recording that is kept per texture (drawn again without replaying, re-coloured when the draw colour changed),
// and written to or read from a text form in a file of the save area (read from the bundle when the save area has
// none) or in a buffer.
//
// Text form: the line "100", the command count, then one line per command: its kind and its ten values. A model
// slot outside the table or empty does nothing (false for the loads and saves). Main thread only.
#pragma once

#include <cstdint>

class IBuffer;

enum ModelCommandKind {
    MODEL_BEGIN = 0,
    MODEL_END = 1,
    MODEL_VERTEX = 2,
    MODEL_VERTEX_COLOUR = 3,
    MODEL_VERTEX_TEXTURE = 4,
    MODEL_VERTEX_TEXTURE_COLOUR = 5,
    MODEL_VERTEX_NORMAL = 6,
    MODEL_VERTEX_NORMAL_COLOUR = 7,
    MODEL_VERTEX_NORMAL_TEXTURE = 8,
    MODEL_VERTEX_NORMAL_TEXTURE_COLOUR = 9,
    MODEL_BLOCK = 10,
    MODEL_CYLINDER = 11,
    MODEL_CONE = 12,
    MODEL_ELLIPSOID = 13,
    MODEL_WALL = 14,
    MODEL_FLOOR = 15
};

int Model_Create();
void Model_Destroy(int index);
void Model_Clear(int index);
bool Model_Exists(int index);
int Model_CommandCount(int index);
// The number of recordings a model keeps (tests).
int Model_RecordingCount(int index);
// The replays a model made (tests).
int Model_ReplayCount(int index);

// Appends one command with its values in order (integer values: colours, closed, steps).
void Model_AddCommand(int index, int kind, const double* values, int count);
void Model_AddPrimitiveBegin(int index, int kind);
void Model_AddPrimitiveEnd(int index);
void Model_AddVertex(int index, float x, float y, float z);
void Model_AddVertexColour(int index, float x, float y, float z, int32_t colour, float alpha);
void Model_AddVertexNormal(int index, float x, float y, float z, float nx, float ny, float nz);
void Model_AddBlock(int index, float x1, float y1, float z1, float x2, float y2, float z2, float h, float v);
void Model_AddCylinder(int index, float x1, float y1, float z1, float x2, float y2, float z2, float h, float v,
                       bool closed, int steps);

// texture: above 0x4000 a texture-page entry handle, else a texture id (-1 none).
void Model_Draw(int index, float x, float y, float z, int64_t texture);

bool Model_SaveToFile(int index, const char* name);
bool Model_SaveToBuffer(int index, IBuffer* buffer);
bool Model_LoadFromFile(int index, const char* name);
bool Model_LoadFromBuffer(int index, IBuffer* buffer);
