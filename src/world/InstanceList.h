// InstanceList.h: a room's doubly linked instance list {head, tail, count} and its depth-ordered insertion.
//
// The head holds the smallest sorted depth; each instance's next link leads towards larger depth; equal depths
// stay in insertion order (a new instance goes after those of equal depth). Drawing walks from the tail.
#pragma once

#include <cstdint>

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
// True when the instance is linked in this list (the insertions and the unlinking note which list holds it).
bool InstanceList_Contains(const InstanceList* list, const CInstance* inst);
// Takes each of `items` that is linked in the list and has none of the flags `skip` out of it, then puts them back
// by depth in their order in `items`, exactly as InstanceList_Unlink and then InstanceList_InsertByDepth for each
// one in turn would; the entries not taken out are set to null. Many at once over a list in depth order (no
// unordered depth) take one pass over the list and a sort of the entries instead of a walk for each.
void InstanceList_ReinsertByDepth(InstanceList* list, CInstance** items, int count, uint32_t skip);
