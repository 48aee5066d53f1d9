// FrameStep.cpp: one game frame: input, the event phases in order with the deferred work after each, drawing, the
// background scroll, the step counter and a collector step.
#include "runner/FrameStep.h"

#include "foundation/Async.h"
#include "foundation/DebugMarkers.h"
#include "foundation/Hooks.h"
#include "foundation/Timing.h"
#include "runner/AsyncEvents.h"
#include "runner/FrameStepInstances.h"
#include "runner/InstanceCommands.h"
#include "runner/MainLoop.h"
#include "runner/WalkAhead.h"
#include "vm/Profiler.h"
#include "world/Instance.h"
#include "world/InstanceList.h"
#include "world/Room.h"

#include <optional>
#include "world/WorldServices.h"

FrameStepHooks g_FrameStepHooks;
QV_HOOKS(
    QV_HOOK(g_FrameStepHooks.audioTick),
    QV_HOOK(g_FrameStepHooks.beginGraphicsFrame),
    QV_HOOK(g_FrameStepHooks.endGraphicsFrame),
    QV_HOOK(g_FrameStepHooks.applyWindowSize),
    QV_HOOK(g_FrameStepHooks.resetDisplay),
    QV_HOOK(g_FrameStepHooks.drawVirtualKeys),
    QV_HOOK(g_FrameStepHooks.debugUpdate),
    QV_HOOK(g_FrameStepHooks.gamepadPostAllDiscovered),
    QV_HOOK(g_FrameStepHooks.debugRearmBreakpoints),
    QV_HOOK(g_FrameStepHooks.applyGpuState),
    QV_HOOK(g_FrameStepHooks.processQueuedLoad),
    QV_HOOK(g_FrameStepHooks.inputUpdate),
    QV_HOOK(g_FrameStepHooks.pauseEvent),
    QV_HOOK(g_FrameStepHooks.windowInactive),
    QV_HOOK(g_FrameStepHooks.sequenceEvent),
    QV_HOOK(g_FrameStepHooks.sequenceUpdate),
    QV_HOOK(g_FrameStepHooks.networkProcess),
    QV_HOOK(g_FrameStepHooks.steamProcess),
    QV_HOOK(g_FrameStepHooks.handleKeyboard),
    QV_HOOK(g_FrameStepHooks.handleJoystick),
    QV_HOOK(g_FrameStepHooks.handleMouse),
    QV_HOOK(g_FrameStepHooks.broadcastMessages),
    QV_HOOK(g_FrameStepHooks.spriteAnimation),
    QV_HOOK(g_FrameStepHooks.physicsStep),
    QV_HOOK(g_FrameStepHooks.particlesUpdate),
    QV_HOOK(g_FrameStepHooks.drawRoom),
    QV_HOOK(g_FrameStepHooks.layerDepthChange),
    QV_HOOK(g_FrameStepHooks.particleRefresh),
    QV_HOOK(g_FrameStepHooks.collectorStep),
    QV_HOOK(g_FrameStepHooks.effectsClear),
    QV_HOOK(g_FrameStepHooks.ioClear),
    QV_HOOK(g_FrameStepHooks.roomStartLayers),
    QV_HOOK(g_FrameStepHooks.roomEndLayers),
    QV_HOOK(g_FrameStepHooks.virtualKeysClear),
    QV_HOOK(g_FrameStepHooks.gpuStateRestore),
    QV_HOOK(g_FrameStepHooks.extensionInitialise),
    QV_HOOK(g_FrameStepHooks.extensionFinalise),
    QV_HOOK(g_FrameStepHooks.gameEndResets),
    QV_HOOK(g_FrameStepHooks.cameraRoomStart),
    QV_HOOK(g_FrameStepHooks.updateWindowSize),
    QV_HOOK(g_FrameStepHooks.cameraRoomEnd),
    QV_HOOK(g_FrameStepHooks.particlesDetachFromLayers));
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

// Deferred work, then whether the frame goes on.
bool DeferredCheck() {
    Run_ProcessDeferred();
    return PendingRoom == ROOM_PENDING_NONE;
}

// Calls a hook of the frame (taken by reference: an empty one is reported by its name).
template <class Hook, class... A>
void Call(Hook& hook, A... a) {
    if (QV_HOOK_READY(hook)) hook(a...);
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
    Call(g_FrameStepHooks.particleRefresh);
}

void Run_UpdateActiveListsNow() {
    if (Run_Room) Run_Room->UpdateDeactivated();
    Run_ActivatedList.Clear();
}

void Run_ClearDeferredLists() {
    Run_ReregisterList.Clear();
    Run_ResortList.Clear();
}

void Run_FrameStep() {
    const int64_t now = Timing_Time();
    Run_DeltaTime = now - Run_PreviousFrameTime;
    Run_PreviousFrameTime = now;

    Call(g_FrameStepHooks.applyGpuState);
    Call(g_FrameStepHooks.processQueuedLoad);
    {
        DebugMarkerScope io(MARKER_IO, "IO&Quib");
        Call(g_FrameStepHooks.inputUpdate);
        Call(g_FrameStepHooks.pauseEvent);
    }
    if (Run_FreezeOnLostFocus && QV_HOOK_READY(g_FrameStepHooks.windowInactive) && g_FrameStepHooks.windowInactive())
        return;

    CRoom* room = Run_Room;
    if (!room) return;

    // The debug overlay's bar of the event phases; a phase that ends the frame early closes it on the way out.
    std::optional<DebugMarkerScope> update;
    update.emplace(MARKER_UPDATE, "Update");
    bool anyTimeline = false, anyPath = false;
    WalkAhead& walk = Run_ActiveWalk();
    walk.Begin();
    for (CInstance* inst = room->active.head; inst;) {
        walk.Meet(inst, inst);
        CInstance* next = inst->roomNext;
        inst->xprevious = inst->x;
        inst->yprevious = inst->y;
        if (InstancePathBlock* b = inst->pathBlock) {
            b->pathPositionPrevious = b->pathPosition;
            anyPath |= b->pathIndex >= 0;
        }
        anyTimeline |= (inst->flags & INSTANCE_TIMELINE_RUNNING) != 0;
        // Without a sprite there are no frames to wrap: the index just moves by the speed.
        if (inst->sprite_index < 0)
            inst->image_index += inst->image_speed;
        else
            Instance_UpdateAnimation(inst);
        inst = next;
    }
    walk.End();

    // Room and layer update: the room hands it to the layer code (newer runtime mode only).
    room->UpdateLayers();

    Call(g_FrameStepHooks.sequenceEvent, room, 3, 1);
    {
        ProfilerScope profiled(PROFILER_ENGINE, PROF_HANDLE_STEP);
        Run_HandleStep(1);
    }
    if (!DeferredCheck()) return;

    Call(g_FrameStepHooks.networkProcess);
    Call(g_FrameStepHooks.steamProcess);
    if (!DeferredCheck()) return;

    if (anyTimeline) Run_HandleTimelines();
    if (!DeferredCheck()) return;

    {
        ProfilerScope profiled(PROFILER_ENGINE, PROF_HANDLE_ALARM);
        Run_HandleAlarms();
    }
    if (!DeferredCheck()) return;

    Call(g_FrameStepHooks.handleKeyboard);
    if (!DeferredCheck()) return;
    Call(g_FrameStepHooks.handleJoystick);
    if (!DeferredCheck()) return;
    {
        ProfilerScope profiled(PROFILER_ENGINE, PROF_HANDLE_MOUSE);
        Call(g_FrameStepHooks.handleMouse);
    }
    if (!DeferredCheck()) return;

    Call(g_FrameStepHooks.sequenceUpdate, Run_Room);
    Call(g_FrameStepHooks.sequenceEvent, Run_Room, 3, 0);
    {
        ProfilerScope profiled(PROFILER_ENGINE, PROF_HANDLE_STEP);
        Run_HandleStep(0);
    }
    if (!DeferredCheck()) return;

    Call(g_FrameStepHooks.broadcastMessages);
    bool physicsStepped;
    {
        ProfilerScope profiled(PROFILER_ENGINE, PROF_HANDLE_INSTANCE_MOVEMENT);
        physicsStepped = Run_HandleMotion(anyPath);
    }
    if (!DeferredCheck()) return;

    {
        ProfilerScope profiled(PROFILER_ENGINE, PROF_HANDLE_OTHER);
        Run_HandleOutside();
    }
    if (!DeferredCheck()) return;

    Run_ProcessAsyncQueue();
    if (!DeferredCheck()) return;

    if (!physicsStepped) {
        ProfilerScope profiled(PROFILER_ENGINE, PROF_HANDLE_COLLISION);
        Collision_HandleEvents();
    }
    if (!DeferredCheck()) return;

    Call(g_FrameStepHooks.sequenceEvent, Run_Room, 3, 2);
    {
        ProfilerScope profiled(PROFILER_ENGINE, PROF_HANDLE_STEP);
        Run_HandleStep(2);
    }
    if (!DeferredCheck()) return;

    {
        ProfilerScope profiled(PROFILER_ENGINE, PROF_PARTICLES_UPDATE);
        Call(g_FrameStepHooks.particlesUpdate);
    }
    update.reset();

    room = Run_Room;
    if (room) room->RemoveDeadInstances();
    if (Run_DrawEnabled) {
        DebugMarkerScope draw(MARKER_DRAW, "Draw");
        {
            ProfilerScope profiled(PROFILER_ENGINE, PROF_DRAW_ROOM);
            Call(g_FrameStepHooks.drawRoom);
        }
        Run_ProcessDeferred();
    }

    if (room) {
        DebugMarkerScope scroll(MARKER_SCROLL, "Scroll");
        room->ScrollBackgrounds();
    }
    Run_ProcessDeferred();
    Run_StepCounter++;

    DebugMarkerScope collector(MARKER_COLLECTOR, "Garbage Collector");
    Call(g_FrameStepHooks.collectorStep, -1);
}
