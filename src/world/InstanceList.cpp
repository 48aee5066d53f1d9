// InstanceList.cpp: depth-ordered insertion, appending and unlinking in a room's instance lists.
#include "world/InstanceList.h"

#include "world/Instance.h"
#include "world/InstanceSets.h"

void InstanceList_InsertByDepth(InstanceList* list, CInstance* inst) {
    InstanceLists_OrderChanged();
    list->count++;
    const float depth = inst->depth;
    inst->sortedDepth = depth;
    if (!list->head) {
        list->head = list->tail = inst;
        inst->roomNext = inst->roomPrev = nullptr;
        return;
    }
    // Walking from the tail finds the insertion point at once for the common case of a new instance at the
    // greatest depth so far, and puts a new instance after every instance of equal depth.
    CInstance* at = list->tail;
    while (at && !(at->sortedDepth <= depth)) at = at->roomPrev;
    if (!at) {
        inst->roomPrev = nullptr;
        inst->roomNext = list->head;
        list->head->roomPrev = inst;
        list->head = inst;
        return;
    }
    inst->roomPrev = at;
    inst->roomNext = at->roomNext;
    if (at->roomNext) at->roomNext->roomPrev = inst;
    else list->tail = inst;
    at->roomNext = inst;
}

void InstanceList_Append(InstanceList* list, CInstance* inst) {
    InstanceLists_OrderChanged();
    list->count++;
    inst->roomNext = nullptr;
    inst->roomPrev = list->tail;
    if (list->tail) list->tail->roomNext = inst;
    else list->head = inst;
    list->tail = inst;
}

void InstanceList_Unlink(InstanceList* list, CInstance* inst) {
    InstanceLists_OrderChanged();
    if (inst->roomPrev) inst->roomPrev->roomNext = inst->roomNext;
    else if (list->head == inst) list->head = inst->roomNext;
    if (inst->roomNext) inst->roomNext->roomPrev = inst->roomPrev;
    else if (list->tail == inst) list->tail = inst->roomPrev;
    inst->roomNext = inst->roomPrev = nullptr;
    list->count--;
}

bool InstanceList_Contains(const InstanceList* list, const CInstance* inst) {
    for (const CInstance* i = list->head; i; i = i->roomNext)
        if (i == inst) return true;
    return false;
}
