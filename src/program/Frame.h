// Frame.h: the frame as the program runs it, written once: the main tick (pacing, audio, the graphics frame around
// the frame step, the pending room code, the debugger) and the frame step (input, the event phases in their order
// with the deferred work after each, drawing, the background scroll, the collector).
//
// The phases of the subsystems above the runner are called by name through S, a set of subsystems: the program's
// own (ProgramSubsystems, program/Program.cpp) calls each subsystem's function of that name; RunAlone below stands in
// for all of them with nothing, for the run's own tests and benchmarks, which link the runner and what lies below it
// only. A phase missing from a set does not compile: there is no empty place to find at run time.
#pragma once

#include <algorithm>
#include <optional>

#include "foundation/Async.h"
#include "foundation/DebugMarkers.h"
#include "foundation/Timing.h"
#include "runner/AsyncEvents.h"
#include "runner/ExtensionLife.h"
#include "runner/FrameStep.h"
#include "runner/FrameStepInstances.h"
#include "runner/InstanceCommands.h"
#include "runner/MainLoop.h"
#include "runner/RoomLife.h"
#include "program/RoomLife.h"
#include "runner/RunState.h"
#include "runner/SaveGame.h"
#include "runner/MainWiring.h"
#include "runner/Shutdown.h"
#include "gamedata/GameData.h"
#include "vm/Profiler.h"
#include "vm/RuntimeError.h"
#include "world/Instance.h"
#include "world/Room.h"
#include "world/World.h"

// The subsystems' phases, each doing nothing (0 and false where they answer): the frame of the run alone; and the
// releases of its shutdown (program/Shutdown.h): the runner's own, the others nothing.
struct RunAlone {
    // The main tick's: the main loop's clock and sleep.
    static int64_t MainLoop_Now() { return Timing_Time(); }
    static void MainLoop_Sleep(int64_t us) { Support_Sleep(us); }
    static void Audio_Tick() {}
    static void GR_ApplyWindowSize() {}
    static void GR_ResetDisplay() {}
    static void GR_BeginFrame() {}
    static void IO_DrawVirtualKeys() {}
    static void GR_EndFrame(bool) {}
    static void Gamepad_PostAllDiscovered() {}
    static void Debug_RearmBreakpoints() {}
    static void Debug_Update() {}
    // The frame step's.
    static void GPUState_ApplyAll() {}
    static void Run_ProcessQueuedLoad() {}
    static void IO_Update() {}
    static void Platform_UpdatePauseEvent() {}
    static bool Input_WindowInactive() { return false; }
    // 0: the older rule animates the sprite; 1: image_index set (then wrapped); 2: done.
    static int SpriteSequence_AnimateInstance(CInstance*, float, float) { return 0; }
    static void SequenceManager_PerformEvent(CRoom*, int, int) {}
    static void SequenceManager_Update(CRoom*) {}
    static void Network_Process() {}
    static void Steam_Process() {}
    static void Run_HandleKeyboard() {}
    static void Run_HandleJoystick() {}
    static void Run_HandleMouse() {}
    static void Sequences_DeliverSpriteMessages() {}
    // false: no physics world took the motion phase (the instances' own motion runs).
    static bool Physics_FrameStep(CRoom*, float, bool) { return false; }
    static void ParticleSystem_UpdateAll() {}
    static void RoomDraw_Frame() {}
    static void GC_Collect(int) {}
    // The deferred work's and rooms' life's (program/RoomLife.h).
    static void Layer_UpdateInstanceDepth(CRoom*, CInstance*) {}
    static void ParticleSystems_RefreshPendingDepths() {}
    static void IO_Clear() {}
    static void Effects_Clear() {}
    static void Camera_RoomStart(CRoom*) {}
    static void Room_StartLayerElements(CRoom*) {}
    static void ParticleSystems_RestoreLayerElements() {}
    static void Room_UpdateWindowSize() {}
    static void Camera_RoomEnd(CRoom*) {}
    static void ParticleSystems_DetachFromLayers() {}
    static void VirtualKey_ClearAll() {}
    static void Room_EndLayerElements(CRoom*) {}
    static void GPUState_Pop() {}
    static void GPUState_Push() {}
    static bool Extension_Initialise() { return ::Extension_Initialise(); }
    static bool Extension_Finalise() { return ::Extension_Finalise(); }
    static void Text_Reset() {}
    static void GPUState_Init() {}
    static void Audio_StopAll(bool) {}
    // The pass loop's (program/Run.h).
    static void RoomDraw_ResetGlobals() {}
    // The saved game's sections (runner/SaveGame.h): no cameras and no virtual keys, empty blocks.
    static bool Camera_WriteSaveBlock(ValueBuffer* b) { return SaveGame_WriteEmptyBlock(b, false); }
    static bool Camera_ReadSaveBlock(ValueBuffer* b, bool) { return SaveGame_ReadEmptyBlock(b, false); }
    static bool VirtualKey_WriteSaveBlock(ValueBuffer* b) { return SaveGame_WriteEmptyBlock(b, true); }
    static bool VirtualKey_ReadSaveBlock(ValueBuffer* b, bool) { return SaveGame_ReadEmptyBlock(b, true); }
    static void Camera_RoomsRestored() {}
    // The start-up's (program/Startup.h).
    static void BuiltinImages_UseDefaultTable() {}
    static void Input_ResetPlatformState() {}
    static void Draw_InitCirclePrecision() {}
    static void Display_Init() {}
    static void Particles_Init() {}
    static void Path_ResetTable() {}
    static void Runner_LoadGameFile() { ::Runner_LoadGameFile(); }
    static void Runner_PreloadGame() { ::Runner_PreloadGame(); }
    static bool Runner_LoadChunks() { return ::Runner_LoadChunks(); }
    static void Graphics_CreateWindow() {}
    static bool Graphics_Start() { return true; }
    static void Input_Start() {}
    static void Runner_Splash() {}
    static void Particles_CreateShapeTextures() {}
    // false: no debugger server to open.
    static bool DbgServer_Start(int) { return false; }
    static void Skeleton_ReportErrors() {}
    static void Audio_PostSystemStatus() {}
    static void IO_End() {}
    // The shutdown's.
    static void Audio_CloseHardware() {}
    static void Gesture_Shutdown() {}
    static void AchievementCache_Flush() {}
    static void Network_Shutdown() {}
    static void Rely_Reset() {}
    static void Steam_Shutdown() {}
    static void AnimCurves_Shutdown() {}
    static void MPGrid_DestroyAll() {}
    static void Runner_FreeWorld() { ::Runner_FreeWorld(); }
    static void PhysicsFixtures_FreeMap() {}
    static void Runner_FreeConstants() { ::Runner_FreeConstants(); }
    static void Particles_Shutdown() {}
    static void Sprite_Shutdown() {}
    static void Background_FreeAll() {}
    static void Runner_FreeScripts() { ::Runner_FreeScripts(); }
    static void World_FreeVariables() { ::World_FreeVariables(); }
    static void Font_Shutdown() {}
    static void Text_Shutdown() {}
    static void Runner_FreeEventDispatch() { ::Runner_FreeEventDispatch(); }
    static void Builtins_CloseFilesAtShutdown() {}
    static void Sequences_Shutdown() {}
    static void SequenceClass_ForgetPrototypes() {}
    static void SequenceEvents_Reset() {}
    static void GameData_Free() { ::GameData_Free(); }
    static void Profiler_Free() { ::Profiler_Free(); }
    static void Graphics_Shutdown() {}
    static void Graphics_DestroyWindow() {}
    static void Gif_FreeAll() {}
    static void Buffer_ResetAsyncGroups() {}
    static void Buffer_DestroyAll() {}
    static void Runner_FinalCollection() { ::Runner_FinalCollection(); }
    static void DS_DestroyAll() {}
};

// The main loop's clock and sleep, as the set gives them.
template <class S>
constexpr MainLoopTiming Frame_Timing() {
    return MainLoopTiming{S::MainLoop_Now, S::MainLoop_Sleep};
}

// One async event: the room's sequences first, then the instances that have the event.
template <class S>
void Frame_AsyncEvent(int subtype) {
    if (Run_IsAsyncEvent(subtype) && Run_Room) S::SequenceManager_PerformEvent(Run_Room, EVENT_OTHER, subtype);
    Run_HandleAsyncEvent(subtype);
}

// One frame step. A phase that leaves a room change pending ends the frame there (Frame_DeferredCheck).
template <class S>
void Frame_Step() {
    Run_UpdateDeltaTime();
    S::GPUState_ApplyAll();
    S::Run_ProcessQueuedLoad();
    {
        DebugMarkerScope io(MARKER_IO, "IO&Quib");
        S::IO_Update();
        S::Platform_UpdatePauseEvent();
    }
    if (Run_FreezeOnLostFocus && S::Input_WindowInactive()) return;

    CRoom* room = Run_Room;
    if (!room) return;

    // The debug overlay's bar of the event phases; a phase that ends the frame early closes it on the way out.
    std::optional<DebugMarkerScope> update;
    update.emplace(MARKER_UPDATE, "Update");
    const FrameWalk walked = Run_KeepPreviousAndAnimate(room, S::SpriteSequence_AnimateInstance);
    // Room and layer update: the room hands it to the layer code (newer runtime mode only).
    room->UpdateLayers();

    // Begin step.
    S::SequenceManager_PerformEvent(room, EVENT_STEP, 1);
    {
        ProfilerScope profiled(PROFILER_ENGINE, PROF_HANDLE_STEP);
        Run_HandleStep(1);
    }
    if (!Frame_DeferredCheck<S>()) return;

    // Sockets and the Steam client.
    S::Network_Process();
    S::Steam_Process();
    if (!Frame_DeferredCheck<S>()) return;

    if (walked.anyTimeline) Run_HandleTimelines();
    if (!Frame_DeferredCheck<S>()) return;

    {
        ProfilerScope profiled(PROFILER_ENGINE, PROF_HANDLE_ALARM);
        Run_HandleAlarms();
    }
    if (!Frame_DeferredCheck<S>()) return;

    // Keyboard, joystick and mouse events (gestures with the mouse).
    S::Run_HandleKeyboard();
    if (!Frame_DeferredCheck<S>()) return;
    S::Run_HandleJoystick();
    if (!Frame_DeferredCheck<S>()) return;
    {
        ProfilerScope profiled(PROFILER_ENGINE, PROF_HANDLE_MOUSE);
        S::Run_HandleMouse();
    }
    if (!Frame_DeferredCheck<S>()) return;

    // Step: the sequences advance and raise their step events first.
    S::SequenceManager_Update(Run_Room);
    S::SequenceManager_PerformEvent(Run_Room, EVENT_STEP, 0);
    {
        ProfilerScope profiled(PROFILER_ENGINE, PROF_HANDLE_STEP);
        Run_HandleStep(0);
    }
    if (!Frame_DeferredCheck<S>()) return;

    // The sprite messages of the step, then motion: a room with a physics world moves its instances through it.
    S::Sequences_DeliverSpriteMessages();
    bool physicsStepped;
    {
        ProfilerScope profiled(PROFILER_ENGINE, PROF_HANDLE_INSTANCE_MOVEMENT);
        physicsStepped =
            Run_Room && Run_Room->physicsWorld && S::Physics_FrameStep(Run_Room, Run_PhysicsSpeed(), walked.anyPath);
        if (!physicsStepped) Run_HandleMotion();
    }
    if (!Frame_DeferredCheck<S>()) return;

    {
        ProfilerScope profiled(PROFILER_ENGINE, PROF_HANDLE_OTHER);
        Run_HandleOutside();
    }
    if (!Frame_DeferredCheck<S>()) return;

    Async_ProcessRequests(Frame_AsyncEvent<S>);
    if (!Frame_DeferredCheck<S>()) return;

    // A physics world reports its own collisions.
    if (!physicsStepped) {
        ProfilerScope profiled(PROFILER_ENGINE, PROF_HANDLE_COLLISION);
        Collision_HandleEvents();
    }
    if (!Frame_DeferredCheck<S>()) return;

    // End step.
    S::SequenceManager_PerformEvent(Run_Room, EVENT_STEP, 2);
    {
        ProfilerScope profiled(PROFILER_ENGINE, PROF_HANDLE_STEP);
        Run_HandleStep(2);
    }
    if (!Frame_DeferredCheck<S>()) return;

    {
        ProfilerScope profiled(PROFILER_ENGINE, PROF_PARTICLES_UPDATE);
        S::ParticleSystem_UpdateAll();
    }
    update.reset();

    // Draw.
    room = Run_Room;
    if (room) room->RemoveDeadInstances();
    if (Run_DrawEnabled) {
        DebugMarkerScope draw(MARKER_DRAW, "Draw");
        {
            ProfilerScope profiled(PROFILER_ENGINE, PROF_DRAW_ROOM);
            S::RoomDraw_Frame();
        }
        Frame_ProcessDeferred<S>();
    }

    if (room) {
        DebugMarkerScope scroll(MARKER_SCROLL, "Scroll");
        room->ScrollBackgrounds();
    }
    Frame_ProcessDeferred<S>();
    Run_StepCounter++;

    DebugMarkerScope collector(MARKER_COLLECTOR, "Garbage Collector");
    S::GC_Collect(-1);
}

// The frame step between the graphics frame's begin and end, inside the profiler's step ("DoAStep"), which its end
// closes on every way out.
template <class S>
void Frame_GraphicsFrame() {
    {
        ProfilerScope profiled(PROFILER_ENGINE, PROF_START_FRAME);
        S::GR_BeginFrame();
    }
    {
        struct Step {
            Step() { Profiler_BeginStep(); }
            ~Step() { Profiler_EndStep(); }
        } step;
        Frame_Step<S>();
    }
    S::IO_DrawVirtualKeys();
    {
        ProfilerScope profiled(PROFILER_ENGINE, PROF_END_FRAME);
        S::GR_EndFrame(PendingRoom < 0 && Run_DrawEnabled);
    }
}

// The main tick: the run loop calls it once per frame while the run flag is set.
template <class S>
void Frame_MainTick() {
    try {
        // Pacing: the wait for the frame's time and the frame count; false when the run stopped meanwhile.
        if (!Run_PaceTick(Frame_Timing<S>())) return;
        S::Audio_Tick();
        // Paused by the debugger: ticks pace, count and tick audio, but run no frame.
        if (Run_Paused) {
            Profiler_EndFrame();
            S::Debug_Update();
            return;
        }
        // A display reset asked for: the window's size applied for some frames, then the display reset.
        if (Run_DisplayResetCountdown > 1) {
            S::GR_ApplyWindowSize();
            Run_DisplayResetCountdown--;
        } else if (Run_DisplayResetCountdown == 1) {
            S::GR_ResetDisplay();
            Run_DisplayResetCountdown = 0;
        }
        Frame_GraphicsFrame<S>();
        Run_MeasureFrame(Frame_Timing<S>());

        // The pending room code.
        switch (PendingRoom) {
        case ROOM_PENDING_END:
        case ROOM_PENDING_ABORT: g_RunState.running = false; return;
        case ROOM_PENDING_RESTART:
            Program_EndGame<S>();
            S::Gamepad_PostAllDiscovered();
            S::Debug_RearmBreakpoints();
            Program_StartGame<S>();
            break;
        case ROOM_PENDING_NONE: break;
        default: Program_SwitchRoom<S>(PendingRoom); break;
        }
        // The profiler's frame ends before the debugger is serviced, so that the frame-status reply the service
        // sends carries the frame just measured.
        Profiler_EndFrame();
        S::Debug_Update();
    } catch (const QBQVLException& e) {
        VM_UnhandledException(e);
    }
}

// The single-step path beside the main tick (the debugger's; nothing in the runtime calls it): a requested step
// runs one frame while paused, drawn unless a room change is pending or drawing is off, then acts on the pending
// room code as the main tick does (-300 clears the input and loads the queued saved game).
template <class S>
void Frame_SingleStep() {
    try {
        Platform_ProcessMessages();
        S::GR_BeginFrame();
        Frame_Step<S>();
        S::GR_EndFrame(PendingRoom < 0 && Run_DrawEnabled);
        switch (PendingRoom) {
        case ROOM_PENDING_END:
        case ROOM_PENDING_ABORT: g_RunState.running = false; break;
        case ROOM_PENDING_RESTART:
            Program_EndGame<S>();
            Program_StartGame<S>();
            break;
        case ROOM_PENDING_LOAD:
            // The queued saved game: the input cleared, then the game loaded.
            PendingRoom = ROOM_PENDING_NONE;
            S::IO_Clear();
            S::Run_ProcessQueuedLoad();
            break;
        case ROOM_PENDING_NONE: break;
        default: Program_SwitchRoom<S>(PendingRoom); break;
        }
    } catch (const QBQVLException& e) {
        VM_UnhandledException(e);
    }
}

template <class S>
void Frame_SingleStepIfPaused() {
    if (Run_TakeSingleStepRequest()) Frame_SingleStep<S>();
}
