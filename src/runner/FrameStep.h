// FrameStep.h: what the frame step (program/Frame.h) takes of the runner: delta_time, the walk before the begin
// step, the deferred work after each phase, and the hooks through which the room's and the game's start and end
// reach the subsystems above the runner.
#pragma once

#include <cstdint>

class CRoom;
class CInstance;

// The places that the room's start and end, the game's start and end and the deferred work give the subsystems
// above the runner (layers, particles, cameras, input, graphics, extensions, the collector's deeper step). Each is
// empty until its subsystem installs it. The frame's own phases are no hooks: program/Frame.h calls them by name.
struct FrameStepHooks {
    // Deferred work.
    void (*layerDepthChange)(CRoom* room, CInstance* inst) = nullptr; // Layer_UpdateInstanceDepth
    void (*particleRefresh)() = nullptr;            // ParticleSystem_RefreshLayerElement for each queued system
    void (*collectorStep)(int n) = nullptr;         // GC_Collect (the game end's deeper step)
    void (*effectsClear)() = nullptr;               // Effects_Clear
    void (*ioClear)() = nullptr;                    // IO_Clear
    void (*roomStartLayers)(CRoom* room) = nullptr; // Room_StartLayerElements and the particle systems' return
    void (*roomEndLayers)(CRoom* room) = nullptr;   // Room_EndLayerElements
    void (*virtualKeysClear)() = nullptr;           // every virtual key deleted at room end
    // Room and game life.
    void (*gpuStateRestore)() = nullptr;            // GPUState_Pop then GPUState_Push at every game start
    bool (*extensionInitialise)() = nullptr;        // false stops the game start; null: nothing to initialise
    bool (*extensionFinalise)() = nullptr;          // false skips the game end's resets; null: nothing to finalise
    void (*gameEndResets)() = nullptr;              // cursor, voices, draw state, GPU state at the end of a game
    void (*cameraRoomStart)(CRoom* room) = nullptr; // CCameraManager::StartRoom (newer runtime mode)
    // The render size from the current room's views or size (Room_UpdateWindowSize): when a room starts and after a
    // load has restored one.
    void (*updateWindowSize)() = nullptr;
    void (*cameraRoomEnd)(CRoom* room) = nullptr;  // camera keep flags, CCameraManager::EndRoom
    void (*particlesDetachFromLayers)() = nullptr; // ParticleSystems_DetachFromLayers at room end
};
extern FrameStepHooks g_FrameStepHooks;

extern int64_t Run_DeltaTime; // `delta_time`, microseconds
extern int64_t Run_PreviousFrameTime;
extern int32_t Run_StepCounter;
extern bool Run_FreezeOnLostFocus; // the options' freeze flag

// delta_time from the clock and the last frame's start.
void Run_UpdateDeltaTime();
// The deferred work of a phase: the activations, relinks and depth changes it queued, applied.
void Run_ProcessDeferred();
// The deferred work, then whether the frame goes on (no room change pending).
bool Run_DeferredCheck();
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
        walk.Meet(inst, inst);
        CInstance* next = inst->roomNext;
        inst->xprevious = inst->x;
        inst->yprevious = inst->y;
        if (InstancePathBlock* b = inst->pathBlock) {
            b->pathPositionPrevious = b->pathPosition;
            found.anyPath |= b->pathIndex >= 0;
        }
        found.anyTimeline |= (inst->flags & INSTANCE_TIMELINE_RUNNING) != 0;
        // Without a sprite there are no frames to wrap: the index just moves by the speed.
        if (inst->sprite_index < 0) {
            inst->image_index += inst->image_speed;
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
