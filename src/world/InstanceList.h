// InstanceList.h: a room's doubly linked instance list {head, tail, count} and its depth-ordered insertion.
//
// The head holds the smallest sorted depth; each instance's next link leads towards larger depth; equal depths
// stay in insertion order (a new instance goes after those of equal depth). Drawing walks from the tail.
#pragma once

class CInstance;

struct InstanceList {
    CInstance* head = nullptr;
    CInstance* tail = nullptr;
    int count = 0;
};

// Inserts by sorted depth (32-bit float comparisons; an unordered depth never stops the walk, so a NaN depth goes
// to the head). Sets the instance's sorted depth to its depth.
void InstanceList_InsertByDepth(InstanceList* list, CInstance* inst);
// Appends at the tail (the deactivated list keeps deactivation order).
void InstanceList_Append(InstanceList* list, CInstance* inst);
// Unlinks an instance known to be in the list; lowers the count.
void InstanceList_Unlink(InstanceList* list, CInstance* inst);
// True when the instance is linked in this list (a walk: for checks and rare paths only).
bool InstanceList_Contains(const InstanceList* list, const CInstance* inst);
