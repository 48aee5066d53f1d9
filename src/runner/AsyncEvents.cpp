// AsyncEvents.cpp: the frame's async phase and the delivery of async events to instances.
#include "runner/AsyncEvents.h"

#include "foundation/Async.h"
#include "runner/FrameStep.h"
#include "runner/FrameStepInstances.h"
#include "runner/PerformEvent.h"
#include "world/ObjectDef.h"
#include "world/Room.h"

bool Run_IsAsyncEvent(int subtype) { return subtype >= 60 && subtype <= 75 && subtype != 65; }

void Run_HandleAsyncEvent(int subtype) {
    if (!Run_IsAsyncEvent(subtype)) return;
    const int64_t p = Run_NextPass();
    for (int objectIndex : Object_EventList(EVENT_OTHER, subtype)) {
        CObjectDef* obj = Object_Get(objectIndex);
        if (!obj) continue;
        for (ObjectInstanceNode* n = obj->instances.first; n;) {
            ObjectInstanceNode* next = n->next;
            CInstance* inst = n->instance;
            // No pending-room gate and no catch here: async events reach every instance that has them.
            if (Run_PassAdmits(inst, p)) PerformEvent(inst, inst, inst->object_index, EVENT_OTHER, subtype);
            n = next;
        }
    }
}

void Run_ProcessAsyncQueue() { Async_ProcessRequests(Run_HandleAsyncEvent); }
