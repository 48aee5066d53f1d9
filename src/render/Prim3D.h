// Prim3D.h: the 3D primitive builder (begin a primitive with a texture, add vertices with positions, normals,
// colours and texture coordinates, end it) and six shapes built on it (block, cylinder, cone, ellipsoid, wall,
// floor) with repeating texture coordinates. Ended primitives go into the batch in the 36-byte format, or into the
// open graphics recording (3D models).
//
// A vertex without a colour takes the draw colour with bit 0 cleared; one with a colour keeps it with bit 0 set and
// the given alpha, so a recording can later re-colour only the first kind. A texture is a texture id, a texture-page
// entry handle the texture table handed out (coordinates 0..1 then span the entry on its page), or -1. A primitive
// holds up to 1,000 vertices (a triangle list 999) and continues in a new batch when full. Main thread only.
#pragma once

#include <cstdint>

void Prim_Begin(int kind, int64_t texture);
void Prim_End();
void Prim_Vertex(float x, float y, float z);
void Prim_VertexColour(float x, float y, float z, uint32_t colour, float alpha);
void Prim_VertexTexture(float x, float y, float z, float u, float v);
void Prim_VertexTextureColour(float x, float y, float z, float u, float v, uint32_t colour, float alpha);
void Prim_VertexNormal(float x, float y, float z, float nx, float ny, float nz);
void Prim_VertexNormalColour(float x, float y, float z, float nx, float ny, float nz, uint32_t colour, float alpha);
void Prim_VertexNormalTexture(float x, float y, float z, float nx, float ny, float nz, float u, float v);
void Prim_VertexNormalTextureColour(float x, float y, float z, float nx, float ny, float nz, float u, float v,
                                    uint32_t colour, float alpha);
// The vertices held by the open primitive (tests).
int Prim_Count();

void Prim_Block(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture, float hrepeat,
                float vrepeat);
void Prim_Cylinder(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture, float hrepeat,
                   float vrepeat, bool closed, int steps);
void Prim_Cone(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture, float hrepeat,
               float vrepeat, bool closed, int steps);
void Prim_Ellipsoid(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture, float hrepeat,
                    float vrepeat, int steps);
void Prim_Wall(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture, float hrepeat,
               float vrepeat);
void Prim_Floor(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture, float hrepeat,
                float vrepeat);
