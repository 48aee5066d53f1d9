// NineSlice.h: nine-slice settings of a bitmap sprite and their drawing: four fixed corners, four edges and a
// centre, so that a frame stretches to any size without distorting its border.
//
// Borders are in pixels of the untrimmed frame. Tile modes (left edge, top edge, right edge, bottom edge, centre):
// 0 stretch, 1 repeat, 2 mirror (every second tile flipped, the first never), 3 single (one unscaled copy, clipped),
// 4 hidden; corners always stretch. With every mode 0 a frame is drawn directly as nine quads (54 vertices, one
// batch request); otherwise the slices are cut into tiles once per drawn size, frame and sprite, and the cached
// geometry is only placed (origin, rotation, position) and coloured at each draw.
//
// The drawn size is at least left + right by top + bottom. When the borders leave no centre in the frame
// (left + right at or above the width, or top + bottom at or above the height) the centre has nothing to stretch:
// its scale is 0, so the far border follows the near one and the drawn size in that direction is the borders'.
//
// The settings are a collector-managed script object of class "NineSlice" (object kind 20) that scripts make with
// sprite_nineslice_create, read with sprite_get_nineslice and give a sprite with sprite_set_nineslice; its
// properties "left", "top", "right", "bottom", "enabled" and "tilemode" are accessors on the shared prototype
// "NineSlicePrototype". A sprite keeps its object alive through a small root of its own (Sprite_GCProxy), so the
// object lives while a sprite or a script holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "value/ObjectBase.h"

class CSprite;
struct TPageEntry;

// The object kind of nine-slice objects: the built-ins recognise one by it.
constexpr int32_t OBJECT_KIND_NINESLICE = 20;

enum NineSliceMode : int32_t {
    NINESLICE_STRETCH = 0,
    NINESLICE_REPEAT = 1,
    NINESLICE_MIRROR = 2,
    NINESLICE_SINGLE = 3,
    NINESLICE_HIDE = 4,
};

class CNineSliceData final : public QBObjectBase {
public:
    // Zeroed and disabled, the cache stale; takes a collector slot (the generation for new objects), kind 20, the
    // class "NineSlice" with its prototype.
    CNineSliceData();
    ~CNineSliceData() override;
    void Finalize(bool keepMap) override;
    void ReleaseToCollector(bool keepMap, GCDeferredList* list) override;
    // A new object with this one's borders, enabled flag and tile modes (the cache is not copied).
    CNineSliceData* Clone() const;
    // Lets go of the shared prototype (a game loaded after this one interns its property names anew).
    static void ForgetPrototype();

    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool enabled = false;
    int32_t tileModes[5] = {0, 0, 0, 0, 0}; // left, top, right, bottom, centre

    // Every change of the borders or tile modes must mark the cached tiles stale (enabled does not).
    void MarkChanged() { m_dirty = true; }
    // Draws frame `frame` (wrapped into the sprite's frames) with its untrimmed top-left corner at the origin
    // placed on (x, y), drawn width x height, rotated by `angle` degrees about (x, y).
    void Draw(float x, float y, float width, float height, float angle, uint32_t colour, float alpha, int frame,
              const CSprite* sprite);
    // The cached vertex count of the tiled path (tests).
    size_t CachedVertexCount() const { return m_pos.size() / 2; }
    bool CacheIsStale() const { return m_dirty; }

private:
    void BuildCache(float width, float height, int frame, const CSprite* sprite);

    // The cache is cut for one drawn size, frame and sprite, and also for the frame's entry and the sprite's size
    // (a sprite replaced under the same index gets new tiles). The origin is applied at each draw.
    bool m_dirty = true;
    float m_width = 0, m_height = 0;
    int32_t m_sprite = -1, m_frame = -1;
    int32_t m_frameWidth = 0, m_frameHeight = 0;
    const TPageEntry* m_entry = nullptr;
    std::vector<float> m_pos, m_uv; // pairs
};
