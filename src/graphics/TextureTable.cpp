// TextureTable.cpp: the texture table, texture-page entry handles and the textured-quad drawing forms.
#include "graphics/TextureTable.h"

#include "gamedata/Header.h"
#include "gpu/Batcher.h"
#include "gpu/Textures.h"
#include "graphics/Bitmap.h"
#include "graphics/Camera.h"
#include "graphics/DrawState.h"
#include "graphics/GraphicsCore.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>
#include <vector>

// Keeps textures under integer ids, checks page-entry handles and turns draw requests into
// textured triangles for the batcher. A Texture_ call takes a table id; a TPE_ call takes a page
// entry whose texture field holds such an id, and adds the entry's trim offsets. Both resolve the
// id through ValidEntry and return false when there is no texture. Most forms then compute colours
// and texture coordinates and go through EmitRect and Rotator to Texture_EmitQuad, while
// TPE_DrawPart and the tiled forms write their own vertices. The global depth goes into each
// vertex as it is written.
float g_GR_Depth = 0.0f;
// When set, the low bits of red and blue in the vertex colours tell which corner a vertex is. It
// takes effect in Draw_GetCornerColours and TPE_DrawGeneral; the forms that use OneColour ignore
// it.
bool g_CornerIdsEnabled = false;
// Read when a render target is created, so a change affects later targets and leaves existing ones
// alone.
bool g_SurfaceDepthEnabled = true;

namespace {

// The id is the index. Entries are owned here and stay allocated after a free, marked invalid for
// reuse. Holding pointers keeps an entry's address fixed while the vector grows.
std::vector<TextureEntry*> s_slots;
// Addresses of the records that may be used as handles; the records themselves belong to whoever
// registered them.
std::unordered_set<const TPageEntry*> s_handles;

// The white corner colours, rebuilt only when alpha moves.
uint32_t s_whiteCorners[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
// The alpha and corner-id setting for which s_whiteCorners was last built; Draw_GetCornerColours
// compares against both.
float s_whiteAlpha = 1.0f;
bool s_whiteCornerIds = false;

// Rounds to the nearest byte and caps at 255: 0.5 gives 127.5 and so 128. Zero, negative and NaN
// alphas fail the comparison and give 0.
uint32_t AlphaByteRounded(float alpha) {
    return alpha > 0.0f ? uint32_t(std::lround(std::min(alpha * 255.0f, 255.0f))) : 0;
}

// Whatever the colour's top byte held is dropped: 0x80123456 with alpha byte 0x40 becomes
// 0x40123456.
uint32_t WithAlpha(uint32_t colour, uint32_t alphaByte) { return (colour & 0xFFFFFFu) | alphaByte << 24; }

// Bit 0 of red and of blue name the corner: top-left (0, 0), top-right (1, 0), bottom-right (0, 1), bottom-left
// (1, 1).
void ApplyCornerIds(uint32_t c[4]) {
    // Red is the low byte and blue the third, so the bits are 0 and 16. White turns into FEFFFE,
    // FEFFFF, FFFFFE and FFFFFF in corner order; alpha and green are untouched.
    c[0] &= ~0x010001u;
    c[1] = (c[1] & ~0x010000u) | 0x1u;
    c[2] = (c[2] & ~0x1u) | 0x010000u;
    c[3] |= 0x010001u;
}

// The single gate from an id to an entry. A freed slot still has an entry in the vector, so the
// valid mark is tested as well as the range.
TextureEntry* ValidEntry(int id) {
    if (id < 0 || size_t(id) >= s_slots.size() || !s_slots[size_t(id)]->valid) return nullptr;
    return s_slots[size_t(id)];
}

// The texture of an entry's page, or null when its page number named no page.
TextureEntry* PageOf(const TPageEntry* e) { return e ? ValidEntry(e->texture) : nullptr; }

// Claims n vertices of a triangle list; the caller has to fill them all, six to a quad.
VertexTextured* Quad(TextureEntry* t, int n = 6) {
    return static_cast<VertexTextured*>(GR_D3D_AllocVerts(PR_TRIANGLELIST, t->texture, VF_TEXTURED, n));
}

// Takes the depth from g_GR_Depth at this moment, so a caller must set the depth before drawing,
// not before the batch is flushed.
void Put(VertexTextured* v, float x, float y, float u, float tv, uint32_t colour) {
    v->u = u;
    v->v = tv;
    v->colour = colour;
    v->x = x;
    v->y = y;
    v->z = g_GR_Depth;
}

// A corner (dx, dy) from the anchor, rotated by the angle (sine and cosine given) unless `plain`.
struct Rotator {
    // With y growing downwards, a positive angle turns counter-clockwise: at a quarter turn (s =
    // 1, c = 0) the offset (10, 0) lands at (x, y - 10).
    float x, y, s, c;
    bool plain;
    void At(float dx, float dy, float* ox, float* oy) const {
        if (plain) {
            *ox = x + dx;
            *oy = y + dy;
        } else {
            *ox = x + c * dx + s * dy;
            *oy = y - s * dx + c * dy;
        }
    }
};

// The angle is in radians. Below the threshold the rotation is skipped and corners are plain sums;
// callers that never rotate pass angle 0 with threshold 1 to force this.
Rotator MakeRotator(float x, float y, float angle, float threshold) {
    Rotator r{x, y, std::sin(angle), std::cos(angle), std::fabs(angle) < threshold};
    return r;
}

// The standard quad: top-left, top-right, bottom-right, bottom-right, bottom-left, top-left; corners as
// (x, y) pairs in that order (TL, TR, BR, BL) and UVs of the top-left and bottom-right corners.
void EmitQuad(TextureEntry* t, const float px[4], const float py[4], float u0, float v0, float u1, float v1,
              const uint32_t c[4]) {
    Texture_EmitQuad(t->texture, px, py, u0, v0, u1, v1, c);
}

// A rectangle (dx0, dy0)-(dx1, dy1) about the rotator's anchor as the standard quad.
void EmitRect(TextureEntry* t, const Rotator& r, float dx0, float dy0, float dx1, float dy1, float u0, float v0,
              float u1, float v1, const uint32_t c[4]) {
    float px[4], py[4];
    // Corners are rotated one by one in the order top-left, top-right, bottom-right, bottom-left
    // that Texture_EmitQuad expects. A negative scale swaps the sides and so mirrors the picture.
    r.At(dx0, dy0, &px[0], &py[0]);
    r.At(dx1, dy0, &px[1], &py[1]);
    r.At(dx1, dy1, &px[2], &py[2]);
    r.At(dx0, dy1, &px[3], &py[3]);
    EmitQuad(t, px, py, u0, v0, u1, v1, c);
}

void OneColour(uint32_t colour, float alpha, uint32_t c[4]) {
    c[0] = c[1] = c[2] = c[3] = WithAlpha(colour, Draw_AlphaByte(alpha));
}

// Makes an entry record for a new slot and fills it from a device texture.
int Fill(int id, D3DTexture* texture, int width, int height) {
    // The slot must already exist; setting valid is what takes it. Texel sizes come from the
    // device texture, not from the given size, so an image 100 wide in a texture 128 wide ends at
    // u = 100 / 128 = 0.78125. Without a device texture they are 1. Sizes are clamped because the
    // entry keeps them in 16 bits.
    TextureEntry* e = s_slots[size_t(id)];
    e->texture = texture;
    e->width = int16_t(std::clamp(width, 0, 32767));
    e->height = int16_t(std::clamp(height, 0, 32767));
    e->texelWidth = texture && texture->width > 0 ? 1.0f / float(texture->width) : 1.0f;
    e->texelHeight = texture && texture->height > 0 ? 1.0f / float(texture->height) : 1.0f;
    e->valid = 1;
    // The back link lets the device texture name its table id.
    if (texture) texture->tableIndex = id;
    return id;
}

// Clips the part's left and top edges against the trimmed image's offsets, moving the anchor (steps 1 and 2 of the
// part forms).
void ClipPart(const TPageEntry* e, float* left, float* top, float* width, float* height, float* x, float* y, float xs,
              float ys, float angle) {
    const float s = std::sin(angle), c = std::cos(angle);
    // A part may start in the border trimmed off the image. With left 2, xOffset 5, width 10,
    // scale 2 and angle 0, three columns are empty: width becomes 7, x moves by 6 and left becomes
    // 0. A left of 8 just becomes 3, now counted from the trimmed image.
    if (*left < e->xOffset) {
        const float d = float(e->xOffset) - *left;
        *width -= d;
        *x += d * c * xs;
        *y -= d * s * ys;
        *left = 0;
    } else {
        *left -= e->xOffset;
    }
    // The same on the vertical axis. The remaining height can end up zero or negative when the
    // part lies wholly in the border.
    if (*top < e->yOffset) {
        const float d = float(e->yOffset) - *top;
        *height -= d;
        *x += d * s * xs;
        *y += d * c * ys;
        *top = 0;
    } else {
        *top -= e->yOffset;
    }
}

// Drawing writes 1 into a target size of 0 so that the ratios below never divide by zero.
void FixTargetSize(TPageEntry* e) {
    // This changes the record itself, so the 1 stays there for later draws.
    if (e->cropWidth == 0) e->cropWidth = 1;
    if (e->cropHeight == 0) e->cropHeight = 1;
}

} // namespace

// Corners and colours come in the order top-left, top-right, bottom-right, bottom-left. The quad
// is split along the diagonal from corner 0 to corner 2, so those two are written twice, with the
// same position, texture coordinate and colour each time.
void Texture_EmitQuad(D3DTexture* texture, const float px[4], const float py[4], float u0, float v0, float u1, float v1,
                      const uint32_t c[4]) {
    auto* v = static_cast<VertexTextured*>(GR_D3D_AllocVerts(PR_TRIANGLELIST, texture, VF_TEXTURED, 6));
    Put(v + 0, px[0], py[0], u0, v0, c[0]);
    Put(v + 1, px[1], py[1], u1, v0, c[1]);
    Put(v + 2, px[2], py[2], u1, v1, c[2]);
    Put(v + 3, px[2], py[2], u1, v1, c[2]);
    Put(v + 4, px[3], py[3], u0, v1, c[3]);
    Put(v + 5, px[0], py[0], u0, v0, c[0]);
}

// ---- table ----

int Texture_NewSlot() {
    for (size_t i = 0; i < s_slots.size(); ++i)
        if (!s_slots[i]->valid) return int(i);
    s_slots.push_back(new TextureEntry);
    return int(s_slots.size() - 1);
}

int Texture_CreateFromData(int width, int height, const void* data, size_t bytes) {
    if (!data || width < 1 || height < 1) return -1;
    D3DTexture* t = nullptr;
    // The byte count decides how the data is read: 64 x 64 with 16384 bytes is taken as plain
    // pixels of 4 bytes, another length as an encoded blob.
    if (bytes == size_t(width) * size_t(height) * 4) {
        t = GR_D3D_CreateTextureFromPixels(data, width, height, nullptr);
    } else {
        if (bytes > UINT32_MAX) return -1;
        // The caller's bytes may go away: the texture keeps its own copy of the blob.
        t = GR_D3D_CreateTextureFromBlob(data, uint32_t(bytes), nullptr, false, true);
    }
    if (!t) return -1;
    // The entry records the caller's width and height in both cases, not sizes read from the blob.
    return Fill(Texture_NewSlot(), t, width, height);
}

// Passes exactly four bytes per pixel, so Texture_CreateFromData takes its plain-pixel path. A
// null or invalid bitmap gives -1.
int Texture_CreateFromBitmap(CBitmap32* bitmap) {
    if (!bitmap || !bitmap->IsValid()) return -1;
    const int w = bitmap->GetWidth(), h = bitmap->GetHeight();
    return Texture_CreateFromData(w, h, bitmap->Pixels(), size_t(w) * size_t(h) * 4);
}

// The size is not known beforehand; it is taken from the info that the blob's creation fills in. A
// slot is picked after that succeeded, so a failure leaves the table unchanged.
int Texture_CreateFromBlob(const void* blob, uint32_t size, bool mayHalve) {
    TextureInfo info;
    D3DTexture* t = GR_D3D_CreateTextureFromBlob(blob, size, &info, mayHalve);
    if (!t) return -1;
    return Fill(Texture_NewSlot(), t, info.width, info.height);
}

int Texture_CreateFromImageData(const void* blob, uint32_t size) { return Texture_CreateFromBlob(blob, size, false); }

int Texture_CreateGlyphPage(int width, int height, const uint8_t* coverage) {
    if (width < 1 || height < 1 || !coverage) return -1;
    std::vector<uint32_t> pixels(size_t(width) * size_t(height));
    // Each pixel is white with the coverage as its alpha: coverage 128 becomes 0x80FFFFFF.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0xFFFFFFu | uint32_t(coverage[i]) << 24;
    D3DTexture* t = GR_D3D_CreateTexture(width, height, 0, 0, 6);
    if (!t || !t->pixels) {
        GR_D3D_FreeTexture(t);
        return -1;
    }
    GR_D3D_SetTextureData(t, width, height, pixels.data());
    return Fill(Texture_NewSlot(), t, width, height);
}

int Texture_CreateRenderTarget(int width, int height, bool renderTarget, bool extra, int formatKind) {
    uint32_t flags = 0;
    // Depth and the extra flag count only for a render target; without renderTarget the flags stay
    // 0 whatever the other arguments say.
    if (renderTarget) flags = TEXCREATE_TARGET | (g_SurfaceDepthEnabled ? TEXCREATE_DEPTH : 0) | (extra ? 8 : 0);
    const int format = formatKind == 1 ? 12 : formatKind == 2 ? 13 : 6;
    D3DTexture* t = GR_D3D_CreateTexture(width, height, 0, flags, format);
    return Fill(Texture_NewSlot(), t, width, height);
}

// Gives an existing device texture an id. From then on the table treats it as its own:
// Texture_Free releases the device texture too.
int Texture_Register(D3DTexture* texture, int width, int height) {
    return Fill(Texture_NewSlot(), texture, width, height);
}

void Texture_SetPixels(int id, const void* rgba) {
    if (TextureEntry* e = ValidEntry(id)) {
        // Quads already queued must be drawn with the old pixels, so the batch goes out before the
        // contents change. The buffer has to cover the width and height held in the entry.
        GR_D3D_Flush();
        GR_D3D_SetTextureData(e->texture, e->width, e->height, rgba);
    }
}

// The entry survives as an invalid slot for Texture_NewSlot to reuse. Freeing an unknown or
// already freed id does nothing.
void Texture_Free(int id) {
    TextureEntry* e = ValidEntry(id);
    if (!e) return;
    GR_D3D_FreeTexture(e->texture);
    e->texture = nullptr;
    e->valid = 0;
}

// The device textures have to be released first, since Texture_ClearTable deletes the entries that
// point to them.
void Texture_FreeAll() {
    for (size_t i = 0; i < s_slots.size(); ++i) Texture_Free(int(i));
    Texture_ClearTable();
}

// Forgets the entries without releasing their device textures; use Texture_FreeAll for that. Entry
// pointers handed out earlier are invalid afterwards and ids start again from 0.
void Texture_ClearTable() {
    for (TextureEntry* e : s_slots) delete e;
    s_slots.clear();
}

bool Texture_Exists(int id) { return ValidEntry(id) != nullptr; }
TextureEntry* Texture_GetEntry(int id) { return ValidEntry(id); }

D3DTexture* Texture_GetBackend(int id) {
    TextureEntry* e = ValidEntry(id);
    return e ? e->texture : nullptr;
}

// The share of the device texture that the image covers, such as 0.78125 for 100 of 128 texels; an
// unknown id gives 1.
float Texture_GetUVWidth(int id) {
    TextureEntry* e = ValidEntry(id);
    return e ? float(e->width) * e->texelWidth : 1.0f;
}

float Texture_GetUVHeight(int id) {
    TextureEntry* e = ValidEntry(id);
    return e ? float(e->height) * e->texelHeight : 1.0f;
}

// Counts freed slots too, so it is the upper bound for a loop over ids, not the number of live
// textures.
int Texture_Count() { return int(s_slots.size()); }

void Texture_Bind(int id) { GR_D3D_SetTexture(BaseTextureStage, Texture_GetBackend(id)); }
void Texture_Prefetch(int) {}
void Texture_SetPriority(int, int) {}
void Texture_FlushAll(bool all) {
    // Queued vertices may still refer to the textures being flushed, so they are drawn first.
    GR_D3D_Flush();
    GR_D3D_FlushAllTextures(all);
}

// ---- handles ----

int64_t TPE_Register(const TPageEntry* entry) {
    if (!entry) return -1;
    s_handles.insert(entry);
    return int64_t(reinterpret_cast<uintptr_t>(entry));
}

void TPE_Unregister(const TPageEntry* entry) { s_handles.erase(entry); }
void TPE_UnregisterAll() { s_handles.clear(); }

// The number is looked up as an address and not dereferenced, so a script may pass any value; one
// that was not registered gives null.
TPageEntry* TPE_FromHandle(int64_t handle) {
    const auto* e = reinterpret_cast<const TPageEntry*>(uintptr_t(handle));
    return s_handles.count(e) ? const_cast<TPageEntry*>(e) : nullptr;
}

// ---- drawing ----

void Draw_GetCornerColours(uint32_t colour, float alpha, uint32_t out[4]) {
    if ((colour & 0xFFFFFFu) == 0xFFFFFFu) {
        // The comparison is with the alpha of the last rebuild, not of the last call, so a slow
        // fade of tiny steps still adds up to a rebuild. The tolerance is far below one alpha byte
        // step, about 0.0039.
        if (std::fabs(alpha - s_whiteAlpha) > 0.0001f || s_whiteCornerIds != g_CornerIdsEnabled) {
            s_whiteAlpha = alpha;
            s_whiteCornerIds = g_CornerIdsEnabled;
            for (uint32_t& c : s_whiteCorners) c = WithAlpha(0xFFFFFFu, Draw_AlphaByte(alpha));
            if (g_CornerIdsEnabled) ApplyCornerIds(s_whiteCorners);
        }
        std::memcpy(out, s_whiteCorners, sizeof s_whiteCorners);
        return;
    }
    // Other colours are worked out on every call. The top byte of the given colour is ignored here
    // as in the white test above.
    for (int i = 0; i < 4; ++i) out[i] = WithAlpha(colour, Draw_AlphaByte(alpha));
    if (g_CornerIdsEnabled) ApplyCornerIds(out);
}

bool Texture_Draw(int id, float ox, float oy, float x, float y, float xs, float ys, float angle, uint32_t colour,
                  float alpha) {
    TextureEntry* t = ValidEntry(id);
    if (!t) return false;
    // An entry of no size is turned into an 8 x 8 one for good, with texel sizes that make its
    // coordinates run from 0 to 1.
    if (t->width == 0 || t->height == 0) {
        t->width = t->height = 8;
        t->texelWidth = t->texelHeight = 0.125f;
    }
    const float w = t->width, h = t->height;
    uint32_t c[4];
    OneColour(colour, alpha, c);
    // The origin is scaled along with the image so that it lands on (x, y) and the rotation turns
    // about it. With width 64, origin 16 and scale 2, the quad runs from -32 to 96 around x.
    EmitRect(t, MakeRotator(x, y, angle, 0.001f), -ox * xs, -oy * ys, w * xs - ox * xs, h * ys - oy * ys, 0, 0,
             w * t->texelWidth, h * t->texelHeight, c);
    return true;
}

bool TPE_Draw(TPageEntry* e, float ox, float oy, float x, float y, float xs, float ys, float angle, uint32_t colour,
              float alpha) {
    TextureEntry* t = PageOf(e);
    if (!t) return false;
    // The trimmed image starts at its offset within the full picture. With xOffset 4, origin 16,
    // scale 2 and cropWidth 20, the left edge is at -24 and the right at 16. The texture
    // coordinates use w and h instead, as the stored region may differ in size from the drawn one.
    const float dx0 = (float(e->xOffset) - ox) * xs, dy0 = (float(e->yOffset) - oy) * ys;
    uint32_t c[4];
    Draw_GetCornerColours(colour, alpha, c);
    EmitRect(t, MakeRotator(x, y, angle, 0.001f), dx0, dy0, dx0 + float(e->cropWidth) * xs,
             dy0 + float(e->cropHeight) * ys, float(e->x) * t->texelWidth, float(e->y) * t->texelHeight,
             float(e->x + e->w) * t->texelWidth, float(e->y + e->h) * t->texelHeight, c);
    return true;
}

bool Texture_DrawPart(int id, float left, float top, float width, float height, float x, float y, float xs, float ys,
                      float angle, uint32_t colour, float alpha) {
    TextureEntry* t = ValidEntry(id);
    if (!t) return false;
    uint32_t c[4];
    OneColour(colour, alpha, c);
    // The part's top-left corner is the anchor and the centre of rotation. Nothing is clipped to
    // the image, so a part beyond the edge reaches beyond the image's texture coordinates.
    EmitRect(t, MakeRotator(x, y, angle, 0.001f), 0, 0, width * xs, height * ys, left * t->texelWidth,
             top * t->texelHeight, (left + width) * t->texelWidth, (top + height) * t->texelHeight, c);
    return true;
}

bool TPE_DrawPart(TPageEntry* e, float left, float top, float width, float height, float x, float y, float xs, float ys,
                  float angle, uint32_t colour, float alpha) {
    TextureEntry* t = PageOf(e);
    if (!t) return false;
    // Must come before the ratios below, which divide by these sizes.
    FixTargetSize(e);
    ClipPart(e, &left, &top, &width, &height, &x, &y, xs, ys, angle);
    // After ClipPart, left and top count from the trimmed image. With cropWidth 50 and left 30, a
    // width of 40 is cut to 20.
    if (left + width > e->cropWidth) width = float(e->cropWidth) - left;
    if (top + height > e->cropHeight) height = float(e->cropHeight) - top;
    // Nothing visible is still a success; false is kept for a missing texture.
    if (width <= 0 || height <= 0) return true;
    // Converts drawn sizes to stored texels: a region 25 wide shown as 50 has rx 0.5, so left 30
    // starts 15 texels into it.
    const float rx = float(e->w) / float(e->cropWidth), ry = float(e->h) / float(e->cropHeight);
    const float u0 = (float(e->x) + left * rx) * t->texelWidth, v0 = (float(e->y) + top * ry) * t->texelHeight;
    const float u1 = u0 + width * rx * t->texelWidth, v1 = v0 + height * ry * t->texelHeight;
    uint32_t c[4];
    Draw_GetCornerColours(colour, alpha, c);
    const Rotator r = MakeRotator(x, y, angle, 0.001f);
    float px[4], py[4];
    r.At(0, 0, &px[0], &py[0]);
    r.At(width * xs, 0, &px[1], &py[1]);
    r.At(width * xs, height * ys, &px[2], &py[2]);
    r.At(0, height * ys, &px[3], &py[3]);
    // This form writes its two triangles as top-left, top-right, bottom-left and top-right, bottom-right,
    // bottom-left; each vertex takes its own corner's colour (c: top-left, top-right, bottom-right, bottom-left).
    VertexTextured* v = Quad(t);
    Put(v + 0, px[0], py[0], u0, v0, c[0]);
    Put(v + 1, px[1], py[1], u1, v0, c[1]);
    Put(v + 2, px[3], py[3], u0, v1, c[3]);
    Put(v + 3, px[1], py[1], u1, v0, c[1]);
    Put(v + 4, px[2], py[2], u1, v1, c[2]);
    Put(v + 5, px[3], py[3], u0, v1, c[3]);
    return true;
}

// The four colours go to the corners clockwise from the top-left and share one alpha. Corner ids
// are not applied here, and the angle below which rotation is skipped is ten times smaller than in
// Texture_DrawPart.
bool Texture_DrawGeneral(int id, float left, float top, float width, float height, float x, float y, float xs, float ys,
                         float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha) {
    TextureEntry* t = ValidEntry(id);
    if (!t) return false;
    const uint32_t a = Draw_AlphaByte(alpha);
    const uint32_t c[4] = {WithAlpha(c1, a), WithAlpha(c2, a), WithAlpha(c3, a), WithAlpha(c4, a)};
    EmitRect(t, MakeRotator(x, y, angle, 0.0001f), 0, 0, width * xs, height * ys, left * t->texelWidth,
             top * t->texelHeight, (left + width) * t->texelWidth, (top + height) * t->texelHeight, c);
    return true;
}

bool TPE_DrawGeneral(TPageEntry* e, float left, float top, float width, float height, float x, float y, float xs,
                     float ys, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha) {
    TextureEntry* t = PageOf(e);
    if (!t) return false;
    ClipPart(e, &left, &top, &width, &height, &x, &y, xs, ys, angle);
    const float dw = std::min(float(e->cropWidth), width), dh = std::min(float(e->cropHeight), height);
    const uint32_t a = AlphaByteRounded(alpha);
    uint32_t c[4] = {WithAlpha(c1, a), WithAlpha(c2, a), WithAlpha(c3, a), WithAlpha(c4, a)};
    // Applied after the alpha byte is in place; the masks touch bits 0 and 16 alone, so alpha is
    // kept.
    if (g_CornerIdsEnabled) ApplyCornerIds(c);
    EmitRect(t, MakeRotator(x, y, angle, 0.0001f), 0, 0, dw * xs, dh * ys, (float(e->x) + left) * t->texelWidth,
             (float(e->y) + top) * t->texelHeight, (float(e->x) + left + dw) * t->texelWidth,
             (float(e->y) + top + dh) * t->texelHeight, c);
    return true;
}

// The points are taken clockwise from the top-left and used as they are: the trim offsets and
// target size play no part, and the whole stored region is stretched between them. The two
// triangles meet on the line from point 1 to point 3, so the picture bends there unless the points
// form a parallelogram.
bool TPE_DrawPos(TPageEntry* e, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                 uint32_t colour, float alpha) {
    TextureEntry* t = PageOf(e);
    if (!t) return false;
    uint32_t c[4];
    Draw_GetCornerColours(colour, alpha, c);
    const float px[4] = {x1, x2, x3, x4}, py[4] = {y1, y2, y3, y4};
    EmitQuad(t, px, py, float(e->x) * t->texelWidth, float(e->y) * t->texelHeight, float(e->x + e->w) * t->texelWidth,
             float(e->y + e->h) * t->texelHeight, c);
    return true;
}

bool Texture_DrawAt(int id, float x, float y) {
    TextureEntry* t = ValidEntry(id);
    if (!t) return false;
    uint32_t c[4];
    Draw_GetCornerColours(0xFFFFFF, Draw_GetAlpha(), c);
    const float w = t->width, h = t->height;
    // Angle 0 with threshold 1 selects the unrotated path, so the image lands at its own size with
    // its top-left at (x, y).
    EmitRect(t, MakeRotator(x, y, 0, 1), 0, 0, w, h, 0, 0, w * t->texelWidth, h * t->texelHeight, c);
    return true;
}

// Draws in white with the current alpha and without an origin: (x, y) is the corner of the
// untrimmed picture, so with xOffset 4 the visible part starts at x + 4.
bool TPE_DrawAt(TPageEntry* e, float x, float y) {
    TextureEntry* t = PageOf(e);
    if (!t) return false;
    uint32_t c[4];
    Draw_GetCornerColours(0xFFFFFF, Draw_GetAlpha(), c);
    EmitRect(t, MakeRotator(x, y, 0, 1), e->xOffset, e->yOffset, float(e->xOffset + e->cropWidth),
             float(e->yOffset + e->cropHeight), float(e->x) * t->texelWidth, float(e->y) * t->texelHeight,
             float(e->x + e->w) * t->texelWidth, float(e->y + e->h) * t->texelHeight, c);
    return true;
}

// Width and height are the final size on the target, whatever the texture measures; the texture
// coordinates always span the whole image.
bool Texture_DrawStretched(int id, float x, float y, float width, float height, uint32_t colour, float alpha) {
    TextureEntry* t = ValidEntry(id);
    if (!t) return false;
    uint32_t c[4];
    OneColour(colour, alpha, c);
    EmitRect(t, MakeRotator(x, y, 0, 1), 0, 0, width, height, 0, 0, float(t->width) * t->texelWidth,
             float(t->height) * t->texelHeight, c);
    return true;
}

namespace {

// The first tile start at or before the view's edge: start normalised into (-step, 0], then advanced.
int FirstTile(float position, int step, float viewStart) {
    // The remainder keeps the sign of the position, so a positive one is moved down a step. For
    // position 70, step 32 and view start 100: 6, then -26, then up to 70, whose tile ends at 102.
    // The step must be positive; the caller sees to that.
    int k = int(std::lround(position));
    k %= step;
    if (k >= 1) k -= step;
    while (viewStart > float(k + step)) k += step;
    return k;
}

} // namespace

bool Texture_DrawTiled(int id, float ox, float oy, float x, float y, float xs, float ys, bool tileX, bool tileY,
                       float viewLeft, float viewTop, float viewWidth, float viewHeight, uint32_t colour, float alpha) {
    TextureEntry* t = ValidEntry(id);
    if (!t) return false;
    // Steps are cut to whole pixels while the quads keep their exact size: width 33 at scale 0.5
    // advances by 16 and draws 16.5. A step of 0 would divide by zero in FirstTile and keep the
    // loops from ending, hence the refusal.
    const int stepX = int(float(t->width) * xs), stepY = int(float(t->height) * ys);
    if (stepX <= 0 || stepY <= 0) return false;
    const uint32_t c = WithAlpha(colour, AlphaByteRounded(alpha));
    const float u1 = float(t->width) * t->texelWidth, v1 = float(t->height) * t->texelHeight;
    const float w = float(t->width) * xs, h = float(t->height) * ys;
    // An axis that is not tiled uses the rounded position and leaves its loop after one pass.
    int k = tileX ? FirstTile(x, stepX, viewLeft) : int(std::lround(x));
    while (viewLeft + viewWidth > float(k)) {
        // The rows start afresh for every column, since the inner loop has moved r past the bottom
        // of the view.
        int r = tileY ? FirstTile(y, stepY, viewTop) : int(std::lround(y));
        while (viewTop + viewHeight > float(r)) {
            const float x0 = float(k) - ox * xs, y0 = float(r) - oy * ys;
            auto* v = static_cast<VertexTextured*>(GR_D3D_AllocVerts(PR_TRIANGLEFAN, t->texture, VF_TEXTURED, 4));
            Put(v + 0, x0, y0, 0, 0, c);
            Put(v + 1, x0 + w, y0, u1, 0, c);
            Put(v + 2, x0 + w, y0 + h, u1, v1, c);
            Put(v + 3, x0, y0 + h, 0, v1, c);
            if (!tileY) break;
            r += stepY;
        }
        if (!tileX) break;
        k += stepX;
    }
    return true;
}

bool TPE_DrawTiled(TPageEntry* e, float ox, float oy, float x, float y, float xs, float ys, bool tileX, bool tileY,
                   uint32_t colour, float alpha) {
    // The origin only moves the single draws below; tiles start from the position itself.
    TextureEntry* t = PageOf(e);
    // The lower limit also turns away negative scales, so the steps below cannot be negative for
    // ordinary sizes.
    if (!t || xs < 0.0001f || ys < 0.0001f) return false;
    const CCamera* camera = g_CameraManager ? g_CameraManager->GetActiveCamera() : nullptr;
    // A camera that is not 2D has no flat visible rectangle to fill, so the entry is drawn once
    // there, as it is when neither axis is tiled.
    if ((g_GameHeader.newerRuntime && camera && !camera->is2D) || (!tileX && !tileY))
        return TPE_Draw(e, ox, oy, x, y, xs, ys, 0, colour, alpha);
    const GraphicsCoreState& g = g_Graphics;
    const float left = float(g.visibleLeft), right = float(g.visibleRight);
    const float top = float(g.visibleTop), bottom = float(g.visibleBottom);
    // Tiles are spaced by the untrimmed size, which keeps the trimmed border as a gap between
    // them.
    const float tw = float(e->originalWidth) * xs, th = float(e->originalHeight) * ys;
    float startX = x, startY = y;
    int64_t columns = 1, rows = 1;
    if (tileX && tw > 0) {
        // Puts the first tile at or before the left edge and counts enough to pass the right one.
        // For a view from 0 to 320, x 100 and tiles 64 wide, the start is 36 - 64 = -28 and the
        // count 7, reaching 420. A picture of width 0 keeps its single column.
        startX = std::fmod(x - left, tw) + left - tw;
        columns = int64_t((right - left + tw - 1) / tw + 2);
    }
    if (tileY && th > 0) {
        startY = std::fmod(y - top, th) + top - th;
        rows = int64_t((bottom - top + th - 1) / th + 2);
    }
    uint32_t c[4];
    Draw_GetCornerColours(colour, alpha, c);
    const float u0 = float(e->x) * t->texelWidth, v0 = float(e->y) * t->texelHeight;
    const float u1 = float(e->x + e->w) * t->texelWidth, v1 = float(e->y + e->h) * t->texelHeight;
    const float qw = float(e->cropWidth) * xs, qh = float(e->cropHeight) * ys;
    // Counted in vertices, six per tile. The tile number runs on across batches, so a split does
    // not disturb the positions.
    int64_t remaining = rows * columns * 6, tile = 0;
    while (remaining > 0) {
        int64_t n = std::min<int64_t>(remaining, GR_D3D_GetMaxBatchVerts());
        // Rounds down to whole quads so that no tile is split between two batches: a limit of 1000
        // gives 996.
        if (n > 6) n -= n % 6;
        VertexTextured* v = Quad(t, int(n));
        for (int64_t i = 0; i < n; i += 6, ++tile, v += 6) {
            // Tiles go row by row: with 7 columns, tile 9 is row 1, column 2.
            const int64_t row = tile / columns, column = tile % columns;
            const float x0 = startX + float(e->xOffset) * xs + float(column) * tw;
            const float y0 = startY + float(e->yOffset) * ys + float(row) * th;
            const float x1 = x0 + qw, y1 = y0 + qh;
            Put(v + 0, x0, y1, u0, v1, c[0]);
            Put(v + 1, x0, y0, u0, v0, c[1]);
            Put(v + 2, x1, y0, u1, v0, c[2]);
            Put(v + 3, x1, y0, u1, v0, c[2]);
            Put(v + 4, x1, y1, u1, v1, c[3]);
            Put(v + 5, x0, y1, u0, v1, c[0]);
        }
        remaining -= n;
    }
    return true;
}
