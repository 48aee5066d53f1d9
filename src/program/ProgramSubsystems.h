// ProgramSubsystems.h: the program's set of subsystems: each phase of the frame (program/Frame.h), each step of a
// pass's start (program/Startup.h) and each release of the shutdown (program/Shutdown.h) calls the subsystem's
// function of that name. Program_Install runs the sequences over it; a test that looks at the whole program may
// derive a set from it that watches one step.
#pragma once

#include "audio/AudioEngine.h"
#include "audio/AudioInstall.h"
#include "builtins/BufferFamily.h"
#include "builtins/Builtins.h"
#include "builtins/GifCapture.h"
#include "builtins/InteractionFamily.h"
#include "builtins/OsQueryFamily.h"
#include "builtins/QuibFamily.h"
#include "builtins/ResourceFamily.h"
#include "builtins/VariableServices.h"
#include "debug/DebugLink.h"
#include "debug/DebugOverlay.h"
#include "ds/DSPools.h"
#include "foundation/Buffer.h"
#include "foundation/BuiltinImages.h"
#include "gamedata/Header.h"
#include "graphics/Camera.h"
#include "graphics/DisplayState.h"
#include "graphics/DrawState.h"
#include "graphics/Font.h"
#include "graphics/GPUState.h"
#include "graphics/GraphicsCore.h"
#include "graphics/GraphicsWiring.h"
#include "graphics/ImageCodec.h"
#include "graphics/MainWindow.h"
#include "graphics/Splash.h"
#include "graphics/Surface.h"
#include "graphics/Text.h"
#include "graphics/VertexBuffer.h"
#include "input/Dialogs.h"
#include "input/Gamepad.h"
#include "input/Gesture.h"
#include "input/InputEvents.h"
#include "input/InputInstall.h"
#include "input/InputState.h"
#include "input/InputUpdate.h"
#include "input/VirtualKeys.h"
#include "layers/AnimCurve.h"
#include "layers/LayerBuiltins.h"
#include "layers/LayerDraw.h"
#include "layers/Layers.h"
#include "layers/Sequence.h"
#include "layers/SequenceEvents.h"
#include "layers/SequenceInstall.h"
#include "layers/SequenceScriptClass.h"
#include "layers/SequenceUpdate.h"
#include "layers/SpriteSequencePlay.h"
#include "motion/Motion.h"
#include "motion/MotionPlanning.h"
#include "motion/Path.h"
#include "net/Network.h"
#include "net/Rely.h"
#include "net/Socket.h"
#include "net/Steam.h"
#include "particles/ParticleEffects.h"
#include "particles/Particles.h"
#include "physics/PhysicsWorld.h"
#include "platform/GpuDevice.h"
#include "program/Frame.h"
#include "program/Shutdown.h"
#include "program/Startup.h"
#include "render/Background.h"
#include "render/RenderBuiltins.h"
#include "render/RoomDraw.h"
#include "runner/ExtensionLife.h"
#include "render/Skeleton.h"
#include "render/Sprite.h"
#include "runner/FrameStep.h"
#include "runner/MainLoop.h"
#include "runner/MainWiring.h"
#include "runner/RunState.h"
#include "runner/SaveGame.h"
#include "runner/Startup.h"
#include "runner/VariableWiring.h"
#include "script/StdLib.h"
#include "value/Collector.h"
#include "vm/BuiltinFunction.h"
#include "vm/BuiltinRegistrars.h"
#include "world/BuiltinVariables.h"

// The subsystems of the program, each phase and step the function of its name.
struct ProgramSubsystems {
    // The leading :: is needed: inside the struct the plain name would find this static member
    // first, and the call would recurse without end. The same holds for each forwarder here that
    // shares its target's name.
    static void Audio_Tick() { ::Audio_Tick(); }
    static void GR_ApplyWindowSize() { ::GR_ApplyWindowSize(); }
    static void GR_ResetDisplay() { ::GR_ResetDisplay(); }
    static void GR_BeginFrame() { ::GR_BeginFrame(); }
    static void IO_DrawVirtualKeys() { ::IO_DrawVirtualKeys(); }
    static void GR_EndFrame(bool present) { ::GR_EndFrame(present); }
    static void Gamepad_PostAllDiscovered() { ::Gamepad_PostAllDiscovered(); }
    static void Debug_RearmBreakpoints() { ::Debug_RearmBreakpoints(); }
    static void Debug_Update() { ::Debug_Update(); }
    // Program_StartFirstGame hands the address of this function and of MainLoop_Sleep to the main
    // loop in a MainLoopTiming, so their signatures must fit its fields. A derived set that
    // declares its own pair thereby replaces the loop's clock and its wait.
    static int64_t MainLoop_Now() { return Timing_Time(); }
    static void MainLoop_Sleep(int64_t us) { Support_Sleep(us); }
    static void GPUState_ApplyAll() { ::GPUState_ApplyAll(); }
    // The section table is built over ProgramSubsystems by name. A derived set that redeclares a
    // save block function is therefore not seen by a queued load unless it redeclares this
    // function too.
    static void Run_ProcessQueuedLoad() { ::Run_ProcessQueuedLoad(SaveGame_SectionsOf<ProgramSubsystems>()); }
    static void IO_Update() { ::IO_Update(); }
    static void Platform_UpdatePauseEvent() { ::Platform_UpdatePauseEvent(); }
    static bool Input_WindowInactive() { return ::Input_WindowInactive(); }
    static int SpriteSequence_AnimateInstance(CInstance* inst, float imageIndex, float imageSpeed) {
        return ::SpriteSequence_AnimateInstance(inst, imageIndex, imageSpeed);
    }
    static void SequenceManager_PerformEvent(CRoom* room, int type, int subtype) {
        ::SequenceManager_PerformEvent(room, type, subtype);
    }
    static void SequenceManager_Update(CRoom* room) { ::SequenceManager_Update(room); }
    static void Network_Process() { ::Network_Process(); }
    static void Steam_Process() { ::Steam_Process(); }
    static void Run_HandleKeyboard() { ::Run_HandleKeyboard(); }
    static void Run_HandleJoystick() { ::Run_HandleJoystick(); }
    static void Run_HandleMouse() { ::Run_HandleMouse(); }
    static void Sequences_DeliverSpriteMessages() { ::Sequences_DeliverSpriteMessages(); }
    static bool Physics_FrameStep(CRoom* room, float speed, bool anyPath) {
        return ::Physics_FrameStep(room, speed, anyPath);
    }
    static void ParticleSystem_UpdateAll() { ::ParticleSystem_UpdateAll(); }
    static void RoomDraw_Frame() { ::RoomDraw_Frame(); }
    // Program_EndGame passes depth 4, after the rooms are freed and the collision tree is emptied,
    // and skips the call when Extension_Finalise gave false.
    static void GC_Collect(int depth) { ::GC_Collect(depth); }
    // The deferred work's and rooms' life's (program/RoomLife.h).
    static void Layer_UpdateInstanceDepth(CRoom* room, CInstance* inst) { ::Layer_UpdateInstanceDepth(room, inst); }
    // Runs last in Frame_ProcessDeferred, after the resorted instances are on their layers, and
    // even when the resort list was empty.
    static void ParticleSystems_RefreshPendingDepths() { ::ParticleSystems_RefreshPendingDepths(); }
    static void IO_Clear() { ::IO_Clear(); }
    // Called before Program_StartRoom returns for a negative room, so effects are cleared even
    // when no room is entered. IO_Clear comes just before it, but only at a game's start.
    static void Effects_Clear() { ::Effects_Clear(); }
    // Called in the newer runtime mode only, whereas Camera_RoomEnd is called in both modes. The
    // end must therefore cope with a room whose start was not announced here.
    static void Camera_RoomStart(CRoom* room) { ::Camera_RoomStart(room); }
    static void Room_StartLayerElements(CRoom* room) { ::Room_StartLayerElements(room); }
    static void ParticleSystems_RestoreLayerElements() { ::ParticleSystems_RestoreLayerElements(); }
    static void Room_UpdateWindowSize() { ::Room_UpdateWindowSize(); }
    // The first step of a room's end, so it comes before the deferred work and before the room end
    // events run any script.
    static void Camera_RoomEnd(CRoom* room) { ::Camera_RoomEnd(room); }
    // Must come before Room_EndLayerElements, while the layers still exist.
    // ParticleSystems_RestoreLayerElements is the other half, called once the next room's layer
    // elements are started.
    static void ParticleSystems_DetachFromLayers() { ::ParticleSystems_DetachFromLayers(); }
    static void VirtualKey_ClearAll() { ::VirtualKey_ClearAll(); }
    // A persistent room's record is kept before this call, but another room's record is dropped
    // after it, since the layers must still be reachable here.
    static void Room_EndLayerElements(CRoom* room) { ::Room_EndLayerElements(room); }
    // Program_StartGame pops and at once pushes again: the saved state becomes current and a copy
    // stays for the next restart. The stack depth is unchanged, but one state must have been
    // pushed before the first start.
    static void GPUState_Pop() { ::GPUState_Pop(); }
    static void GPUState_Push() { ::GPUState_Push(); }
    // On false Program_StartGame returns before the room table is made, so no room is entered.
    static bool Extension_Initialise() { return ::Extension_Initialise(); }
    static bool Extension_Finalise() { return ::Extension_Finalise(); }
    static void Text_Reset() { ::Text_Reset(); }
    static void GPUState_Init() { ::GPUState_Init(); }
    static void Audio_StopAll(bool hard) { ::Audio_StopAll(hard); }
    // The pass loop's (program/Run.h).
    static void RoomDraw_ResetGlobals() { ::RoomDraw_ResetGlobals(); }
    // The saved game's sections (runner/SaveGame.h).
    static bool Camera_WriteSaveBlock(ValueBuffer* b) { return ::Camera_WriteSaveBlock(b); }
    static bool Camera_ReadSaveBlock(ValueBuffer* b, bool apply) { return ::Camera_ReadSaveBlock(b, apply); }
    static bool VirtualKey_WriteSaveBlock(ValueBuffer* b) { return ::VirtualKey_WriteSaveBlock(b); }
    static bool VirtualKey_ReadSaveBlock(ValueBuffer* b, bool apply) { return ::VirtualKey_ReadSaveBlock(b, apply); }
    static void Camera_RoomsRestored() { ::Camera_RoomsRestored(); }
    // The start-up's (program/Startup.h).
    static void BuiltinImages_UseDefaultTable() { ::BuiltinImages_UseDefaultTable(); }
    // Program_Init calls this and the other initialisers on every turn of the restart loop, so
    // each must work again after an earlier game, not just once per process.
    static void Input_ResetPlatformState() { ::Input_ResetPlatformState(); }
    static void Draw_InitCirclePrecision() { ::Draw_InitCirclePrecision(); }
    static void Display_Init() { ::Display_Init(); }
    static void Particles_Init() { ::Particles_Init(); }
    static void Path_ResetTable() { ::Path_ResetTable(); }
    static void Runner_LoadGameFile() { ::Runner_LoadGameFile(); }
    // Must follow Runner_LoadGameFile, and come before the choice to defer graphics and sound,
    // which looks at the loaded image.
    static void Runner_PreloadGame() { ::Runner_PreloadGame(); }
    static bool Runner_LoadChunks() { return ::Runner_LoadChunks(); }
    static void Graphics_CreateWindow() { ::Graphics_CreateWindow(); }
    // Program_StartUp returns on false, before input, splash and game loading, and sets no exit
    // code for it. Program_StartGraphics ignores the result and carries on.
    static bool Graphics_Start() { return ::Graphics_Start(); }
    static void Input_Start() { ::Input_Start(); }
    static void Runner_Splash() { ::Runner_Splash(); }
    static void Particles_CreateShapeTextures() { ::Particles_CreateShapeTextures(); }
    // Not called again while debugServerRunning is set. On true the console is captured unless the
    // header names the newer runtime; on false the game goes on without a server.
    static bool DbgServer_Start(int port) { return ::DbgServer_Start(port); }
    static void Skeleton_ReportErrors() { ::Skeleton_ReportErrors(); }
    static void Audio_PostSystemStatus() { ::Audio_PostSystemStatus(); }
    // Program_FinishRun calls this on every pass, including one whose start-up returned before
    // Input_Start.
    static void IO_End() { ::IO_End(); }
    // The shutdown's (program/Shutdown.h).
    static void Audio_CloseHardware() { ::Audio_CloseHardware(); }
    // The releases also run after a start-up that stopped early and from the error exit, so they
    // can meet a subsystem that was never started.
    static void Gesture_Shutdown() { ::Gesture_Shutdown(); }
    static void AchievementCache_Flush() { ::AchievementCache_Flush(); }
    static void Network_Shutdown() { ::Network_Shutdown(); }
    static void Rely_Reset() { ::Rely_Reset(); }
    static void Steam_Shutdown() { ::Steam_Shutdown(); }
    static void AnimCurves_Shutdown() { ::AnimCurves_Shutdown(); }
    static void MPGrid_DestroyAll() { ::MPGrid_DestroyAll(); }
    // Clean-up code run here may raise a script exception. It leaves Program_Shutdown at once, and
    // the releases after this one are then not reached in that call.
    static void Runner_FreeWorld() { ::Runner_FreeWorld(); }
    static void PhysicsFixtures_FreeMap() { ::PhysicsFixtures_FreeMap(); }
    static void Runner_FreeConstants() { ::Runner_FreeConstants(); }
    static void Particles_Shutdown() { ::Particles_Shutdown(); }
    static void Sprite_Shutdown() { ::Sprite_Shutdown(); }
    static void Background_FreeAll() { ::Background_FreeAll(); }
    static void Runner_FreeScripts() { ::Runner_FreeScripts(); }
    static void World_FreeVariables() { ::World_FreeVariables(); }
    static void Font_Shutdown() { ::Font_Shutdown(); }
    static void Text_Shutdown() { ::Text_Shutdown(); }
    static void Runner_FreeEventDispatch() { ::Runner_FreeEventDispatch(); }
    static void Builtins_CloseFilesAtShutdown() { ::Builtins_CloseFilesAtShutdown(); }
    static void Sequences_Shutdown() { ::Sequences_Shutdown(); }
    static void SequenceClass_ForgetPrototypes() { ::SequenceClass_ForgetPrototypes(); }
    static void SequenceEvents_Reset() { ::SequenceEvents_Reset(); }
    static void GameData_Free() { ::GameData_Free(); }
    static void Profiler_Free() { ::Profiler_Free(); }
    static void Graphics_Shutdown() { ::Graphics_Shutdown(); }
    static void Graphics_DestroyWindow() { ::Graphics_DestroyWindow(); }
    static void Gif_FreeAll() { ::Gif_FreeAll(); }
    static void Buffer_ResetAsyncGroups() { ::Buffer_ResetAsyncGroups(); }
    static void Buffer_DestroyAll() { ::Buffer_DestroyAll(); }
    // Not the last collection of a pass: Program_ResetGameGlobals calls GC_CollectNow after the
    // shutdown, when the data structures are gone too.
    static void Runner_FinalCollection() { ::Runner_FinalCollection(); }
    static void DS_DestroyAll() { ::DS_DestroyAll(); }
};
