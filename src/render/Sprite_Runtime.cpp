// Sprite_Runtime.cpp: sprites made or changed while the game runs: frames cut from decoded image strips, their
// bounding boxes and masks (sprite_collision_mask's shapes), copies, and the table's appends and deletions.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cctype>
#include <cstring>
#include <map>
#include <optional>

#include "foundation/FileLayer.h"
#include "gpu/Textures.h"
#include "graphics/ImageCodec.h"
#include "render/Skeleton.h"
#include "render/Sprite.h"
#include "render/VectorSprite.h"
#include "world/CollisionTree.h"
#include "world/Instance.h"
#include "world/Room.h"

namespace {

// Makes and changes sprites while the game runs, from files, bitmaps, other sprites or texture
// pages. A load decodes an image, cuts it into bitmaps and passes through SettleNewFrames to
// RebuildFrames, which derives the frame count, textures, bounding box and masks from those
// bitmaps. The bitmaps are therefore the source and must be in place, with width and height set,
// before anything is rebuilt. The table functions at the end add, replace and duplicate sprites by
// index, and a replacement marks the instances that use the sprite so that their collision data is
// refreshed.
uint32_t AlphaWord(uint32_t pixel) { return pixel & 0xFF000000u; }

// The decoders in the order the leading bytes choose them; null when none takes the data.
uint8_t* DecodeImage(const std::vector<uint8_t>& data, int* w, int* h) {
    const uint8_t* d = data.data();
    const size_t n = data.size();
    uint8_t* pixels = nullptr;
    // The length is checked before any byte is read, so empty data is never dereferenced here. A
    // JPEG or GIF decoder that fails leaves pixels null, and the data then goes to the PNG decoder
    // as the last resort. The caller releases the result with Image_Free.
    if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) pixels = JPEG_Decode(d, n, w, h);
    if (!pixels && n >= 4 && std::memcmp(d, "GIF8", 4) == 0) pixels = GIF_Decode(d, n, w, h);
    if (!pixels) pixels = PNG_DecodeRGBA(d, n, w, h, false);
    return pixels;
}

} // namespace

// Fills target, which must hold width * height bytes, with 0 or 1 for the shape that kind selects.
// When merge is given, its solid pixels are then added on top.
void CSprite::BuildFrameMask(const uint8_t* merge, uint8_t* target, const CBitmap32* frame, int kind,
                             uint32_t tolerance, const IBox& box) const {
    const int w = width, h = height;
    const size_t n = size_t(w) * size_t(h);
    switch (kind) {
    case 0: {
        const uint32_t* px = frame ? frame->Pixels() : nullptr;
        const int fw = frame ? frame->GetWidth() : 0, fh = frame ? frame->GetHeight() : 0;
        // Alpha is compared in place in the top byte, so a threshold of 128 has to arrive as
        // 0x80000000; with 0, any visible pixel is solid. A frame smaller than the sprite leaves
        // the rest empty.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                target[size_t(y) * w + x] = px && x < fw && y < fh && AlphaWord(px[size_t(y) * fw + x]) > tolerance;
        break;
    }
    case 1:
        std::memset(target, 0, n);
        // The box is cut to the frame, so edges outside it cannot write past target.
        for (int y = std::max(box.top, 0); y <= std::min(box.bottom, h - 1); ++y)
            for (int x = std::max(box.left, 0); x <= std::min(box.right, w - 1); ++x) target[size_t(y) * w + x] = 1;
        break;
    case 2:
    case 3: {
        std::memset(target, 0, n);
        const int cx = (box.left + box.right) / 2, cy = (box.top + box.bottom) / 2;
        // The extra half keeps the edge pixels inside and the divisor above zero even for a box
        // one pixel wide. A box from 0 to 4 has cx 2 and rx 2.5, so column 0 gives dx = -0.8.
        const float rx = float(cx - box.left) + 0.5f, ry = float(cy - box.top) + 0.5f;
        for (int y = std::max(box.top, 0); y <= std::min(box.bottom, h - 1); ++y)
            for (int x = std::max(box.left, 0); x <= std::min(box.right, w - 1); ++x) {
                const float dx = float(x - cx) / rx, dy = float(y - cy) / ry;
                // Kind 2 is an ellipse, kind 3 a diamond. In a 5 by 5 box, pixel (0, 1) has
                // distances 0.8 and 0.4: the ellipse sums 0.64 + 0.16 = 0.8 and takes it, the
                // diamond sums 1.2 and does not.
                const bool inside = kind == 2 ? dx * dx + dy * dy < 1.0f : std::fabs(dx) + std::fabs(dy) < 1.0f;
                target[size_t(y) * w + x] = inside;
            }
        break;
    }
    // An unknown shape leaves target as it came, which for the callers here is all zero.
    default: break;
    }
    if (merge)
        for (size_t i = 0; i < n; ++i)
            if (merge[i]) target[i] = 1;
}

// Old masks go first, even when none are built after them. An imprecise or opaque sprite then has
// masksUnpacked false, and without packed masks the collision tests keep the box result.
void CSprite::CreateMasks() {
    FreeMasks();
    if (!precise || !transparent || frameCount < 1 || kind != 0 || bitmaps.empty()) return;
    const IBox whole{0, 0, width - 1, height - 1};
    masks.assign(bitmaps.size(), std::vector<uint8_t>(size_t(width) * size_t(height), 0));
    for (size_t f = 0; f < bitmaps.size(); ++f) BuildFrameMask(nullptr, masks[f].data(), &bitmaps[f], 0, 0, whole);
    masksUnpacked = true;
}

// Mode 1 takes the whole frame. Any other mode finds the smallest box that holds the pixels above
// the tolerance in all the bitmaps together, so one box fits every frame.
void CSprite::ComputeBoundingBox(int mode, uint32_t tolerance) {
    if (mode == 1) {
        bboxLeft = bboxTop = 0;
        bboxRight = width - 1;
        bboxBottom = height - 1;
        return;
    }
    // Inverted limits, so the first pixel found sets all four edges.
    int l = INT_MAX, t = INT_MAX, r = INT_MIN, b = INT_MIN;
    for (const CBitmap32& bmp : bitmaps) {
        const uint32_t* px = bmp.Pixels();
        if (!px) continue;
        for (int y = 0; y < bmp.GetHeight(); ++y)
            for (int x = 0; x < bmp.GetWidth(); ++x)
                if (AlphaWord(px[size_t(y) * bmp.GetWidth() + x]) > tolerance) {
                    l = std::min(l, x);
                    t = std::min(t, y);
                    r = std::max(r, x);
                    b = std::max(b, y);
                }
    }
    // No pixel passed the tolerance. The edges are inclusive, so this is a box of one pixel at the
    // top left corner.
    if (l == INT_MAX) l = t = r = b = 0;
    bboxLeft = l;
    bboxTop = t;
    bboxRight = r;
    bboxBottom = b;
}

void CSprite::SetCollisionMask(bool separate, int mode, const IBox& box, int shape, uint32_t tolerance) {
    if (kind != 0) return;
    FreeMasks();
    if (bitmaps.empty()) return; // game-file frames: their packed masks are unpacked again on the next test
    if (mode == 2) {
        // The lower bound is applied last, so a frame of size 0, where hi is -1, still yields 0.
        auto clamp = [](int v, int hi) { return std::max(0, std::min(v, hi)); };
        bboxLeft = clamp(box.left, width - 1);
        bboxRight = clamp(box.right, width - 1);
        bboxTop = clamp(box.top, height - 1);
        bboxBottom = clamp(box.bottom, height - 1);
    } else {
        ComputeBoundingBox(mode == 1 ? 1 : 0, tolerance);
    }
    // The shapes are drawn inside the box just settled, so the box fields have to be set before
    // this.
    const IBox b{bboxLeft, bboxTop, bboxRight, bboxBottom};
    masks.assign(bitmaps.size(), std::vector<uint8_t>(size_t(width) * size_t(height), 0));
    for (size_t f = 0; f < bitmaps.size(); ++f)
        BuildFrameMask(separate || f == 0 ? nullptr : masks[0].data(), masks[f].data(), &bitmaps[f], shape, tolerance,
                       b);
    masksUnpacked = true;
}

// Brings all that depends on the bitmaps back in step after they change. The count comes first
// because CreateMasks gives up when it is below 1, and box mode 2 keeps the edges it already has.
void CSprite::RebuildFrames() {
    frameCount = int32_t(bitmaps.size());
    CreateFrameTextures();
    ComputeCullRadius();
    if (bboxMode != 2) ComputeBoundingBox(bboxMode == 1 ? 1 : 0, 0);
    CreateMasks();
}

bool CSprite::SetFromStrip(const CBitmap32& image, int count, bool precise_, bool removeBackground, bool smooth_,
                           int xorig, int yorig) {
    if (!image.IsValid() || image.GetWidth() < 1 || image.GetHeight() < 1) return false;
    count = std::max(count, 1);
    // Columns left over by the division are dropped: a strip 100 wide cut into 3 gives frames of
    // 33 and ignores the last column.
    const int fw = image.GetWidth() / count, fh = image.GetHeight();
    // More frames than columns.
    if (fw < 1) return false;
    // Background removal works on the whole strip before it is cut: the key is the image's bottom-left colour, and
    // the image's own alpha is not kept (every other pixel becomes opaque).
    CBitmap32 strip = CBitmap32::Copy(image);
    if (removeBackground) {
        strip.SetAlpha(255);
        strip.RemoveBackground();
        if (smooth_) strip.SmoothEdges();
    }
    // The refusals above leave the sprite as it was; from here on its old content is gone.
    ClearKeepingIdentity();
    width = fw;
    height = fh;
    for (int f = 0; f < count; ++f) {
        CBitmap32 frame = CBitmap32::SubRect(strip, f * fw, 0, fw, fh);
        if (!frame.IsValid()) return false;
        bitmaps.push_back(std::move(frame));
    }
    SettleNewFrames(precise_, removeBackground, smooth_, xorig, yorig);
    return true;
}

void CSprite::SettleNewFrames(bool precise_, bool removeBackground, bool smooth_, int xorig, int yorig) {
    originX = xorig;
    originY = yorig;
    // Mode 0 makes RebuildFrames fit the box to the new pixels.
    bboxMode = 0;
    precise = precise_;
    smooth = smooth_;
    // This can raise the flag but not lower it. CreateMasks reads both it and precise, so they are
    // set before RebuildFrames.
    transparent = removeBackground || transparent;
    RebuildFrames();
}

// Saves four fields around Clear so that a sprite given new content keeps its place in the table,
// its name and its playback speed. Only the name's pointer is kept, not a copy of the text.
void CSprite::ClearKeepingIdentity() {
    const int32_t keepIndex = index;
    const char* keepName = name;
    const float keepSpeed = playbackSpeed;
    const int32_t keepSpeedType = speedType;
    Clear();
    index = keepIndex;
    name = keepName;
    playbackSpeed = keepSpeed;
    speedType = keepSpeedType;
}

// Makes a sprite of one frame. Here removeBackground does not touch the pixels, unlike in
// SetFromStrip; it only marks the sprite as transparent.
bool CSprite::SetFromBitmap(CBitmap32 frame, bool precise_, bool removeBackground, bool smooth_, bool preload_,
                            int xorig, int yorig) {
    if (!frame.IsValid() || frame.GetWidth() < 1 || frame.GetHeight() < 1) return false;
    ClearKeepingIdentity();
    width = frame.GetWidth();
    height = frame.GetHeight();
    bitmaps.push_back(std::move(frame));
    preload = preload_;
    SettleNewFrames(precise_, removeBackground, smooth_, xorig, yorig);
    return true;
}

void CSprite::AddFrame(CBitmap32 frame) {
    if (!frame.IsValid() || frame.GetWidth() < 1 || frame.GetHeight() < 1) return;
    // The first frame sets the sprite's size, and later ones are resized to fit it. An invalid or
    // empty bitmap has already been ignored.
    if (frameCount < 1) {
        width = frame.GetWidth();
        height = frame.GetHeight();
    }
    frame.Resize(width, height);
    frames.clear(); // every frame now draws from its own texture
    bitmaps.push_back(std::move(frame));
    RebuildFrames();
}

void CSprite::MergeFrom(const CSprite& source) {
    if (frameCount < 1) {
        width = source.width;
        height = source.height;
    }
    // Copied first: the source may be this sprite.
    std::vector<CBitmap32> added;
    // Appending to bitmaps while walking the same vector would invalidate the loop's iterators.
    for (const CBitmap32& b : source.bitmaps) {
        added.push_back(CBitmap32::Copy(b));
        added.back().Resize(width, height);
    }
    frames.clear();
    for (CBitmap32& b : added) bitmaps.push_back(std::move(b));
    RebuildFrames();
}

// Frames without a page entry or a backend texture are skipped, so the result can be shorter than
// frameCount and a position in it is not a frame number.
std::vector<D3DTexture*> CSprite::FrameTextures() const {
    std::vector<D3DTexture*> out;
    if (kind != 0) return out;
    for (int f = 0; f < frameCount; ++f) {
        const TPageEntry* e = FrameEntry(f);
        if (D3DTexture* t = e ? Texture_GetBackend(e->texture) : nullptr) out.push_back(t);
    }
    return out;
}

bool CSprite::LoadFromFileData(const std::vector<uint8_t>& data, int count, bool precise_, bool removeBackground,
                               bool smooth_, int xorig, int yorig) {
    int w = 0, h = 0;
    uint8_t* pixels = DecodeImage(data, &w, &h);
    if (!pixels) return false;
    const CBitmap32 image = CBitmap32::FromPixels(pixels, w, h);
    // The image is still used after this, so the bitmap has to hold its own copy of the pixels.
    Image_Free(pixels);
    return SetFromStrip(image, count, precise_, removeBackground, smooth_, xorig, yorig);
}

void CSprite::CopyFrom(const CSprite& o) {
    const int32_t keepIndex = index;
    const char* keepName = name;
    // The target is emptied before anything is read from o, so o must be a different sprite.
    Clear();
    width = o.width, height = o.height, originX = o.originX, originY = o.originY;
    bboxLeft = o.bboxLeft, bboxTop = o.bboxTop, bboxRight = o.bboxRight, bboxBottom = o.bboxBottom;
    bboxMode = o.bboxMode, frameCount = o.frameCount, cullRadius = o.cullRadius, kind = o.kind;
    playbackSpeed = o.playbackSpeed, speedType = o.speedType;
    transparent = o.transparent, smooth = o.smooth, preload = o.preload, precise = o.precise;
    rotatedRect = o.rotatedRect, vectorFlag = o.vectorFlag;
    frames = o.frames;
    // Only the pointer and count are copied; both sprites read the same packed data.
    packedMasks = o.packedMasks, packedMaskCount = o.packedMaskCount;
    for (const CBitmap32& b : o.bitmaps) bitmaps.push_back(CBitmap32::Copy(b));
    masks = o.masks;
    masksUnpacked = o.masksUnpacked;
    // Cloned, so that a later change to one sprite's nine-slice does not reach the other.
    if (o.nineSlice) SetNineSlice(o.nineSlice->Clone());
    CreateFrameTextures();
    index = keepIndex;
    name = keepName;
}

// Reads the frames back from their texture pages into bitmaps of the sprite's own. They are
// gathered in a separate list, so a failure on any frame returns with the sprite unchanged.
bool CSprite::TakeFrameImagesFromPages() {
    if (kind != 0 || HasFrameImages() || frameCount < 1 || width < 1 || height < 1) return false;
    struct Page {
        std::vector<uint8_t> rgba;
        int width = 0, height = 0;
    };
    // Frames often share a page, and the cache reads each texture back only once.
    std::map<D3DTexture*, Page> pages;
    std::vector<CBitmap32> taken;
    // Zero pixels are fully transparent, which is what the parts trimmed off a frame must become.
    const std::vector<uint32_t> clear(size_t(width) * size_t(height), 0);
    for (int f = 0; f < frameCount; ++f) {
        const TPageEntry* e = FrameEntry(f);
        D3DTexture* t = e ? Texture_GetBackend(e->texture) : nullptr;
        if (!t) return false;
        auto it = pages.find(t);
        if (it == pages.end()) {
            Page p;
            if (!GR_D3D_CopyTexturePixels(t, &p.rgba, &p.width, &p.height)) return false;
            it = pages.emplace(t, std::move(p)).first;
        }
        const Page& p = it->second;
        // Entry coordinates are in the page's own pixels; a page decoded at another size is sampled to match.
        const int64_t pageW = t->width > 0 ? t->width : p.width, pageH = t->height > 0 ? t->height : p.height;
        CBitmap32 frame = CBitmap32::FromPixels(clear.data(), width, height);
        uint32_t* out = frame.Pixels();
        if (!out) return false;
        const int cw = e->cropWidth, ch = e->cropHeight;
        // An entry with an empty crop skips the loops, so the divisions by cw and ch never see
        // zero.
        for (int ty = 0; ty < ch; ++ty)
            for (int tx = 0; tx < cw; ++tx) {
                const int dx = e->xOffset + tx, dy = e->yOffset + ty;
                if (dx < 0 || dy < 0 || dx >= width || dy >= height) continue;
                // Scales twice: from crop to entry, then from the page's nominal size to its
                // decoded size. With x 64, w 16, cw 32 and tx 10 the page column is 64 + 160 / 32
                // = 69, and on a 2048 page decoded at 1024 it becomes 34. The 64-bit type keeps
                // the products from overflowing.
                const int64_t sx = (e->x + int64_t(tx) * e->w / cw) * p.width / pageW;
                const int64_t sy = (e->y + int64_t(ty) * e->h / ch) * p.height / pageH;
                if (sx < 0 || sy < 0 || sx >= p.width || sy >= p.height) continue;
                std::memcpy(&out[size_t(dy) * size_t(width) + size_t(dx)], &p.rgba[(size_t(sy) * p.width + sx) * 4], 4);
            }
        taken.push_back(std::move(frame));
    }
    // Done only once all frames are taken, since FrameEntry is needed until then. The masks and
    // box are left alone because the picture is the same.
    frames.clear();
    bitmaps = std::move(taken);
    CreateFrameTextures();
    return true;
}

// ---- the table's run-time changes ---------------------------------------------------------------------------------

namespace {

std::optional<std::vector<uint8_t>> ReadGameFile(const char* name) {
    if (!name || !*name) return std::nullopt;
    // The save area is asked first, so a saved file hides a bundled one of the same name.
    if (LoadSave_SaveFileExists(name)) return LoadSave_ReadSaveFile(name);
    if (LoadSave_BundleFileExists(name)) return LoadSave_ReadBundleFile(name);
    return std::nullopt;
}

} // namespace

bool CSprite::SetSkeletonFromFile(const char* path, int xorig, int yorig) {
    const size_t n = path ? std::strlen(path) : 0;
    // Without this the index n - 5 below would wrap around for short names.
    if (n <= 4) return false;
    for (size_t i = 0; i < 5; ++i)
        if (std::tolower(static_cast<unsigned char>(path[n - 5 + i])) != ".json"[i]) return false;
    // Loaded into a separate object before the sprite is cleared, so a file that fails leaves the
    // old sprite intact.
    auto sk = std::make_shared<CSkeletonSprite>();
    if (!sk->LoadFromFiles(path)) return false; // not a skeleton: the file is tried as an image
    ClearKeepingIdentity();
    kind = 2;
    frameCount = SPRITE_SKELETON_FRAMES;
    originX = xorig;
    originY = yorig;
    skeleton = std::move(sk);
    return true;
}

namespace {

// A name whose extension (from its last dot) is ".qbs", without regard to case.
bool IsVectorFile(const char* name) {
    const char* dot = name ? std::strrchr(name, '.') : nullptr;
    if (!dot || std::strlen(dot) != 4) return false;
    for (int i = 0; i < 4; ++i)
        if (std::tolower(static_cast<unsigned char>(dot[i])) != ".qbs"[i]) return false;
    return true;
}

} // namespace

namespace {

// A slot appended for a sprite being made: given back unless the sprite is kept, also when a decoder's error unwinds
// through the load (a script that catches it must find no empty sprite left behind, and the next sprite added takes
// the same index).
class AppendedSprite {
public:
    AppendedSprite() : m_index(Sprite_AppendEmpty()) {}
    ~AppendedSprite() {
        // Only the last slot can be given back. If another sprite was appended behind this one,
        // removing the last would take the wrong one, so the slot stays.
        if (m_index >= 0 && m_index == Sprite_Count() - 1) Sprite_RemoveLast();
    }
    // Two copies would both try to give back the same slot.
    AppendedSprite(const AppendedSprite&) = delete;
    AppendedSprite& operator=(const AppendedSprite&) = delete;

    CSprite* Get() const { return Sprite_Get(m_index); }
    int Keep() {
        const int index = m_index;
        // The negative index tells the destructor that there is nothing to give back.
        m_index = -1;
        return index;
    }

private:
    int m_index;
};

} // namespace

int Sprite_AddFromFile(const char* name, int count, bool precise, bool removeBackground, bool smooth, int xorig,
                       int yorig) {
    // The extension decides: a vector file that fails to load returns -1 and is not tried as a
    // skeleton or image.
    if (IsVectorFile(name)) {
        AppendedSprite slot;
        return Sprite_LoadVectorFile(slot.Get(), name, xorig, yorig) ? slot.Keep() : -1;
    }
    {
        // The inner scope gives the slot back before the image attempt appends its own, so a
        // failed skeleton does not use up an index.
        AppendedSprite slot;
        if (slot.Get()->SetSkeletonFromFile(name, xorig, yorig)) return slot.Keep();
    }
    const auto data = ReadGameFile(name);
    if (!data) return -1;
    AppendedSprite slot;
    return slot.Get()->LoadFromFileData(*data, count, precise, removeBackground, smooth, xorig, yorig) ? slot.Keep()
                                                                                                       : -1;
}

bool Sprite_ReplaceFromFile(int index, const char* name, int count, bool precise, bool removeBackground, bool smooth,
                            int xorig, int yorig) {
    CSprite* s = Sprite_Get(index);
    if (!s) return false;
    if (s->SetSkeletonFromFile(name, xorig, yorig)) {
        Sprite_DirtyInstances(index);
        return true;
    }
    const auto data = ReadGameFile(name);
    if (!data) return false;
    const bool ok = s->LoadFromFileData(*data, count, precise, removeBackground, smooth, xorig, yorig);
    // Marked even when the load failed, because it may have cleared the sprite before giving up.
    Sprite_DirtyInstances(index);
    return ok;
}

int Sprite_Duplicate(int index) {
    CSprite* s = Sprite_Get(index);
    // CopyFrom carries over no skeleton, so kinds other than 0 are refused.
    if (!s || s->kind != 0) return -1;
    const int copy = Sprite_AppendEmpty();
    CSprite* made = Sprite_Get(copy);
    made->CopyFrom(*s); // the append may have moved the source's slot, not the sprite
    // The copy holds frame images of its own, so that it can be saved, merged and changed.
    if (!s->HasFrameImages()) made->TakeFrameImagesFromPages();
    return copy;
}

void Sprite_DirtyInstances(int index) {
    if (!Run_Room) return;
    // Deactivated instances are marked too, or they would come back with a box from the old
    // sprite.
    for (InstanceList* list : {&Run_Room->active, &Run_Room->deactivated})
        for (CInstance* inst = list->head; inst; inst = inst->roomNext)
            if (inst->sprite_index == index) {
                inst->flags |= INSTANCE_BBOX_DIRTY;
                CollisionTree_MarkDirty(inst);
            }
}
