// Program.cpp: the program's wiring: the parts the runner executable plugs in, in their order, and the subsystems
// its frame calls (program/Frame.h).
#include "program/Program.h"
#include "program/ProgramSubsystems.h"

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
#include "program/Run.h"
#include "program/Shutdown.h"
#include "program/Startup.h"
#include "foundation/BuiltinImages.h"
#include "graphics/DrawState.h"
#include "motion/Path.h"
#include "graphics/Splash.h"
#include "render/Skeleton.h"
#include "runner/MainWiring.h"
#include "runner/MediaStart.h"
#include "script/StdLib.h"
#include "value/Collector.h"
#include "vm/BuiltinRegistrars.h"
#include "world/BuiltinVariables.h"
#include "ds/DSPools.h"
#include "foundation/Buffer.h"

namespace {

// The graphics core maps window positions to the room (through the views, letterboxed) with the input's mouse
// positions.
bool DeviceMousePosition(int device, int* x, int* y) {
    if (device < 0 || device >= IO_MOUSE_DEVICES) return false;
    *x = g_DeviceMouseX[device];
    *y = g_DeviceMouseY[device];
    return true;
}

// event_data: the map of the skeleton animation event being delivered, else of the gesture, else of the sequence or
// sprite message, else -1.
bool GetEventData(QBObjectBase*, int, RValue* r) {
    const int32_t gesture = Gesture_EventData();
    const int32_t message = SequenceEvents_EventData();
    const int32_t map = g_AnimationEventData >= 0 ? g_AnimationEventData : gesture >= 0 ? gesture : message;
    return Variable_ReturnReal(r, map >= 0 ? map : -1);
}
void DefineEventData() { Variable_BuiltIn_Define("event_data", GetEventData, nullptr); }

} // namespace

void Program_Install() {
    FrameLoop_Install();
    // A headless start puts the graphics steps off until the device or the window is first asked for.
    g_StartDeferredGraphics = Program_StartGraphics<ProgramSubsystems>;
    // An error that no script caught releases everything before the process ends.
    g_VMRunServices.exit = Program_ReleaseBeforeErrorExit<ProgramSubsystems>;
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
    Images_Install();
    // The room is drawn every frame (after the graphics core took its places), its layers through the layer code.
    RoomDraw_Install();
    LayerDraw_Install();
    // The particle systems: their frame update, their draw through the layers or the depth walk, their built-ins.
    Particles_Install();
    RenderBuiltins_Install();
    Input_Install();
    g_Display_MousePosition = DeviceMousePosition;
    Gamepad_Install();
    Dialogs_Install();
    Gesture_Install();
    SaveGame_Install<ProgramSubsystems>();
    Audio_Install();
    Physics_Install();
    Motion_Install();
    Network_Install();
    // Steam after the shader and vertex-format families (the same registration phase).
    Steam_Install();
    // The layer, tile and tilemap built-ins are registered last of all.
    Runner_AddRegistrar(RegistrationPhase::Quib, Layer_RegisterBuiltins);
    // What several subsystems do at one moment, in their order.
    // Keys and buttons held or typed while a runtime error was shown do not reach the game.
    g_VMRunServices.clearInput = IO_Clear;
    Variable_BuiltIn_AddRegistrar(DefineEventData);
    g_PumpWindowMessages = Window_ProcessMessages;
}

int Program_Main(int argc, char** argv) { return Program_RunProcess<ProgramSubsystems>(argc, argv); }

void Builtins_RegisterProgramTable(bool newerRuntime) {
    Function_FreeAll();
    g_GameHeader.newerRuntime = newerRuntime;
    InitQVLFunctions();
}
