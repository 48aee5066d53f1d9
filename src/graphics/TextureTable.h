// TextureTable.h: the texture table (every texture of the running game under a small integer id: texture pages of
// the game file, textures made at run time, glyph pages, render targets) and drawing textures and texture-page
// entries as textured quads through the batcher.
//
// A texture id is a slot index, valid while 0 <= id < slot count and the slot's valid byte is 1; -1 means none.
// Slots are reused after a free; entry records live until the table is cleared, so a pointer to an entry stays
// valid across free and reuse of its slot.
//
// A texture-page entry (TPageEntry) is an image's rectangle on a texture page: 22 bytes read in place from the game
// file (11 little-endian s16: source x, y, width, height; target x and y offset of the trimmed image within the
// untrimmed one; target width and height, the size the source is drawn at; untrimmed width and height; the page's
// texture id, -1 when its page number named no page). Scripts see an entry as a handle (its address); only
// handles the table handed out are accepted back (TPE_FromHandle).
//
// Every quad is six vertices of a triangle list in the 24-byte format (u, v, colour, x, y, z), written straight into
// the batcher: consecutive draws from one page form one batch. Colours are 32-bit, red in the low byte; alpha is a
// real 0..1; angles are radians (callers convert script degrees). z is the drawing depth. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct D3DTexture;
class CBitmap32;

struct TextureEntry {
    D3DTexture* texture = nullptr;
    int16_t width = 0, height = 0;
    float texelWidth = 0, texelHeight = 0;
    uint8_t valid = 0;
};

#pragma pack(push, 1)
struct TPageEntry {
    int16_t x, y, w, h;
    int16_t xOffset, yOffset;
    int16_t cropWidth, cropHeight;
    int16_t originalWidth, originalHeight;
    int16_t texture;
};
#pragma pack(pop)
static_assert(sizeof(TPageEntry) == 22, "a texture-page entry is 22 bytes in the game file");

// The drawing depth every 2D vertex takes as z.
extern float g_GR_Depth;
// Corner ids in vertex colours (shader_enable_corner_id): bit 0 of red and blue name the corner.
extern bool g_CornerIdsEnabled;
// Whether surfaces get depth buffers (surface_depth_disable: false disables them).
extern bool g_SurfaceDepthEnabled;

// ---- table ----
int Texture_NewSlot();
int Texture_CreateFromData(int width, int height, const void* data, size_t bytes);
int Texture_CreateFromBitmap(CBitmap32* bitmap);
int Texture_CreateFromBlob(const void* blob, uint32_t size, bool mayHalve);
int Texture_CreateFromImageData(const void* blob, uint32_t size);
int Texture_CreateGlyphPage(int width, int height, const uint8_t* coverage);
int Texture_CreateRenderTarget(int width, int height, bool renderTarget, bool extra, int formatKind);
int Texture_Register(D3DTexture* texture, int width, int height);
void Texture_SetPixels(int id, const void* rgba);
void Texture_Free(int id);
void Texture_FreeAll();
void Texture_ClearTable();
bool Texture_Exists(int id);
TextureEntry* Texture_GetEntry(int id);
D3DTexture* Texture_GetBackend(int id);
float Texture_GetUVWidth(int id);
float Texture_GetUVHeight(int id);
int Texture_Count();
void Texture_Bind(int id);
void Texture_Prefetch(int id);
void Texture_SetPriority(int id, int priority);
void Texture_FlushAll(bool all);

// ---- texture-page entry handles ----
// Entries the table vouches for (the TPAG reader's records, entries made at run time); registering one gives the
// handle scripts see.
int64_t TPE_Register(const TPageEntry* entry);
void TPE_Unregister(const TPageEntry* entry);
void TPE_UnregisterAll();
// The entry of a handle the table handed out, else null (a script number is never taken as an address).
TPageEntry* TPE_FromHandle(int64_t handle);

// ---- drawing (false, drawing nothing, for a missing entry or an invalid texture id) ----
// The standard quad of a texture (glyphs and the forms below): corners top-left, top-right, bottom-right,
// bottom-left, the UVs of the top-left and bottom-right corners, a colour per corner.
void Texture_EmitQuad(D3DTexture* texture, const float px[4], const float py[4], float u0, float v0, float u1, float v1,
                      const uint32_t c[4]);
// The four corner colours (top-left, top-right, bottom-right, bottom-left) of a colour and alpha, with corner ids.
void Draw_GetCornerColours(uint32_t colour, float alpha, uint32_t out[4]);
bool Texture_Draw(int id, float ox, float oy, float x, float y, float xs, float ys, float angle, uint32_t colour,
                  float alpha);
bool TPE_Draw(TPageEntry* e, float ox, float oy, float x, float y, float xs, float ys, float angle, uint32_t colour,
              float alpha);
bool Texture_DrawPart(int id, float left, float top, float width, float height, float x, float y, float xs, float ys,
                      float angle, uint32_t colour, float alpha);
bool TPE_DrawPart(TPageEntry* e, float left, float top, float width, float height, float x, float y, float xs, float ys,
                  float angle, uint32_t colour, float alpha);
bool Texture_DrawGeneral(int id, float left, float top, float width, float height, float x, float y, float xs, float ys,
                         float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
bool TPE_DrawGeneral(TPageEntry* e, float left, float top, float width, float height, float x, float y, float xs,
                     float ys, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
bool TPE_DrawPos(TPageEntry* e, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                 uint32_t colour, float alpha);
bool Texture_DrawAt(int id, float x, float y);
bool TPE_DrawAt(TPageEntry* e, float x, float y);
bool Texture_DrawStretched(int id, float x, float y, float width, float height, uint32_t colour, float alpha);
bool Texture_DrawTiled(int id, float ox, float oy, float x, float y, float xs, float ys, bool tileX, bool tileY,
                       float viewLeft, float viewTop, float viewWidth, float viewHeight, uint32_t colour, float alpha);
bool TPE_DrawTiled(TPageEntry* e, float ox, float oy, float x, float y, float xs, float ys, bool tileX, bool tileY,
                   uint32_t colour, float alpha);

// Adds the texture built-ins (texture_get_width, _height, _uvs, texture_preload, texture_set_priority,
// texture_is_ready, texture_prefetch, texture_flush) to their phases.
void TextureTable_InstallBuiltins();
