// FrameStep.cpp: the runner's part of the frame step (program/Frame.h): delta_time and the deferred work after each
// phase.
#include "runner/FrameStep.h"

#include "foundation/Timing.h"
#include "runner/FrameStepInstances.h"
#include "runner/InstanceCommands.h"
#include "runner/MainLoop.h"
#include "vm/Profiler.h"
#include "world/Instance.h"
#include "world/InstanceList.h"
#include "world/Room.h"
#include "world/WorldServices.h"

int64_t Run_DeltaTime = 0;
int64_t Run_PreviousFrameTime = 0;
int32_t Run_StepCounter = 0;
bool Run_FreezeOnLostFocus = false;

namespace {

// Clearing INSTANCE_CHANGE_PENDING on each instance lets it be queued again in a later phase. The
// list is emptied only after the whole walk, so entries added during relinking are processed in
// the same call.
void ApplyRelinks() {
    // The count is read again on every pass: relinking may queue more instances.
    for (int i = 0; i < Run_ReregisterList.count; i++) {
        CInstance* inst = Run_ReregisterList.items[i];
        inst->RelinkLists();
        inst->flags &= ~INSTANCE_CHANGE_PENDING;
    }
    Run_ReregisterList.Clear();
}

void ApplyDepthChanges() {
    CRoom* room = Run_Room;
    // The newer mode's instances are placed by their layers (Frame_ProcessDeferred).
    if (room && g_NewerRuntimeMode) return;
    if (room) {
        // Take every queued instance out first, then put each back by depth, so that the insertions see the
        // final order of the others.
        InstanceList_ReinsertByDepth(&room->active, Run_ResortList.items, Run_ResortList.count,
                                     INSTANCE_DEACTIVATED | INSTANCE_OFF_OBJECT_LISTS);
    }
    Run_ResortList.Clear();
}

} // namespace

void Run_ApplyDeferredLists() {
    if (Run_ActivatedList.count > 0) {
        if (Run_Room) Run_Room->UpdateDeactivated();
        Run_ActivatedList.Clear();
    }
    if (Run_ReregisterList.count > 0) ApplyRelinks();
    if (Run_ResortList.count > 0) ApplyDepthChanges();
}

void Run_UpdateDeltaTime() {
    const int64_t now = Timing_Time();
    Run_DeltaTime = now - Run_PreviousFrameTime;
    Run_PreviousFrameTime = now;
}

// Applies activation changes at once, without the relink and resort queues that
// Run_ProcessDeferred also handles.
void Run_UpdateActiveListsNow() {
    if (Run_Room) Run_Room->UpdateDeactivated();
    Run_ActivatedList.Clear();
}

// Drops queued relinks and resorts without applying them; the activation queue is left as it is.
void Run_ClearDeferredLists() {
    Run_ReregisterList.Clear();
    Run_ResortList.Clear();
}
