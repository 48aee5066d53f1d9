// SaveBlocks.cpp: the saved-game blocks of one instance and one room.
//
// Every item goes through the buffer's typed writes and reads. Reading never trusts the block: each count is
// checked against the bytes left, and an instance block is read whole into a record before anything of it is
// applied, so a damaged block leaves no half-made instance behind.
#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Hooks.h"
#include "value/Error.h"
#include "value/GC.h"
#include "value/ObjectBase.h"
#include "value/RefArray.h"
#include "value/Serialise.h"
#include "world/Instance.h"
#include "world/ObjectDef.h"
#include "world/Room.h"
#include "world/WorldServices.h"

namespace {

// Smallest byte counts of the fixed parts of the blocks (every item is at least 4 bytes), used to bound counts.
constexpr int64_t kInstanceBlockMinBytes = 46 * 4;
// A tile is written as 14 items (position, background, source corner, size, depth, id, scales,
// blend, alpha, visible), so it takes at least 56 bytes. Adding a field to the tile format means
// raising this number along with it.
constexpr int64_t kTileBlockMinBytes = 14 * 4;
// A variable is its id and its serialised value, at least one item each.
constexpr int64_t kVariableMinBytes = 2 * 4;

// Staging area between ParseInstance and ApplyInstance. It owns the values in `variables` until
// they are moved into an instance's slots; whatever is left in it is freed with it.
struct InstanceRecord {
    int32_t id = 0;
    uint32_t flags = 0;
    int32_t objectIndex = 0, spriteIndex = -1;
    float imageIndex = 0, imageSpeed = 1, xscale = 1, yscale = 1, angle = 0, alpha = 1;
    uint32_t blend = 0xFFFFFF;
    int32_t maskIndex = -1;
    float depth = 0, x = 0, y = 0, xstart = 0, ystart = 0, xprevious = 0, yprevious = 0;
    float direction = 0, speed = 0, friction = 0, gravityDirection = 270, gravity = 0, hspeed = 0, vspeed = 0;
    IBox box{};
    bool persistent = false;
    int32_t alarm[INSTANCE_ALARM_COUNT] = {};
    // Tells whether `block` was read from the save; when false, `block` holds just its defaults
    // and ApplyInstance ignores it.
    bool hasBlock = false;
    InstancePathBlock block;
    int32_t layer = 0;
    std::vector<std::pair<int32_t, RValue>> variables;

    InstanceRecord() = default;
    // The record owns references, and a member-by-member copy would have both destructors free the
    // same values.
    InstanceRecord(const InstanceRecord&) = delete;
    InstanceRecord& operator=(const InstanceRecord&) = delete;
    // After a failed parse this frees the values read so far. After ApplyInstance the entries are
    // undefined, so nothing that now belongs to the instance is released.
    ~InstanceRecord() {
        for (auto& v : variables) RValue_Free(&v.second);
    }
};

// The order of the list is the order in the block. On failure the fields already read keep their
// new values, which is harmless for a record that is then dropped.
bool ReadFloats(ValueBuffer* b, std::initializer_list<float*> fields) {
    for (float* f : fields)
        if (!Buffer_ReadF32(b, f)) return false;
    return true;
}
bool WriteFloats(ValueBuffer* b, std::initializer_list<float> values) {
    for (float f : values)
        if (!Buffer_WriteF32(b, f)) return false;
    return true;
}

// Mirrors CInstance::WriteSave item by item. The fixed part carries no tags or lengths, so a field
// added, dropped or moved in one of the two must change in the other, or everything after it is
// read from the wrong place. Nothing but the buffer position and the record changes here.
bool ParseInstance(ValueBuffer* b, InstanceRecord* r) {
    if (!Buffer_ReadS32(b, &r->id) || !Buffer_ReadU32(b, &r->flags) || !Buffer_ReadS32(b, &r->objectIndex) ||
        !Buffer_ReadS32(b, &r->spriteIndex))
        return false;
    if (!ReadFloats(b, {&r->imageIndex, &r->imageSpeed, &r->xscale, &r->yscale, &r->angle, &r->alpha})) return false;
    if (!Buffer_ReadU32(b, &r->blend) || !Buffer_ReadS32(b, &r->maskIndex)) return false;
    if (!ReadFloats(b, {&r->depth, &r->x, &r->y, &r->xstart, &r->ystart, &r->xprevious, &r->yprevious, &r->direction,
                        &r->speed, &r->friction, &r->gravityDirection, &r->gravity, &r->hspeed, &r->vspeed}))
        return false;
    // The saved order is left, right, top, bottom.
    if (!Buffer_ReadS32(b, &r->box.left) || !Buffer_ReadS32(b, &r->box.right) || !Buffer_ReadS32(b, &r->box.top) ||
        !Buffer_ReadS32(b, &r->box.bottom))
        return false;
    // Persistence is stored twice, in the flags word and as this item; ApplyInstance lets this
    // item decide.
    if (!Buffer_ReadBool(b, &r->persistent)) return false;
    for (int32_t& a : r->alarm)
        if (!Buffer_ReadS32(b, &a)) return false;
    if (!Buffer_ReadBool(b, &r->hasBlock)) return false;
    if (r->hasBlock) {
        InstancePathBlock& p = r->block;
        if (!Buffer_ReadS32(b, &p.pathIndex)) return false;
        if (!ReadFloats(b, {&p.pathPosition, &p.pathPositionPrevious, &p.pathSpeed, &p.pathScale, &p.pathOrientation}))
            return false;
        if (!Buffer_ReadS32(b, &p.pathEndAction)) return false;
        if (!ReadFloats(b, {&p.pathXOrigin, &p.pathYOrigin})) return false;
        if (!Buffer_ReadS32(b, &p.timelineIndex)) return false;
        if (!ReadFloats(b, {&p.timelinePrevious, &p.timelinePosition, &p.timelineSpeed})) return false;
    }
    if (!Buffer_ReadS32(b, &r->layer)) return false;
    int32_t n = 0;
    // Bounds the count before memory is reserved for it: with 80 bytes left, at most 80 / 8 = 10
    // variables can follow, so a count of 11 is refused.
    if (!Buffer_ReadS32(b, &n) || n < 0 || int64_t(n) > b->Remaining() / kVariableMinBytes) return false;
    r->variables.reserve(size_t(n));
    for (int32_t i = 0; i < n; ++i) {
        int32_t id = 0;
        // Ids are later handed to GetOrCreateSlot, so a negative one ends the parse here, before
        // any slot is touched.
        if (!Buffer_ReadS32(b, &id) || id < 0) return false;
        // The entry joins the record before its value is read, so a value that fails halfway is
        // already owned by the record and is freed by its destructor.
        r->variables.emplace_back(id, RValue_MakeUndefined());
        if (!RValue_Deserialise(&r->variables.back().second, b)) return false;
    }
    return true;
}

// -0.25 gives 0 and 1.5 gives 1. A NaN fails both comparisons and comes back unchanged.
float Clamp01(float f) { return f < 0 ? 0 : f > 1 ? 1 : f; }

// Has no failure path: whatever can be refused must be refused in ParseInstance. The record is
// taken by non-const reference because its variable values are moved out of it. `reg` asks for the
// instance to be registered with its object.
void ApplyInstance(CInstance* inst, InstanceRecord& r, bool reg) {
    // Selectors find an instance by its id and pass over destroyed or deactivated ones by its
    // flags, so replacing either changes what a selector names.
    VM_TargetsChanged(); // id and flags from the block
    inst->id = r.id;
    constexpr uint32_t kOwn = INSTANCE_ON_LAYER | INSTANCE_PATH_BLOCK; // what the instance has, not the block
    // Both masked bits are cleared from the saved word and taken from the instance: a saved
    // on-layer bit is dropped unless this instance already has it, and the path block bit keeps
    // matching the block it really owns.
    inst->flags = (r.flags & ~kOwn) | (inst->flags & kOwn);
    // A deactivated instance is not registered even when `reg` is set, which agrees with the
    // off-lists flag CRoom::ReadSave puts on it.
    inst->SetObjectIndex(r.objectIndex, reg && !(r.flags & INSTANCE_DEACTIVATED));
    inst->lastFrameCount = -1;
    // The sprite goes in before the image fields and the bounding box, so the saved values written
    // below stand whatever PutSprite sets.
    inst->PutSprite(r.spriteIndex);
    inst->image_index = r.imageIndex;
    inst->image_speed = r.imageSpeed;
    inst->image_xscale = r.xscale;
    inst->image_yscale = r.yscale;
    inst->image_angle = r.angle;
    inst->image_alpha = r.alpha;
    inst->image_blend = r.blend;
    inst->mask_index = r.maskIndex;
    inst->depth = r.depth;
    inst->x = r.x;
    inst->y = r.y;
    inst->xstart = r.xstart;
    inst->ystart = r.ystart;
    inst->xprevious = r.xprevious;
    inst->yprevious = r.yprevious;
    // Direction, speed, hspeed and vspeed are each restored as saved; none is recomputed from the
    // others, so rounding cannot shift the motion.
    inst->direction = r.direction;
    inst->speed = r.speed;
    inst->friction = r.friction;
    inst->gravity_direction = r.gravityDirection;
    inst->gravity = r.gravity;
    inst->hspeed = r.hspeed;
    inst->vspeed = r.vspeed;
    // WriteSave refreshes a dirty box before storing it, so the box can be taken over as it is.
    inst->bbox = r.box;
    if (r.persistent)
        inst->flags |= INSTANCE_PERSISTENT;
    else
        inst->flags &= ~INSTANCE_PERSISTENT;
    for (int i = 0; i < INSTANCE_ALARM_COUNT; ++i) inst->alarm[i] = r.alarm[i];
    // Without a saved block, one the instance already has is left in place, in step with its flag
    // bit kept above.
    if (r.hasBlock) {
        *inst->EnsurePathBlock() = r.block;
        // The whole block is copied first, then the two positions are overwritten with values held
        // to the range 0 to 1, so a saved 1.25 becomes 1.
        inst->pathBlock->pathPosition = Clamp01(r.block.pathPosition);
        inst->pathBlock->pathPositionPrevious = Clamp01(r.block.pathPositionPrevious);
    }
    inst->layer = r.layer;
    // In a room load the instance gets its root only after this function returns, so until then
    // this scope keeps it from being collected while slots are created.
    GCProtectScope protect(inst);
    for (auto& v : r.variables) {
        // The slot may already hold a value, as when a load fills an existing instance, so the old
        // value is released before the new one is put over it.
        RValue* cell = inst->GetOrCreateSlot(v.first);
        RValue_Free(cell);
        *cell = v.second; // the record's reference moves into the slot
        // Without this the record's destructor would free the value the slot now owns.
        v.second = RValue_MakeUndefined();
        // The plain assignment above does not tell the collector about the new link from instance
        // to array, so the barrier is raised by hand.
        if (RValue_Kind(cell) == VALUE_ARRAY && cell->pArray) GC_WriteBarrier(inst, cell->pArray);
    }
}

// An accessor pair: the built-in variable properties an instance gets at construction in some games. Objects
// cannot be restored from a save (they read back as undefined), and the instance a load fills has its own set
// already, so they are left out rather than written over with undefined when the game is loaded.
bool IsAccessorPairCell(const RValue* v) {
    return RValue_Kind(v) == VALUE_OBJECT && v->pObj && v->pObj->m_kind == OBJECT_KIND_ACCESSORPAIR;
}

// The instance's variables, set array cells first (id = the cell's index), then the slot map in map order.
std::vector<std::pair<int32_t, const RValue*>> SavedVariables(CInstance* inst) {
    // The pointers lead into the instance's own cells and own nothing; they hold only while its
    // slots are not changed, so use the list at once.
    std::vector<std::pair<int32_t, const RValue*>> out;
    if (inst->m_slots)
        for (int i = 0; i < inst->m_numSlots; ++i)
            if (RValue_Kind(&inst->m_slots[i]) != VALUE_UNSET && !IsAccessorPairCell(&inst->m_slots[i]))
                out.emplace_back(i, &inst->m_slots[i]);
    // A hash of 0 marks an empty map entry, so the walk covers the full capacity and passes over
    // those.
    if (SlotMap* m = inst->GetSlotMap())
        for (int32_t i = 0; i < m->Capacity(); ++i)
            if (m->entries[i].hash != 0 && !IsAccessorPairCell(m->entries[i].slot))
                out.emplace_back(m->entries[i].key, m->entries[i].slot);
    return out;
}

// Only reports; the callers return false themselves.
void Damaged() { Runtime_Error("Saved game data is damaged"); }

// Links an instance read back into the active list, which the block holds in the game's own order. An instance
// whose depth is not less than the greatest one linked before it goes on at the tail, where it was saved (insertion by
// depth puts it there too, when no NaN depth is about); so does one of a NaN depth, which no comparison places:
// inserted by depth it would become the head, and every save and load would move it. Any other (saved while a change
// of its depth waited for its re-sort) is inserted by depth. `greatest` is the greatest depth linked so far.
void LinkRestored(InstanceList* active, CInstance* inst, float* greatest) {
    const float depth = inst->depth;
    // Saved depths 0, 5, 3, 5 show both ways: 0 and 5 are appended, 3 is less than 5 and is
    // inserted by depth, and the last 5 is not less than 5, so it is appended after the first.
    if (!std::isnan(depth) && depth < *greatest) {
        InstanceList_InsertByDepth(active, inst);
        return;
    }
    // This path bypasses the insertion by depth, so the depth the instance is listed under is
    // recorded here.
    inst->sortedDepth = depth;
    InstanceList_Append(active, inst);
    // A NaN must not become the greatest depth: every later comparison with it would be false, and
    // instances needing insertion would be appended.
    if (!std::isnan(depth)) *greatest = depth;
}

} // namespace

// ---- instances --------------------------------------------------------------------------------------------------

bool CInstance::WriteSave(ValueBuffer* b) {
    // Done before anything is written, because both the flags word and the box are stored below.
    if (flags & INSTANCE_BBOX_DIRTY) ComputeBoundingBox(true);
    // The chain fixes the order of the items and stops at the first failed write. The path block
    // bit is left out because the block's presence is stored as an item of its own.
    bool ok = Buffer_WriteS32(b, id) && Buffer_WriteU32(b, flags & ~INSTANCE_PATH_BLOCK) &&
              Buffer_WriteS32(b, object_index) && Buffer_WriteS32(b, sprite_index) &&
              WriteFloats(b, {image_index, image_speed, image_xscale, image_yscale, image_angle, image_alpha}) &&
              Buffer_WriteU32(b, image_blend) && Buffer_WriteS32(b, mask_index) &&
              WriteFloats(b, {depth, x, y, xstart, ystart, xprevious, yprevious, direction, speed, friction,
                              gravity_direction, gravity, hspeed, vspeed}) &&
              Buffer_WriteS32(b, bbox.left) && Buffer_WriteS32(b, bbox.right) && Buffer_WriteS32(b, bbox.top) &&
              Buffer_WriteS32(b, bbox.bottom) && Buffer_WriteBool(b, (flags & INSTANCE_PERSISTENT) != 0);
    for (int i = 0; ok && i < INSTANCE_ALARM_COUNT; ++i) ok = Buffer_WriteS32(b, alarm[i]);
    if (!ok || !Buffer_WriteBool(b, pathBlock != nullptr)) return false;
    if (const InstancePathBlock* p = pathBlock) {
        ok = Buffer_WriteS32(b, p->pathIndex) &&
             WriteFloats(b,
                         {p->pathPosition, p->pathPositionPrevious, p->pathSpeed, p->pathScale, p->pathOrientation}) &&
             Buffer_WriteS32(b, p->pathEndAction) && WriteFloats(b, {p->pathXOrigin, p->pathYOrigin}) &&
             Buffer_WriteS32(b, p->timelineIndex) &&
             WriteFloats(b, {p->timelinePrevious, p->timelinePosition, p->timelineSpeed});
        if (!ok) return false;
    }
    if (!Buffer_WriteS32(b, layer)) return false;
    // Collected before writing because the count comes ahead of the values and must not include
    // the cells left out.
    const auto vars = SavedVariables(this);
    if (!Buffer_WriteS32(b, int32_t(vars.size()))) return false;
    // A failure here leaves part of a block in the buffer, so the caller must not use what was
    // written.
    for (const auto& v : vars)
        if (!Buffer_WriteS32(b, v.first) || !RValue_Serialise(v.second, b)) return false;
    return true;
}

// False means the block was refused and the instance is unchanged. No error is raised here, unlike
// in the room's read, so the caller has to look at the result.
bool CInstance::ReadSave(ValueBuffer* b, bool reg) {
    InstanceRecord r;
    if (!ParseInstance(b, &r)) return false;
    ApplyInstance(this, r, reg);
    NoteMayMove();
    return true;
}

// ---- rooms ------------------------------------------------------------------------------------------------------

bool CRoom::WriteSave(ValueBuffer* b) {
    // Refused before the first write, so the buffer is left as it was.
    if (physicsEnabled || physicsWorld) {
        Runtime_Error("ERROR: game_save unavailable for rooms using physics");
        return false;
    }
    bool ok = Buffer_WriteString(b, caption.c_str()) && Buffer_WriteS32(b, width) && Buffer_WriteS32(b, height) &&
              Buffer_WriteS32(b, speed) && Buffer_WriteBool(b, persistent) && Buffer_WriteU32(b, colour) &&
              Buffer_WriteBool(b, showColour) && Buffer_WriteString(b, creationCodeText.c_str());
    // Backgrounds and views are fixed sets of eight, so no count is stored; changing the number
    // changes the format.
    for (int i = 0; ok && i < 8; ++i) {
        const RoomBackground& g = backgrounds[i];
        ok = Buffer_WriteBool(b, g.visible) && Buffer_WriteBool(b, g.foreground) && Buffer_WriteS32(b, g.index) &&
             WriteFloats(b, {g.x, g.y}) && Buffer_WriteBool(b, g.htiled) && Buffer_WriteBool(b, g.vtiled) &&
             WriteFloats(b, {g.hspeed, g.vspeed, g.xscale, g.yscale}) && Buffer_WriteS32(b, int32_t(g.blend)) &&
             Buffer_WriteF32(b, g.alpha);
    }
    ok = ok && Buffer_WriteBool(b, viewsEnabled);
    for (int i = 0; ok && i < 8; ++i) {
        const RoomView& v = views[i];
        // The view rectangle is stored as whole numbers, cut toward zero.
        ok = Buffer_WriteBool(b, v.visible) && Buffer_WriteS32(b, int32_t(v.x)) && Buffer_WriteS32(b, int32_t(v.y)) &&
             Buffer_WriteS32(b, int32_t(v.width)) && Buffer_WriteS32(b, int32_t(v.height)) &&
             Buffer_WriteS32(b, v.portX) && Buffer_WriteS32(b, v.portY) && Buffer_WriteS32(b, v.portWidth) &&
             Buffer_WriteS32(b, v.portHeight) && Buffer_WriteF32(b, v.angle) && Buffer_WriteS32(b, v.borderX) &&
             Buffer_WriteS32(b, v.borderY) && Buffer_WriteS32(b, v.hspeed) && Buffer_WriteS32(b, v.vspeed) &&
             Buffer_WriteS32(b, v.object) && Buffer_WriteS32(b, v.surfaceId) && Buffer_WriteS32(b, v.cameraId);
    }
    ok = ok && Buffer_WriteS32(b, int32_t(tiles.size()));
    for (size_t i = 0; ok && i < tiles.size(); ++i) {
        const RoomTile& t = tiles[i];
        ok = WriteFloats(b, {t.x, t.y}) && Buffer_WriteS32(b, t.background) && Buffer_WriteS32(b, t.sourceLeft) &&
             Buffer_WriteS32(b, t.sourceTop) && Buffer_WriteS32(b, t.width) && Buffer_WriteS32(b, t.height) &&
             Buffer_WriteF32(b, t.depth) && Buffer_WriteS32(b, t.id) && WriteFloats(b, {t.xscale, t.yscale}) &&
             Buffer_WriteS32(b, int32_t(t.blend)) && Buffer_WriteF32(b, t.alpha) && Buffer_WriteBool(b, t.visible);
    }
    if (!ok) return false;
    // The layer section starts with a layer count, which ReadSave reads before calling its own
    // hook. Without a hook a count of 0 is written, so the instance lists still start where the
    // reader expects them.
    if (QV_HOOK_READY(g_WorldLayers.writeSave)) {
        if (!g_WorldLayers.writeSave(this, b)) return false;
    } else if (!Buffer_WriteS32(b, 0)) {
        return false;
    }
    // Active first, then deactivated: ReadSave tells the lists apart by this order alone.
    for (InstanceList* list : {&active, &deactivated}) {
        // The stored count must equal the number of nodes walked below, since the reader takes
        // exactly that many instance blocks.
        if (!Buffer_WriteS32(b, list->count)) return false;
        for (CInstance* inst = list->head; inst; inst = inst->roomNext)
            if (!inst->WriteSave(b)) return false;
    }
    return true;
}

// Unlike an instance, the room is filled directly while reading. After a false return it may hold
// some of the new fields, tiles and instances, so the caller must not go on with it as a loaded
// room.
bool CRoom::ReadSave(ValueBuffer* b, bool reg) {
    std::string text;
    bool ok = Buffer_ReadString(b, &text);
    if (ok) caption = text;
    ok = ok && Buffer_ReadS32(b, &width) && Buffer_ReadS32(b, &height) && Buffer_ReadS32(b, &speed) &&
         Buffer_ReadBool(b, &persistent) && Buffer_ReadU32(b, &colour) && Buffer_ReadBool(b, &showColour) &&
         Buffer_ReadString(b, &text);
    if (ok) creationCodeText = text;
    for (int i = 0; ok && i < 8; ++i) {
        RoomBackground& g = backgrounds[i];
        int32_t blend = 0;
        ok = Buffer_ReadBool(b, &g.visible) && Buffer_ReadBool(b, &g.foreground) && Buffer_ReadS32(b, &g.index) &&
             ReadFloats(b, {&g.x, &g.y}) && Buffer_ReadBool(b, &g.htiled) && Buffer_ReadBool(b, &g.vtiled) &&
             ReadFloats(b, {&g.hspeed, &g.vspeed, &g.xscale, &g.yscale}) && Buffer_ReadS32(b, &blend) &&
             Buffer_ReadF32(b, &g.alpha);
        // The blend travels as a signed item; the casts both ways keep its 32 bits, so 0xFFFFFFFF
        // is stored as -1 and comes back the same.
        g.blend = uint32_t(blend);
    }
    ok = ok && Buffer_ReadBool(b, &viewsEnabled);
    for (int i = 0; ok && i < 8; ++i) {
        RoomView& v = views[i];
        // The rectangle is held as floats but saved as integers, hence the temporaries: an x of
        // 12.75 comes back as 12, and -3.5 as -3.
        int32_t x = 0, y = 0, w = 0, h = 0;
        ok = Buffer_ReadBool(b, &v.visible) && Buffer_ReadS32(b, &x) && Buffer_ReadS32(b, &y) &&
             Buffer_ReadS32(b, &w) && Buffer_ReadS32(b, &h) && Buffer_ReadS32(b, &v.portX) &&
             Buffer_ReadS32(b, &v.portY) && Buffer_ReadS32(b, &v.portWidth) && Buffer_ReadS32(b, &v.portHeight) &&
             Buffer_ReadF32(b, &v.angle) && Buffer_ReadS32(b, &v.borderX) && Buffer_ReadS32(b, &v.borderY) &&
             Buffer_ReadS32(b, &v.hspeed) && Buffer_ReadS32(b, &v.vspeed) && Buffer_ReadS32(b, &v.object) &&
             Buffer_ReadS32(b, &v.surfaceId) && Buffer_ReadS32(b, &v.cameraId);
        v.x = float(x);
        v.y = float(y);
        v.width = float(w);
        v.height = float(h);
    }
    int32_t tileCount = 0;
    // With 100 bytes left, 100 / 56 allows one tile, so a count of 2 is refused before anything is
    // reserved.
    ok = ok && Buffer_ReadS32(b, &tileCount) && tileCount >= 0 &&
         int64_t(tileCount) <= b->Remaining() / kTileBlockMinBytes;
    // A failed read anywhere above falls through to this one report, because each later step is
    // skipped once `ok` is false.
    if (!ok) {
        Damaged();
        return false;
    }
    // The old tiles are dropped only once the new count has been accepted.
    tiles.clear();
    tiles.reserve(size_t(tileCount));
    for (int32_t i = 0; i < tileCount; ++i) {
        RoomTile t{};
        int32_t blend = 0;
        if (!(ReadFloats(b, {&t.x, &t.y}) && Buffer_ReadS32(b, &t.background) && Buffer_ReadS32(b, &t.sourceLeft) &&
              Buffer_ReadS32(b, &t.sourceTop) && Buffer_ReadS32(b, &t.width) && Buffer_ReadS32(b, &t.height) &&
              Buffer_ReadF32(b, &t.depth) && Buffer_ReadS32(b, &t.id) && ReadFloats(b, {&t.xscale, &t.yscale}) &&
              Buffer_ReadS32(b, &blend) && Buffer_ReadF32(b, &t.alpha) && Buffer_ReadBool(b, &t.visible))) {
            Damaged();
            return false;
        }
        t.blend = uint32_t(blend);
        tiles.push_back(t);
    }
    // Three tiles give 2, and an empty list gives -1.
    lastTileIndex = int32_t(tiles.size()) - 1;
    int32_t layerCount = 0;
    // Allows at least one 4-byte item for each layer, so 40 bytes left permit at most 10.
    if (!Buffer_ReadS32(b, &layerCount) || layerCount < 0 || int64_t(layerCount) > b->Remaining() / 4) {
        Damaged();
        return false;
    }
    // The layer data has no overall length to skip by, so layers without a reader for them make
    // the rest unreadable. A count of 0 needs no hook.
    if (layerCount > 0 && !(QV_HOOK_READY(g_WorldLayers.readSave) && g_WorldLayers.readSave(this, b, layerCount))) {
        Damaged();
        return false;
    }
    // Starting at minus infinity means the first instance is appended, whatever its depth.
    float greatest = -INFINITY;
    for (int pass = 0; pass < 2; ++pass) {
        const bool deact = pass == 1;
        int32_t count = 0;
        // An instance block takes at least 46 * 4 = 184 bytes, so 400 bytes left allow no more
        // than 2 instances.
        if (!Buffer_ReadS32(b, &count) || count < 0 || int64_t(count) > b->Remaining() / kInstanceBlockMinBytes) {
            Damaged();
            return false;
        }
        for (int32_t i = 0; i < count; ++i) {
            // A fresh record each time, so its variables start empty and leftovers are freed
            // before the next instance.
            InstanceRecord r;
            if (!ParseInstance(b, &r)) {
                Damaged();
                return false;
            }
            // Created only after its block has parsed completely. The constructor arguments are
            // placeholders: ApplyInstance sets the id, position and object index from the record.
            auto* inst = new CInstance(0, 0, 0, Object_InternalIndex() >= 0 ? Object_InternalIndex() : 0, false);
            ApplyInstance(inst, r, reg);
            Instance_AddRoot(inst);
            if (deact) {
                // Set after ApplyInstance, which replaces the flags word and would lose it.
                // Deactivated instances are appended in saved order, with no sorting by depth.
                inst->flags |= INSTANCE_OFF_OBJECT_LISTS;
                InstanceList_Append(&deactivated, inst);
            } else {
                LinkRestored(&active, inst, &greatest);
            }
            // Comes after ApplyInstance because the table and the layers need the instance with
            // its saved id and layer. Without `reg` the instance is linked into the room's list
            // but entered in neither.
            if (reg) {
                InstanceTable_Add(inst);
                if (QV_HOOK_READY(g_WorldLayers.addInstance)) g_WorldLayers.addInstance(this, inst);
            }
        }
    }
    return true;
}
