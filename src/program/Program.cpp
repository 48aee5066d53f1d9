// Program.cpp: the program's wiring: the parts the runner executable plugs in, in their order, and the subsystems
// its frame calls (program/Frame.h).
#include "program/Program.h"

#include "audio/AudioEngine.h"
#include "audio/AudioInstall.h"
#include "builtins/BufferFamily.h"
#include "builtins/Builtins.h"
#include "builtins/GifCapture.h"
#include "builtins/InteractionFamily.h"
#include "builtins/QuibFamily.h"
#include "builtins/ResourceFamily.h"
#include "builtins/VariableServices.h"
#include "debug/DebugLink.h"
#include "debug/DebugOverlay.h"
#include "graphics/GPUState.h"
#include "graphics/GraphicsCore.h"
#include "gamedata/Header.h"
#include "graphics/Camera.h"
#include "graphics/DisplayState.h"
#include "graphics/Font.h"
#include "graphics/GraphicsWiring.h"
#include "graphics/ImageCodec.h"
#include "graphics/MainWindow.h"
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
#include "net/Rely.h"
#include "net/Network.h"
#include "net/Socket.h"
#include "net/Steam.h"
#include "particles/Particles.h"
#include "physics/PhysicsWorld.h"
#include "platform/GpuDevice.h"
#include "builtins/OsQueryFamily.h"
#include "render/Background.h"
#include "render/RenderBuiltins.h"
#include "render/RoomDraw.h"
#include "render/Sprite.h"
#include "runner/FrameStep.h"
#include "runner/MainLoop.h"
#include "runner/RunState.h"
#include "runner/SaveGame.h"
#include "runner/Startup.h"
#include "vm/BuiltinFunction.h"
#include "runner/VariableWiring.h"
#include "program/Frame.h"
#include "program/Shutdown.h"
#include "program/Startup.h"
#include "foundation/BuiltinImages.h"
#include "graphics/DrawState.h"
#include "motion/Path.h"
#include "script/StdLib.h"
#include "value/Collector.h"
#include "vm/BuiltinRegistrars.h"
#include "world/BuiltinVariables.h"
#include "ds/DSPools.h"
#include "foundation/Buffer.h"

namespace {

// The graphics core maps window positions to the room (through the views, letterboxed) with the input's mouse
// positions.
bool DeviceMousePosition(int device, int* x, int* y)
{
    if (device < 0 || device >= IO_MOUSE_DEVICES)
        return false;
    *x = g_DeviceMouseX[device];
    *y = g_DeviceMouseY[device];
    return true;
}

bool WindowToRoom(int wx, int wy, int* rx, int* ry)
{
    Window_ToRoom(wx, wy, rx, ry);
    return true;
}

// Gestures: a window point in the room through one view (its port holding the point or not), or through the views as
// the mouse goes (view -1); the view under a window point.
void GestureWindowToRoom(float x, float y, int view, float* roomX, float* roomY)
{
    int rx = 0, ry = 0;
    if (view < 0 || !Window_ToRoomThroughView(view, int(x), int(y), &rx, &ry))
        Window_ToRoom(int(x), int(y), &rx, &ry);
    *roomX = float(rx);
    *roomY = float(ry);
}

int GestureViewAt(float x, float y) { return Window_ViewAtPoint(int(x), int(y)); }

// browser_width / browser_height: the main window's client size; without a window (a driver that makes none), the
// size the game asked for.
int ClientWidth() { return Window_GetClientWidth() > 0 ? Window_GetClientWidth() : g_GameHeader.windowWidth; }
int ClientHeight() { return Window_GetClientHeight() > 0 ? Window_GetClientHeight() : g_GameHeader.windowHeight; }

// The GUI's size while none is set: the application surface's as room drawing last set it (the back buffer's while
// the surface is disabled); before the first frame sets it, the window's client size.
int GuiBaseWidth() { return Surface_GetAppWidth() > 0 ? Surface_GetAppWidth() : ClientWidth(); }
int GuiBaseHeight() { return Surface_GetAppHeight() > 0 ? Surface_GetAppHeight() : ClientHeight(); }

// A room starts: its layer elements, then the particle systems that were drawn on its layers come back to them.
void RoomStartLayers(CRoom* room)
{
    Room_StartLayerElements(room);
    ParticleSystems_RestoreLayerElements();
}

// The end of a game resets the text state, then the graphics state, then stops every voice.
void GameEndResets()
{
    Text_Reset();
    GPUState_Init();
    Audio_StopAll(true);
}

// event_data: the map of the gesture being delivered, else of the sequence or sprite message, else -1.
double EventData()
{
    const int32_t gesture = Gesture_EventData();
    if (gesture >= 0)
        return gesture;
    const int32_t message = SequenceEvents_EventData();
    return message >= 0 ? message : -1;
}

} // namespace

// The subsystems of the frame (program/Frame.h), each phase the function of its name.
struct ProgramSubsystems {
    static void Audio_Tick() { ::Audio_Tick(); }
    static void GR_ApplyWindowSize() { ::GR_ApplyWindowSize(); }
    static void GR_ResetDisplay() { ::GR_ResetDisplay(); }
    static void GR_BeginFrame() { ::GR_BeginFrame(); }
    static void IO_DrawVirtualKeys() { ::IO_DrawVirtualKeys(); }
    static void GR_EndFrame(bool present) { ::GR_EndFrame(present); }
    static void Gamepad_PostAllDiscovered() { ::Gamepad_PostAllDiscovered(); }
    static void Debug_RearmBreakpoints() { ::Debug_RearmBreakpoints(); }
    static void Debug_Update() { ::Debug_Update(); }
    static void GPUState_ApplyAll() { ::GPUState_ApplyAll(); }
    static void Run_ProcessQueuedLoad() { ::Run_ProcessQueuedLoad(); }
    static void IO_Update() { ::IO_Update(); }
    static void Platform_UpdatePauseEvent() { ::Platform_UpdatePauseEvent(); }
    static bool Input_WindowInactive() { return ::Input_WindowInactive(); }
    static int SpriteSequence_AnimateInstance(CInstance* inst, float imageIndex, float imageSpeed)
    {
        return ::SpriteSequence_AnimateInstance(inst, imageIndex, imageSpeed);
    }
    static void SequenceManager_PerformEvent(CRoom* room, int type, int subtype)
    {
        ::SequenceManager_PerformEvent(room, type, subtype);
    }
    static void SequenceManager_Update(CRoom* room) { ::SequenceManager_Update(room); }
    static void Network_Process() { ::Network_Process(); }
    static void Steam_Process() { ::Steam_Process(); }
    static void Run_HandleKeyboard() { ::Run_HandleKeyboard(); }
    static void Run_HandleJoystick() { ::Run_HandleJoystick(); }
    static void Run_HandleMouse() { ::Run_HandleMouse(); }
    static void Sequences_DeliverSpriteMessages() { ::Sequences_DeliverSpriteMessages(); }
    static bool Physics_FrameStep(CRoom* room, float speed, bool anyPath)
    {
        return ::Physics_FrameStep(room, speed, anyPath);
    }
    static void ParticleSystem_UpdateAll() { ::ParticleSystem_UpdateAll(); }
    static void RoomDraw_Frame() { ::RoomDraw_Frame(); }
    static void GC_Collect(int depth) { ::GC_Collect(depth); }
    // The start-up's (program/Startup.h).
    static void BuiltinImages_UseDefaultTable() { ::BuiltinImages_UseDefaultTable(); }
    static void Input_ResetPlatformState() { ::Input_ResetPlatformState(); }
    static void Draw_InitCirclePrecision() { ::Draw_InitCirclePrecision(); }
    static void Display_Init() { ::Display_Init(); }
    static void Particles_Init() { ::Particles_Init(); }
    static void Path_ResetTable() { ::Path_ResetTable(); }
    // The shutdown's (program/Shutdown.h).
    static void Audio_CloseHardware() { ::Audio_CloseHardware(); }
    static void Gesture_Shutdown() { ::Gesture_Shutdown(); }
    static void AchievementCache_Flush() { ::AchievementCache_Flush(); }
    static void Network_Shutdown() { ::Network_Shutdown(); }
    static void Rely_Reset() { ::Rely_Reset(); }
    static void Steam_Shutdown() { ::Steam_Shutdown(); }
    static void AnimCurves_Shutdown() { ::AnimCurves_Shutdown(); }
    static void MPGrid_DestroyAll() { ::MPGrid_DestroyAll(); }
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
    static void Runner_FinalCollection() { ::Runner_FinalCollection(); }
    static void DS_DestroyAll() { ::DS_DestroyAll(); }
};

void Program_Install()
{
    FrameLoop_Install();
    g_RunLoopHooks.mainTick = Frame_MainTick<ProgramSubsystems>;
    g_RunLoopHooks.init = Program_Init<ProgramSubsystems>;
    g_RunLoopHooks.shutdown = Program_Shutdown<ProgramSubsystems>;
    Layers_Install();
    Sprites_Install();
    Backgrounds_Install();
    Script_InstallStdLib();
    Runner_InstallVariableWiring();
    Builtins_InstallVariableServices();
    Builtins_InstallRegistrars();
    Resource_Install();
    Runner_AddRegistrar(RegistrationPhase::Interaction, InitInteractionFunctions);
    Camera_Install();
    Graphics_Install();
    DebugOverlay_Install();
    DebugLink_Install();
    // The window losing the focus to another program is the pause event's request.
    g_Window_OnFocusLost = Platform_RequestPauseEvent;
    g_BufferVertexHooks.get = VertexBuffer_Contents;
    g_BufferVertexHooks.vertexSize = VertexBuffer_FormatSize;
    Images_Install();
    // The room is drawn every frame (after the graphics core took its places), its layers through the layer code.
    RoomDraw_Install();
    LayerDraw_Install();
    // The particle systems: their frame update, their draw through the layers or the depth walk, their built-ins.
    Particles_Install();
    RenderBuiltins_Install();
    g_OsQueryHooks.guiViewChanged = Draw_GuiSettingsChanged;
    g_OsQueryHooks.surfaceWidth = GuiBaseWidth;
    g_OsQueryHooks.surfaceHeight = GuiBaseHeight;
    g_OsQueryHooks.windowWidth = ClientWidth;
    g_OsQueryHooks.windowHeight = ClientHeight;
    // window_device: the OpenGL context the graphics device draws with.
    g_OsQueryHooks.graphicsDevice = GpuDevice_NativeContext;
    Input_Install();
    g_Display_MousePosition = DeviceMousePosition;
    g_MouseRoomMapping.windowToRoom = WindowToRoom;
    Gamepad_Install();
    Dialogs_Install();
    Gesture_Install();
    g_GestureCoordinates.windowToRoom = GestureWindowToRoom;
    g_GestureCoordinates.viewAt = GestureViewAt;
    SaveGame_Install();
    Audio_Install();
    Physics_Install();
    Motion_Install();
    Network_Install();
    // Steam after the shader and vertex-format families (the same registration phase).
    Steam_Install();
    // The layer, tile and tilemap built-ins are registered last of all.
    Runner_AddRegistrar(RegistrationPhase::Quib, Layer_RegisterBuiltins);
    // What several subsystems do at one moment, in their order.
    g_FrameStepHooks.roomStartLayers = RoomStartLayers;
    g_FrameStepHooks.gameEndResets = GameEndResets;
    g_BuiltinVariableServices.eventData = EventData;
    g_RunLoopHooks.processMessages = Window_ProcessMessages;
}

void Builtins_RegisterProgramTable(bool newerRuntime)
{
    Function_FreeAll();
    g_GameHeader.newerRuntime = newerRuntime;
    InitQVLFunctions();
}
