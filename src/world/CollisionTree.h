// CollisionTree.h: the collision tree of the current room: an R-tree of instance bounding boxes that instances
// enter lazily (objects with collision events, objects a query asked about, solid instances, and every instance
// with a sprite or mask once a query asked about all objects), with its dirty and collision lists.
#pragma once

#include "world/Instance.h"
#include "world/RTree.h"

using InstanceTree = RTree<CInstance*>;

// The tree, null until something needs it.
InstanceTree* CollisionTree_Get();
// The tree, made (empty, 1,024-node blocks) when missing.
InstanceTree* CollisionTree_Ensure();

inline RTreeRect CollisionTree_Rect(const IBox& b) { return {b.left, b.top, b.right, b.bottom}; }

void CollisionTree_Insert(CInstance* inst);
void CollisionTree_Update(CInstance* inst, const IBox& oldBox);
void CollisionTree_Remove(CInstance* inst);
void CollisionTree_MarkDirty(CInstance* inst);
void CollisionTree_Refresh();
// Puts the query target's instances in the tree: -1 nothing can match, 1 search the tree, 2 walk the target.
int CollisionTree_AddObject(int target);
void CollisionTree_Rebuild(bool clearMarks);
void CollisionTree_Reset();
// Throws the tree away (many instances are about to leave at once); the next use builds it again.
void CollisionTree_Delete();

// Whether an instance has a collision shape: a sprite or mask that exists.
bool CollisionTree_HasShape(const CInstance* inst);

// The collision list: instances with collision events that moved. Walked by the collision events.
CInstance* CollisionList_First();
CInstance* CollisionList_Next(CInstance* inst);
void CollisionList_Link(CInstance* inst);
void CollisionList_Unlink(CInstance* inst);
// The dirty list's length (tests).
int CollisionTree_DirtyCount();
