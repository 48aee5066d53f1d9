// Targets.cpp: the five matrices, the render-target stack, clear, viewport, read-back, pixel upload and region copy.
#include "gpu/Targets.h"

#include "foundation/MemoryManager.h"
#include "gpu/Batcher.h"
#include "gpu/Device.h"
#include "gpu/Shader.h"
#include "gpu/StateBlock.h"
#include "gpu/Textures.h"
#include "platform/GpuDevice.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Holds the matrices, the stack of render-target levels and the viewport, and brings the device in
// line when they change. Setting a matrix or a target, or popping a level, first flushes the
// batcher, so that queued vertices are drawn with the state they were queued under. Matrix changes
// recompute the products and go on to both the shaders and the state block; target changes edit
// the top level, which GR_D3D_ApplyRenderTargets then binds. The partial clear and the region copy
// borrow this state to draw a quad and put it back afterwards.
Matrix44 s_matrices[5] = {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
                          {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
                          {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
                          {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
                          {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}};
// Entries up to s_top are live. Those above it may still hold pointers from levels popped earlier;
// the next push overwrites them.
RenderTargetLevel s_levels[RT_LEVELS];
int s_top = 0;
int s_viewport[4] = {0, 0, 0, 0};

// The matrices have two consumers: user shaders get them at once, while the built-in shaders'
// buffer is only marked and refilled at the next fixed-function draw. Leaving one out would give
// its draws old matrices.
void MatricesChanged() {
    Shader_UploadMatrices(s_matrices);
    GR_D3D_MarkStateBlocksDirty(SB_DIRTY_MATRICES);
}

// Goes through GR_D3D_SetMatrix, so it also flushes what is queued and refreshes the products.
// GR_D3D_Clear relies on that flush.
void SetIdentityMatrices() {
    Matrix44 identity;
    Matrix_Identity(&identity);
    for (int i : {MATRIX_VIEW, MATRIX_PROJECTION, MATRIX_WORLD}) GR_D3D_SetMatrix(i, identity);
}

} // namespace

// ---- matrices -------------------------------------------------------------------------------------------------------

void GR_D3D_GetMatrix(int index, Matrix44* out) {
    // A bad index leaves the output untouched, so the caller's matrix keeps whatever it held.
    if (index >= 0 && index < 5 && out) *out = s_matrices[index];
}

void GR_D3D_SetMatrix(int index, const Matrix44& matrix) {
    // Only the view, projection and world matrices can be set. The two products are derived from
    // them, and a write to one would be lost at the next change.
    if (!GR_D3D_DeviceExists() || index < 0 || index > MATRIX_WORLD) return;
    GR_D3D_Flush();
    s_matrices[index] = matrix;
    // The world-view product has to come first, because the second product reads it.
    Matrix_Multiply(&s_matrices[MATRIX_WORLD_VIEW], &s_matrices[MATRIX_WORLD], &s_matrices[MATRIX_VIEW]);
    Matrix_Multiply(&s_matrices[MATRIX_WORLD_VIEW_PROJECTION], &s_matrices[MATRIX_WORLD_VIEW],
                    &s_matrices[MATRIX_PROJECTION]);
    MatricesChanged();
}

// Changes several matrices with one flush and one upload, where separate GR_D3D_SetMatrix calls
// would do both each time. A null pointer keeps the current matrix.
void GR_D3D_SetMatrices(const Matrix44* world, const Matrix44* view, const Matrix44* projection) {
    if (!GR_D3D_DeviceExists()) return;
    GR_D3D_Flush();
    if (world) s_matrices[MATRIX_WORLD] = *world;
    if (view) s_matrices[MATRIX_VIEW] = *view;
    if (projection) s_matrices[MATRIX_PROJECTION] = *projection;
    // World-view does not depend on the projection, so it is skipped when only that changes. The
    // full product depends on all three and is always redone.
    if (world || view)
        Matrix_Multiply(&s_matrices[MATRIX_WORLD_VIEW], &s_matrices[MATRIX_WORLD], &s_matrices[MATRIX_VIEW]);
    Matrix_Multiply(&s_matrices[MATRIX_WORLD_VIEW_PROJECTION], &s_matrices[MATRIX_WORLD_VIEW],
                    &s_matrices[MATRIX_PROJECTION]);
    MatricesChanged();
}

// ---- render targets -------------------------------------------------------------------------------------------------

bool GR_D3D_PushRenderTarget() {
    if (s_top >= RT_LEVELS - 1) return false;
    // The new level starts as a copy of the current one, so the bound targets stay the same and
    // neither a flush nor an apply is needed.
    s_levels[s_top + 1] = s_levels[s_top];
    ++s_top;
    return true;
}

bool GR_D3D_PopRenderTarget() {
    // Queued vertices belong to the level being left, so they must go out before its targets are
    // unbound.
    GR_D3D_Flush();
    // At the bottom level there is nothing to pop; the level stays, is bound again, and the call
    // still returns true. The viewport is no part of a level and does not change here.
    if (s_top > 0) --s_top;
    GR_D3D_ApplyRenderTargets();
    return true;
}

bool GR_D3D_SetRenderTarget(int slot, D3DTexture* texture) {
    GR_D3D_Flush();
    if (slot < 0 || slot >= RT_SLOTS) return false;
    s_levels[s_top].colour[slot] = texture;
    // The texture in slot 0 also supplies the depth buffer, so setting slot 0 to null drops both.
    // Whether the texture has a depth part is checked when the level is applied.
    if (slot == 0) s_levels[s_top].depth = texture;
    GR_D3D_ApplyRenderTargets();
    return true;
}

void GR_D3D_ApplyRenderTargets() {
    if (!GR_D3D_DeviceExists()) return;
    const RenderTargetLevel& level = s_levels[s_top];
    // Slots without a texture stay null. The loop writes RT_SLOTS entries, so that count must not
    // exceed GPU_MAX_TARGETS.
    GpuTexture* colour[GPU_MAX_TARGETS] = {};
    for (int i = 0; i < RT_SLOTS; ++i) {
        D3DTexture* t = level.colour[i];
        if (!t) continue;
        colour[i] = GR_D3D_DeviceTexture(t);
        // A texture being drawn into cannot be read at the same time: its stages show white meanwhile.
        for (int stage = 0; stage < 8; ++stage)
            if (GR_D3D_GetStageTexture(stage) == t) GR_D3D_BindTexture(stage, nullptr, true);
    }
    D3DTexture* depth = level.depth;
    // The comparison wants every bit of TEXFLAG_DEPTH set, not just one of them. Without them the
    // level is bound with no depth buffer.
    GpuTexture* depthView =
        depth && (depth->flags & TEXFLAG_DEPTH) == TEXFLAG_DEPTH ? GR_D3D_DeviceTexture(depth) : nullptr;
    GpuContext_SetRenderTargets(colour, depthView);
}

int GR_D3D_RenderTargetLevel() { return s_top; }

// The reference stays on the level that was on top at the time of the call; it does not follow
// later pushes and pops.
const RenderTargetLevel& GR_D3D_TopRenderTarget() { return s_levels[s_top]; }

// Only forgets the levels. Nothing is flushed or bound here, so the device keeps its targets until
// the next apply.
void GR_D3D_ResetRenderTargets() {
    for (RenderTargetLevel& level : s_levels) level = RenderTargetLevel{};
    s_top = 0;
}

// Takes a texture out of all levels, including those above the top, so that no later pop or apply
// meets its pointer. The targets are bound again only if the top level held it; lower levels are
// bound when a pop reaches them.
void GR_D3D_RemoveFromTargets(D3DTexture* texture) {
    bool bound = false;
    for (int l = 0; l < RT_LEVELS; ++l) {
        for (D3DTexture*& t : s_levels[l].colour)
            if (t == texture) {
                t = nullptr;
                bound |= l == s_top;
            }
        if (s_levels[l].depth == texture) {
            s_levels[l].depth = nullptr;
            bound |= l == s_top;
        }
    }
    if (bound) GR_D3D_ApplyRenderTargets();
}

// Looks at the live levels only, since entries above s_top may be left over from earlier pops. A
// texture in a lower level counts, because a pop will draw into it again.
bool GR_D3D_IsColourTarget(D3DTexture* texture) {
    for (int l = 0; l <= s_top; ++l)
        for (D3DTexture* t : s_levels[l].colour)
            if (t == texture) return true;
    return false;
}

bool GR_D3D_IsTopColourTarget(D3DTexture* texture) {
    for (D3DTexture* t : s_levels[s_top].colour)
        if (t == texture) return true;
    return false;
}

bool GR_D3D_IsTopDepthTarget(D3DTexture* texture) { return texture && s_levels[s_top].depth == texture; }

// ---- clear and viewport ---------------------------------------------------------------------------------------------

void GR_D3D_Clear(uint32_t colour, float depth, uint32_t stencil, uint32_t flags) {
    (void)stencil; // depth and stencil clear together; the stencil always to 0
    // Bit 1 of the flags clears colour and bit 2 clears depth and stencil; with neither set there
    // is nothing to do.
    if (!(flags & 3) || !GR_D3D_DeviceExists()) return;
    const RenderTargetLevel& level = s_levels[s_top];
    // Collects the usable colour targets without gaps, so targets[0] is the first one in use and
    // not always slot 0.
    D3DTexture* targets[RT_SLOTS];
    int count = 0;
    for (D3DTexture* t : level.colour)
        if (t && GR_D3D_DeviceTexture(t)) targets[count++] = t;
    D3DTexture* depthTarget =
        level.depth && (level.depth->flags & TEXFLAG_DEPTH) == TEXFLAG_DEPTH && GR_D3D_DeviceTexture(level.depth)
            ? level.depth
            : nullptr;
    // Targets set the size to compare the viewport with; without one the window does.
    const int targetW = count ? targets[0]->width : GR_D3D_GetWindowWidth();
    const int targetH = count ? targets[0]->height : GR_D3D_GetWindowHeight();
    // Here the top byte is used as alpha: 0x80FF0000 clears to blue 1 with alpha of about 0.50.
    const float rgba[4] = {float(colour & 0xFF) / 255.0f, float((colour >> 8) & 0xFF) / 255.0f,
                           float((colour >> 16) & 0xFF) / 255.0f, float((colour >> 24) & 0xFF) / 255.0f};

    // A device clear ignores viewport and scissor and fills the whole target, so it is used only
    // when the viewport covers all of it. On a 1280 by 720 target a viewport of 0, 0, 640, 720
    // takes the quad below instead.
    if (s_viewport[0] == 0 && s_viewport[1] == 0 && s_viewport[2] == targetW && s_viewport[3] == targetH) {
        GR_D3D_Flush();
        GR_D3D_SaveStateBlock();
        GR_D3D_SetRenderState(24, 15);
        if (flags & 1) {
            if (count == 0) GpuContext_ClearColour(nullptr, rgba);
            for (int i = 0; i < count; ++i) GpuContext_ClearColour(GR_D3D_DeviceTexture(targets[i]), rgba);
        }
        if ((flags & 2) && depthTarget) GpuContext_ClearDepthStencil(GR_D3D_DeviceTexture(depthTarget), 1.0f, 0);
        GR_D3D_RestoreStateBlock();
        return;
    }

    // A partial viewport: a quad covering it, drawn with the clear's colour at the clear's depth, with no shader
    // bound (the one bound before is bound again after).
    ShaderEntry* shader = Shader_GetBound();
    if (shader) {
        Shader_SetPending(nullptr);
        Shader_ApplyPending();
    }
    Matrix44 saved[3];
    GR_D3D_GetMatrix(MATRIX_VIEW, &saved[0]);
    GR_D3D_GetMatrix(MATRIX_PROJECTION, &saved[1]);
    GR_D3D_GetMatrix(MATRIX_WORLD, &saved[2]);
    // With identity matrices the quad's corners are clip-space positions, so -1 to 1 spans exactly
    // the viewport. This also flushes earlier draws, which must happen before the states below
    // change, because GR_D3D_SetRenderState does not flush.
    SetIdentityMatrices();
    GR_D3D_SaveStateBlock();
    // Culling, alpha test and blending go off, so that the quad cannot be dropped or mixed with
    // what is already there.
    GR_D3D_SetRenderState(8, 0);
    GR_D3D_SetRenderState(5, 0);
    GR_D3D_SetRenderState(12, 0);
    // A depth-only clear still draws the quad, but with all colour channels masked.
    GR_D3D_SetRenderState(24, (flags & 1) ? 15 : 0);
    if (flags & 2) {
        // Direct3D 11 writes depth only while the depth test is enabled, so the test goes on with
        // comparison 8, which always passes. Writes are set on their own because state 1 switches
        // them on only in legacy mode.
        GR_D3D_SetRenderState(1, 1);
        GR_D3D_SetRenderState(9, 8);
        GR_D3D_SetRenderState(4, 1);
    } else {
        GR_D3D_SetRenderState(1, 0);
    }
    const bool several = count > 1;
    if (several) GR_D3D_PushRenderTarget();
    // With no colour target one pass is still needed, drawn into whatever is bound.
    const int passes = std::max(count, 1);
    for (int i = 0; i < passes; ++i) {
        if (several) {
            // Each pass puts one target alone in slot 0. The level's depth texture is not changed,
            // so it stays bound for every pass.
            for (int slot = 0; slot < RT_SLOTS; ++slot) s_levels[s_top].colour[slot] = slot == 0 ? targets[i] : nullptr;
            GR_D3D_ApplyRenderTargets();
        }
        auto* v = static_cast<VertexColour*>(GR_D3D_AllocVerts(PR_TRIANGLESTRIP, nullptr, VF_COLOUR, 4));
        // Strip order is bottom left, top left, bottom right, top right, since y points up in clip
        // space.
        const VertexColour quad[4] = {
            {-1, -1, depth, colour}, {-1, 1, depth, colour}, {1, -1, depth, colour}, {1, 1, depth, colour}};
        std::memcpy(v, quad, sizeof quad);
        // Drawn inside the loop, so that each quad goes out before the next target is bound and
        // before the saved states return.
        GR_D3D_Flush();
    }
    if (several) GR_D3D_PopRenderTarget();
    GR_D3D_SetMatrix(MATRIX_VIEW, saved[0]);
    GR_D3D_SetMatrix(MATRIX_PROJECTION, saved[1]);
    GR_D3D_SetMatrix(MATRIX_WORLD, saved[2]);
    GR_D3D_RestoreStateBlock();
    if (shader) Shader_Rebind(shader);
}

// The viewport takes a size but the scissor takes edges: 10, 20, 100, 50 gives a scissor of 10,
// 20, 110, 70. The copy in s_viewport is what GR_D3D_Clear compares with the target, so the
// viewport should change only through here.
void GR_D3D_SetViewport(int x, int y, int width, int height) {
    s_viewport[0] = x;
    s_viewport[1] = y;
    s_viewport[2] = width;
    s_viewport[3] = height;
    GpuContext_SetViewport(x, y, width, height, 0.0f, 1.0f);
    GpuContext_SetScissor(x, y, x + width, y + height);
}

// A null pointer skips that value.
void GR_D3D_GetViewport(int* x, int* y, int* width, int* height) {
    if (x) *x = s_viewport[0];
    if (y) *y = s_viewport[1];
    if (width) *width = s_viewport[2];
    if (height) *height = s_viewport[3];
}

int GR_D3D_GetFogKind() { return 1; }

// ---- read-back and upload -------------------------------------------------------------------------------------------

uint8_t* GR_D3D_ReadTexturePixels(D3DTexture* texture, int x, int y, int width, int height) {
    // Queued draws may still be about to change this texture, so they go out before it is read.
    GR_D3D_Flush();
    if (!texture || width < 1 || height < 1) return nullptr;
    // The part of the rectangle inside the texture; what lies outside stays zero in the result. The edges are worked
    // out in 64 bits: a position far outside plus a size does not fit in an int.
    const int64_t skipX = std::max<int64_t>(0, -int64_t(x)), skipY = std::max<int64_t>(0, -int64_t(y));
    // For x = -10, a width of 100 and a texture 64 wide, skipX is 10, x0 is 0 and wide is min(90,
    // 64) = 64. The pixels land in columns 10 to 73 of the result.
    const int x0 = int(x + skipX), y0 = int(y + skipY);
    const int64_t wide = std::min<int64_t>(int64_t(x) + width, texture->width) - x0;
    const int64_t high = std::min<int64_t>(int64_t(y) + height, texture->height) - y0;
    if (wide < 1 || high < 1) return nullptr;
    const int w = int(wide), h = int(high);
    GpuTexture* gpu = GR_D3D_DeviceTexture(texture);
    if (!gpu) return nullptr;
    std::vector<uint8_t> box(size_t(w) * size_t(h) * 4);
    if (!GpuTexture_Read(gpu, x0, y0, w, h, box.data())) {
        GR_D3D_CheckResult(false, "GR_D3D_Context->Map", __FILE__, __LINE__);
        return nullptr;
    }
    // The result has the size asked for, not the clipped one, so callers can index it by their own
    // width. It comes from MemoryManager_Alloc and passes to the caller.
    auto* out =
        static_cast<uint8_t*>(MemoryManager_Alloc(uint64_t(width) * uint64_t(height) * 4, __FILE__, __LINE__, true));
    for (int row = 0; row < h; ++row)
        std::memcpy(out + (size_t(row + skipY) * size_t(width) + size_t(skipX)) * 4, box.data() + size_t(row) * w * 4,
                    size_t(w) * 4);
    return out;
}

uint8_t* GR_D3D_ReadTextureRect(D3DTexture* texture, int x, int y, int width, int height) {
    return GR_D3D_ReadTexturePixels(texture, x, y, width, height);
}

uint8_t* GR_D3D_ReadScreenPixels(int x, int y, int width, int height) {
    GR_D3D_Flush();
    return GR_D3D_ReadTexturePixels(BackbufferTexture, x, y, width, height);
}

void GR_D3D_UpdateTextureRegion(const void* rgba, D3DTexture* texture, int x, int y, int width, int height) {
    // Draws already queued may sample the old pixels, so they go out before the upload.
    GR_D3D_Flush();
    if (!rgba || !texture) return;
    const int skipX = std::max(0, -x), skipY = std::max(0, -y);
    const int x0 = x + skipX, y0 = y + skipY;
    const int w = std::min(x + width, texture->width) - x0;
    const int h = std::min(y + height, texture->height) - y0;
    if (w < 1 || h < 1) return;
    GpuTexture* gpu = GR_D3D_DeviceTexture(texture);
    if (!gpu) return;
    // Skips the clipped rows and columns, while the pitch stays that of the full source. With x =
    // -2, y = -1 and a width of 8 the source starts (1 * 8 + 2) * 4 = 40 bytes in, with 32 bytes a
    // row.
    const auto* src = static_cast<const uint8_t*>(rgba) + (size_t(skipY) * size_t(width) + size_t(skipX)) * 4;
    GpuTexture_Update(gpu, 0, x0, y0, w, h, src, width * 4);
}

bool GR_D3D_CopyToRenderTarget(D3DTexture* source) {
    const RenderTargetLevel& level = s_levels[s_top];
    D3DTexture* target = level.colour[0];
    // The copy takes whole textures, so the two must differ and have the same size. A false result
    // from any of these checks means that nothing was copied.
    if (!source || !target || source == target || source->width != target->width || source->height != target->height)
        return false;
    // The copy fills one texture only, so it is refused when further colour slots are in use.
    for (int slot = 1; slot < RT_SLOTS; ++slot)
        if (level.colour[slot]) return false;
    const DeviceTextureRecord* from = source->device;
    const DeviceTextureRecord* to = target->device;
    // Multisampled textures are resolved by the draws that read them, not copied.
    if (!from || !to || !from->texture || !to->texture || (from->flags & 3) || (to->flags & 3)) return false;
    // Comes after the checks, so a refused copy does not break up the batch.
    GR_D3D_Flush();
    return GpuTexture_Copy(from->texture, to->texture);
}

void GR_D3D_CopySurfaceRegion(D3DTexture* destination, int x, int y, D3DTexture* source, int sx, int sy, int width,
                              int height) {
    GR_D3D_Flush();
    // The texture coordinates below divide by the source size, so an empty source is turned away
    // here.
    if (!destination || !source || source->width < 1 || source->height < 1) return;
    Matrix44 saved[3];
    GR_D3D_GetMatrix(MATRIX_VIEW, &saved[0]);
    GR_D3D_GetMatrix(MATRIX_PROJECTION, &saved[1]);
    GR_D3D_GetMatrix(MATRIX_WORLD, &saved[2]);
    int vp[4];
    GR_D3D_GetViewport(&vp[0], &vp[1], &vp[2], &vp[3]);
    // A 2D view over the destination: x right, y down, one unit a pixel.
    const float dw = float(destination->width), dh = float(destination->height);
    Matrix44 identity, projection;
    Matrix_Identity(&identity);
    Matrix_Identity(&projection);
    // Maps x to 2x / dw - 1 and y to 1 - 2y / dh, the minus sign turning y downwards. For a
    // destination of 200 by 100, the pixel (50, 25) lands at (-0.5, 0.5).
    projection.m[0] = 2.0f / dw;
    projection.m[5] = -2.0f / dh;
    projection.m[12] = -1.0f;
    projection.m[13] = 1.0f;
    GR_D3D_SetMatrices(&identity, &identity, &projection);
    // Texel positions become fractions of the source: on one 256 wide, sx = 64 and a width of 128
    // give 0.25 to 0.75. The rectangle is not clipped to the source.
    const float u0 = float(sx) / float(source->width), v0 = float(sy) / float(source->height);
    const float u1 = float(sx + width) / float(source->width), v1 = float(sy + height) / float(source->height);
    const float x0 = float(x), y0 = float(y), x1 = float(x + width), y1 = float(y + height);
    auto* v = static_cast<VertexTextured*>(GR_D3D_AllocVerts(PR_TRIANGLESTRIP, source, VF_TEXTURED, 4));
    const VertexTextured quad[4] = {{u0, v0, 0xFFFFFFFFu, x0, y0, 0},
                                    {u1, v0, 0xFFFFFFFFu, x1, y0, 0},
                                    {u0, v1, 0xFFFFFFFFu, x0, y1, 0},
                                    {u1, v1, 0xFFFFFFFFu, x1, y1, 0}};
    std::memcpy(v, quad, sizeof quad);
    GR_D3D_Flush();
    // The matrices were saved as view, projection, world, but this call takes world, view,
    // projection, hence the order 2, 0, 1.
    GR_D3D_SetMatrices(&saved[2], &saved[0], &saved[1]);
    GR_D3D_SetViewport(vp[0], vp[1], vp[2], vp[3]);
}
