// CollisionTree.cpp: the collision tree's bookkeeping: lazy insertion, updates of moved boxes, the dirty and
// collision lists, marking objects asked about, and rebuilding for a new room.
#include "world/CollisionTree.h"

#include <cmath>

#include "world/ObjectDef.h"
#include "world/Room.h"
#include "world/WorldServices.h"

namespace {

InstanceTree* s_tree = nullptr;
// List heads (sentinels of circular lists through the instances' own link records).
InstanceLink s_dirty = {&s_dirty, &s_dirty, nullptr};
InstanceLink s_collision = {&s_collision, &s_collision, nullptr};

bool Linked(const InstanceLink& l) { return l.next != &l; }

void LinkAtHead(InstanceLink& head, InstanceLink& l, CInstance* owner) {
    if (Linked(l)) {
        l.prev->next = l.next;
        l.next->prev = l.prev;
    }
    l.owner = owner;
    l.next = head.next;
    l.prev = &head;
    head.next->prev = &l;
    head.next = &l;
}

void Unlink(InstanceLink& l) {
    if (!Linked(l)) return;
    l.prev->next = l.next;
    l.next->prev = l.prev;
    l.Reset();
}

bool ObjectTracked(const CObjectDef* obj) { return obj && (obj->flags & (OBJECT_COLLISION_EVENTS | OBJECT_TREE_KEEP)); }

// Whether the instance belongs in the tree by the rules of lazy insertion.
bool Wanted(const CInstance* inst) {
    return g_CollisionTreeKeepAll || ObjectTracked(inst->object) || (inst->flags & INSTANCE_SOLID);
}

void InsertBox(CInstance* inst) {
    CollisionTree_Ensure()->Insert(CollisionTree_Rect(inst->bbox), inst);
    inst->flags |= INSTANCE_IN_TREE;
}

void RemoveFiled(CInstance* inst, const IBox& box) {
    if (!s_tree) return;
    if (!s_tree->Remove(CollisionTree_Rect(box), inst)) s_tree->RemoveAnywhere(inst);
}

} // namespace

InstanceTree* CollisionTree_Get() { return s_tree; }

InstanceTree* CollisionTree_Ensure() {
    if (!s_tree) s_tree = new InstanceTree(1024);
    return s_tree;
}

bool CollisionTree_HasShape(const CInstance* inst) {
    WorldSprite s;
    return World_SpriteGet(inst->mask_index >= 0 ? inst->mask_index : inst->sprite_index, &s);
}

void CollisionList_Link(CInstance* inst) {
    if (!Linked(inst->collisionLink)) LinkAtHead(s_collision, inst->collisionLink, inst);
}
void CollisionList_Unlink(CInstance* inst) { Unlink(inst->collisionLink); }

CInstance* CollisionList_First() {
    return s_collision.next == &s_collision ? nullptr : static_cast<CInstance*>(s_collision.next->owner);
}
CInstance* CollisionList_Next(CInstance* inst) {
    InstanceLink* n = inst->collisionLink.next;
    return n == &s_collision ? nullptr : static_cast<CInstance*>(n->owner);
}

int CollisionTree_DirtyCount() {
    int n = 0;
    for (InstanceLink* l = s_dirty.next; l != &s_dirty; l = l->next) n++;
    return n;
}

void CollisionTree_Insert(CInstance* inst) {
    CollisionTree_Ensure();
    // The recompute files the box through CollisionTree_Update.
    inst->ComputeBoundingBox(true);
    if (inst->object && (inst->object->flags & OBJECT_COLLISION_EVENTS)) CollisionList_Link(inst);
}

void CollisionTree_Update(CInstance* inst, const IBox& oldBox) {
    const bool inTree = (inst->flags & INSTANCE_IN_TREE) != 0;
    if (!inTree && (inst->flags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED))) return;
    if (!inst->object || !(inst->object->flags & OBJECT_TREE_ALLOWED)) return;
    if (!Wanted(inst)) return;
    CollisionTree_Ensure();
    const IBox& b = inst->bbox;
    if (inTree && b.left == oldBox.left && b.top == oldBox.top && b.right == oldBox.right && b.bottom == oldBox.bottom)
        return;
    if (inTree) RemoveFiled(inst, oldBox);
    InsertBox(inst);
}

void CollisionTree_Remove(CInstance* inst) {
    if (inst->flags & INSTANCE_IN_TREE) {
        RemoveFiled(inst, inst->bbox);
        inst->flags &= ~INSTANCE_IN_TREE;
    }
    Unlink(inst->dirtyLink);
    Unlink(inst->collisionLink);
}

void CollisionTree_MarkDirty(CInstance* inst) {
    if (!ObjectTracked(inst->object) && !(inst->flags & INSTANCE_SOLID)) return;
    LinkAtHead(s_dirty, inst->dirtyLink, inst);
    if (inst->object && (inst->object->flags & OBJECT_COLLISION_EVENTS)) CollisionList_Link(inst);
}

void CollisionTree_Refresh() {
    while (s_dirty.next != &s_dirty) {
        InstanceLink* l = s_dirty.next;
        auto* inst = static_cast<CInstance*>(l->owner);
        Unlink(*l);
        if (inst->flags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)) continue;
        // Skeleton bounds belong to the skeleton sprites; until they exist every box comes from the sprite.
        inst->ComputeBoundingBox(true);
    }
}

namespace {

void InsertUnfiled(CInstance* inst) {
    if (inst->flags & (INSTANCE_IN_TREE | INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)) return;
    if (inst->flags & INSTANCE_BBOX_DIRTY) inst->ComputeBoundingBox(false);
    InsertBox(inst);
}

} // namespace

int CollisionTree_AddObject(int target) {
    if (target > 99999) return 2;
    if (target == -3) {
        if (g_CollisionTreeKeepAll) return 1;
        g_CollisionTreeKeepAll = true;
        CollisionTree_Ensure();
        for (int i = 0; i < Object_Count(); i++) {
            CObjectDef* obj = Object_Get(i);
            if (!obj || ObjectTracked(obj)) continue;
            obj->flags |= OBJECT_TREE_KEEP;
            for (ObjectInstanceNode* n = obj->instances.first; n; n = n->next)
                if (CollisionTree_HasShape(n->instance)) InsertUnfiled(n->instance);
        }
        return 1;
    }
    CObjectDef* obj = Object_Get(target);
    if (!obj || obj->allInstances.count == 0) return -1;
    InstanceTree* tree = CollisionTree_Ensure();
    if (obj->allInstances.count < tree->RootLevel()) return 2;
    if (ObjectTracked(obj) || g_CollisionTreeKeepAll) return 1;
    Object_MarkCollisionTree(obj);
    for (ObjectInstanceNode* n = obj->allInstances.first; n; n = n->next) InsertUnfiled(n->instance);
    return 1;
}

void CollisionTree_Rebuild(bool clearMarks) {
    delete s_tree;
    s_tree = new InstanceTree(1024);
    if (!Run_Room) return;
    if (clearMarks)
        for (int i = 0; i < Object_Count(); i++)
            if (CObjectDef* obj = Object_Get(i)) obj->flags &= ~OBJECT_TREE_KEEP;
    for (CInstance* inst = Run_Room->active.head; inst; inst = inst->roomNext) {
        inst->flags &= ~INSTANCE_IN_TREE;
        inst->flags |= INSTANCE_BBOX_DIRTY;
        CollisionTree_MarkDirty(inst);
        const bool usable = !(inst->flags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED));
        if (usable && inst->object && (inst->object->flags & OBJECT_TREE_ALLOWED) &&
            (inst->flags & INSTANCE_BBOX_DIRTY))
            inst->ComputeBoundingBox(true);
        else if (usable && Wanted(inst))
            InsertBox(inst);
    }
    for (CInstance* inst = Run_Room->deactivated.head; inst; inst = inst->roomNext) inst->flags &= ~INSTANCE_IN_TREE;
}

void CollisionTree_Reset() {
    delete s_tree;
    s_tree = new InstanceTree(1024);
    while (s_dirty.next != &s_dirty) Unlink(*s_dirty.next);
    while (s_collision.next != &s_collision) Unlink(*s_collision.next);
}

void CollisionTree_Delete() {
    delete s_tree;
    s_tree = nullptr;
    // Every filed instance has lost its entry.
    if (Run_Room)
        for (CInstance* inst = Run_Room->active.head; inst; inst = inst->roomNext) inst->flags &= ~INSTANCE_IN_TREE;
}

// ---- the line test of the line search ------------------------------------------------------------------------------

bool RTreeLine_Crosses(const RTreeRect& r, RTreeLine l) {
    // A rectangle of pixels covers [min, max + 1) on each axis. The line is clipped to the rectangle's columns with
    // its own slope, and the y range it spans there is compared with the rectangle's rows. (Clipping with a slope
    // of (dy + 1) / (dx + 1) bends descending lines away from boxes they cross, and the tree would then hide
    // instances that the exact line test finds.)
    const float x0 = float(r.minX), y0 = float(r.minY), x1 = float(r.maxX) + 1, y1 = float(r.maxY) + 1;
    if (l.xe < x0 || l.xs > x1) return false;
    if (std::fmax(l.ys, l.ye) < y0 || std::fmin(l.ys, l.ye) > y1) return false;
    const float dx = l.xe - l.xs;
    if (dx <= 0) return true; // vertical: inside the columns and overlapping the rows
    const float slope = (l.ye - l.ys) / dx;
    const float cx0 = std::fmax(l.xs, x0), cx1 = std::fmin(l.xe, x1);
    const float ya = l.ys + slope * (cx0 - l.xs), yb = l.ys + slope * (cx1 - l.xs);
    return std::fmax(ya, yb) >= y0 && std::fmin(ya, yb) <= y1;
}
