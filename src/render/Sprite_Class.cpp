// Sprite_Class.cpp: the sprite record, the reader of one SPRT entry and the cull radius.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/Console.h"
#include "foundation/Hooks.h"
#include "render/AssetChunk.h"
#include "render/Skeleton.h"
#include "render/Sprite.h"
#include "render/VectorSprite.h"
#include "value/Collector.h"
#include "value/GC.h"
#include "vm/CodeImageReader.h"
#include "world/WorldServices.h"

// The collector-managed stand-in of a sprite that holds a nine-slice object: a root whose mark reaches the object.
// The sprite detaches it when it lets the object go (it then marks nothing and the collector frees it).
class Sprite_GCProxy final : public QBObjectBase {
public:
    Sprite_GCProxy() : QBObjectBase(0, VALUE_UNSET) {
        GC_TrackNewObject(this);
        m_kind = OBJECT_KIND_CONTAINER;
        GC_AddRoot(this);
    }
    bool Mark(uint32_t* bitmap, int bitCount) override {
        if (!QBObjectBase::Mark(bitmap, bitCount)) return false;
        if (target) GC_MarkObject(target, false);
        return true;
    }
    void MarkChildren(uint32_t* bitmap, int bitCount) override {
        QBObjectBase::MarkChildren(bitmap, bitCount);
        if (target) target->MarkThis(bitmap, bitCount);
    }
    void Finalize(bool keepMap) override {
        ReleaseSlots(keepMap, nullptr);
        delete this;
    }
    void ReleaseToCollector(bool keepMap, GCDeferredList* list) override {
        ReleaseSlots(keepMap, list);
        delete this;
    }
    void Detach() {
        target = nullptr;
        GCObjectContainer_Remove(this);
    }
    QBObjectBase* target = nullptr;
};

namespace {

constexpr uint32_t kEntryHeader = 60;    // name .. frame count
constexpr uint32_t kPageEntrySize = 22;  // eleven s16 fields
constexpr uint32_t kNineSliceBlock = 40; // four borders, enabled, five tile modes

int32_t ReadS32(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

} // namespace

CSprite::CSprite() { Clear(); }

SpriteSequenceHooks g_SpriteSequenceHooks;
QV_HOOKS(QV_HOOK(g_SpriteSequenceHooks));

CSprite::~CSprite() { Clear(); }

void CSprite::SetOwnSequence(CSequence* seq) {
    if (m_sequence.p && m_sequence.p != seq && QV_HOOK_READY(g_SpriteSequenceHooks.release))
        g_SpriteSequenceHooks.release(m_sequence.p);
    m_sequence.p = seq;
}

void CSprite::Clear() {
    SetOwnSequence(nullptr);
    FreeMasks();
    FreeFrameTextures();
    SetNineSlice(nullptr);
    skeleton.reset();
    vector.reset();
    frames.clear();
    frames.shrink_to_fit();
    bitmaps.clear();
    packedMasks = nullptr;
    packedMaskCount = 0;
    bboxLeft = bboxTop = bboxRight = bboxBottom = 0;
    width = height = 1;
    originX = originY = 0;
    transparent = true;
    smooth = false;
    preload = true;
    bboxMode = 0;
    precise = true;
    frameCount = 0;
    cullRadius = 0;
    name = nullptr;
    index = 0;
    kind = 0;
    vectorFlag = false;
    // The playback speed, its type and the rotated-rectangle flag keep their values.
}

void CSprite::SetNineSlice(CNineSliceData* data) {
    // Without the collector nothing frees objects: the object a script may still hold is not deleted here either.
    nineSlice = data;
    if (!data) {
        if (m_proxy.p) m_proxy.p->Detach();
        m_proxy.p = nullptr;
        return;
    }
    if (!g_GCEnabled) return;
    if (!m_proxy.p) m_proxy.p = new Sprite_GCProxy();
    m_proxy.p->target = data;
    GC_WriteBarrier(m_proxy.p, data);
}

void CSprite::ComputeCullRadius() {
    const float ox = float(originX), oy = float(originY), w = float(width), h = float(height);
    const float d[4] = {std::sqrt(ox * ox + oy * oy), std::sqrt((w - ox) * (w - ox) + oy * oy),
                        std::sqrt(ox * ox + (h - oy) * (h - oy)), std::sqrt((w - ox) * (w - ox) + (h - oy) * (h - oy))};
    float best = 0;
    for (float v : d) best = std::max(best, std::ceil(v));
    cullRadius = best >= 2147483520.0f ? 2147483647 : int32_t(best);
}

bool CSprite::LoadFromChunk(const uint8_t* image, uint32_t imageSize, uint32_t entry, std::string* error) {
    Clear();
    ImageReader r(image, imageSize);
    auto fail = [&](const std::string& what) {
        if (error) *error = what;
        Clear();
        return false;
    };
    const uint8_t* h = r.Ptr(entry, kEntryHeader, "sprite entry");
    if (!h) return fail(r.Error());
    const uint32_t nameOffset = Image_ReadU32(h);
    if (nameOffset && !r.String(nameOffset, "sprite name")) return fail(r.Error());
    width = ReadS32(h + 4);
    height = ReadS32(h + 8);
    if (width < 0 || height < 0)
        return fail("sprite size " + std::to_string(width) + " x " + std::to_string(height) + " is negative");
    // Stored as left, right, bottom, top.
    bboxLeft = ReadS32(h + 12);
    bboxRight = ReadS32(h + 16);
    bboxBottom = ReadS32(h + 20);
    bboxTop = ReadS32(h + 24);
    transparent = ReadS32(h + 28) != 0;
    smooth = ReadS32(h + 32) != 0;
    preload = ReadS32(h + 36) != 0;
    bboxMode = ReadS32(h + 40);
    const int32_t collisionKind = ReadS32(h + 44);
    precise = collisionKind == 1;
    rotatedRect = collisionKind == 2;
    originX = ReadS32(h + 48);
    originY = ReadS32(h + 52);
    frameCount = ReadS32(h + 56);

    uint64_t pos = uint64_t(entry) + kEntryHeader;
    auto word = [&](uint32_t* out, const char* what) { // the next payload word
        if (!r.U32(pos, out, what)) return false;
        pos += 4;
        return true;
    };
    uint32_t u = 0, nineSliceAt = 0;
    if (frameCount == -1) {
        uint32_t version = 0, k = 0;
        if (!word(&version, "sprite version") || !word(&k, "sprite kind")) return fail(r.Error());
        kind = int32_t(k);
        if (g_NewerRuntimeMode) {
            uint32_t speedBits = 0, type = 0;
            if (!word(&speedBits, "sprite playback speed") || !word(&type, "sprite speed type")) return fail(r.Error());
            std::memcpy(&playbackSpeed, &speedBits, 4);
            speedType = int32_t(type);
            // The sprite's own sequence: its record lies 4 bytes past the stored offset; its origin is the sprite's.
            if (version > 1 && !word(&u, "sprite sequence offset")) return fail(r.Error());
            if (version > 1 && u != 0 && QV_HOOK_READY(g_SpriteSequenceHooks.load)) {
                if (uint64_t(u) + 4 > imageSize) return fail("sprite sequence offset lies past the end of the file");
                std::string why;
                CSequence* seq = g_SpriteSequenceHooks.load(image, imageSize, u + 4, &originX, &originY, &why);
                if (!seq) return fail("sprite sequence: " + why);
                SetOwnSequence(seq);
            }
            if (version > 2 && !word(&nineSliceAt, "sprite nine-slice offset")) return fail(r.Error());
        }
        frameCount = 0;
    } else if (frameCount < -1) {
        return fail("sprite frame count " + std::to_string(frameCount) + " is negative");
    } else {
        kind = 0;
    }

    switch (kind) {
    case 0: {
        if (g_NewerRuntimeMode && frameCount == 0) {
            if (!word(&u, "sprite frame count")) return fail(r.Error());
            if (u > 0x7fffffffu) return fail("sprite frame count " + std::to_string(u) + " is too large");
            frameCount = int32_t(u);
        }
        // The frame offsets must lie inside the image before the array is sized from the count.
        if (!r.InRange(pos, uint64_t(frameCount) * 4))
            return fail("sprite frames: " + std::to_string(frameCount) + " frame offsets run past the end of the file");
        frames.resize(size_t(frameCount));
        for (int32_t f = 0; f < frameCount; ++f) {
            word(&u, "sprite frame offset");
            if (u == 0) continue; // a frame without an entry
            const uint8_t* e = r.Ptr(u, kPageEntrySize, "sprite frame entry");
            if (!e) return fail(r.Error());
            frames[size_t(f)] = e;
        }
        int32_t count = 0;
        if (!word(&u, "sprite mask count")) return fail(r.Error());
        count = int32_t(u);
        // A sprite without pixels has nothing to mask: a count there would only ask for empty masks by the billion.
        if (count >= 1 && width > 0 && height > 0) {
            const uint64_t maskBytes = uint64_t(height) * ((uint64_t(width) + 7) / 8);
            const uint8_t* p = r.Ptr(pos, maskBytes * uint64_t(count), "sprite collision masks");
            if (!p) return fail(r.Error());
            packedMasks = p;
            packedMaskCount = count;
        }
        ComputeCullRadius();
        break;
    }
    case 1: {
        // The vector version; above 7 a list of texture-page entries (for the white texel, packed gradients and
        // bitmaps) precedes the vector data, which runs to the end of what the file holds.
        vectorFlag = true;
        uint32_t version = 0, pages = 0;
        if (!word(&version, "vector version")) return fail(r.Error());
        std::vector<const uint8_t*> entries;
        if (version > 7) {
            if (!word(&pages, "vector page count")) return fail(r.Error());
            if (!r.InRange(pos, uint64_t(pages) * 4))
                return fail("vector pages: " + std::to_string(pages) + " entry offsets run past the end of the file");
            entries.resize(pages);
            for (uint32_t i = 0; i < pages; ++i) {
                word(&u, "vector page offset");
                if (u && !(entries[i] = r.Ptr(u, kPageEntrySize, "vector page entry"))) return fail(r.Error());
            }
        }
        std::string why;
        if (!Vector_Load(this, image + pos, size_t(imageSize - pos), std::move(entries), originX, originY, false, &why))
            return fail("vector sprite: " + why);
        break;
    }
    case 2: {
        frameCount = SPRITE_SKELETON_FRAMES;
        uint32_t version = 0, jsonLength = 0, atlasLength = 0;
        if (!word(&version, "skeleton version") || !word(&jsonLength, "skeleton JSON length") ||
            !word(&atlasLength, "skeleton atlas length"))
            return fail(r.Error());
        skeleton = std::make_shared<CSkeletonSprite>();
        std::vector<SkeletonPageImage> pages;
        const uint8_t* texts = nullptr;
        if (version <= 2) {
            uint32_t imageLength = 0, w = 0, h = 0, pageCount = 1;
            if (version < 2 && (!word(&imageLength, "skeleton image length") || !word(&w, "skeleton image width") ||
                                !word(&h, "skeleton image height")))
                return fail(r.Error());
            if (version == 2 && !word(&pageCount, "skeleton page count")) return fail(r.Error());
            texts = r.Ptr(pos, uint64_t(jsonLength) + atlasLength, "skeleton texts");
            if (!texts) return fail(r.Error());
            pos += uint64_t(jsonLength) + atlasLength;
            // Each page needs at least its three words: the count cannot ask for more pages than the file holds.
            if (version == 2 && !r.InRange(pos, uint64_t(pageCount) * 12))
                return fail("skeleton pages: " + std::to_string(pageCount) + " pages run past the end of the file");
            for (uint32_t i = 0; i < pageCount; ++i) {
                if (version == 2 && (!word(&w, "skeleton page width") || !word(&h, "skeleton page height") ||
                                     !word(&imageLength, "skeleton page length")))
                    return fail(r.Error());
                const uint8_t* blob = r.Ptr(pos, imageLength, "skeleton page image");
                if (!blob) return fail(r.Error());
                pos += imageLength;
                if (w > 16384 || h > 16384)
                    return fail("skeleton page size " + std::to_string(w) + " x " + std::to_string(h) +
                                " is too large");
                pages.push_back({blob, imageLength, int(w), int(h)});
            }
        }
        if (!texts || !skeleton->LoadFromPayload(texts, jsonLength, atlasLength, pages)) {
            // The sprite stays, without a skeleton: it draws nothing.
            const std::string bar(77, '!');
            ReleaseConsole->Output("%s\n%s\n", bar.c_str(), bar.c_str());
            ReleaseConsole->Output("Spine Error Detected: %s - %s\n", AssetChunk_EntryName(image, entry),
                                   version > 2
                                       ? ("skeleton version " + std::to_string(version) + " is not 0, 1 or 2").c_str()
                                       : Skeleton_LastError().c_str());
            ReleaseConsole->Output("%s\n%s\n", bar.c_str(), bar.c_str());
        }
        break;
    }
    default: return fail("sprite kind " + std::to_string(kind) + " is not 0 (bitmap), 1 (vector) or 2 (skeleton)");
    }
    if (nineSliceAt) {
        // left, top, right, bottom, enabled, then the tile modes of the left, top, right and bottom edges and the
        // centre.
        const uint8_t* n = r.Ptr(nineSliceAt, kNineSliceBlock, "sprite nine-slice block");
        if (!n) return fail(r.Error());
        auto* data = new CNineSliceData();
        data->left = ReadS32(n);
        data->top = ReadS32(n + 4);
        data->right = ReadS32(n + 8);
        data->bottom = ReadS32(n + 12);
        data->enabled = ReadS32(n + 16) != 0;
        for (int i = 0; i < 5; ++i) data->tileModes[i] = ReadS32(n + 20 + 4 * i);
        data->MarkChanged();
        SetNineSlice(data);
    }
    return true;
}
