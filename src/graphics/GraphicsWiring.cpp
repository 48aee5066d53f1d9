// GraphicsWiring.cpp: how graphics takes its place in the runner: the window and graphics start-up steps, the frame
// bracket around every frame step, the state shadow's steps of game preparation, start and end, and the links between
// the shadow, the batcher and the back end.
#include "graphics/GraphicsWiring.h"
#include "foundation/Hooks.h"
#include "graphics/EmbeddedImages.h"

#include "foundation/Buffer.h"
#include "foundation/BuiltinImages.h"
#include "foundation/Console.h"
#include "gamedata/GameData.h"
#include "gamedata/Header.h"
#include "gamedata/Options.h"
#include "gpu/Batcher.h"
#include "gpu/Device.h"
#include "gpu/StateBlock.h"
#include "gpu/Targets.h"
#include "gpu/Textures.h"
#include "gpu/VertexFormat.h"
#include "graphics/Camera.h"
#include "graphics/DisplayState.h"
#include "graphics/DrawState.h"
#include "graphics/GPUState.h"
#include "graphics/GraphicsCore.h"
#include "graphics/ImageCodec.h"
#include "graphics/TextureGroups.h"
#include "graphics/MainWindow.h"
#include "graphics/RoomViews.h"
#include "graphics/Splash.h"
#include "graphics/Surface.h"
#include "graphics/Text.h"
#include "graphics/TexturePages.h"
#include "world/BuiltinVariables.h"
#include "graphics/ShaderBuiltins.h"
#include "graphics/VertexBuffer.h"
#include "runner/Prepare.h"
#include "runner/RunState.h"
#include "runner/Startup.h"

#include <cstdio>

namespace {

bool SaveGraphicsState() {
    GPUState_Push();
    return true;
}

// Cameras of the last game go; the default camera is made again before the chunks make rooms' cameras.
void ResetCameras() {
    if (g_CameraManager) g_CameraManager->DestroyAll();
    Room_CreateDefaultCamera();
    CameraCache_Clear();
}

bool GetApplicationSurface(QBObjectBase*, int, RValue* r) { return Variable_ReturnReal(r, g_Surfaces.appId); }
// display_aa: the sample counts the device offers, 2 | 4 | 8 | 16 (0 before the device is made).
bool GetDisplayAA(QBObjectBase*, int, RValue* r) { return Variable_ReturnReal(r, g_GpuDevice.multisampleMask); }
bool GetViewCurrent(QBObjectBase*, int, RValue* r) { return Variable_ReturnReal(r, g_ViewCurrent); }

void DefineGraphicsVariables() {
    Variable_BuiltIn_Define("application_surface", GetApplicationSurface, nullptr);
    Variable_BuiltIn_Define("display_aa", GetDisplayAA, nullptr);
    Variable_BuiltIn_Define("view_current", GetViewCurrent, nullptr);
}

// The options chunk gives the window its colour as it is read (the graphics start comes before the chunks are read,
// so the colour cannot wait for it); a game without the chunk keeps the window's own colour.
bool ReadOptionsChunk(const uint8_t* payload, uint32_t size, const uint8_t* image) {
    if (!OPTN_Load(payload, size, image)) return false;
    Window_SetColour(g_Options.windowColour);
    return true;
}

// buffer_get_surface and buffer_set_surface: a surface's whole texture as RGBA rows, top row first.
bool BufferSurfaceExists(int32_t id) { return Surface_Exists(id); }

bool BufferSurfaceSize(int32_t id, int32_t* width, int32_t* height) {
    *width = Surface_GetWidth(id);
    *height = Surface_GetHeight(id);
    return *width > 0 && *height > 0;
}

bool BufferSurfaceRead(int32_t id, int32_t* width, int32_t* height, std::vector<uint8_t>& out) {
    if (!BufferSurfaceSize(id, width, height)) return false;
    out.resize(size_t(*width) * size_t(*height) * 4);
    return Surface_ReadPixels(id, 0, 0, *width, *height, out.data());
}

void BufferSurfaceWrite(int32_t id, const uint8_t* rgba, int32_t width, int32_t height) {
    if (D3DTexture* texture = Surface_GetTexture(id)) GR_D3D_UpdateTextureRegion(rgba, texture, 0, 0, width, height);
}

} // namespace

void Graphics_Install() {
    g_BatcherCoreHooks.anyDirty = &GPUState.anyDirty;
    g_BatcherCoreHooks.applyStates = GPUState_Apply;
    g_BufferSurfaceHooks.exists = BufferSurfaceExists;
    g_BufferSurfaceHooks.size = BufferSurfaceSize;
    g_BufferSurfaceHooks.readPixels = BufferSurfaceRead;
    g_BufferSurfaceHooks.writePixels = BufferSurfaceWrite;
    g_TextureDecoders.decodePng = PNG_DecodeRGBA;
    g_TextureDecoders.pngSize = PNG_GetSize;
    g_TextureDecoders.freePixels = Image_Free;
    g_TextureDecoders.logUnpacked = Texture_LogUnpacked;
    g_TextureDecoders.logFlushed = Texture_LogFlushed;

    Prepare_SetStep(PrepareStep::GraphicsState, SaveGraphicsState);
    GameData_RegisterChunkReader("OPTN", ReadOptionsChunk);
    GraphicsCore_InstallBuiltins();
    Camera_InstallBuiltins();
    Window_InstallBuiltins();
    Surface_InstallBuiltins();
    static bool s_resetAdded = false;
    if (!s_resetAdded) {
        GameData_AddResetHook(ResetCameras);
        s_resetAdded = true;
    }
    Variable_BuiltIn_AddRegistrar(DefineGraphicsVariables);
    DrawState_InstallBuiltins();
    VertexFormat_InstallBuiltins();
    TexturePages_Install();
    EmbeddedImages_Install();
    Text_Install();
    ShaderBuiltins_Install();
    VertexBuffer_InstallBuiltins();
    ThreeD_InstallBuiltins();
    Draw_InitCirclePrecision();
}

void Graphics_Shutdown() {
    Surface_FreeAll();
    g_Surfaces.depth = 0;
    for (int32_t& t : g_Surfaces.targets) t = -1;
    VertexBuffer_ReleaseDeviceBuffers();
    VertexBuffer_FreeAll();
    VertexFormat_ClearAll();
    GR_Shutdown();
}

void Graphics_DestroyWindow() {
    Window_Destroy();
    // The next pass's first present shows the new window.
    g_GpuDevice.showPending = true;
}

void Graphics_CreateWindow() {
    std::string reason;
    // The game still runs (drawing off screen), but whoever started it must see why nothing shows.
    if (!Window_Create(int(g_GameHeader.windowWidth), int(g_GameHeader.windowHeight), &reason)) {
        std::fprintf(stderr, "No window: %s\n", reason.c_str());
        std::fflush(stderr);
    }
}

bool Graphics_Start() {
    g_StateBlockLegacyDepth = !g_GameHeader.newerRuntime;
    SilentConsole->Output("GR_D3D_Init()\n");
    const int w = int(g_GameHeader.windowWidth), h = int(g_GameHeader.windowHeight);
    Surface_ResetApplication(w, h);
    std::string deviceError;
    if (GR_D3D_Init(Window_Get(), w, h, g_GameHeader.flags, &deviceError)) return true;
    if (deviceError.empty()) return false; // the display cannot show the game (its message was shown)
    // No OpenGL to be had: the game's logic still runs, and nothing is drawn.
    std::fprintf(stderr, "Graphics could not start (%s): the game runs without drawing.\n", deviceError.c_str());
    std::fflush(stderr);
    return true;
}
