// FrameStep.cpp: the runner's part of the frame step (program/Frame.h): delta_time and the deferred work after each
// phase.
#include "runner/FrameStep.h"

#include "foundation/Hooks.h"
#include "foundation/Timing.h"
#include "runner/FrameStepInstances.h"
#include "runner/InstanceCommands.h"
#include "runner/MainLoop.h"
#include "vm/Profiler.h"
#include "world/Instance.h"
#include "world/InstanceList.h"
#include "world/Room.h"
#include "world/WorldServices.h"

FrameStepHooks g_FrameStepHooks;
QV_HOOKS(QV_HOOK(g_FrameStepHooks.layerDepthChange), QV_HOOK(g_FrameStepHooks.particleRefresh),
         QV_HOOK(g_FrameStepHooks.collectorStep), QV_HOOK(g_FrameStepHooks.effectsClear),
         QV_HOOK(g_FrameStepHooks.ioClear), QV_HOOK(g_FrameStepHooks.roomStartLayers),
         QV_HOOK(g_FrameStepHooks.roomEndLayers), QV_HOOK(g_FrameStepHooks.virtualKeysClear),
         QV_HOOK(g_FrameStepHooks.gpuStateRestore), QV_HOOK(g_FrameStepHooks.extensionInitialise),
         QV_HOOK(g_FrameStepHooks.extensionFinalise), QV_HOOK(g_FrameStepHooks.gameEndResets),
         QV_HOOK(g_FrameStepHooks.cameraRoomStart), QV_HOOK(g_FrameStepHooks.updateWindowSize),
         QV_HOOK(g_FrameStepHooks.cameraRoomEnd), QV_HOOK(g_FrameStepHooks.particlesDetachFromLayers));
int64_t Run_DeltaTime = 0;
int64_t Run_PreviousFrameTime = 0;
int32_t Run_StepCounter = 0;
bool Run_FreezeOnLostFocus = false;

namespace {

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
    if (room && g_NewerRuntimeMode) {
        for (int i = 0; i < Run_ResortList.count; i++)
            if (QV_HOOK_READY(g_FrameStepHooks.layerDepthChange))
                g_FrameStepHooks.layerDepthChange(room, Run_ResortList.items[i]);
    } else if (room) {
        // Take every queued instance out first, then put each back by depth, so that the insertions see the
        // final order of the others.
        InstanceList_ReinsertByDepth(&room->active, Run_ResortList.items, Run_ResortList.count,
                                     INSTANCE_DEACTIVATED | INSTANCE_OFF_OBJECT_LISTS);
    }
    Run_ResortList.Clear();
}

} // namespace

void Run_ProcessDeferred() {
    ProfilerScope profiled(PROFILER_ENGINE, PROF_UPDATE_ACTIVE_LISTS);
    if (Run_ActivatedList.count > 0) {
        if (Run_Room) Run_Room->UpdateDeactivated();
        Run_ActivatedList.Clear();
    }
    if (Run_ReregisterList.count > 0) ApplyRelinks();
    if (Run_ResortList.count > 0) ApplyDepthChanges();
    if (QV_HOOK_READY(g_FrameStepHooks.particleRefresh)) g_FrameStepHooks.particleRefresh();
}

bool Run_DeferredCheck() {
    Run_ProcessDeferred();
    return PendingRoom == ROOM_PENDING_NONE;
}

void Run_UpdateDeltaTime() {
    const int64_t now = Timing_Time();
    Run_DeltaTime = now - Run_PreviousFrameTime;
    Run_PreviousFrameTime = now;
}

void Run_UpdateActiveListsNow() {
    if (Run_Room) Run_Room->UpdateDeactivated();
    Run_ActivatedList.Clear();
}

void Run_ClearDeferredLists() {
    Run_ReregisterList.Clear();
    Run_ResortList.Clear();
}
