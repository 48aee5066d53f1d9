// InstanceList.cpp: depth-ordered insertion, appending and unlinking in a room's instance lists.
#include "world/InstanceList.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "world/Instance.h"
#include "world/InstanceSets.h"

void InstanceList_InsertByDepth(InstanceList* list, CInstance* inst) {
    InstanceLists_OrderChanged();
    list->count++;
    inst->linkedIn = list;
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
    if (at->roomNext)
        at->roomNext->roomPrev = inst;
    else
        list->tail = inst;
    at->roomNext = inst;
}

void InstanceList_Append(InstanceList* list, CInstance* inst) {
    InstanceLists_OrderChanged();
    list->count++;
    inst->linkedIn = list;
    inst->roomNext = nullptr;
    inst->roomPrev = list->tail;
    if (list->tail)
        list->tail->roomNext = inst;
    else
        list->head = inst;
    list->tail = inst;
}

void InstanceList_Unlink(InstanceList* list, CInstance* inst) {
    InstanceLists_OrderChanged();
    if (inst->roomPrev)
        inst->roomPrev->roomNext = inst->roomNext;
    else if (list->head == inst)
        list->head = inst->roomNext;
    if (inst->roomNext)
        inst->roomNext->roomPrev = inst->roomPrev;
    else if (list->tail == inst)
        list->tail = inst->roomPrev;
    inst->roomNext = inst->roomPrev = nullptr;
    inst->linkedIn = nullptr;
    list->count--;
}

bool InstanceList_Contains(const InstanceList* list, const CInstance* inst) { return inst && inst->linkedIn == list; }

namespace {

// An instance to put back, with its depth and the depth as a key whose unsigned order is the depths' order (equal
// depths, -0 and 0 too, equal keys; no NaN).
struct DepthEntry {
    uint32_t key;
    float depth;
    CInstance* inst;
};

uint32_t DepthKey(float depth) {
    uint32_t u;
    std::memcpy(&u, &depth, sizeof u);
    if (u == 0x80000000u) u = 0; // -0 equals 0
    return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

// Sorts the entries by key, stably (equal keys keep their order): the order std::stable_sort by depth gives. A radix
// sort a byte at a time, from the lowest, each pass a stable counting sort; a byte that all keys share is no pass.
void SortByDepth(std::vector<DepthEntry>& entries) {
    const size_t n = entries.size();
    if (n < 64) {
        std::stable_sort(entries.begin(), entries.end(),
                         [](const DepthEntry& a, const DepthEntry& b) { return a.key < b.key; });
        return;
    }
    size_t counts[4][256] = {};
    for (const DepthEntry& e : entries)
        for (int d = 0; d < 4; d++) counts[d][(e.key >> (8 * d)) & 0xFF]++;
    std::vector<DepthEntry> other(n);
    for (int d = 0; d < 4; d++) {
        size_t* c = counts[d];
        if (c[(entries[0].key >> (8 * d)) & 0xFF] == n) continue;
        size_t at = 0;
        for (int b = 0; b < 256; b++) {
            const size_t k = c[b];
            c[b] = at;
            at += k;
        }
        for (const DepthEntry& e : entries) other[c[(e.key >> (8 * d)) & 0xFF]++] = e;
        entries.swap(other);
    }
}

} // namespace

void InstanceList_ReinsertByDepth(InstanceList* list, CInstance** items, int count, uint32_t skip) {
    std::vector<CInstance*> moved;
    for (int i = 0; i < count; i++) {
        CInstance* inst = items[i];
        if (inst && !(inst->flags & skip) && InstanceList_Contains(list, inst)) {
            InstanceList_Unlink(list, inst);
            moved.push_back(inst);
        } else {
            items[i] = nullptr;
        }
    }
    // A few are put back one by one (each insertion walks from the tail).
    constexpr size_t kOneByOne = 8;
    bool ordered = moved.size() >= kOneByOne;
    std::vector<DepthEntry> sorted;
    if (ordered) sorted.reserve(moved.size());
    for (size_t i = 0; ordered && i < moved.size(); i++) {
        const float depth = moved[i]->depth;
        ordered = depth == depth;
        sorted.push_back({DepthKey(depth), depth, moved[i]});
    }
    for (const CInstance* at = ordered ? list->head : nullptr; at && at->roomNext; at = at->roomNext)
        ordered = at->sortedDepth <= at->roomNext->sortedDepth;
    if (ordered && list->head && list->head->sortedDepth != list->head->sortedDepth) ordered = false;
    if (!ordered) {
        for (CInstance* inst : moved) InstanceList_InsertByDepth(list, inst);
        return;
    }
    // In a list in depth order each insertion goes before the first instance of a greater depth, after those of equal
    // depth and the ones put back before it: a merge of the list with the entries sorted by depth, stably.
    SortByDepth(sorted);
    InstanceLists_OrderChanged();
    CInstance* at = list->head;
    for (const DepthEntry& e : sorted) {
        CInstance* inst = e.inst;
        const float depth = e.depth;
        while (at && at->sortedDepth <= depth) at = at->roomNext;
        inst->sortedDepth = depth;
        inst->linkedIn = list;
        list->count++;
        inst->roomNext = at;
        inst->roomPrev = at ? at->roomPrev : list->tail;
        if (inst->roomPrev)
            inst->roomPrev->roomNext = inst;
        else
            list->head = inst;
        if (at)
            at->roomPrev = inst;
        else
            list->tail = inst;
    }
}
