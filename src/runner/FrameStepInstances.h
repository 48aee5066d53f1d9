// FrameStepInstances.h: the per-instance work of a frame: image animation, step events, timelines, alarms, motion
// and the outside-room and view boundary events.
#pragma once

#include <cstdint>

class CInstance;

// The next event pass number (every pass takes one; instances made during a pass carry a later stamp).
int64_t Run_NextPass();
// Whether pass p handles the instance: not destroyed or deactivated, and made before the pass began.
inline bool Run_PassAdmits(const CInstance* inst, int64_t p);

void Instance_UpdateAnimation(CInstance* inst);
void Run_HandleStep(int subtype);
void Run_HandleTimelines();
void Run_HandleAlarms();
bool Run_HandleMotion(bool anyPath);
void Run_HandleOutside();

#include "world/Instance.h"
#include "world/ObjectDef.h"
inline bool Run_PassAdmits(const CInstance* inst, int64_t p) {
    return !(inst->flags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)) && inst->creationStamp <= p;
}

// Walks the own instances of every object listed for the event, reading the next node first (an event may destroy
// the instance or make new ones); `fn` runs for each instance the pass admits.
template <class F>
void Run_ForEachListed(int type, int subtype, int64_t pass, F&& fn) {
    for (int objectIndex : Object_EventList(type, subtype)) {
        CObjectDef* obj = Object_Get(objectIndex);
        if (!obj) continue;
        for (ObjectInstanceNode* n = obj->instances.first; n;) {
            ObjectInstanceNode* next = n->next;
            CInstance* inst = n->instance;
            if (Run_PassAdmits(inst, pass)) fn(inst);
            n = next;
        }
    }
}
