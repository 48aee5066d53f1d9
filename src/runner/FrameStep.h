// FrameStep.h: what the frame step (program/Frame.h) takes of the runner: delta_time, the walk before the begin
// step and the runner's part of the deferred work after each phase.
#pragma once

#include <cstdint>

class CRoom;
class CInstance;

extern int64_t Run_DeltaTime; // `delta_time`, microseconds
extern int64_t Run_PreviousFrameTime;
extern int32_t Run_StepCounter;
extern bool Run_FreezeOnLostFocus; // the options' freeze flag

// delta_time from the clock and the last frame's start.
void Run_UpdateDeltaTime();
// The runner's part of a phase's deferred work (program/Frame.h, Frame_ProcessDeferred, adds the layers' and the
// particle systems'): the activations and relinks it queued applied; the depth changes it queued applied in the
// older runtime mode (the instances put back by depth) and left queued on Run_ResortList in the newer one, where
// the layers place them. Without a room the depth changes are dropped.
void Run_ApplyDeferredLists();
void Run_UpdateActiveListsNow();
void Run_ClearDeferredLists();

// What the walk before the begin step found.
struct FrameWalk {
    bool anyTimeline = false; // an instance runs a timeline
    bool anyPath = false;     // an instance follows a path
};
// The walk before the begin step: every active instance's position (and path position) kept as the previous one,
// and its animation advanced: one with a sprite asks animateSprite(inst, imageIndex, imageSpeed) first (0: the
// older rule applies, 1: image_index set, then wrapped, 2: done).
template <class AnimateSprite>
FrameWalk Run_KeepPreviousAndAnimate(CRoom* room, AnimateSprite animateSprite);

#include "runner/FrameStepInstances.h"
#include "runner/WalkAhead.h"
#include "world/Room.h"

template <class AnimateSprite>
FrameWalk Run_KeepPreviousAndAnimate(CRoom* room, AnimateSprite animateSprite) {
    FrameWalk found;
    WalkAhead& walk = Run_ActiveWalk();
    walk.Begin();
    for (CInstance* inst = room->active.head; inst;) {
        walk.Meet(inst, inst, WalkReads::Block);
        CInstance* next = inst->roomNext;
        // Stores that would write the value the field has leave its line clean (most instances stand still).
        Instance_StoreIfChanged(&inst->xprevious, inst->x);
        Instance_StoreIfChanged(&inst->yprevious, inst->y);
        if (InstancePathBlock* b = (inst->flags & INSTANCE_PATH_BLOCK) ? inst->pathBlock : nullptr) {
            Instance_StoreIfChanged(&b->pathPositionPrevious, b->pathPosition);
            found.anyPath |= b->pathIndex >= 0;
        }
        found.anyTimeline |= (inst->flags & INSTANCE_TIMELINE_RUNNING) != 0;
        // Without a sprite there are no frames to wrap: the index just moves by the speed.
        if (inst->sprite_index < 0) {
            Instance_StoreIfChanged(&inst->image_index, inst->image_index + inst->image_speed);
        } else {
            const float i = inst->GetImageIndex();
            const float v = inst->image_speed;
            Instance_UpdateAnimation(inst, i, v, animateSprite(inst, i, v));
        }
        inst = next;
    }
    walk.End();
    return found;
}
