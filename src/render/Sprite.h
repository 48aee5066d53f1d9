// Sprite.h: sprite records, the sprite table filled from the game file's SPRT chunk, and the per-pixel collision
// tests over a sprite's masks.
//
// What is here is what running a game's logic needs of a sprite: its size, origin, bounding box and mode, frame
// count, kind, collision kind (precise / rotated rectangle) and its collision masks. Frames are kept as pointers
// to their texture-page entries inside the game image (none for a 0 offset); nothing is drawn from them yet.
// A vector sprite (kind 1) holds its shapes and timeline (VectorSprite.h) and decodes its run-length masks into the
// unpacked masks at load. A skeleton sprite
// (kind 2) reads its payload into its CSkeletonSprite (Skeleton.h) and has the skeleton frame count; one whose
// skeleton does not load stays a kind-2 sprite without valid data, draws nothing, and says so on the console.
//
// Masks: the SPRT entry stores them bit-packed (per mask `height` rows of ceil(width / 8) bytes, bit 7 of a byte
// the leftmost pixel). They stay packed inside the game image until a per-pixel test first needs them, and are
// then unpacked once into one byte per pixel (1 = solid). A test on frame n uses mask n mod the mask count.
//
// The game image is untrusted: every offset, count and size of an entry is checked against the image, and a
// bad entry refuses the whole chunk with a one-line reason (the loader reports it as the load error).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Matrix.h"
#include "graphics/Bitmap.h"
#include "graphics/TextureTable.h"
#include "render/NineSlice.h"

struct IBox;
struct D3DTexture;
class CInstance;
class CSequence;
class Sprite_GCProxy;
class CSkeletonSprite;
struct VectorData;
struct VectorDisplayObject;

constexpr int32_t SPRITE_SKELETON_FRAMES = 0x7fffffff;

class CSprite {
public:
    CSprite();
    virtual ~CSprite();
    CSprite(CSprite&&) = default;
    CSprite& operator=(CSprite&&) = default;
    CSprite(const CSprite&) = delete; // frame images are copied on purpose only (CopyFrom)
    CSprite& operator=(const CSprite&) = delete;

    // Fills the sprite from the SPRT entry at `entry` (a file offset) of the image; false with *error set when the
    // entry does not fit the image or holds impossible values.
    bool LoadFromChunk(const uint8_t* image, uint32_t imageSize, uint32_t entry, std::string* error);
    // Releases what the sprite owns and restores the defaults (size 1 x 1, box 0, precise on, no frames).
    void Clear();
    // The largest distance from the origin to a frame corner, each rounded up.
    void ComputeCullRadius();

    // Unpacks the packed masks once; nothing when they are unpacked already or there are none.
    void PrepareMasks();
    void FreeMasks();
    // The unpacked mask of a frame (n mod the mask count, made non-negative), null when there is none.
    const uint8_t* MaskForFrame(int frame) const;

    // ---- run-time frames (Sprite_Runtime.cpp) ----
    // True when the sprite holds frame images of its own (made or changed at run time).
    bool HasFrameImages() const { return !bitmaps.empty(); }
    // One mask per frame image, 1 where alpha is above 0; only for a precise, transparent bitmap sprite with frame
    // images (otherwise the masks are just freed).
    void CreateMasks();
    // sprite_collision_mask: bounding box by `mode` (0 automatic from alpha above the tolerance, 1 full, 2 `box`
    // clamped into the frame) and one mask per frame of shape `kind` (0 precise, 1 rectangle, 2 ellipse,
    // 3 diamond); without `separate` every later frame's mask is joined with frame 0's. `tolerance` is the alpha
    // byte shifted left by 24. A sprite drawing from the game file's pages only drops its unpacked masks.
    void SetCollisionMask(bool separate, int mode, const IBox& box, int kind, uint32_t tolerance);
    // Fills `target` (width x height bytes) for one frame image by shape kind, then sets every byte that is
    // non-zero in `merge` (when given). An unknown kind leaves the mask as it was before the merge.
    void BuildFrameMask(const uint8_t* merge, uint8_t* target, const CBitmap32* frame, int kind, uint32_t tolerance,
                        const IBox& box) const;
    // Cuts `image` as a strip into `count` frames (at least 1) of width image width / count, full height, with the
    // background removed (bottom-left colour) when asked; sets origin, mode 0 and the precise flag, and rebuilds.
    // False for an invalid or empty image.
    bool SetFromStrip(const CBitmap32& image, int count, bool precise, bool removeBackground, bool smooth, int xorig,
                      int yorig);
    // Makes the sprite one frame of `frame` (already converted by the caller): cleared first (index, name and
    // playback speed kept), then its size, origin, bounding-box mode 0 and the flags, and rebuilt. False for an
    // invalid frame (the sprite is left as it was).
    bool SetFromBitmap(CBitmap32 frame, bool precise, bool removeBackground, bool smooth, bool preload, int xorig,
                       int yorig);
    // Appends a frame: a sprite without frames takes its size, else it is resized (nearest neighbour) to the frame
    // size; the sprite is rebuilt. Nothing for an invalid frame.
    void AddFrame(CBitmap32 frame);
    // Appends a copy of every frame image of `source`, each resized (nearest neighbour) to this sprite's frame size
    // (a sprite without frames takes the source's size); rebuilt. Both must hold frame images (callers check).
    void MergeFrom(const CSprite& source);
    // The textures the frames draw from (a run-time frame's own, or the page of a game-file frame's entry), one per
    // frame that has one.
    std::vector<D3DTexture*> FrameTextures() const;
    // A path of more than four characters ending in ".json" (any case) loaded as a skeleton sprite (kind 2) with the
    // ".atlas" beside it; false (the sprite unchanged) for any other path or when the skeleton does not load.
    bool SetSkeletonFromFile(const char* path, int xorig, int yorig);
    // Decodes a JPEG, GIF or PNG file held in memory (chosen by its leading bytes) and sets it as a strip.
    bool LoadFromFileData(const std::vector<uint8_t>& data, int count, bool precise, bool removeBackground, bool smooth,
                          int xorig, int yorig);
    // After a change of the frame images: the cull radius, the bounding box by its mode, the masks.
    void RebuildFrames();
    // The bounding box for mode 0 (alpha above the shifted tolerance over every frame image) or 1 (full frame).
    void ComputeBoundingBox(int mode, uint32_t tolerance);
    // Makes this sprite a copy of `other` (frames, images, masks, settings); index and name stay.
    void CopyFrom(const CSprite& other);
    // For a sprite drawing from the game file's pages: every frame's pixels read from its page (its trimmed image
    // placed in the untrimmed frame, transparent around it) become frame images with textures of their own; the
    // bounding box and masks stay. False, and the sprite unchanged, when a frame has no entry or no page pixels.
    bool TakeFrameImagesFromPages();

    // ---- drawing (Sprite_Draw.cpp) ----
    // Angles in degrees, colours 0xBBGGRR, alpha 0..1. Nothing is drawn without frames; a frame index is wrapped
    // into the frames (a negative remainder gets the frame count added).
    void Draw(float framePos, float x, float y, float xscale, float yscale, float angle, uint32_t colour, float alpha);
    void DrawSimple(int frame, float x, float y);
    void DrawInstance(CInstance* inst);
    void DrawRoomInstance(CInstance* inst);
    void DrawGeneral(int frame, float left, float top, float w, float h, float x, float y, float xscale, float yscale,
                     float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
    void DrawPart(int frame, float left, float top, float w, float h, float x, float y, float xscale, float yscale,
                  uint32_t colour, float alpha);
    void DrawPos(int frame, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                 uint32_t colour, float alpha);
    void DrawStretched(int frame, float x, float y, float w, float h, uint32_t colour, float alpha);
    void DrawTiled(int frame, float x, float y, float xscale, float yscale, bool tileX, bool tileY, float areaLeft,
                   float areaTop, float areaRight, float areaBottom, uint32_t colour, float alpha);
    // The frame's texture-page entry (frame already wrapped): an owned entry of a run-time frame, or a game-file
    // entry the texture-page reader vouches for; null when the frame has none.
    TPageEntry* FrameEntry(int frame) const;
    // frame mod the frame count, made non-negative (frame count above 0).
    int WrapFrame(int frame) const;
    // Gives the sprite its nine-slice object (none: it has none). The sprite's collector root (made on first need)
    // keeps the object alive and is dropped with none; the object itself stays for whoever else holds it.
    void SetNineSlice(CNineSliceData* data);
    // Whether the enabled nine-slice settings draw this sprite.
    bool NineSliceOn() const { return nineSlice && nineSlice->enabled && kind == 0; }
    // Per-frame textures and the entries covering them, made from the frame images (run-time frames only).
    void CreateFrameTextures();
    void FreeFrameTextures();

    // ---- vector sprites (Sprite_Vector.cpp) ----
    // One frame (wrapped into the frames) drawn with the origin, position, scales, angle in degrees, colour and
    // alpha; nothing without vector data.
    void DrawVector(int frame, float ox, float oy, float x, float y, float xscale, float yscale, float angle,
                    uint32_t colour, float alpha);
    // The frame tiled over the region (left, top, width, height) from (x, y), across and / or down.
    void DrawVectorTiled(int frame, float x, float y, float xscale, float yscale, bool tileX, bool tileY, float left,
                         float top, float regionWidth, float regionHeight, uint32_t colour, float alpha);
    // One display object through the world and gradient-square matrices, with the draw colours as bytes.
    void DrawVectorObject(const VectorDisplayObject& object, const Matrix44& world, const Matrix44& square,
                          const int draw[4], const int outerDraw[4], bool fringe);
    // The run-length masks (bytes, length) into width x height masks; only for a precise sprite (the old masks are
    // freed first in any case).
    void DecodeVectorMasks(const std::vector<std::pair<const uint8_t*, uint32_t>>& input);
    // Becomes the vector sprite `loaded` (what a ".qbs" file gave), keeping index, name and playback speed.
    void TakeVectorFrom(CSprite&& loaded);

    // Per-pixel tests (true for a hit); boxes are inclusive integer rectangles, (x, y) the instance's position
    // rounded to integers.
    bool CollisionPoint(int frame, int x, int y, float xscale, float yscale, float angle, int px, int py);
    bool CollisionRectangle(int frame, const IBox& box, int x, int y, float xscale, float yscale, float angle,
                            const IBox& rect);
    bool CollisionEllipse(int frame, const IBox& box, int x, int y, float xscale, float yscale, float angle,
                          const IBox& ellipse);
    bool CollisionLine(int frame, const IBox& box, int x, int y, float xscale, float yscale, float angle, int x1,
                       int y1, int x2, int y2);

    // Fields.
    int32_t width = 1, height = 1;
    int32_t originX = 0, originY = 0;
    int32_t bboxLeft = 0, bboxTop = 0, bboxRight = 0, bboxBottom = 0;
    int32_t bboxMode = 0; // 0 automatic, 1 full image, 2 manual
    int32_t frameCount = 0;
    int32_t cullRadius = 0;
    int32_t index = 0;
    int32_t kind = 0; // 0 bitmap, 1 vector, 2 skeleton
    float playbackSpeed = 30.0f;
    int32_t speedType = 0;
    bool transparent = true, smooth = false, preload = true;
    bool precise = true;      // collision kind 1
    bool rotatedRect = false; // collision kind 2
    bool vectorFlag = false;
    const char* name = nullptr;                            // the table's copy of the name
    std::vector<const uint8_t*> frames;                    // texture-page entries in the game image (null: no entry)
    std::vector<CBitmap32> bitmaps;                        // frame images of a sprite made or changed at run time
    std::vector<int32_t> textureIds;                       // one texture per frame image (-1 none)
    std::vector<std::unique_ptr<TPageEntry>> ownedEntries; // one entry per frame image, covering its texture
    CNineSliceData* nineSlice = nullptr; // nine-slice settings, none when the sprite has none (SetNineSlice)
    // The sequence a game-file sprite of the newer runtime mode carries (its frames' timing and messages): outside
    // the sequence table, a collector root while the sprite holds it (SpriteSequenceHooks). Null: it has none.
    CSequence* OwnSequence() const { return m_sequence.p; }
    // Gives the sprite its own sequence (the hooks' release lets go of the one it held).
    void SetOwnSequence(CSequence* sequence);
    std::shared_ptr<VectorData> vector;        // kind 1: shapes and timeline (none when not loaded)
    std::shared_ptr<CSkeletonSprite> skeleton; // kind 2: the skeleton data (none when it did not load)

    // Masks.
    const uint8_t* packedMasks = nullptr; // inside the game image
    int32_t packedMaskCount = 0;
    std::vector<std::vector<uint8_t>> masks; // unpacked, width x height bytes each
    bool masksUnpacked = false;

private:
    // Clear, keeping what names the sprite (index, name) and its playback speed.
    void ClearKeepingIdentity();
    // After new frame images: origin, bounding-box mode 0, the flags, and the rebuild.
    void SettleNewFrames(bool precise, bool removeBackground, bool smooth, int xorig, int yorig);
    // The collector root that holds the nine-slice object; a move hands it over (the moved-from sprite keeps none).
    struct ProxyHandle {
        Sprite_GCProxy* p = nullptr;
        ProxyHandle() = default;
        ProxyHandle(ProxyHandle&& o) noexcept : p(o.p) { o.p = nullptr; }
        ProxyHandle& operator=(ProxyHandle&& o) noexcept {
            std::swap(p, o.p);
            return *this;
        }
    } m_proxy;
    // The own sequence; a move hands it over.
    struct SequenceHandle {
        CSequence* p = nullptr;
        SequenceHandle() = default;
        SequenceHandle(SequenceHandle&& o) noexcept : p(o.p) { o.p = nullptr; }
        SequenceHandle& operator=(SequenceHandle&& o) noexcept {
            std::swap(p, o.p);
            return *this;
        }
    } m_sequence;
    bool MaskSolid(const uint8_t* mask, int u, int v) const;
    bool SolidRotated(const uint8_t* mask, int i, int j, int x, int y, float xscale, float yscale, float angle) const;
};

// Per-pixel test of two sprites at their instances' positions, inside the overlap of their boxes.
bool Sprite_CollisionSprites(CSprite* a, int frameA, const IBox& boxA, int xa, int ya, float xsA, float ysA,
                             float angleA, CSprite* b, int frameB, const IBox& boxB, int xb, int yb, float xsB,
                             float ysB, float angleB);

// The frame an instance's image index names: its floor (NaN and values beyond the int range give frame 0).
int Sprite_FrameOfImageIndex(float imageIndex);

// ---- the sprite table ----
// The SPRT chunk reader: u32 count, then count u32 entry offsets (0 = empty slot). Empties the table first.
bool Sprite_LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t* image);
void Sprite_FreeAll();
void Sprite_Shutdown();
CSprite* Sprite_Get(int index);
bool Sprite_Exists(int index);
const char* Sprite_GetName(int index); // "<undefined>" for an empty or outside slot
int Sprite_Count();
int Sprite_CountUsed();
int Sprite_Find(const char* name); // -1 when absent

// ---- run-time changes of the table ----
// Appends an empty sprite named "__newsprite<index>"; its index.
int Sprite_AppendEmpty();
// Drops the last slot again (after a failed load of a sprite just appended).
void Sprite_RemoveLast();
// Destroys the sprite, empties its slot and removes its name; the table keeps its length. False when missing.
bool Sprite_Delete(int index);
// A copy of a bitmap sprite appended as "__newsprite<index>"; -1 when missing or not a bitmap sprite.
int Sprite_Duplicate(int index);
// Loads a file of the save area (first) or the bundle as a sprite strip into a new sprite; -1 when the file is
// missing or cannot be decoded (the table is shortened again).
int Sprite_AddFromFile(const char* name, int count, bool precise, bool removeBackground, bool smooth, int xorig,
                       int yorig);
// The same into an existing sprite; false when missing or when the file cannot be found or decoded.
bool Sprite_ReplaceFromFile(int index, const char* name, int count, bool precise, bool removeBackground, bool smooth,
                            int xorig, int yorig);
// Marks the instances of the current room that show the sprite as needing a new bounding box.
void Sprite_DirtyInstances(int index);

// What the sprite reader needs of the sequence code (layers, above this folder). Null: sprites carry no sequences.
struct SpriteSequenceHooks {
    // Reads a sequence record at file offset `at` of the image into a new sequence outside the sequence table and
    // keeps it as a collector root; its origin goes to *originX / *originY (truncated). Null with *error set.
    CSequence* (*load)(const uint8_t* image, uint32_t imageSize, uint32_t at, int32_t* originX, int32_t* originY,
                       std::string* error) = nullptr;
    // Lets go of a sequence `load` made.
    void (*release)(CSequence* sequence) = nullptr;
};
extern SpriteSequenceHooks g_SpriteSequenceHooks;

// Culling of the sprite draw forms (the cursor sprite is drawn with it off).
extern bool g_SpriteCullEnabled;
// True when a circle around (cx, cy) lies wholly off the graphics core's cull rectangle and the draw is to be
// skipped (in the newer runtime mode a draw through an active camera that is not 2D is never skipped).
bool Sprite_IsCulled(float cx, float cy, float radius);

// Puts the sprite table in the places the world and the loader keep for it: the SPRT reader, the table's reset
// before each load and its release at shutdown, the world's sprite lookup and its per-pixel tests.
void Sprites_Install();
// Adds the sprite drawing built-ins (draw_sprite and its forms, draw_self) to the graphic phase.
void SpriteDraw_InstallBuiltins();
