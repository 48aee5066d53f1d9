// Batcher.cpp: requests collected into batches, the ring of dynamic device buffers, fans turned into lists at copy
// time, and the draw with the built-in shaders.
#include "gpu/Batcher.h"

#include "foundation/Console.h"
#include "foundation/Hooks.h"
#include "foundation/MemoryManager.h"
#include "gpu/BuiltinShaders.h"
#include "gpu/Device.h"
#include "gpu/Shader.h"
#include "gpu/StateBlock.h"
#include "gpu/Textures.h"
#include "gpu/VertexFormat.h"
#include "platform/GpuDevice.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

// Gathers vertices in one CPU array and sends them to the device as few draws as possible.
// GR_D3D_AllocVerts hands out room while the request matches the pending batch, and otherwise
// calls GR_D3D_Flush first. A flush goes through SubmitBatch, which gets space from ChooseBuffer,
// copies the vertices there and calls GR_D3D_Draw to pick shaders and an input layout. Ready-made
// buffers enter at GR_D3D_DrawVertexBuffer, which flushes first so the drawing order holds. The
// pending batch, the buffer ring and the frame counter are shared state, and GR_D3D_EndFrameBatch
// must advance the counter for ring buffers to be reused normally.
BatcherCoreHooks g_BatcherCoreHooks;
QV_HOOKS(QV_HOOK(g_BatcherCoreHooks.applyStates));
int32_t BaseTextureStage = 0;
BatchCounters g_BatchCounters;

namespace {

constexpr int kMaxBatchVerts = 16384;
// Equals 16384 vertices of 36 bytes, so a full batch of the largest built-in format exactly fills
// one buffer.
constexpr size_t kRingBufferBytes = 589824;
// The ring stops growing at this many buffers. A frame that fills them all (a huge text, thousands of batches) goes
// round again: the buffer is mapped with its old contents discarded, and the driver keeps the storage the frame's
// earlier draws read from until they are done, so memory stays bounded whatever one frame draws.
constexpr int kRingMaxBuffers = 8;

// A type of -1 means that nothing is pending. The array holds bytes bytes, and capacity is that
// size in vertices of the present stride, so it must be worked out again whenever the stride
// changes. While restart is set, the next request may not join the batch.
struct BatchState {
    int type = -1;
    D3DTexture* texture = nullptr;
    int format = 0;
    int stride = 0;
    int count = 0;
    uint8_t* vertices = nullptr;
    size_t bytes = 0;
    int capacity = 0;
    bool restart = true;
};
BatchState s_batch;
// The ring is a plain list whose last record points to null; the code that walks it wraps back to
// the head. s_current is the buffer written last.
DeviceVertexBuffer* s_ringHead = nullptr;
DeviceVertexBuffer* s_current = nullptr;

// Vertices already collected belong to the states in force before the change, so a dirty flag must
// end their batch. Without a hook nothing counts as dirty.
bool CoreDirty() { return g_BatcherCoreHooks.anyDirty && *g_BatcherCoreHooks.anyDirty != 0; }

void ApplyCoreStates() {
    if (QV_HOOK_READY(g_BatcherCoreHooks.applyStates)) g_BatcherCoreHooks.applyStates();
}

// The three built-in ids are their own strides. An unknown format gives 1 and not 0, because
// callers divide by the result.
int StrideOf(int format) {
    if (format == VF_COLOUR || format == VF_TEXTURED || format == VF_3D) return format;
    if (const VertexFormat* f = VertexFormat_Find(format))
        if (f->byteSize > 0) return f->byteSize;
    DebugConsole->Output("Invalid vertex format: 0x%x\n", format);
    return 1;
}

// Input layouts of script formats against one built-in vertex shader, by format id (a failure is kept too, so it
// is not tried again).
struct LayoutCache {
    std::vector<std::pair<int, GpuInputLayout*>> entries;
    size_t lastHit = 0;
};
// The caches are separate because one format needs a different layout for each vertex shader: the
// inputs a shader does not read are left out.
enum { CACHE_COLOUR, CACHE_TEXTURED, CACHE_UNLIT3D, CACHE_LIT3D, CACHE_COUNT };
LayoutCache s_layoutCaches[CACHE_COUNT];

// The shader inputs of the built-in vertex shaders by usage: position 0, colour 1, texture coordinates 2, normal 3.
int InputLocation(int usage) {
    switch (usage) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 3: return 3;
    default: return -1;
    }
}

GpuInputLayout* BuildUserLayout(const VertexFormat* f, uint32_t shaderUsages) {
    std::vector<GpuInputElement> elements;
    for (const VertexInputElement& in : f->inputs) {
        const int location = InputLocation(in.usage);
        // Bit n of shaderUsages stands for usage n. Inputs that the shader does not read, and
        // second sets such as another pair of texture coordinates, are dropped.
        if (location < 0 || in.semanticIndex != 0 || !(shaderUsages & (1u << in.usage))) continue;
        GpuAttrib attrib;
        switch (in.type) {
        case 2: attrib = GpuAttrib::Float2; break;
        case 3: attrib = GpuAttrib::Float3; break;
        case 4: attrib = GpuAttrib::Float4; break;
        case 5: attrib = GpuAttrib::UByte4Norm; break;
        default: continue; // no matching attribute form: the input keeps its default
        }
        elements.push_back({location, attrib, in.offset});
    }
    GpuInputLayout* layout = elements.empty() ? nullptr : GpuInputLayout_Create(elements.data(), int(elements.size()));
    if (!layout)
        DebugConsole->Output(
            "Could not generate input layout (is there a mismatch between your shader and vertex format?)\n");
    return layout;
}

GpuInputLayout* CachedLayout(int cache, const VertexFormat* f, uint32_t shaderUsages) {
    LayoutCache& c = s_layoutCaches[cache];
    // Draws in a row tend to share a format, so the last hit is tried before the search. The
    // bounds check covers an empty cache, where lastHit is 0.
    if (c.lastHit < c.entries.size() && c.entries[c.lastHit].first == f->id) return c.entries[c.lastHit].second;
    for (size_t i = 0; i < c.entries.size(); ++i)
        if (c.entries[i].first == f->id) {
            c.lastHit = i;
            return c.entries[i].second;
        }
    c.entries.push_back({f->id, BuildUserLayout(f, shaderUsages)});
    c.lastHit = c.entries.size() - 1;
    return c.entries.back().second;
}

void ReleaseLayoutCaches() {
    for (LayoutCache& c : s_layoutCaches) {
        for (auto& e : c.entries) GpuInputLayout_Release(e.second);
        c.entries.clear();
        c.lastHit = 0;
    }
}

GpuTopology Topology(int type) {
    switch (type) {
    case PR_LINELIST: return GpuTopology::LineList;
    case PR_LINESTRIP: return GpuTopology::LineStrip;
    case PR_TRIANGLELIST:
    // A fan coming from a batch has already been unrolled into separate triangles by SubmitBatch.
    case PR_TRIANGLEFAN: return GpuTopology::TriangleList;
    case PR_TRIANGLESTRIP: return GpuTopology::TriangleStrip;
    default: return GpuTopology::PointList;
    }
}

// Rounds up to a power of two so that growth is rare, and never shrinks. 100 vertices of 24 bytes
// need 2400 bytes, which gives 4096 bytes and a capacity of 170. The array may move, so pointers
// handed out earlier become stale.
void Grow(size_t needed) {
    if (needed <= s_batch.bytes) return;
    size_t size = 1;
    while (size < needed) size <<= 1;
    s_batch.vertices = static_cast<uint8_t*>(MemoryManager_ReAlloc(s_batch.vertices, size, __FILE__, __LINE__));
    s_batch.bytes = size;
    s_batch.capacity = int(size / size_t(s_batch.stride));
}

// The device buffer a batch of b bytes goes into, with its write offset set.
DeviceVertexBuffer* ChooseBuffer(size_t b) {
    // Rounds the write offset up to a whole number of strides, since batches of different formats
    // share a buffer: offset 100 with stride 24 becomes 120. The largest size_t value stands for
    // "no room".
    auto fits = [&](DeviceVertexBuffer* d) {
        const size_t stride = size_t(s_batch.stride);
        const size_t at = (d->writeOffset + stride - 1) / stride * stride;
        return at + b <= d->size ? at : size_t(-1);
    };
    if (s_current) {
        const size_t at = fits(s_current);
        if (at != size_t(-1)) {
            s_current->writeOffset = at;
            return s_current;
        }
        // Walk the ring once from the record after the current one, back to the current one.
        DeviceVertexBuffer* d = s_current;
        do {
            d = d->next ? d->next : s_ringHead;
            // Only a buffer last written in an earlier frame may start over here. One written in
            // frame 7 is refused during frame 7 and accepted from frame 8 on. The current buffer
            // is tested last, which also ends the walk.
            if (d->size >= b && d->lastFrame + 1 <= g_BatchCounters.frame) {
                d->writeOffset = 0;
                s_current = d;
                return d;
            }
        } while (d != s_current);
    }
    int buffers = 0;
    // Pointing at the link itself, not the record, lets the append below work on an empty ring
    // too.
    DeviceVertexBuffer** tail = &s_ringHead;
    while (*tail) {
        tail = &(*tail)->next;
        ++buffers;
    }
    const int count = int(std::max(b, kRingBufferBytes) / size_t(s_batch.stride));
    if (buffers >= kRingMaxBuffers && s_current) {
        // Full: the next buffer round the ring is written from its start again (made larger first when the batch
        // does not fit it).
        DeviceVertexBuffer* d = s_current->next ? s_current->next : s_ringHead;
        if (d->size < b) {
            // The record keeps its place in the ring, so its link is saved before the record is
            // cleared.
            DeviceVertexBuffer* next = d->next;
            GR_D3D_ReleaseVertexBuffer(d);
            *d = DeviceVertexBuffer{};
            d->next = next;
            if (!GR_D3D_CreateVertexBuffer(d, s_batch.format, count, 2)) return nullptr;
        }
        d->writeOffset = 0;
        s_current = d;
        return d;
    }
    DeviceVertexBuffer* fresh = new DeviceVertexBuffer;
    // The record joins the ring only once its device buffer exists.
    if (!GR_D3D_CreateVertexBuffer(fresh, s_batch.format, count, 2)) {
        delete fresh;
        return nullptr;
    }
    fresh->writeOffset = 0;
    *tail = fresh;
    s_current = fresh;
    return fresh;
}

// Draws the pending vertices but does not clear them; GR_D3D_Flush does that whether or not
// anything was drawn. With no device ready the batch is therefore dropped, not kept for later.
void SubmitBatch() {
    int c = s_batch.count;
    const bool fan = s_batch.type == PR_TRIANGLEFAN;
    // A fan of n vertices holds n - 2 triangles, so 5 vertices become 9; fewer than 3 draw
    // nothing.
    if (fan) c = s_batch.count < 3 ? 0 : 3 * (s_batch.count - 2);
    if (c < 1 || !GR_D3D_DeviceReady()) return;
    const size_t stride = size_t(s_batch.stride);
    const size_t b = size_t(c) * stride;
    DeviceVertexBuffer* d = ChooseBuffer(b);
    if (!d) return;
    // The old contents are discarded only when writing starts at offset 0. At a later offset,
    // draws already issued may still read the earlier part.
    void* p = GpuBuffer_Map(d->buffer, d->writeOffset, b, d->writeOffset == 0);
    d->lastFrame = g_BatchCounters.frame;
    if (!p) return; // nothing is written or drawn through a mapping that failed
    auto* out = static_cast<uint8_t*>(p);
    if (fan) {
        const uint8_t* v = s_batch.vertices;
        // Each triangle is the first vertex plus two neighbours. Five vertices give (0,1,2),
        // (0,2,3) and (0,3,4), and the second copy takes both neighbours at once.
        for (int i = 1; i <= s_batch.count - 2; ++i) {
            std::memcpy(out, v, stride);
            std::memcpy(out + stride, v + size_t(i) * stride, 2 * stride);
            out += 3 * stride;
        }
    } else {
        std::memcpy(out, s_batch.vertices, b);
    }
    GpuBuffer_Unmap(d->buffer);
    // A shader without a base texture binds no batch texture.
    if (BaseTextureStage >= 0) GR_D3D_BindTexture(BaseTextureStage, s_batch.texture, false);
    // The ring buffer was mapped at the write offset, so the draw starts there.
    GR_D3D_Draw(s_batch.type, c, d->writeOffset, s_batch.format, d);
    // Moves on only after the draw, which needs the offset where this batch begins.
    d->writeOffset += b;
    g_BatchCounters.drawCalls++;
}

} // namespace

// Returns room inside the CPU array. A request joins the pending batch only if everything matches
// and it fits; otherwise the old batch is flushed and the new one starts at vertex 0.
void* GR_D3D_AllocVerts(int type, D3DTexture* texture, int format, int n) {
    BatchState& s = s_batch;
    if (type == s.type && texture == s.texture && format == s.format && !CoreDirty() && !s.restart &&
        s.count + n <= s.capacity) {
        // The common case: room is there already.
    } else {
        // Both values are read before the flush, which sets the count to 0. The flush in turn must
        // come before the new type, texture and format are stored, because it draws with the old
        // ones.
        const int c = s.count;
        const int oldCapacity = s.capacity;
        GR_D3D_Flush();
        s.type = type;
        s.texture = texture;
        s.format = format;
        const int stride = StrideOf(format);
        if (stride != s.stride) {
            s.stride = stride;
            // Needed even when the array is big enough, since Grow then returns without touching
            // the capacity.
            s.capacity = int(s.bytes / size_t(stride));
        }
        // Strips and fans cannot be joined end to end, as the next request's vertices would
        // connect to the previous shape. Each one gets its own draw.
        s.restart = type == PR_LINESTRIP || type == PR_TRIANGLESTRIP || type == PR_TRIANGLEFAN;
        // Decides only how large the array becomes; the c old vertices are already drawn. If lack
        // of room caused the flush, it grows to hold both parts next time: with capacity 170, 168
        // pending and 6 more, it makes room for 174. Past 16384 vertices it grows just for the
        // request itself.
        const int g = c + n > oldCapacity && c + n <= kMaxBatchVerts ? c : 0;
        Grow(size_t(g + n) * size_t(s.stride));
    }
    void* at = s.vertices + size_t(s.count) * size_t(s.stride);
    s.count += n;
    return at;
}

// Gives back the last n vertices of the pending batch, for a caller that reserved more than it
// filled.
void GR_D3D_ReleaseVerts(int n) { s_batch.count = std::max(0, s_batch.count - n); }

int GR_D3D_GetMaxBatchVerts() { return kMaxBatchVerts; }

size_t GR_D3D_GetBatchBufferBytes() { return kRingBufferBytes; }

// The batch is drawn before the core's dirty states are sent, so it still gets the states it was
// collected under. The states are applied even when nothing was pending.
void GR_D3D_Flush() {
    if (s_batch.type != -1) {
        SubmitBatch();
        s_batch.type = -1;
        s_batch.restart = true;
        s_batch.count = 0;
    }
    ApplyCoreStates();
}

// Does not draw: vertices still pending are discarded, so a flush has to come first. The new frame
// number is what lets ChooseBuffer start over in buffers of earlier frames.
void GR_D3D_EndFrameBatch() {
    g_BatchCounters.frame++;
    s_batch.type = -1;
    s_batch.count = 0;
}

// Only the pointer is cleared; the pending vertices stay in the batch.
void GR_D3D_ForgetBatchTexture(D3DTexture* texture) {
    if (s_batch.texture == texture) s_batch.texture = nullptr;
}

// Overwrites record->buffer without releasing it, so a record in use must go through
// GR_D3D_ReleaseVertexBuffer first. A negative count is taken as 0.
bool GR_D3D_CreateVertexBuffer(DeviceVertexBuffer* record, int format, int count, uint32_t flags) {
    record->format = format;
    record->stride = StrideOf(format);
    record->flags = flags;
    record->size = size_t(std::max(count, 0)) * size_t(record->stride);
    record->buffer = GpuBuffer_Create(GpuBufferKind::Vertex, record->size, (flags & 2) != 0, nullptr);
    GR_D3D_CheckResult(record->buffer != nullptr, "GR_D3D_Device->CreateBuffer", __FILE__, __LINE__);
    return record->buffer != nullptr;
}

void GR_D3D_UpdateVertexBuffer(DeviceVertexBuffer* record, const void* data, size_t bytes) {
    if (record && record->buffer) GpuBuffer_Update(record->buffer, 0, std::min(bytes, record->size), data);
}

// Frees the device buffer only; the record itself stays with its owner.
void GR_D3D_ReleaseVertexBuffer(DeviceVertexBuffer* record) {
    if (!record) return;
    GpuBuffer_Release(record->buffer);
    record->buffer = nullptr;
}

// Takes one of two routes: a bound shader supplies its own program and layout, otherwise the
// format selects a built-in pair. The byte offset goes into the vertex buffer binding, which is
// why the draws start at vertex 0.
void GR_D3D_Draw(int type, int count, size_t offset, int format, DeviceVertexBuffer* buffer) {
    const BuiltinShaderSet& s = g_BuiltinShaders;
    GpuShader* vs = nullptr;
    GpuShader* ps = nullptr;
    GpuInputLayout* layout = nullptr;
    const bool lit = g_StateBlock.v.lighting;
    bool shaderBound = false;
    D3DShaderProgram* program = Shader_BoundProgram(&shaderBound);
    if (shaderBound) {
        if (program) {
            vs = program->vertexShader;
            ps = program->pixelShader;
            layout = GR_D3D_GetShaderInputLayout(program, format);
        } else {
            // A shader that did not compile draws with the colour-only shaders.
            vs = s.colourVS;
            ps = s.colourPS;
            layout = s.layout36;
        }
        if (!layout) {
            DebugConsole->Output("Draw failed due to invalid input layout\n");
            return;
        }
        GpuContext_SetVertexBuffer(buffer->buffer, format == buffer->format ? buffer->stride : StrideOf(format),
                                   offset);
        GpuContext_SetInputLayout(layout);
        GpuContext_SetShaders(vs, ps);
        GR_D3D_BindShaderBuffers(program);
        GR_D3D_ApplyStateBlocks(false);
        // The shader's buffers took the fixed-function slots: the next fixed-function draw binds its own again.
        if (program)
            GR_D3D_MarkStateBlocksDirty(SB_DIRTY_MATRICES | SB_DIRTY_PIXEL_MATERIAL | SB_DIRTY_VERTEX_MATERIAL |
                                        SB_DIRTY_LIGHTING);
        GpuContext_Draw(Topology(type), count, 0);
        return;
    }
    switch (format) {
    case VF_COLOUR:
        vs = s.colourVS;
        ps = s.colourPS;
        layout = s.layout16;
        break;
    case VF_TEXTURED:
        vs = s.texturedVS;
        ps = s.texturedPS;
        layout = s.layout24;
        break;
    case VF_3D:
        vs = lit ? s.lit3dVS : s.unlit3dVS;
        ps = lit ? s.lit3dPS : s.unlit3dPS;
        layout = s.layout36;
        break;
    default: {
        const VertexFormat* f = VertexFormat_Find(format);
        const uint32_t mask = f ? f->usageMask : 0;
        // The masks have one bit per usage: 6 is position and colour, 22 adds texture coordinates
        // and 30 also adds the normal. A mask has to match exactly.
        if (f && mask == 6) {
            vs = s.colourVS;
            ps = s.colourPS;
            layout = CachedLayout(CACHE_COLOUR, f, 6);
        } else if (f && mask == 22) {
            vs = s.texturedVS;
            ps = s.texturedPS;
            layout = CachedLayout(CACHE_TEXTURED, f, 22);
        } else if (f && mask == 30) {
            vs = lit ? s.lit3dVS : s.unlit3dVS;
            ps = lit ? s.lit3dPS : s.unlit3dPS;
            layout = CachedLayout(lit ? CACHE_LIT3D : CACHE_UNLIT3D, f, 30);
        } else {
            vs = s.colourVS;
            ps = s.colourPS;
            layout = s.layout36;
        }
        break;
    }
    }
    if (!layout) {
        DebugConsole->Output("Draw failed due to invalid input layout\n");
        return;
    }
    // Without the alpha test and the fog the pixel stage that leaves them out gives the same colours for less work.
    if (!g_StateBlock.v.alphaTestEnable && !g_StateBlock.v.fogEnable) {
        // The colour-only stage has its own plain form; all the others, lit and unlit 3D included,
        // share the textured one. If the plain shader is missing, the full one is kept.
        GpuShader* plain = ps == s.colourPS ? s.colourPlainPS : s.texturedPlainPS;
        if (plain) ps = plain;
    }
    // A ring buffer keeps the format it was created with but later takes batches of other formats,
    // so its stored stride is used only when the formats agree.
    GpuContext_SetVertexBuffer(buffer->buffer, format == buffer->format ? buffer->stride : StrideOf(format), offset);
    GpuContext_SetInputLayout(layout);
    GpuContext_SetShaders(vs, ps);
    GR_D3D_ApplyStateBlocks(true);
    GpuContext_Draw(Topology(type), count, 0);
}

void GR_D3D_DrawVertexBuffer(int type, int count, size_t offset, int format, D3DTexture* texture,
                             DeviceVertexBuffer* buffer) {
    if (!buffer || !buffer->buffer) return;
    // Pending vertices were requested earlier and must reach the screen first.
    GR_D3D_Flush();
    if (BaseTextureStage >= 0) GR_D3D_BindTexture(BaseTextureStage, texture, false);
    GR_D3D_Draw(type, count, offset, format, buffer);
    g_BatchCounters.drawCalls++;
}

// Releases everything first, so it can be called again without leaking the previous set.
bool GR_D3D_CreateBuiltinShaders() {
    GR_D3D_ReleaseBatchResources();
    return BuiltinShaders_Create();
}

void GR_D3D_ReleaseBatchResources() {
    while (s_ringHead) {
        DeviceVertexBuffer* d = s_ringHead;
        s_ringHead = d->next;
        GR_D3D_ReleaseVertexBuffer(d);
        delete d;
    }
    // It pointed into the ring just deleted; with null, ChooseBuffer skips the reuse steps and
    // builds a new ring. The CPU array is kept.
    s_current = nullptr;
    ReleaseLayoutCaches();
    BuiltinShaders_Release();
}

void GR_D3D_CountTextureBind() { g_BatchCounters.textureBinds++; }

// Counts vertices as requested, so a pending fan of 5 reports 5 although 9 will be drawn.
int GR_D3D_PendingVertexCount() { return s_batch.type == -1 ? 0 : s_batch.count; }

int GR_D3D_RingBufferCount() {
    int n = 0;
    for (DeviceVertexBuffer* d = s_ringHead; d; d = d->next) ++n;
    return n;
}
