// Prim3D.cpp: the 3D primitive builder and its shapes.
#include "render/Prim3D.h"

#include "gpu/Batcher.h"
#include "graphics/DrawState.h"
#include "graphics/GPUState.h"
#include "graphics/GraphicsRecorder.h"
#include "graphics/TextureTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Vertices held before a primitive is sent on in parts.
constexpr int kCapacity = 1000;

// State of the primitive being built, from Prim_Begin to Prim_End. There is a single instance, so
// primitives cannot be nested: a second Prim_Begin drops what was not yet ended.
struct Builder {
    int kind = 0;
    int textureId = -1;
    const TPageEntry* entry = nullptr;
    // Page size in pixels, used by Add when an entry is set.
    float pageWidth = 1, pageHeight = 1;
    int count = 0;
    int limit = kCapacity;
    Vertex3D vertices[kCapacity];
};
Builder s_builder;

// The lowest bit tells the two colour sources apart: cleared for the current draw colour, set by
// ExplicitColour. Both functions have to keep to this.
uint32_t PlainColour() { return Draw_GetColour() & ~1u; }

uint32_t ExplicitColour(uint32_t colour, float alpha) {
    // NaN is turned into 0 first, because clamp would let it through and converting it to an
    // integer is undefined. Alpha 0.5 gives 127 in the top byte.
    const float a = alpha != alpha ? 0.0f : std::clamp(alpha, 0.0f, 1.0f);
    return (colour & 0xFFFFFFu) | 1u | uint32_t(a * 255.0f) << 24;
}

// Continues a full primitive in a new batch with what its next part must start with.
void Continue() {
    Builder& b = s_builder;
    // Copies of the vertices to carry over, at most three. List kinds carry nothing, as their full
    // count ends on a whole primitive.
    Vertex3D keep[3];
    int kept = 0;
    if (b.kind == PR_LINESTRIP && b.count >= 1) {
        keep[kept++] = b.vertices[b.count - 1];
    } else if (b.kind == PR_TRIANGLESTRIP && b.count >= 2) {
        // An odd count repeats the second-to-last vertex, so the triangles that follow keep their winding.
        if (b.count & 1) keep[kept++] = b.vertices[b.count - 2];
        // With 1000 vertices the next triangle would start at vertex 998, an even position, and it
        // starts at position 0 of the new part, so its winding stays the same.
        keep[kept++] = b.vertices[b.count - 2];
        keep[kept++] = b.vertices[b.count - 1];
    } else if (b.kind == PR_TRIANGLEFAN && b.count >= 1) {
        // A fan needs its centre and the last rim vertex to form the next triangle.
        keep[kept++] = b.vertices[0];
        keep[kept++] = b.vertices[b.count - 1];
    }
    // Prim_End sends the vertices but leaves count and buffer alone, so the new start is set up
    // after it.
    Prim_End();
    std::memcpy(b.vertices, keep, sizeof(Vertex3D) * size_t(kept));
    b.count = kept;
}

void Add(float x, float y, float z, float nx, float ny, float nz, uint32_t colour, float u, float v) {
    Builder& b = s_builder;
    // Making room comes before the write, which keeps count within the array.
    if (b.count >= b.limit) Continue();
    if (b.entry) {
        // Maps 0 to 1 onto the entry's area of the page. An entry 64 wide at x = 128 on a page of
        // 256 turns u = 0.5 into (32 + 128) / 256 = 0.625. A u above 1 leaves the entry's area, as
        // texture repeat works on the page as a whole.
        u = (float(b.entry->cropWidth) * u + float(b.entry->x)) / b.pageWidth;
        v = (float(b.entry->cropHeight) * v + float(b.entry->y)) / b.pageHeight;
    }
    b.vertices[b.count++] = Vertex3D{x, y, z, nx, ny, nz, colour, u, v};
}

// The shapes' frame: flush, texture repeat on for every stage, build, flush, the setting of stage 0 back.
struct ShapeFrame {
    bool repeat;
    ShapeFrame() : repeat(GPUState_GetTexRepeat()) {
        // Vertices batched earlier are sent while the old repeat setting still holds.
        GR_D3D_Flush();
        GPUState_SetTexRepeatAll(true);
    }
    ~ShapeFrame() {
        // The shape itself must go out before the setting is put back. As this is a destructor,
        // the early returns in Prim_Wall and Prim_Floor restore it too.
        GR_D3D_Flush();
        GPUState_SetTexRepeatAll(repeat);
    }
};

// Points of the unit circle for up to 128 steps, plus one more that comes back to the first and
// closes the shape. The clamp keeps the arrays from overflowing.
struct Ring {
    float c[129], s[129];
    int steps;
    explicit Ring(int wanted) {
        steps = std::clamp(wanted, 3, 128);
        for (int i = 0; i <= steps; ++i) {
            const double a = double(i) * 2.0 * 3.14159265358979323846 / double(steps);
            c[i] = float(std::cos(a));
            s[i] = float(std::sin(a));
        }
    }
};

} // namespace

void Prim_Begin(int kind, int64_t texture) {
    Builder& b = s_builder;
    b.count = 0;
    b.kind = kind;
    b.entry = nullptr;
    b.textureId = -1;
    b.pageWidth = b.pageHeight = 1;
    // A number that fits an int and names an existing texture is taken as that texture and uses
    // its coordinates unchanged. Others, except -1 for none, are looked up as entry handles; if
    // that fails the primitive is untextured.
    if (texture >= 0 && texture <= INT32_MAX && Texture_Exists(int(texture))) {
        b.textureId = int(texture);
    } else if (texture != -1) {
        // Only entries the texture table handed out are taken; any other number names no texture.
        if (const TPageEntry* e = TPE_FromHandle(texture)) {
            if (const TextureEntry* page = Texture_GetEntry(e->texture)) {
                b.entry = e;
                b.textureId = e->texture;
                // The page size is the inverse of the texel size: 1/1024 gives 1024. Without a
                // positive texel size it stays 1, which avoids a division by zero.
                b.pageWidth = page->texelWidth > 0 ? 1.0f / page->texelWidth : 1.0f;
                b.pageHeight = page->texelHeight > 0 ? 1.0f / page->texelHeight : 1.0f;
            }
        }
    }
    // 999 is divisible by 3, so a long triangle list is split between triangles.
    b.limit = kind == PR_TRIANGLELIST ? kCapacity - 1 : kCapacity;
}

void Prim_End() {
    Builder& b = s_builder;
    // An unknown kind or an empty primitive is dropped without a message.
    if (b.kind < PR_POINTLIST || b.kind > PR_TRIANGLEFAN || b.count == 0) return;
    // While a recorder is active the vertices go to it and nothing reaches the batch. A primitive
    // split by Continue arrives there in several parts.
    if (g_ActiveRecorder) {
        GraphicsRecorder_AddPrimitive(g_ActiveRecorder, b.kind, b.count, b.vertices);
        return;
    }
    D3DTexture* texture = b.textureId >= 0 ? Texture_GetBackend(b.textureId) : nullptr;
    void* out = GR_D3D_AllocVerts(b.kind, texture, VF_3D, b.count);
    if (out) std::memcpy(out, b.vertices, sizeof(Vertex3D) * size_t(b.count));
}

// Counts the part held now, not the whole primitive: the 1001st vertex of a triangle strip makes
// it 3, two carried over and one new. It keeps its value after Prim_End.
int Prim_Count() { return s_builder.count; }

// The draw colour is read as each vertex is added, so changing it between calls colours later
// vertices differently.
void Prim_Vertex(float x, float y, float z) { Add(x, y, z, 0, 0, 0, PlainColour(), 0, 0); }
void Prim_VertexColour(float x, float y, float z, uint32_t colour, float alpha) {
    Add(x, y, z, 0, 0, 0, ExplicitColour(colour, alpha), 0, 0);
}
void Prim_VertexTexture(float x, float y, float z, float u, float v) { Add(x, y, z, 0, 0, 0, PlainColour(), u, v); }
void Prim_VertexTextureColour(float x, float y, float z, float u, float v, uint32_t colour, float alpha) {
    Add(x, y, z, 0, 0, 0, ExplicitColour(colour, alpha), u, v);
}
void Prim_VertexNormal(float x, float y, float z, float nx, float ny, float nz) {
    Add(x, y, z, nx, ny, nz, PlainColour(), 0, 0);
}
void Prim_VertexNormalColour(float x, float y, float z, float nx, float ny, float nz, uint32_t colour, float alpha) {
    Add(x, y, z, nx, ny, nz, ExplicitColour(colour, alpha), 0, 0);
}
void Prim_VertexNormalTexture(float x, float y, float z, float nx, float ny, float nz, float u, float v) {
    Add(x, y, z, nx, ny, nz, PlainColour(), u, v);
}
void Prim_VertexNormalTextureColour(float x, float y, float z, float nx, float ny, float nz, float u, float v,
                                    uint32_t colour, float alpha) {
    Add(x, y, z, nx, ny, nz, ExplicitColour(colour, alpha), u, v);
}

// Six faces of two triangles each, 36 vertices in one list. The parameters b and c are the texture
// coordinates reached at the far edges of each face.
void Prim_Block(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture, float b, float c) {
    ShapeFrame frame;
    Prim_Begin(PR_TRIANGLELIST, texture);
    struct Corner {
        float p, q, u, v;
    };
    // Per face: the fixed coordinate, the normal and six corners in the face's own two coordinates.
    auto face = [&](int axis, float fixed, float nx, float ny, float nz, const Corner(&k)[6]) {
        for (const Corner& v : k) {
            float x = 0, y = 0, z = 0;
            if (axis == 2)
                x = v.p, y = v.q, z = fixed;
            else if (axis == 1)
                x = v.p, y = fixed, z = v.q;
            else
                x = fixed, y = v.p, z = v.q;
            Prim_VertexNormalTexture(x, y, z, nx, ny, nz, v.u, v.v);
        }
    };
    // The corner order follows the normal: with x1 < x2, y1 < y2 and z1 < z2 the edges of each
    // triangle turn anticlockwise seen from outside. Swapping one pair of bounds reverses the
    // winding but not the normals given here.
    face(2, z1, 0, 0, -1,
         {{x1, y1, 0, 0}, {x1, y2, 0, c}, {x2, y2, b, c}, {x2, y2, b, c}, {x2, y1, b, 0}, {x1, y1, 0, 0}});
    face(2, z2, 0, 0, 1,
         {{x1, y1, 0, 0}, {x2, y1, b, 0}, {x2, y2, b, c}, {x2, y2, b, c}, {x1, y2, 0, c}, {x1, y1, 0, 0}});
    // The four sides run round the block, each with u from 0 to b and v from 0 at z1 to c at z2.
    face(1, y2, 0, 1, 0,
         {{x1, z1, 0, 0}, {x1, z2, 0, c}, {x2, z2, b, c}, {x2, z2, b, c}, {x2, z1, b, 0}, {x1, z1, 0, 0}});
    face(0, x2, 1, 0, 0,
         {{y2, z1, 0, 0}, {y2, z2, 0, c}, {y1, z2, b, c}, {y1, z2, b, c}, {y1, z1, b, 0}, {y2, z1, 0, 0}});
    face(1, y1, 0, -1, 0,
         {{x2, z1, 0, 0}, {x2, z2, 0, c}, {x1, z2, b, c}, {x1, z2, b, c}, {x1, z1, b, 0}, {x2, z1, 0, 0}});
    face(0, x1, -1, 0, 0,
         {{y1, z1, 0, 0}, {y1, z2, 0, c}, {y2, z2, b, c}, {y2, z2, b, c}, {y2, z1, b, 0}, {y1, z1, 0, 0}});
    Prim_End();
}

namespace {

void RoundShape(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture, float h, float vr,
                bool closed, int steps, bool cone) {
    ShapeFrame frame;
    const Ring r(steps);
    const float cx = (x1 + x2) / 2, cy = (y1 + y2) / 2, rx = (x2 - x1) / 2, ry = (y2 - y1) / 2;
    // A cone ends in a point at z2 and so gets no cap there. The cap's vertices share one texture
    // coordinate, so it shows a single spot of the texture.
    if (closed && !cone) {
        Prim_Begin(PR_TRIANGLEFAN, texture);
        Prim_VertexNormalTexture(cx, cy, z2, 0, 0, 1, 0, vr);
        for (int i = 0; i <= r.steps; ++i)
            Prim_VertexNormalTexture(cx + rx * r.c[i], cy + ry * r.s[i], z2, 0, 0, 1, 0, vr);
        Prim_End();
    }
    Prim_Begin(PR_TRIANGLESTRIP, texture);
    // One pair of vertices per step, at z2 and z1. With at most 128 steps that is 258 vertices, so
    // the strip is never split.
    for (int i = 0; i <= r.steps; ++i) {
        const float u = float(i) * h / float(r.steps);
        const float px = cx + rx * r.c[i], py = cy + ry * r.s[i];
        // The tip is repeated at each step so that it can carry that step's u. One triangle of
        // each pair has no area as a result.
        if (cone)
            Prim_VertexNormalTexture(cx, cy, z2, 0, 0, 1, u, vr);
        else
            Prim_VertexNormalTexture(px, py, z2, r.c[i], r.s[i], 0, u, vr);
        Prim_VertexNormalTexture(px, py, z1, r.c[i], r.s[i], 0, u, 0);
    }
    Prim_End();
    if (closed) {
        Prim_Begin(PR_TRIANGLEFAN, texture);
        Prim_VertexNormalTexture(cx, cy, z1, 0, 0, -1, 0, 0);
        // Runs backwards so that the winding faces down, opposite to the cap at z2.
        for (int i = r.steps; i >= 0; --i)
            Prim_VertexNormalTexture(cx + rx * r.c[i], cy + ry * r.s[i], z1, 0, 0, -1, 0, 0);
        Prim_End();
    }
}

} // namespace

void Prim_Cylinder(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture, float h, float v,
                   bool closed, int steps) {
    RoundShape(x1, y1, z1, x2, y2, z2, texture, h, v, closed, steps, false);
}

// The tip lies over the centre of the box at z2 and the base at z1; `closed` adds the base.
void Prim_Cone(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture, float h, float v,
               bool closed, int steps) {
    RoundShape(x1, y1, z1, x2, y2, z2, texture, h, v, closed, steps, true);
}

void Prim_Ellipsoid(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture, float h, float vr,
                    int steps) {
    ShapeFrame frame;
    const Ring r(steps);
    // Half as many bands as steps, rounded up: 24 steps give 12 bands, 3 give 2.
    const int bands = (r.steps + 1) / 2;
    const float cx = (x1 + x2) / 2, cy = (y1 + y2) / 2, cz = (z1 + z2) / 2;
    const float rx = (x2 - x1) / 2, ry = (y2 - y1) / 2, rz = (z2 - z1) / 2;
    for (int j = 0; j < bands; ++j) {
        Prim_Begin(PR_TRIANGLESTRIP, texture);
        for (int i = 0; i <= r.steps; ++i) {
            const float u = float(i) * h / float(r.steps);
            for (int k = 0; k < 2; ++k) {
                // The angle runs from 0 at z2 to pi at z1. The lower ring of one band and the
                // upper ring of the next have the same j + k, so they are computed alike and the
                // bands meet without a gap. The v coordinate grows from z2 to z1.
                const double theta = double(j + k) * 3.14159265358979323846 / double(bands);
                const float st = float(std::sin(theta)), ct = float(std::cos(theta));
                const float nx = r.c[i] * st, ny = r.s[i] * st;
                Prim_VertexNormalTexture(cx + rx * nx, cy + ry * ny, cz + rz * ct, nx, ny, ct, u,
                                         float(j + k) * vr / float(bands));
            }
        }
        Prim_End();
    }
}

void Prim_Wall(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture, float h, float v) {
    ShapeFrame frame;
    // Horizontal length alone; a wall whose ends share x and y has no direction for a normal and
    // is skipped.
    const float d = std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
    if (d == 0) return;
    // Horizontal and at right angles to the wall: for a run of 3 in x and 4 in y it is (0.8,
    // -0.6).
    const float nx = (y2 - y1) / d, ny = -(x2 - x1) / d;
    Prim_Begin(PR_TRIANGLEFAN, texture);
    Prim_VertexNormalTexture(x1, y1, z1, nx, ny, 0, 0, 0);
    Prim_VertexNormalTexture(x2, y2, z1, nx, ny, 0, h, 0);
    Prim_VertexNormalTexture(x2, y2, z2, nx, ny, 0, h, v);
    Prim_VertexNormalTexture(x1, y1, z2, nx, ny, 0, 0, v);
    Prim_End();
}

void Prim_Floor(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture, float h, float v) {
    ShapeFrame frame;
    const float d = std::sqrt((x2 - x1) * (x2 - x1) + (z2 - z1) * (z2 - z1));
    if (d == 0) return;
    // The floor may slope along x, with height z1 at x1 and z2 at x2, while it stays level along
    // y. A run of 4 with a rise of 3 gives the normal (-0.6, 0, 0.8).
    const float nx = -(z2 - z1) / d, nz = (x2 - x1) / d;
    Prim_Begin(PR_TRIANGLEFAN, texture);
    Prim_VertexNormalTexture(x1, y1, z1, nx, 0, nz, 0, 0);
    Prim_VertexNormalTexture(x1, y2, z1, nx, 0, nz, 0, v);
    Prim_VertexNormalTexture(x2, y2, z2, nx, 0, nz, h, v);
    Prim_VertexNormalTexture(x2, y1, z2, nx, 0, nz, h, 0);
    Prim_End();
}
