// InstanceSets.cpp: the instance queries' lists, gathered on first use after a change of the instance lists.
#include "world/InstanceSets.h"

#include <algorithm>
#include <unordered_map>

#include "vm/VMWorld.h"
#include "world/Instance.h"
#include "world/ObjectDef.h"
#include "world/Room.h"

namespace {

uint64_t s_orderChanges = 0;

// One selector's answers, each with the version (and the room) it was gathered under; version 0 is never current.
struct Kept {
    uint64_t visitsVersion = 0, distinctVersion = 0, numberVersion = 0;
    const CRoom* visitsRoom = nullptr;
    const CRoom* distinctRoom = nullptr;
    const CRoom* numberRoom = nullptr;
    std::vector<CInstance*> visits, distinct;
    int number = 0;
};

// Objects below kDense by index (every object a game defines), any other index in the map; -3 on its own.
constexpr int kDense = 100000;
std::vector<Kept> s_dense;
std::unordered_map<int, Kept> s_sparse;
Kept s_all;
// By event key: the instances InstanceSets_WithEventFromBack gives, the version and room they were gathered under.
struct KeptEvent {
    uint64_t version = 0;
    const CRoom* room = nullptr;
    std::vector<CInstance*> instances;
};
std::unordered_map<uint64_t, KeptEvent> s_withEvent;

__attribute__((noinline)) Kept& KeptForOther(int selector) {
    if (selector == -3) return s_all;
    if (selector >= 0 && selector < kDense) {
        if (size_t(selector) >= s_dense.size()) s_dense.resize(size_t(selector) + 1);
        return s_dense[size_t(selector)];
    }
    return s_sparse[selector];
}

// An object's answers in line (the table has grown to it, and never past kDense); -3, an object seen for the first
// time and any other selector out of line.
inline Kept& KeptFor(int selector) {
    if (__builtin_expect(size_t(unsigned(selector)) < s_dense.size(), 1)) return s_dense[size_t(selector)];
    return KeptForOther(selector);
}

bool Live(const CInstance* inst) { return !(inst->flags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)); }

bool Current(uint64_t version, const CRoom* room) { return version == InstanceLists_Version() && room == Run_Room; }

// A with-iteration's walk over the selector, calling meet(inst, state) for each instance it visits (state 0: from
// the object's lists; 1 and 2: from the relink and activation lists; -2: from the room's active list).
template <class Meet>
void Walk(int selector, Meet meet) {
    if (selector != -3 && !(selector >= 0 && selector <= 99999)) return;
    WithIterator it;
    WithIterator_Init(&it, selector, nullptr, nullptr, false);
    for (CInstance* inst; (inst = WithIterator_Current(&it)); WithIterator_Advance(&it)) meet(inst, it.state);
}

} // namespace

uint64_t InstanceLists_Version() { return VM_TargetsEpoch + s_orderChanges; }

void InstanceLists_OrderChanged() { s_orderChanges++; }

namespace {
__attribute__((noinline)) const std::vector<CInstance*>& GatherVisits(int selector, Kept& k) {
    k.visits.clear();
    Walk(selector, [&](CInstance* inst, int) {
        if (Live(inst)) k.visits.push_back(inst);
    });
    k.visitsVersion = InstanceLists_Version();
    k.visitsRoom = Run_Room;
    return k.visits;
}
} // namespace

const std::vector<CInstance*>& InstanceSets_Visits(int selector) {
    Kept& k = KeptFor(selector);
    if (Current(k.visitsVersion, k.visitsRoom)) return k.visits;
    return GatherVisits(selector, k);
}

const std::vector<CInstance*>& InstanceSets_Distinct(int selector) {
    Kept& k = KeptFor(selector);
    if (Current(k.distinctVersion, k.distinctRoom)) return k.distinct;
    k.distinct.clear();
    Walk(selector, [&](CInstance* inst, int state) {
        if (!Live(inst)) return;
        // An instance waiting for its change of object may also still sit in the object's lists (which, like the
        // room's list, hold each instance once).
        if (state >= 1 && std::find(k.distinct.begin(), k.distinct.end(), inst) != k.distinct.end()) return;
        k.distinct.push_back(inst);
    });
    k.distinctVersion = InstanceLists_Version();
    k.distinctRoom = Run_Room;
    return k.distinct;
}

namespace {
__attribute__((noinline)) int CountInstances(int selector, Kept& k) {
    int n = 0;
    if (selector == -3) {
        for (CInstance* inst = Run_Room ? Run_Room->active.head : nullptr; inst; inst = inst->roomNext) n += Live(inst);
    } else if (CObjectDef* obj = selector >= 0 ? Object_Get(selector) : nullptr) {
        // The instances on its lists (less those whose change of object is pending) and those of exactly that object
        // waiting in the deferred lists, each counted once; an instance deactivated and reactivated within one phase
        // is on the object's lists and in the activation list at the same time.
        std::vector<const CInstance*> counted;
        for (ObjectInstanceNode* node = obj->allInstances.first; node; node = node->next)
            if (Live(node->instance) && !(node->instance->flags & INSTANCE_CHANGE_PENDING))
                counted.push_back(node->instance);
        for (const InstanceArray* l : {&Run_ReregisterList, &Run_ActivatedList})
            for (int i = 0; i < l->count; i++)
                if (l->items[i] && l->items[i]->object_index == selector && Live(l->items[i]))
                    counted.push_back(l->items[i]);
        std::sort(counted.begin(), counted.end());
        n = int(std::unique(counted.begin(), counted.end()) - counted.begin());
    }
    k.number = n;
    k.numberVersion = InstanceLists_Version();
    k.numberRoom = Run_Room;
    return n;
}
} // namespace

int InstanceSets_Number(int selector) {
    Kept& k = KeptFor(selector);
    if (Current(k.numberVersion, k.numberRoom)) return k.number;
    return CountInstances(selector, k);
}

uint64_t InstanceSets_EventsVersion() { return InstanceLists_Version() + Object_EventsVersion(); }

const std::vector<CInstance*>& InstanceSets_WithEventFromBack(int type, int subtype) {
    KeptEvent& k = s_withEvent[EventKey(type, subtype)];
    if (k.version == InstanceSets_EventsVersion() && k.room == Run_Room) return k.instances;
    k.instances.clear();
    // Instances of one object often follow one another: its answer is asked once for the run.
    const CObjectDef* last = nullptr;
    bool has = false;
    for (CInstance* inst = Run_Room ? Run_Room->active.tail : nullptr; inst; inst = inst->roomPrev) {
        if (inst->object != last || !last) {
            last = inst->object;
            has = Object_HasEvent(last, type, subtype);
        }
        if (has) k.instances.push_back(inst);
    }
    k.version = InstanceSets_EventsVersion();
    k.room = Run_Room;
    return k.instances;
}

void InstanceSets_Forget() {
    s_withEvent.clear();
    s_dense = std::vector<Kept>();
    s_sparse.clear();
    s_all = Kept();
}
