// GraphicsRecorder.cpp: recordings of 3D primitives and their draw from static device buffers.
#include "graphics/GraphicsRecorder.h"

#include "foundation/MemoryManager.h"
#include "gpu/Device.h"
#include "gpu/Targets.h"
#include "graphics/GPUState.h"
#include "graphics/GraphicsCore.h"

#include <cstring>

// Collects 3D primitives into triangle, line and point lists and draws them from device buffers.
// GraphicsRecorder_AddPrimitive unrolls strips and fans through GraphicsRecorder_GrowArray, and
// GraphicsRecorder_Draw makes a buffer for a filled list when it has none. The lists are the
// master copy: adding or re-colouring releases the buffers, so the next draw builds them again
// from the current vertices.
GraphicsRecorder* g_ActiveRecorder = nullptr;

namespace {

void ReleaseBuffers(GraphicsRecorder* r) {
    for (DeviceVertexBuffer& b : r->buffers) GR_D3D_ReleaseVertexBuffer(&b);
}

// The source vertex must not lie in the same list, because growing may free the old array before
// the copy is made.
void Append(RecorderList* list, const Vertex3D& v) { *GraphicsRecorder_GrowArray(list, 1) = v; }

} // namespace

// The returned pointer holds only until the list next grows or shrinks, since either may move the
// array.
Vertex3D* GraphicsRecorder_GrowArray(RecorderList* list, int n) {
    if (n == 0) return list->vertices + list->count;
    if (n < 0) {
        // Any negative n trims. The result then points just past the last vertex and offers no
        // room to write; an empty list gives up its array and goes back to null.
        if (list->capacity == list->count) return list->vertices + list->count;
        Vertex3D* fresh = list->count
                              ? static_cast<Vertex3D*>(MemoryManager_Alloc(sizeof(Vertex3D) * size_t(list->count),
                                                                           "GraphicsRecorder", __LINE__, false))
                              : nullptr;
        if (fresh) std::memcpy(fresh, list->vertices, sizeof(Vertex3D) * size_t(list->count));
        MemoryManager_Free(list->vertices);
        list->vertices = fresh;
        list->capacity = list->count;
        return list->vertices + list->count;
    }
    if (list->count + n > list->capacity) {
        // Adding 3 vertices at a time to an empty list gives capacities of 3, 6 and 12. Adding 10
        // to a full list of 3 needs 13, so the capacity doubles through 6 and 12 to 24.
        int capacity = list->capacity == 0 ? n : list->capacity;
        while (capacity < list->count + n) capacity *= 2;
        auto* fresh = static_cast<Vertex3D*>(
            MemoryManager_Alloc(sizeof(Vertex3D) * size_t(capacity), "GraphicsRecorder", __LINE__, false));
        if (list->count) std::memcpy(fresh, list->vertices, sizeof(Vertex3D) * size_t(list->count));
        MemoryManager_Free(list->vertices);
        list->vertices = fresh;
        list->capacity = capacity;
    }
    Vertex3D* at = list->vertices + list->count;
    list->count += n;
    return at;
}

void GraphicsRecorder_AddPrimitive(GraphicsRecorder* r, int type, int count, const Vertex3D* v) {
    if (!r || !v || count <= 0) return;
    RecorderList& tri = r->lists[RECORDER_TRIANGLES];
    RecorderList& lines = r->lists[RECORDER_LINES];
    switch (type) {
    case PR_LINELIST:
        std::memcpy(GraphicsRecorder_GrowArray(&lines, count), v, sizeof(Vertex3D) * size_t(count));
        break;
    case PR_LINESTRIP:
        // Each neighbouring pair becomes its own line, so 4 points give 3 lines and 6 vertices. A
        // single point adds nothing.
        for (int i = 0; i + 1 < count; ++i) {
            Append(&lines, v[i]);
            Append(&lines, v[i + 1]);
        }
        break;
    case PR_TRIANGLELIST:
        std::memcpy(GraphicsRecorder_GrowArray(&tri, count), v, sizeof(Vertex3D) * size_t(count));
        break;
    case PR_TRIANGLESTRIP:
        for (int i = 0; i + 2 < count; ++i) {
            // Odd triangles are written backwards, so every triangle keeps one winding.
            const bool odd = i & 1;
            // A strip of 5 vertices becomes the triangles (0, 1, 2), (3, 2, 1) and (2, 3, 4).
            Append(&tri, v[odd ? i + 2 : i]);
            Append(&tri, v[i + 1]);
            Append(&tri, v[odd ? i : i + 2]);
        }
        break;
    case PR_TRIANGLEFAN:
        // The first vertex is shared by all the triangles: 5 vertices give (0, 1, 2), (0, 2, 3)
        // and (0, 3, 4).
        for (int i = 0; i + 2 < count; ++i) {
            Append(&tri, v[0]);
            Append(&tri, v[i + 1]);
            Append(&tri, v[i + 2]);
        }
        break;
    default:
        std::memcpy(GraphicsRecorder_GrowArray(&r->lists[RECORDER_POINTS], count), v, sizeof(Vertex3D) * size_t(count));
        break;
    }
    // The old buffers were sized for the earlier counts, while drawing uses the current ones, so
    // they cannot be kept.
    ReleaseBuffers(r);
}

void GraphicsRecorder_SetColour(GraphicsRecorder* r, uint32_t colour) {
    if (!r || (r->bakedColour & 1)) return;
    // Bit 0 is the marker for own colours, so it is cleared from the new colour; otherwise the
    // next call would refuse to re-colour. A request for 0xFF0000FF is stored as 0xFF0000FE.
    const uint32_t baked = uint32_t(r->bakedColour), fresh = colour & ~1u;
    for (RecorderList& list : r->lists)
        for (int i = 0; i < list.count; ++i)
            if (list.vertices[i].colour == baked) list.vertices[i].colour = fresh;
    ReleaseBuffers(r);
    r->bakedColour = int32_t(fresh);
}

void GraphicsRecorder_Free(GraphicsRecorder* r) {
    if (!r) return;
    ReleaseBuffers(r);
    for (RecorderList& list : r->lists) {
        MemoryManager_Free(list.vertices);
        // The emptied list can be filled again. The recorder itself is not deleted, and its baked
        // colour stays.
        list = RecorderList{};
    }
}

void GraphicsRecorder_Draw(GraphicsRecorder* r, float x, float y, float z, D3DTexture* texture) {
    if (!r || !GR_D3D_DeviceExists()) return;
    // Batched vertices must go out before the world matrix changes, or they would be drawn with
    // this recording's offset.
    GR_D3D_Flush();
    Matrix44 world, moved, translation;
    GR_D3D_GetMatrix(MATRIX_WORLD, &world);
    Matrix_Identity(&translation);
    translation.m[12] = x;
    translation.m[13] = y;
    translation.m[14] = z;
    // The offset is applied before the world matrix, so it is scaled and turned with it: x = 10
    // under a world scale of 2 moves the recording by 20.
    Matrix_Multiply(&moved, &translation, &world);
    GR_D3D_SetMatrix(MATRIX_WORLD, moved);
    const bool repeat = GPUState_GetTexRepeat();
    GPUState_SetTexRepeatAll(true);
    // This draw bypasses the batcher, so the repeat setting, so far only in the shadow, has to be
    // sent here.
    GPUState_Apply();
    // The order must match the list indices: triangles, lines, points.
    static const int kTypes[3] = {PR_TRIANGLELIST, PR_LINELIST, PR_POINTLIST};
    for (int i = 0; i < 3; ++i) {
        const RecorderList& list = r->lists[i];
        if (list.count == 0) continue;
        DeviceVertexBuffer& b = r->buffers[i];
        if (!b.buffer) {
            // If the buffer cannot be made, this list is skipped for now and tried again at the
            // next draw.
            if (!GR_D3D_CreateVertexBuffer(&b, VF_3D, list.count, 0)) continue;
            GR_D3D_UpdateVertexBuffer(&b, list.vertices, sizeof(Vertex3D) * size_t(list.count));
        }
        GR_D3D_DrawVertexBuffer(kTypes[i], list.count, 0, VF_3D, texture, &b);
    }
    // This changes only the shadow again; the back end receives it at the next apply.
    GPUState_SetTexRepeatAll(repeat);
    GR_D3D_SetMatrix(MATRIX_WORLD, world);
    GR_MarkMatricesDirty();
}
