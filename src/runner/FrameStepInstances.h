// FrameStepInstances.h: the per-instance work of a frame: image animation, step events, timelines, alarms, motion
// and the outside-room and view boundary events.
#pragma once

#include <cstdint>

class CInstance;

// The next event pass number (every pass takes one; instances made during a pass carry a later stamp).
int64_t Run_NextPass();
// Whether pass p handles the instance: not destroyed or deactivated, and made before the pass began.
inline bool Run_PassAdmits(const CInstance* inst, int64_t p);

// The animation of an instance with a sprite, from its image index i and speed v before the frame: handled is what the
// sprite's own animation did (0: nothing, so image_index becomes i + v; 1: image_index set; 2: all done); the index
// is wrapped into the sprite's frames, with the animation-end event when it wraps.
void Instance_UpdateAnimation(CInstance* inst, float i, float v, int handled);
void Run_HandleStep(int subtype);
void Run_HandleTimelines();
void Run_HandleAlarms();
// The instances' own motion (friction, gravity, paths, speed), for a room whose physics world did not move them.
void Run_HandleMotion();
// The speed a physics world steps at: the frame clock's (newer runtime mode) or the room's.
float Run_PhysicsSpeed();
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
