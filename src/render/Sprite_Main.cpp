// Sprite_Main.cpp: the sprite table (filled from the SPRT chunk) and its place in the loader and the world.
#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "gamedata/GameData.h"
#include "render/AssetChunk.h"
#include "render/Skeleton.h"
#include "render/Sprite.h"
#include "runner/Startup.h"
#include "vm/CodeImageReader.h"
#include "world/BuiltinVariables.h"
#include "world/Instance.h"
#include "world/WorldChunks.h"
#include "world/WorldServices.h"

namespace {

// Keeps loaded and run-time sprites in slots numbered by sprite index, and answers the world's
// questions about their boxes, sizes and precise hits. Sprites_Install registers the callbacks;
// the chunk reader then fills the slots and lookups go through Sprite_Get. The world gets a
// WorldSprite filled from the sprite's fields, whose handle leads the precise tests back to the
// CSprite itself. A sprite's name points into the string of the same slot, so the two vectors must
// grow, shrink and clear together.
struct SpriteTable {
    // Held by pointer so that a CSprite keeps its address when the vector grows; the handles given
    // to the world depend on that.
    std::vector<std::unique_ptr<CSprite>> sprites;
    // Each string has its own allocation because sprite->name keeps its c_str(); strings stored
    // directly in the vector could move their characters on growth.
    std::vector<std::unique_ptr<std::string>> names; // null for an empty slot
    // One index per name: when two sprites share a name, the one entered later takes the key.
    std::unordered_map<std::string, int> byName;
};

SpriteTable& Table() {
    static SpriteTable t;
    return t;
}

// On false, out is left untouched.
bool GetForWorld(int index, WorldSprite* out) {
    CSprite* s = Sprite_Get(index);
    if (!s) return false;
    out->left = s->bboxLeft;
    out->top = s->bboxTop;
    out->right = s->bboxRight;
    out->bottom = s->bboxBottom;
    out->originX = s->originX;
    out->originY = s->originY;
    out->frameCount = s->frameCount;
    out->kind = s->kind;
    out->precise = s->precise;
    out->rotatedRect = s->rotatedRect;
    // A borrowed pointer: it dangles once the slot is deleted or the table cleared.
    out->handle = s;
    return true;
}

// sprite_width / sprite_height: the sprite's own size (its collision box may be smaller than the image), scaled by the
// instance's scale; 0 without a sprite.
bool GetSpriteWidth(QBObjectBase* o, int, RValue* r) {
    const CInstance* inst = static_cast<CInstance*>(o);
    const CSprite* s = Sprite_Get(inst->sprite_index);
    // The scale keeps its sign, so a 32 pixel wide sprite at image_xscale -2 reports -64.
    return Variable_ReturnReal(r, s ? double(s->width) * inst->image_xscale : 0.0);
}
bool GetSpriteHeight(QBObjectBase* o, int, RValue* r) {
    const CInstance* inst = static_cast<CInstance*>(o);
    const CSprite* s = Sprite_Get(inst->sprite_index);
    return Variable_ReturnReal(r, s ? double(s->height) * inst->image_yscale : 0.0);
}

void DefineSpriteVariables() {
    Variable_BuiltIn_Define("sprite_width", GetSpriteWidth, nullptr);
    Variable_BuiltIn_Define("sprite_height", GetSpriteHeight, nullptr);
}

// The cast holds only because GetForWorld stores a CSprite in the handle.
CSprite* Of(const WorldSprite& s) { return const_cast<CSprite*>(static_cast<const CSprite*>(s.handle)); }

// A skeleton sprite's state for the tested instance (the instance's own state of this sprite), with the placement
// of its image state; null when there is none (the box result then stands).
CSkeletonInstance* SkeletonState(const WorldSprite& s, CSkeletonInstance::Placement* p) {
    CSprite* sp = Of(s);
    CInstance* inst = s.instance;
    if (!sp || sp->kind != 2 || !inst || !sp->skeleton) return nullptr;
    CSkeletonInstance* st = Skeleton_InstanceState(inst);
    // The instance may hold a state made for a different skeleton; only one sharing this sprite's
    // bundle counts. The placement is written only when a state is returned.
    if (!st || st->bundle != sp->skeleton->bundle) return nullptr;
    float frame = inst->GetImageIndex();
    // fmod keeps the sign of its first argument, hence the added n and the second fmod: with n =
    // 30, frame -1 gives 29 and 31 gives 1. A count of 0 or a non-finite frame skips the wrap.
    if (const float n = st->GetFrameCount(sp, 0); n > 0 && std::isfinite(frame))
        frame = std::fmod(std::fmod(frame, n) + n, n);
    *p = {frame, inst->x, inst->y, inst->image_xscale, inst->image_yscale, inst->image_angle};
    return st;
}

// Runs a skeleton test with the tested instance as the current one, restoring the one found.
template <typename F>
bool WithCurrent(CInstance* inst, F test) {
    // The previous instance is put back rather than null, because a test may run while an instance
    // draw has set its own.
    CInstance* previous = Skeleton_CurrentInstance;
    Skeleton_CurrentInstance = inst;
    const bool hit = test();
    Skeleton_CurrentInstance = previous;
    return hit;
}

// Bitmap and vector sprites test their masks, skeleton sprites their bounding polygons.
bool HasMasks(const CSprite* s) { return s->kind == 0 || s->kind == 1; }

// The skeleton path ignores the position, scale, angle and frame passed in and reads them from the
// instance. True without a mask or state means the box hit found earlier stands.
bool PrecisePoint(const WorldSprite& s, float imageIndex, const IBox&, int ix, int iy, float xs, float ys, float angle,
                  int px, int py) {
    CSprite* sp = Of(s);
    CSkeletonInstance::Placement pl;
    if (CSkeletonInstance* st = SkeletonState(s, &pl))
        return WithCurrent(s.instance, [&] { return st->CollisionPoint(pl, float(px), float(py)); });
    if (!sp || !HasMasks(sp)) return true;
    return sp->CollisionPoint(Sprite_FrameOfImageIndex(imageIndex), ix, iy, xs, ys, angle, px, py);
}

// Same order as PrecisePoint: skeleton state first, then masks, else true. The query's corners are
// packed into the last IBox for the mask test, while box is passed through unchanged.
bool PreciseRect(const WorldSprite& s, float imageIndex, const IBox& box, int ix, int iy, float xs, float ys,
                 float angle, int x1, int y1, int x2, int y2) {
    CSprite* sp = Of(s);
    CSkeletonInstance::Placement pl;
    if (CSkeletonInstance* st = SkeletonState(s, &pl))
        return WithCurrent(s.instance,
                           [&] { return st->CollisionRectangle(pl, float(x1), float(y1), float(x2), float(y2)); });
    if (!sp || !HasMasks(sp)) return true;
    return sp->CollisionRectangle(Sprite_FrameOfImageIndex(imageIndex), box, ix, iy, xs, ys, angle,
                                  IBox{x1, y1, x2, y2});
}

bool PreciseEllipse(const WorldSprite& s, float imageIndex, const IBox& box, int ix, int iy, float xs, float ys,
                    float angle, int x1, int y1, int x2, int y2) {
    CSprite* sp = Of(s);
    CSkeletonInstance::Placement pl;
    if (CSkeletonInstance* st = SkeletonState(s, &pl))
        return WithCurrent(s.instance,
                           [&] { return st->CollisionEllipse(pl, float(x1), float(y1), float(x2), float(y2)); });
    if (!sp || !HasMasks(sp)) return true;
    return sp->CollisionEllipse(Sprite_FrameOfImageIndex(imageIndex), box, ix, iy, xs, ys, angle, IBox{x1, y1, x2, y2});
}

bool PreciseLine(const WorldSprite& s, float imageIndex, const IBox& box, int ix, int iy, float xs, float ys,
                 float angle, int x1, int y1, int x2, int y2) {
    CSprite* sp = Of(s);
    CSkeletonInstance::Placement pl;
    if (CSkeletonInstance* st = SkeletonState(s, &pl))
        return WithCurrent(s.instance,
                           [&] { return st->CollisionLine(pl, float(x1), float(y1), float(x2), float(y2)); });
    if (!sp || !HasMasks(sp)) return true;
    return sp->CollisionLine(Sprite_FrameOfImageIndex(imageIndex), box, ix, iy, xs, ys, angle, x1, y1, x2, y2);
}

// Tries skeleton against skeleton, then skeleton against mask either way round, then mask against
// mask. A skeleton sprite without a matching state fits none of these, so the pair counts as a
// hit.
bool PrecisePair(const WorldSprite& a, float imageA, const IBox& boxA, int xa, int ya, float xsA, float ysA,
                 float angleA, const WorldSprite& b, float imageB, const IBox& boxB, int xb, int yb, float xsB,
                 float ysB, float angleB) {
    CSprite* sa = Of(a);
    CSprite* sb = Of(b);
    CSkeletonInstance::Placement pa, pb;
    CSkeletonInstance* ka = SkeletonState(a, &pa);
    CSkeletonInstance* kb = SkeletonState(b, &pb);
    // Only a's instance is current here, though b's state takes part too.
    if (ka && kb) return WithCurrent(a.instance, [&] { return ka->CollisionSkeleton(pa, *kb, pb); });
    if (ka && sb && HasMasks(sb))
        return WithCurrent(a.instance, [&] {
            return ka->CollisionMask(pa, sb, boxB, Sprite_FrameOfImageIndex(imageB), float(xb), float(yb), xsB, ysB,
                                     angleB);
        });
    // The roles are swapped: b's skeleton does the test, so b's instance is current and a's box,
    // frame and placement are the mask arguments.
    if (kb && sa && HasMasks(sa))
        return WithCurrent(b.instance, [&] {
            return kb->CollisionMask(pb, sa, boxA, Sprite_FrameOfImageIndex(imageA), float(xa), float(ya), xsA, ysA,
                                     angleA);
        });
    if (!sa || !sb || !HasMasks(sa) || !HasMasks(sb)) return true;
    return Sprite_CollisionSprites(sa, Sprite_FrameOfImageIndex(imageA), boxA, xa, ya, xsA, ysA, angleA, sb,
                                   Sprite_FrameOfImageIndex(imageB), boxB, xb, yb, xsB, ysB, angleB);
}

} // namespace

bool Sprite_LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t* image) {
    SpriteTable& t = Table();
    return AssetChunk_ReadEntries(
        "SPRT", payload, size, image,
        [&](uint32_t count) {
            // Both vectors get their full size first, so entries can be stored by index; a slot
            // stays null until its entry has loaded.
            t.sprites.resize(count);
            t.names.resize(count);
        },
        [&](uint32_t i, uint32_t entry, uint32_t imageSize, std::string* error) {
            auto sprite = std::make_unique<CSprite>();
            if (!sprite->LoadFromChunk(image, imageSize, entry, error)) return false;
            t.names[i] = std::make_unique<std::string>(AssetChunk_EntryName(image, entry));
            t.byName[*t.names[i]] = int(i);
            // Index and name must be set after LoadFromChunk, which begins with Clear and would
            // reset both.
            sprite->index = int32_t(i);
            sprite->name = t.names[i]->c_str();
            t.sprites[i] = std::move(sprite);
            return true;
        },
        Sprite_FreeAll);
}

void Sprite_FreeAll() {
    SpriteTable& t = Table();
    // Sprites go before names, so no sprite outlives the string its name points to.
    t.sprites.clear();
    t.names.clear();
    t.byName.clear();
    // The next game interns the property names anew.
    CNineSliceData::ForgetPrototype();
}

void Sprite_Shutdown() {
    Sprite_FreeAll();
    SpriteTable& t = Table();
    // clear() keeps the capacity, so the memory is given back separately here.
    t.sprites.shrink_to_fit();
    t.names.shrink_to_fit();
}

CSprite* Sprite_Get(int index) {
    SpriteTable& t = Table();
    // The negative test must come first, as the cast would turn -1 into a huge value. A deleted
    // slot yields null just like an index out of range.
    if (index < 0 || size_t(index) >= t.sprites.size()) return nullptr;
    return t.sprites[size_t(index)].get();
}

bool Sprite_Exists(int index) { return Sprite_Get(index) != nullptr; }

// The result is never null, but it belongs to the table and lasts only as long as the sprite's
// slot is filled.
const char* Sprite_GetName(int index) {
    CSprite* s = Sprite_Get(index);
    return s && s->name ? s->name : "<undefined>";
}

// Counts empty slots too, which makes it the bound for index loops: with three slots and the
// middle one deleted this gives 3 and Sprite_CountUsed 2.
int Sprite_Count() { return int(Table().sprites.size()); }

int Sprite_CountUsed() {
    int n = 0;
    for (const auto& s : Table().sprites) n += s != nullptr;
    return n;
}

int Sprite_Find(const char* name) {
    // Building the std::string key from a null pointer would be undefined behaviour.
    if (!name) return -1;
    const auto& m = Table().byName;
    auto it = m.find(name);
    return it == m.end() ? -1 : it->second;
}

// Appends at the end and does not reuse deleted slots: with five slots the new sprite is index 5,
// named __newsprite5. It starts with frameCount 0, at which the bitmap draw forms return before
// WrapFrame divides by the count.
int Sprite_AppendEmpty() {
    SpriteTable& t = Table();
    const int index = int(t.sprites.size());
    auto sprite = std::make_unique<CSprite>();
    t.names.push_back(std::make_unique<std::string>("__newsprite" + std::to_string(index)));
    sprite->index = index;
    sprite->name = t.names.back()->c_str();
    t.sprites.push_back(std::move(sprite));
    t.byName[*t.names.back()] = index;
    return index;
}

// Shortens the table, so the next append hands out the same index again; Sprite_Delete instead
// leaves a hole.
void Sprite_RemoveLast() {
    SpriteTable& t = Table();
    if (t.sprites.empty()) return;
    // The last slot may already have been emptied by Sprite_Delete, which leaves its name null.
    if (t.names.back()) {
        auto it = t.byName.find(*t.names.back());
        if (it != t.byName.end() && it->second == int(t.sprites.size()) - 1) t.byName.erase(it);
    }
    t.sprites.pop_back();
    t.names.pop_back();
}

// Empties the slot without removing it, so the indexes of later sprites stay valid.
bool Sprite_Delete(int index) {
    if (!Sprite_Get(index)) return false;
    SpriteTable& t = Table();
    auto& name = t.names[size_t(index)];
    if (name) {
        auto it = t.byName.find(*name);
        // The key may belong to another sprite of the same name: if slots 2 and 7 share one and
        // the map holds 7, deleting 2 must leave the entry alone.
        if (it != t.byName.end() && it->second == index) t.byName.erase(it);
    }
    t.sprites[size_t(index)].reset();
    name.reset();
    return true;
}

void Sprites_Install() {
    GameData_RegisterChunkReader("SPRT", Sprite_LoadChunk);
    // Emptying the table on reset makes the next game's sprite indexes start from 0 again.
    GameData_AddResetHook(Sprite_FreeAll);
    g_WorldResources.spriteGet = GetForWorld;
    Variable_BuiltIn_AddRegistrar(DefineSpriteVariables);
    g_WorldResources.precisePoint = PrecisePoint;
    g_WorldResources.preciseRect = PreciseRect;
    g_WorldResources.preciseEllipse = PreciseEllipse;
    g_WorldResources.preciseLine = PreciseLine;
    g_WorldResources.precisePair = PrecisePair;
    SpriteDraw_InstallBuiltins();
    Skeleton_Install();
}
