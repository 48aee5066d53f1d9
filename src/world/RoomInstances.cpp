// RoomInstances.cpp: instances entering and leaving a room's lists, room copies, tear-down and per-frame upkeep.
#include <algorithm>

#include "foundation/Hooks.h"
#include "foundation/IntRange.h"
#include "vm/Code.h"
#include "vm/CodeImageReader.h"
#include "world/CollisionTree.h"
#include "world/Instance.h"
#include "world/ObjectDef.h"
#include "world/Room.h"
#include "world/WorldServices.h"

namespace {

void AddRoot(CInstance* inst) { Instance_AddRoot(inst); }
void RemoveRoot(CInstance* inst) { Instance_RemoveRoot(inst); }

// Does nothing when the layer hook is not ready, so the instance then only has to leave the room's
// own lists and tables.
void LayerRemove(CRoom* room, CInstance* inst) {
    if (QV_HOOK_READY(g_WorldLayers.removeInstance)) g_WorldLayers.removeInstance(room, inst);
}

// An instance of an object without collision flags still belongs in the tree when an ancestor takes part in
// collision events (its instances are then found through that ancestor's events).
void InheritTreeFlag(CInstance* inst) {
    CObjectDef* obj = inst->object;
    // An object that already has either flag needs no walk up its parents. The loop below sets
    // OBJECT_TREE_KEEP on the object itself, so later instances of the same object stop here.
    if (!obj || (obj->flags & (OBJECT_COLLISION_EVENTS | OBJECT_TREE_KEEP))) return;
    for (CObjectDef* a = obj->parent; a; a = a->parent)
        if (a->flags & (OBJECT_COLLISION_EVENTS | OBJECT_TREE_KEEP)) {
            obj->flags |= OBJECT_TREE_KEEP;
            return;
        }
}

// Which list holds an instance: the deactivated list marks its members with INSTANCE_OFF_OBJECT_LISTS. The
// deactivated bit alone is not enough: an instance deactivated during a step stays in the active list until the
// end of the phase, and unlinking it from the wrong list would break both.
InstanceList* ListOf(CRoom* room, CInstance* inst) {
    // UpdateDeactivated changes this flag whenever it moves an instance, and CopyFrom sets it when
    // it fills the deactivated list. Code that moves an instance between the lists must keep the
    // flag in step, or DeleteInstance unlinks from the wrong list.
    return (inst->flags & INSTANCE_OFF_OBJECT_LISTS) ? &room->deactivated : &room->active;
}

// Compares ids and not pointers because the caller has only an instance record, which names its
// instance by id.
bool IsCarried(int id) {
    for (CInstance* c : Run_CarriedInstances)
        if (c && c->id == id) return true;
    return false;
}

} // namespace

// ---- entering ------------------------------------------------------------------------------------------------------

void CRoom::AddInstance(CInstance* inst) {
    // The instance must have its final depth before this call, since the active list is ordered by
    // depth at insertion. InheritTreeFlag comes before the tree insertion, so the object's flags
    // are settled when the tree receives the instance.
    AddRoot(inst);
    InstanceList_InsertByDepth(&active, inst);
    InstanceTable_Add(inst);
    if (QV_HOOK_READY(g_WorldLayers.addInstance)) g_WorldLayers.addInstance(this, inst);
    InheritTreeFlag(inst);
    CollisionTree_Insert(inst);
}

CInstance* CRoom::CreateInstance(float x, float y, int objectIndex) {
    auto* inst = new CInstance(x, y, Instance_TakeNextId(), objectIndex, true);
    inst->CreatePhysicsBody(this);
    AddInstance(inst);
    return inst;
}

CInstance* CRoom::CreateInstanceAtDepth(float x, float y, float depth, int objectIndex) {
    auto* inst = new CInstance(x, y, Instance_TakeNextId(), objectIndex, true);
    // Replaces the depth the constructor left, before AddInstance uses it to find the place in the
    // active list.
    inst->depth = depth;
    inst->CreatePhysicsBody(this);
    AddInstance(inst);
    return inst;
}

CInstance* CRoom::CreateInstanceOnLayer(float x, float y, int layerId, int objectIndex) {
    float layerDepth = 0;
    // An unknown layer returns null before an id is taken or an instance is allocated, so a failed
    // call leaves nothing to undo.
    if (!QV_HOOK_READY(g_WorldLayers.find) || !g_WorldLayers.find(this, layerId, &layerDepth)) return nullptr;
    auto* inst = new CInstance(x, y, Instance_TakeNextId(), objectIndex, true);
    inst->depth = layerDepth;
    inst->CreatePhysicsBody(this);
    // Same steps as AddInstance, except that the layer is chosen by id through
    // addInstanceToLayerId. Calling AddInstance here would go through the general addInstance hook
    // instead. A step added to one of the two usually belongs in the other.
    AddRoot(inst);
    InstanceList_InsertByDepth(&active, inst);
    InstanceTable_Add(inst);
    if (QV_HOOK_READY(g_WorldLayers.addInstanceToLayerId)) g_WorldLayers.addInstanceToLayerId(this, layerId, inst);
    InheritTreeFlag(inst);
    CollisionTree_Insert(inst);
    return inst;
}

// ---- leaving -------------------------------------------------------------------------------------------------------

void CRoom::DeleteInstance(CInstance* inst, bool removeFromRoot) {
    // Undoes the steps of entering a room. The instance goes to the collector only after it has
    // left the layer, the id table, the root set and the room list.
    LayerRemove(this, inst);
    InstanceTable_Remove(inst);
    inst->Detach();
    if (removeFromRoot) RemoveRoot(inst);
    InstanceList_Unlink(ListOf(this, inst), inst);
    // Out of every list and table: from here only the collector may free it. A persistent instance kept for the
    // next room (no root removal) is not handed over.
    if (removeFromRoot) Instance_HandToCollector(inst);
}

void CRoom::DeleteInstanceKeepObject(CInstance* inst) {
    // The object pointer is saved and put back around DeleteInstance, so the instance leaves the
    // room still tied to its object. Passing false keeps it a root and away from the collector,
    // which a carried instance needs between two rooms.
    CObjectDef* obj = inst->object;
    DeleteInstance(inst, false);
    inst->object = obj;
    VM_TargetsChanged();
}

// Searches both lists instead of relying on the instance's flags, and does nothing when neither
// holds it. Only the root and the list link are dropped; the id table, the layer and the object
// are left as they are.
void CRoom::UnlinkInstance(CInstance* inst) {
    InstanceList* list = InstanceList_Contains(&deactivated, inst) ? &deactivated
                         : InstanceList_Contains(&active, inst)    ? &active
                                                                   : nullptr;
    if (!list) return;
    RemoveRoot(inst);
    InstanceList_Unlink(list, inst);
}

namespace {

void DeleteList(CRoom* room, InstanceList* list, bool activeList) {
    // Reads the head afresh on each pass instead of saving a next pointer, so the loop stays valid
    // if a step removes another instance. It ends only because InstanceList_Unlink takes the head
    // out each time.
    while (CInstance* inst = list->head) {
        LayerRemove(room, inst);
        InstanceTable_Remove(inst);
        inst->Detach();
        // Run only for the active list, and before the instance is handed to the collector.
        if (activeList) Run_RemoveDeferredInstance(inst);
        RemoveRoot(inst);
        InstanceList_Unlink(list, inst);
        Instance_HandToCollector(inst);
    }
    list->count = 0;
}

} // namespace

void CRoom::DeleteAllInstances() { DeleteList(this, &active, true); }
void CRoom::DeleteDeactivatedInstances() { DeleteList(this, &deactivated, false); }

void CRoom::RemoveDeadInstances() {
    // The starting count is kept because the loops below lower Run_DestroyedCount. With 300
    // destroyed instances the tree is dropped first, the counter falls to 0 as they are deleted,
    // and the rebuild at the end still runs because a is 300.
    const int a = Run_DestroyedCount;
    // Freeing many instances one by one from the tree costs more than building it again.
    if (a >= 251) CollisionTree_Delete();
    if (a >= 1) {
        for (CInstance* inst = active.head; inst;) {
            // Read before the deletion, which unlinks inst from the list.
            CInstance* next = inst->roomNext;
            if (inst->IsDestroyed()) {
                // Taken off the re-sort list first, so that list keeps no pointer to an instance
                // the collector may free.
                Run_ResortList.Remove(inst);
                DeleteInstance(inst, true);
                Run_DestroyedCount--;
            }
            inst = next;
        }
        // The deactivated list is searched only when the active list held fewer destroyed
        // instances than were counted. With a count of 5 and all 5 found above, this walk is
        // skipped.
        if (Run_DestroyedCount > 0) {
            for (CInstance* inst = deactivated.head; inst;) {
                CInstance* next = inst->roomNext;
                if (inst->IsDestroyed()) {
                    Run_ResortList.Remove(inst);
                    DeleteInstance(inst, true);
                    Run_DestroyedCount--;
                }
                inst = next;
            }
        }
    }
    if (a > 250) CollisionTree_Rebuild(false);
    // Drops any remainder, so the next call starts counting from zero.
    Run_DestroyedCount = 0;
}

void CRoom::UpdateDeactivated() {
    // Returning instances are moved first, then leaving ones. An instance moved to the active list
    // here has its deactivated bit clear, so the second loop passes over it, and no instance
    // changes lists twice in one call.
    for (CInstance* inst = deactivated.head; inst;) {
        CInstance* next = inst->roomNext;
        if (!(inst->flags & INSTANCE_DEACTIVATED)) {
            InstanceList_Unlink(&deactivated, inst);
            InstanceList_InsertByDepth(&active, inst);
            inst->flags &= ~INSTANCE_OFF_OBJECT_LISTS;
            // An instance in the deactivated list is also absent from its object's instance list,
            // so both memberships change together with the flag.
            if (inst->object) Object_AddInstance(inst->object, inst);
            if (QV_HOOK_READY(g_WorldLayers.reorderInstance)) g_WorldLayers.reorderInstance(this, inst);
        }
        inst = next;
    }
    for (CInstance* inst = active.head; inst;) {
        CInstance* next = inst->roomNext;
        if (inst->flags & INSTANCE_DEACTIVATED) {
            InstanceList_Unlink(&active, inst);
            // The deactivated list takes instances at the end, without depth order; the order by
            // depth is restored when InstanceList_InsertByDepth brings them back.
            InstanceList_Append(&deactivated, inst);
            if (inst->object) Object_RemoveInstance(inst->object, inst);
            inst->flags |= INSTANCE_OFF_OBJECT_LISTS;
            if (QV_HOOK_READY(g_WorldLayers.reorderInstance)) g_WorldLayers.reorderInstance(this, inst);
        }
        inst = next;
    }
}

void CRoom::RunPersistentCleanUp() {
    for (CInstance* inst = active.head; inst;) {
        CInstance* next = inst->roomNext;
        // Clear leaves persistent instances out when it raises this event, so this method covers
        // them. Only the active list is walked; deactivated instances get no event here.
        if (inst->flags & INSTANCE_PERSISTENT) World_PerformEvent(inst, inst, EVENT_CLEANUP, 0);
        inst = next;
    }
}

// ---- copying a room ------------------------------------------------------------------------------------------------

void CRoom::CopyFrom(const CRoom* src, bool resetTiles, bool createInstances) {
    // This flag resets the whole room, including its instances, backgrounds and views, not just
    // its tiles. It acts before the null test, so a null source with the flag set leaves the room
    // at its defaults.
    if (resetTiles) Reset();
    if (!src) return;
    caption = src->caption;
    width = src->width;
    height = src->height;
    speed = src->speed;
    persistent = src->persistent;
    colour = src->colour;
    showColour = src->showColour;
    creationCodeText = src->creationCodeText;
    // Only the pointer is copied. Code made by the ROOM reader belongs to s_roomCode in
    // RoomLoad.cpp, so the pointer is good only until WorldChunks_FreeCode.
    creationCode = src->creationCode;
    physicsEnabled = src->physicsEnabled;
    gravityX = src->gravityX;
    gravityY = src->gravityY;
    pixelsToMetres = src->pixelsToMetres;
    std::copy(std::begin(src->backgrounds), std::end(src->backgrounds), std::begin(backgrounds));
    viewsEnabled = src->viewsEnabled;
    clearDisplayBuffer = src->clearDisplayBuffer;
    clearViewBackground = src->clearViewBackground;
    for (int i = 0; i < 8; i++) {
        // The struct assignment below would replace this room's surface and camera ids with the
        // source's, so both are saved and put back.
        const int32_t surface = views[i].surfaceId, camera = views[i].cameraId;
        views[i] = src->views[i];
        views[i].surfaceId = surface;
        views[i].cameraId = camera; // cameras are cloned by the camera code, which owns them
    }
    // Each room needs a world of its own because Clear destroys the one it holds; a shared pointer
    // would be destroyed twice.
    if (src->physicsWorld && QV_HOOK_READY(g_WorldPhysics.copyWorld))
        physicsWorld = g_WorldPhysics.copyWorld(src->physicsWorld);
    layerData = src->layerData;
    sequenceData = src->sequenceData;
    // Must come before the instances are made, since the loop below asks this room's layers where
    // each instance id belongs.
    if (QV_HOOK_READY(g_WorldLayers.copy)) g_WorldLayers.copy(this, src);

    // The caller picks the mode by setting ownsContents before the call. Room_Duplicate sets it
    // and gets a deep copy; Room_Assign leaves it false and shares the source's block. An owning
    // room gets an empty block, never null, when the source has none.
    if (ownsContents)
        contents = src->contents ? std::make_shared<RoomContents>(*src->contents) : std::make_shared<RoomContents>();
    else
        contents = src->contents;

    if (createInstances && src->contents) {
        createdIds.clear();
        createdIds.reserve(src->contents->instances.size());
        for (const RoomInstanceRecord& rec : src->contents->instances) {
            // A carried instance already exists under this id, so making it from its record again
            // would put two instances with one id in the room.
            if (rec.objectIndex < 0 || IsCarried(rec.id)) continue;
            auto* inst = new CInstance(float(rec.x), float(rec.y), rec.id, rec.objectIndex, true);
            inst->creationCode = Code_GetCode(rec.creationCode);
            inst->preCreateCode = Code_GetCode(rec.preCreateCode);
            inst->SetImageXScale(rec.xscale);
            inst->SetImageYScale(rec.yscale);
            inst->image_speed = rec.imageSpeed;
            inst->image_index = float(rec.imageIndex);
            inst->sequenceHeadPosition = inst->sequenceHeadPrevious = float(rec.imageIndex);
            // The record packs both values in one word: the low 24 bits are the blend colour and
            // the top 8 the alpha. 0x80FFFFFF gives blend 0xFFFFFF and alpha 128 / 255, about 0.5.
            inst->image_blend = rec.colour & 0xFFFFFF;
            inst->image_alpha = float(rec.colour >> 24) / 255.0f;
            inst->UpdateSimpleDraw();
            inst->SetImageAngle(rec.angle);
            Run_CurrentObjectIndex = inst->object_index;
            inst->CreatePhysicsBody(this);
            if (QV_HOOK_READY(g_WorldLayers.instanceLayerId) && QV_HOOK_READY(g_WorldLayers.addInstanceToLayerId)) {
                const int layerId = g_WorldLayers.instanceLayerId(this, inst->id);
                // A negative layer id means the instance is given no layer here; it still enters
                // the room lists and the id table below.
                if (layerId >= 0) g_WorldLayers.addInstanceToLayerId(this, layerId, inst);
            }
            AddRoot(inst);
            InstanceList_InsertByDepth(&active, inst);
            InstanceTable_Add(inst);
            CollisionTree_Insert(inst);
            // Keeps the ids in record order, which can differ from the active list, as that is
            // ordered by depth.
            createdIds.push_back(inst->id);
        }
        // With no tile records the room's present tiles are left alone. Otherwise they are
        // replaced, with the colour word split as for instances and every tile visible.
        if (!src->contents->tiles.empty()) {
            tiles.clear();
            for (const RoomTileRecord& t : src->contents->tiles)
                tiles.push_back({float(t.x), float(t.y), t.background, t.sourceLeft, t.sourceTop, t.width, t.height,
                                 float(t.depth), t.id, t.xscale, t.yscale, t.colour & 0xFFFFFF,
                                 float(t.colour >> 24) / 255.0f, true});
        }
    }
    // A room that shares its records also takes the source's built tiles. One with its own records
    // carries them in the copied block instead.
    if (!createInstances && !ownsContents) tiles = src->tiles;

    // This loop and the next do not depend on createInstances: instances living in the source are
    // copied under their own ids. A template that holds only records adds none.
    for (CInstance* s = src->active.head; s; s = s->roomNext) {
        auto* inst = new CInstance(0, 0, s->id, Object_InternalIndex(), false);
        inst->CopyFrom(s, true);
        AddRoot(inst);
        InstanceList_InsertByDepth(&active, inst);
        InstanceTable_Add(inst);
    }
    for (CInstance* s = src->deactivated.head; s; s = s->roomNext) {
        auto* inst = new CInstance(0, 0, s->id, Object_InternalIndex(), false);
        inst->CopyFrom(s, false);
        // ListOf reads this flag, so a copy in the deactivated list must carry it to be unlinked
        // from the right list later.
        inst->flags |= INSTANCE_OFF_OBJECT_LISTS;
        AddRoot(inst);
        InstanceList_Append(&deactivated, inst);
        InstanceTable_Add(inst);
    }
}

// ---- tear-down -----------------------------------------------------------------------------------------------------

void CRoom::Clear() {
    // The clean-up events below run with this room as the running one; the former value comes back
    // at the end.
    CRoom* previous = Run_Room;
    Run_Room = this;
    if (g_NewerRuntimeMode) {
        for (CInstance* inst = active.head; inst;) {
            CInstance* next = inst->roomNext;
            if (!(inst->flags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED | INSTANCE_PERSISTENT)))
                World_PerformEvent(inst, inst, EVENT_CLEANUP, 0);
            inst = next;
        }
    }
    // Carried instances must leave before Reset, which hands everything still in the lists to the
    // collector. The list test skips those that are not in this room's active list.
    for (CInstance* carried : Run_CarriedInstances)
        if (carried && InstanceList_Contains(&active, carried)) DeleteInstanceKeepObject(carried);
    contents.reset();
    // Reset does not touch this flag, so it is cleared here; a later CopyFrom then shares records
    // by default.
    ownsContents = false;
    caption.clear();
    creationCodeText.clear();
    Reset();
    // Comes after Reset, so the instances have been detached before the world they may have bodies
    // in is destroyed.
    if (physicsWorld && QV_HOOK_READY(g_WorldPhysics.destroyWorld)) g_WorldPhysics.destroyWorld(physicsWorld);
    physicsWorld = nullptr;
    // The destructor calls Clear, so putting this room back could leave Run_Room pointing at freed
    // memory; it becomes null instead. Room_Assign points Run_Room at the replacement before
    // deleting the old room, so the replacement is what is restored.
    Run_Room = previous == this ? nullptr : previous;
}

// ---- per-frame upkeep ----------------------------------------------------------------------------------------------

void CRoom::ScrollBackgrounds() {
    // Speeds are pixels per call, and positions are not wrapped: an hspeed of 2 moves x by 120
    // over 60 calls.
    for (RoomBackground& b : backgrounds) {
        b.x += b.hspeed;
        b.y += b.vspeed;
    }
}

void CRoom::UpdateLayers() {
    if (g_NewerRuntimeMode && QV_HOOK_READY(g_WorldLayers.update)) g_WorldLayers.update(this);
}

bool IsInGameFileImage(const void* p) {
    const uint8_t* b = CodeImage_Base();
    const auto* q = static_cast<const uint8_t*>(p);
    // The end is exclusive: a pointer just past the last byte is outside. Without an image the
    // answer is false.
    return b && q >= b && q < b + CodeImage_Size();
}

void CRoom::SortTiles() {
    // Looks for the first tile deeper than the one before it, so a list already in order costs one
    // pass and no moves.
    bool unsorted = false;
    for (size_t i = 1; i < tiles.size() && !unsorted; i++) unsorted = tiles[i].depth > tiles[i - 1].depth;
    if (!unsorted) return;
    // Greatest depth first; stable, so tiles of equal depth keep their order.
    for (size_t i = 1; i < tiles.size(); i++) {
        // Insertion sort: shallower tiles shift right until t fits. Depths 10, 30, 10 become 30,
        // 10, 10, and the last tile stays behind its equal because the test is strict.
        RoomTile t = tiles[i];
        size_t j = i;
        while (j > 0 && tiles[j - 1].depth < t.depth) {
            tiles[j] = tiles[j - 1];
            j--;
        }
        tiles[j] = t;
    }
}

// ---- records and sequence ids --------------------------------------------------------------------------------------

int CRoom::AddInstanceRecord(float x, float y, int objectIndex) {
    if (!contents || !ownsContents) {
        // Records are appended to the room's own block; a room sharing a template's takes a copy first.
        contents = contents ? std::make_shared<RoomContents>(*contents) : std::make_shared<RoomContents>();
        // Later calls now append in place, and rooms that share the former block never see the new
        // records.
        ownsContents = true;
    }
    // The defaults are scale 1, image speed 1, angle 0 and a colour word that CopyFrom reads as
    // white blend with alpha 1. No live instance is made; the returned id is the one the instance
    // gets when CopyFrom builds it from the record.
    RoomInstanceRecord rec{
        Int32_FromReal(x), Int32_FromReal(y), objectIndex, Instance_TakeNextId(), 0, 1, 1, 1, 0, 0xFFFFFFFFu, 0, 0};
    contents->instances.push_back(rec);
    return rec.id;
}

void CRoom::AddSequenceElementId(int id) { sequenceElementIds.push_back(id); }

void CRoom::RemoveSequenceElement(int id) {
    for (size_t i = 0; i < sequenceElementIds.size(); i++)
        if (sequenceElementIds[i] == id) {
            // The last id fills the gap, so order is not kept: removing 5 from 5, 7, 9 leaves 9,
            // 7. Only the first match goes, so an id added twice needs two calls.
            sequenceElementIds[i] = sequenceElementIds.back();
            sequenceElementIds.pop_back();
            return;
        }
}
