// Surface.cpp: the surface table, the application surface, the surface target stack and surface read-back.
#include "graphics/Surface.h"

#include "foundation/Console.h"
#include "foundation/Hooks.h"
#include "foundation/MemoryManager.h"
#include "gamedata/Header.h"
#include "gpu/Batcher.h"
#include "gpu/Device.h"
#include "gpu/Targets.h"
#include "gpu/Textures.h"
#include "graphics/Bitmap.h"
#include "graphics/Camera.h"
#include "graphics/DisplayState.h"
#include "graphics/GraphicsCore.h"
#include "graphics/RoomViews.h"
#include "graphics/TextureTable.h"
#include "value/Error.h"

#include <cstring>
#include <memory>
#include <unordered_map>

// Keeps surfaces in a table by id, each entry pairing a device texture with its slot in the
// texture table, and manages which surfaces are drawn to. Surface_SetTarget on slot 0 saves the
// viewport, view and target row on a stack before switching, and Surface_ResetTarget puts them
// back, so the two calls must pair up. Freeing or resizing flushes pending drawing before the
// texture goes. Surface_UpkeepApplication creates, resizes or frees the application surface to
// suit the display settings. The drawing functions turn a surface id into a texture id and leave
// the rest to the texture table.
SurfaceState g_Surfaces;
// Called by Surface_ResetTarget when the last level is popped during the GUI pass; it starts out
// null, hence the readiness test there.
void (*g_Surface_SetupGUIProjection)() = nullptr;
QV_HOOKS(QV_HOOK(g_Surface_SetupGUIProjection));

namespace {

// The map owns the entries. Each is allocated separately, so a SurfaceEntry pointer survives
// insertions and dies only when its id is erased.
std::unordered_map<int32_t, std::unique_ptr<SurfaceEntry>> s_map;

bool IsCurrentTarget(int id) {
    for (int32_t t : g_Surfaces.targets)
        if (t == id) return true;
    return false;
}

// The entry itself stays in the map, which lets Surface_Resize give it a new texture under the
// same id. The texture leaves the device's targets before it is freed.
void FreeTexture(SurfaceEntry* e) {
    if (!e->texture) return;
    GR_D3D_RemoveFromTargets(e->texture);
    if (e->textureId >= 0)
        Texture_Free(e->textureId); // frees the texture with its slot
    else
        GR_D3D_FreeTexture(e->texture);
    e->texture = nullptr;
    e->textureId = -1;
}

// The view rectangle the stack saves: the active camera's in the newer runtime mode, else the 2D view's.
void SaveView(SurfaceStackEntry* level) {
    CCamera* camera = g_GameHeader.newerRuntime && g_CameraManager ? g_CameraManager->GetActiveCamera() : nullptr;
    if (camera) {
        level->viewX = camera->viewX;
        level->viewY = camera->viewY;
        level->viewWidth = camera->viewWidth;
        level->viewHeight = camera->viewHeight;
        level->viewAngle = camera->angle;
        level->view = camera->view;
        level->projection = camera->projection;
        return;
    }
    // Without a camera only the rectangle is saved; the level's two matrices are not written.
    level->viewX = g_Graphics.viewX;
    level->viewY = g_Graphics.viewY;
    level->viewWidth = g_Graphics.viewWidth;
    level->viewHeight = g_Graphics.viewHeight;
    level->viewAngle = g_Graphics.viewAngle;
}

void SetView(float x, float y, float width, float height, float angle) {
    if (g_GameHeader.newerRuntime)
        Draw_SetDefaultCameraRect(x, y, width, height, angle);
    else
        GR_SetView2D(x, y, width, height, angle);
}

} // namespace

int Surface_Create(int width, int height, int id) {
    SurfaceState& s = g_Surfaces;
    SurfaceEntry* entry = nullptr;
    if (id < 0) {
        // If nextId is 4 and 4 is taken, the new surface gets 5 and nextId becomes 6.
        id = s.nextId;
        while (s_map.count(id)) ++id;
        s.nextId = id + 1;
        auto fresh = std::make_unique<SurfaceEntry>();
        fresh->id = id;
        entry = fresh.get();
        s_map[id] = std::move(fresh);
    } else {
        // A given id must already be in the table; this path refills an entry and never adds one.
        // The old texture has to be released beforehand, since the pointer is simply overwritten
        // below.
        entry = Surface_Find(id);
        if (!entry) return -1;
    }
    D3DTexture* texture = nullptr;
    if (width > 0 && height > 0 && GR_D3D_DeviceExists()) {
        texture = GR_D3D_CreateTexture(width, height, 0, TEXCREATE_TARGET | (s.depthBuffers ? TEXCREATE_DEPTH : 0), 6);
        // A texture object can exist without a device texture behind it; that counts as a failure
        // too.
        if (!GR_D3D_DeviceTexture(texture)) {
            GR_D3D_FreeTexture(texture);
            texture = nullptr;
        }
    }
    // On failure the entry is erased, even one that existed before, so a failed resize removes the
    // surface. The application size falls back to 1 by 1 and not to zero, which keeps it usable as
    // a divisor.
    if (!texture) {
        if (id == s.appId) s.appWidth = s.appHeight = 1;
        s_map.erase(id);
        return -1;
    }
    entry->texture = texture;
    entry->textureId = Texture_Register(texture, width, height);
    entry->width = width;
    entry->height = height;
    // A brand-new application surface does not pass this test, because Surface_UpkeepApplication
    // sets appId only after this returns. Its size came from appWidth and appHeight anyway.
    if (id == s.appId) {
        s.appWidth = width;
        s.appHeight = height;
    }
    return id;
}

bool Surface_Exists(int id) { return s_map.count(id) != 0; }

int Surface_Count() { return static_cast<int>(s_map.size()); }

SurfaceEntry* Surface_Find(int id) {
    auto it = s_map.find(id);
    return it == s_map.end() ? nullptr : it->second.get();
}

int Surface_GetWidth(int id) {
    // The application surface's size is kept apart from its entry, so it can be answered while the
    // entry has no texture.
    if (id == g_Surfaces.appId) return g_Surfaces.appWidth;
    const SurfaceEntry* e = Surface_Find(id);
    return e ? e->width : -1;
}

int Surface_GetHeight(int id) {
    if (id == g_Surfaces.appId) return g_Surfaces.appHeight;
    const SurfaceEntry* e = Surface_Find(id);
    return e ? e->height : -1;
}

D3DTexture* Surface_GetTexture(int id) {
    const SurfaceEntry* e = Surface_Find(id);
    return e ? e->texture : nullptr;
}

namespace {

// Releases the texture; a surface that is a current target is popped off the stack once first.
SurfaceEntry* ReleaseTexture(int id) {
    SurfaceEntry* e = Surface_Find(id);
    if (!e) return nullptr;
    // Popping first restores the earlier target while this texture still exists.
    if (IsCurrentTarget(id)) Surface_ResetTarget();
    FreeTexture(e);
    return e;
}

} // namespace

void Surface_Free(int id, bool force) {
    if (!force && id == g_Surfaces.appId) return;
    // Batched drawing may still refer to the texture, so it has to be sent before the texture is
    // freed.
    GR_D3D_Flush();
    if (ReleaseTexture(id)) s_map.erase(id);
}

void Surface_FreeAll() {
    // The ids are copied and looked up again one by one, so the walk does not depend on the map
    // staying unchanged while targets are popped.
    std::vector<int32_t> ids;
    for (const auto& kv : s_map) ids.push_back(kv.first);
    for (int32_t id : ids) {
        SurfaceEntry* e = Surface_Find(id);
        if (!e) continue;
        if (IsCurrentTarget(id)) Surface_ResetTarget();
        FreeTexture(e);
    }
    // nextId is left alone, so surfaces made later carry on with new numbers.
    s_map.clear();
    g_Surfaces.appId = SURFACE_NO_APP;
}

bool Surface_Resize(int id, int width, int height) {
    SurfaceState& s = g_Surfaces;
    // Resizing replaces the texture, so it is refused while the id is bound in any slot or named
    // in any saved level.
    if (Surface_IsInStack(id)) {
        Runtime_Error("Surface in use via surface_set_target(). It can not be resized until it has been removed from "
                      "the surface stack.");
        return false;
    }
    GR_D3D_Flush();
    // Releasing keeps the entry, which Surface_Create needs to find. For an unknown id nothing is
    // released, Surface_Create returns -1 and the result is false.
    SurfaceEntry* e = ReleaseTexture(id);
    if (e) {
        e->width = e->height = 0;
        if (id == s.appId) s.appWidth = s.appHeight = 1;
    }
    return Surface_Create(width, height, id) >= 0;
}

bool Surface_IsInStack(int id) {
    const SurfaceState& s = g_Surfaces;
    // A level holds the targets from before its push, so the ones in use now are not among them
    // and are checked separately at the end.
    for (int level = s.depth - 1; level >= 0; --level)
        for (int32_t t : s.stack[level].targets)
            if (t == id) return true;
    return IsCurrentTarget(id);
}

int Surface_GetTarget() { return g_Surfaces.targets[0]; }

int Surface_GetTargetExt(int slot) {
    // As unsigned, a negative slot becomes a huge number, so one comparison rejects both ends of
    // the range.
    return unsigned(slot) < unsigned(SURFACE_TARGET_SLOTS) ? g_Surfaces.targets[slot] : -1;
}

bool Surface_SetTarget(int slot, int id) {
    SurfaceState& s = g_Surfaces;
    if (unsigned(slot) >= unsigned(SURFACE_TARGET_SLOTS)) return false;
    // Setting the surface that is already bound needs no device work, but on slot 0 it still takes
    // a stack level so that its reset has something to pop.
    const bool repeat = id == s.targets[slot];
    if (!repeat) {
        if (!GR_D3D_DeviceExists()) return false;
        GR_D3D_Flush();
    }
    SurfaceEntry* e = Surface_Find(id);
    if (!e) {
        Runtime_Error("Trying to set a surface target that does not exist.");
        return false;
    }
    if (!e->texture) return false;
    if (s.depth >= SURFACE_STACK_LEVELS) {
        Runtime_Error("Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
        return false;
    }
    // Other slots take no level of their own. The next pop restores the whole saved row, these
    // slots included.
    if (slot != 0) {
        if (repeat) return true;
        s.targets[slot] = id;
        return GR_D3D_SetRenderTarget(slot, e->texture);
    }
    // Everything is saved before the first change; after the switch below the old viewport and
    // view would be gone.
    SurfaceStackEntry& level = s.stack[s.depth];
    std::memcpy(level.viewport, g_Graphics.viewport, sizeof level.viewport);
    SaveView(&level);
    level.orthographic = g_Graphics.orthographic;
    std::memcpy(level.targets, s.targets, sizeof level.targets);
    s.depth++;
    if (repeat) return true;
    if (!GR_D3D_PushRenderTarget()) {
        Runtime_Error("surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
        return false;
    }
    if (!GR_D3D_SetRenderTarget(0, e->texture)) return false;
    // Viewport and view both cover the whole surface, so on one of 256 by 128 a drawing unit is
    // one pixel and (0, 0) is a corner.
    GR_SetViewport(0, 0, e->width, e->height);
    SetView(0, 0, float(e->width), float(e->height), 0);
    s.targets[0] = id;
    GR_MarkMatricesDirty();
    return true;
}

bool Surface_ResetTarget() {
    SurfaceState& s = g_Surfaces;
    if (s.depth < 1) {
        Runtime_Error("Unbalanced surface stack. you are trying to pop a surface that has not been set.");
        return false;
    }
    const SurfaceStackEntry& level = s.stack[s.depth - 1];
    // Comparing whole rows tells a real switch from a repeated one. After setting 3, 5 and 5
    // again, the first reset finds 5 saved and 5 bound and only lowers the depth; the second finds
    // 3 and pops the device target as well.
    const bool changed = std::memcmp(level.targets, s.targets, sizeof s.targets) != 0;
    if (changed) {
        // Without a device this returns before the depth is lowered, so the level stays on the
        // stack.
        if (!GR_D3D_DeviceExists()) return false;
        GR_D3D_Flush();
        GR_D3D_PopRenderTarget();
    }
    // Lowering the depth does not touch the level's data, which is still read below.
    s.depth--;
    std::memcpy(s.targets, level.targets, sizeof s.targets);
    g_Graphics.orthographic = level.orthographic;
    // Back at the bottom of the stack in the GUI pass, the hook sets the projection and the saved
    // view is not used. This comes before the test for a change, so it also happens after a
    // repeated set.
    if (s.inGuiPass && s.depth == 0) {
        if (QV_HOOK_READY(g_Surface_SetupGUIProjection)) g_Surface_SetupGUIProjection();
        if (changed) GR_MarkMatricesDirty();
        return true;
    }
    if (!changed) return true;
    GR_SetViewport(level.viewport[0], level.viewport[1], level.viewport[2], level.viewport[3]);
    if (g_GameHeader.newerRuntime) {
        CCamera* active = g_CameraManager ? g_CameraManager->GetActiveCamera() : nullptr;
        // The rectangle goes first, since it rebuilds the camera's matrices. The saved matrices
        // are then laid over them, which brings back a view that no plain rectangle could
        // describe.
        Draw_SetViewRect(level.viewX, level.viewY, level.viewWidth, level.viewHeight, level.viewAngle, active);
        if (active) {
            active->SetViewMat(level.view);
            active->SetProjMat(level.projection);
            active->Apply();
        }
    } else {
        GR_SetView2D(level.viewX, level.viewY, level.viewWidth, level.viewHeight, level.viewAngle);
    }
    GR_MarkMatricesDirty();
    return true;
}

// False means there was nothing to read from, or an empty block, and out is untouched. If the
// device read itself fails, out is zeroed and the result is still true. The buffer must hold four
// bytes per pixel: 64 by 32 needs 8192.
bool Surface_ReadPixels(int id, int x, int y, int width, int height, uint8_t* out) {
    SurfaceEntry* e = Surface_Find(id);
    if (!e || !e->texture || !GR_D3D_DeviceExists() || width < 1 || height < 1) return false;
    uint8_t* pixels = GR_D3D_ReadTexturePixels(e->texture, x, y, width, height);
    if (!pixels) {
        std::memset(out, 0, size_t(width) * size_t(height) * 4);
        return true;
    }
    std::memcpy(out, pixels, size_t(width) * size_t(height) * 4);
    // The pixel block belongs to the caller once returned and has to go back to the memory
    // manager.
    MemoryManager_Free(pixels);
    return true;
}

// The bitmap is allocated here and passes to the caller.
TBitmap* Surface_GrabRegion(int id, int x, int y, int width, int height) {
    SurfaceEntry* e = Surface_Find(id);
    if (!GR_D3D_DeviceExists() || !e || !e->texture) return nullptr;
    GR_D3D_Flush();
    // An empty or negative block has no pixels to give.
    if (width < 1 || height < 1) return nullptr;
    // Reaching outside the surface is only reported; the read goes ahead. The sums are made in 64
    // bits so a large x plus width cannot overflow.
    if (x < 0 || y < 0 || int64_t(x) + width > e->texture->width || int64_t(y) + height > e->texture->height)
        ReleaseConsole->Output("Trying to grab data from outside surface bounds: x = %d, y = %d, w = %d, h = %d\n", x,
                               y, width, height);
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    if (!Surface_ReadPixels(id, x, y, width, height, pixels.data())) return nullptr;
    TBitmap* bitmap = new TBitmap;
    bitmap->SetFormat(BITMAP_FORMAT_32BPP);
    bitmap->SetWidth(width);
    bitmap->SetHeight(height);
    // Rows are copied singly through the pointer each lock gives, so the bitmap's row spacing need
    // not match the packed buffer. If a lock fails, the bitmap is returned with the rows copied so
    // far.
    for (int row = 0; row < height; ++row) {
        uint8_t* rowPointer = nullptr;
        int32_t stride = 0;
        if (!bitmap->Lock(row, &rowPointer, &stride) || !rowPointer) break;
        std::memcpy(rowPointer, pixels.data() + size_t(row) * size_t(width) * 4, size_t(width) * 4);
        bitmap->Unlock(rowPointer);
    }
    return bitmap;
}

int Surface_GetAppWidth() { return g_Surfaces.appWidth; }
int Surface_GetAppHeight() { return g_Surfaces.appHeight; }

// Frees nothing and creates nothing: it only records the size that the next
// Surface_UpkeepApplication will use.
void Surface_ResetApplication(int width, int height) {
    g_Surfaces.appId = SURFACE_NO_APP;
    g_Surfaces.appWidth = width;
    g_Surfaces.appHeight = height;
}

void Surface_UpkeepApplication() {
    SurfaceState& s = g_Surfaces;
    if (!g_Display.appSurfaceEnabled) {
        if (Surface_Exists(s.appId)) Surface_Free(s.appId, true);
        s.appId = SURFACE_NO_APP;
        g_Display.appSurfaceInUse = false;
        return;
    }
    // The existence test also catches an application surface that was freed elsewhere, and makes
    // it again at the recorded size.
    if (s.appId < 0 || !Surface_Exists(s.appId)) {
        const int id = Surface_Create(s.appWidth, s.appHeight, -1);
        s.appId = id >= 0 ? id : SURFACE_NO_APP;
    }
    // A request waits until there is a surface to resize. The flag is cleared first, so each
    // request is tried once.
    if (s.appResizePending && s.appId >= 0) {
        s.appResizePending = false;
        Surface_Resize(s.appId, s.appNewWidth, s.appNewHeight);
    }
    g_Display.appSurfaceInUse = true;
}

// ---- drawing ----

namespace {

constexpr float kSurfaceDegToRad = 0.017453292f;

// A missing surface and one without a texture both become -1, and the texture functions decide
// what that means.
int DrawableId(int id) {
    const SurfaceEntry* e = Surface_Find(id);
    return e && e->texture ? e->textureId : -1;
}

} // namespace

bool Surface_Draw(int id, float x, float y) { return Texture_DrawAt(DrawableId(id), x, y); }

bool Surface_DrawExt(int id, float x, float y, float xscale, float yscale, float angle, uint32_t colour, float alpha) {
    // Angles arrive in degrees and are passed on in radians: 180 becomes about 3.14159.
    return Texture_Draw(DrawableId(id), 0, 0, x, y, xscale, yscale, angle * kSurfaceDegToRad, colour, alpha);
}

bool Surface_DrawStretched(int id, float x, float y, float width, float height, uint32_t colour, float alpha) {
    const SurfaceEntry* e = Surface_Find(id);
    // Written as a negated comparison so that NaN sizes are refused too. The entry's own size is
    // checked because it is the divisor below.
    if (!e || !(width > 0) || !(height > 0) || e->width < 1 || e->height < 1) return false;
    // A surface 320 wide drawn at width 800 gets a scale of 2.5.
    return Surface_DrawExt(id, x, y, width / float(e->width), height / float(e->height), 0, colour, alpha);
}

bool Surface_DrawPart(int id, float left, float top, float width, float height, float x, float y, float xscale,
                      float yscale, uint32_t colour, float alpha) {
    // Here a missing surface raises a script error, while the other drawing functions pass -1
    // along.
    if (!Surface_Exists(id)) {
        Runtime_Error("Trying to use non-existing surface.");
        return false;
    }
    return Texture_DrawPart(DrawableId(id), left, top, width, height, x, y, xscale, yscale, 0, colour, alpha);
}

bool Surface_DrawGeneral(int id, float left, float top, float width, float height, float x, float y, float xscale,
                         float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha) {
    return Texture_DrawGeneral(DrawableId(id), left, top, width, height, x, y, xscale, yscale, angle * kSurfaceDegToRad,
                               c1, c2, c3, c4, alpha);
}

bool Surface_DrawTiled(int id, float x, float y, float xscale, float yscale, bool tileX, bool tileY, float areaLeft,
                       float areaTop, float areaRight, float areaBottom, uint32_t colour, float alpha) {
    // The area comes in as edges and goes out as a corner and a size: left 100 and right 500
    // become a width of 400.
    return Texture_DrawTiled(DrawableId(id), 0, 0, x, y, xscale, yscale, tileX, tileY, areaLeft, areaTop,
                             areaRight - areaLeft, areaBottom - areaTop, colour, alpha);
}
