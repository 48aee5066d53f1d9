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
inline bool Run_PassAdmits(const CInstance* inst, int64_t p) {
    return !(inst->flags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)) && inst->creationStamp <= p;
}
