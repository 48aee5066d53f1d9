// FrameStep.h: one game frame (Run_FrameStep): the event phases in their fixed order, the deferred work after each
// phase, and the hooks through which the subsystems not built into the runner take their place in the frame.
#pragma once

#include <cstdint>

class CRoom;
class CInstance;

// The frame's places for other subsystems (input, drawing, audio, sequences, physics, particles, sockets, the
// debugger). Each is empty until its subsystem installs it; the frame keeps their order whether or not they are
// filled.
struct FrameStepHooks {
    // Main tick.
    void (*audioTick)() = nullptr;              // Audio_Tick
    void (*beginGraphicsFrame)() = nullptr;     // GR_BeginFrame
    void (*endGraphicsFrame)(bool present) = nullptr; // GR_EndFrame
    void (*applyWindowSize)() = nullptr;        // GR_ApplyWindowSize
    void (*resetDisplay)() = nullptr;           // GR_ResetDisplay
    void (*drawVirtualKeys)() = nullptr;        // IO_DrawVirtualKeys
    void (*debugUpdate)() = nullptr;            // Debug_Update
    void (*gamepadPostAllDiscovered)() = nullptr;
    void (*debugRearmBreakpoints)() = nullptr;
    // Frame step.
    void (*applyGpuState)() = nullptr;          // GPUState_ApplyAll
    void (*processQueuedLoad)() = nullptr;      // Run_ProcessQueuedLoad (saved games)
    void (*inputUpdate)() = nullptr;            // IO_Update
    void (*pauseEvent)() = nullptr;             // Platform_UpdatePauseEvent
    bool (*windowInactive)() = nullptr;         // true when the main window is not the active one
    void (*sequenceEvent)(CRoom* room, int type, int subtype) = nullptr; // SequenceManager_PerformEvent
    void (*sequenceUpdate)(CRoom* room) = nullptr;  // SequenceManager_Update
    void (*networkProcess)() = nullptr;         // Network_Process
    void (*steamProcess)() = nullptr;           // Steam_Process
    void (*handleKeyboard)() = nullptr;         // Run_HandleKeyboard
    void (*handleJoystick)() = nullptr;         // Run_HandleJoystick
    void (*handleMouse)() = nullptr;            // Run_HandleMouse (gestures first)
    void (*broadcastMessages)() = nullptr;      // Sprite_BroadcastMessages
    // The animation of an instance with a sprite: 0 the older rule applies, 1 image_index set (then wrapped), 2 done
    // (SpriteSequence_AnimateInstance: sprites with their own sequence or playback speed).
    int (*spriteAnimation)(CInstance* inst, float imageIndex, float imageSpeed) = nullptr;
    bool (*physicsStep)(CRoom* room, float speed, bool anyPath) = nullptr; // PhysicsWorldUpdate; null: no world
    void (*particlesUpdate)() = nullptr;        // ParticleSystem_UpdateAll
    void (*drawRoom)() = nullptr;               // Room_DrawFrame
    void (*layerDepthChange)(CRoom* room, CInstance* inst) = nullptr; // Layer_UpdateInstanceDepth
    void (*particleRefresh)() = nullptr;        // ParticleSystem_RefreshLayerElement for each queued system
    void (*collectorStep)(int n) = nullptr;     // GC_Collect
    void (*effectsClear)() = nullptr;           // Effects_Clear
    void (*ioClear)() = nullptr;                // IO_Clear
    void (*roomStartLayers)(CRoom* room) = nullptr; // Room_StartLayerElements and the particle systems' return
    void (*roomEndLayers)(CRoom* room) = nullptr;   // Room_EndLayerElements
    void (*virtualKeysClear)() = nullptr;       // every virtual key deleted at room end
    // Room and game life.
    void (*gpuStateRestore)() = nullptr;        // GPUState_Pop then GPUState_Push at every game start
    bool (*extensionInitialise)() = nullptr;    // false stops the game start; null: nothing to initialise
    bool (*extensionFinalise)() = nullptr;      // false skips the game end's resets; null: nothing to finalise
    void (*gameEndResets)() = nullptr;          // cursor, voices, draw state, GPU state at the end of a game
    void (*cameraRoomStart)(CRoom* room) = nullptr; // CCameraManager::StartRoom (newer runtime mode)
    // The render size from the current room's views or size (Room_UpdateWindowSize): when a room starts and after a
    // load has restored one.
    void (*updateWindowSize)() = nullptr;
    void (*cameraRoomEnd)(CRoom* room) = nullptr;   // camera keep flags, CCameraManager::EndRoom
    void (*particlesDetachFromLayers)() = nullptr;  // ParticleSystems_DetachFromLayers at room end
};
extern FrameStepHooks g_FrameStepHooks;

extern int64_t Run_DeltaTime;      // `delta_time`, microseconds
extern int64_t Run_PreviousFrameTime;
extern int32_t Run_StepCounter;
extern bool Run_FreezeOnLostFocus; // the options' freeze flag

void Run_FrameStep();
void Run_ProcessDeferred();
void Run_UpdateActiveListsNow();
void Run_ClearDeferredLists();
