// Splash.cpp: the start-up splash: five frames of an image fitted to the back buffer before the game's first frame,
// about two seconds in all. The image is the program's own (built-in image 17) when the game header asks for it
// (flag 0x10000), else a "splash.png" that lies beside the game; without either there is no splash.
#include "graphics/Splash.h"

#include "foundation/FileLayer.h"
#include "foundation/Matrix.h"
#include "foundation/Timing.h"
#include "gamedata/Header.h"
#include "gpu/Batcher.h"
#include "gpu/Device.h"
#include "gpu/Targets.h"
#include "gpu/Textures.h"
#include "graphics/GPUState.h"
#include "graphics/GraphicsCore.h"
#include "graphics/GraphicsWiring.h"
#include "graphics/MainWindow.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace {

constexpr uint32_t kSplashFlag = 0x10000;
constexpr int kSplashImage = 17;
constexpr int kFrames = 5;
constexpr int64_t kFrameSleep = 500000; // microseconds after every frame but the first

struct SplashState {
    D3DTexture* builtin = nullptr; // made once, kept for the process
    D3DTexture* file = nullptr;    // from "splash.png", freed with the splash
    std::vector<uint8_t> fileData; // the file's bytes, which its texture reads
    bool fileTried = false;
    int calls = 0;
};
SplashState s_splash;

bool HeaderWantsSplash() { return (g_GameHeader.flags & kSplashFlag) != 0; }

D3DTexture* SplashTexture() {
    if (HeaderWantsSplash()) {
        if (!s_splash.builtin) s_splash.builtin = BuiltinImages_CreateTexture(kSplashImage);
        return s_splash.builtin;
    }
    if (!s_splash.fileTried) {
        s_splash.fileTried = true;
        if (std::optional<std::vector<uint8_t>> data = LoadSave_ReadBundleFile("splash.png")) {
            s_splash.fileData = std::move(*data);
            TextureInfo info;
            s_splash.file = GR_D3D_CreateTextureFromBlob(s_splash.fileData.data(), uint32_t(s_splash.fileData.size()),
                                                         &info, false);
        }
    }
    return s_splash.file;
}

void FreeFileSplash() {
    if (s_splash.file) {
        GR_D3D_ForgetBatchTexture(s_splash.file);
        GR_D3D_FreeTexture(s_splash.file);
        s_splash.file = nullptr;
    }
    s_splash.fileData.clear();
    s_splash.fileData.shrink_to_fit();
    s_splash.fileTried = false;
    s_splash.calls = 0;
}

} // namespace

bool Splash_IsWanted() { return HeaderWantsSplash() || LoadSave_BundleFileExists("splash.png"); }

void Splash_Draw(int frame) {
    if (frame < 0) {
        FreeFileSplash();
        return;
    }
    if (D3DTexture* texture = SplashTexture()) {
        const float W = float(GR_D3D_GetBackbufferWidth()), H = float(GR_D3D_GetBackbufferHeight());
        const float w = float(texture->width), h = float(texture->height);
        // The image keeps its aspect: centred across the wider back buffer, or down the taller one.
        float x0 = 0, x1 = 1, y0 = 0, y1 = 1;
        if (h != 0 && H != 0 && w != 0 && W != 0) {
            const float R = W / H, A = w / h;
            if (R > A) {
                x0 = (1 - A / R) / 2;
                x1 = 1 - x0;
            } else if (R < A) {
                y0 = (1 - R / A) / 2;
                y1 = 1 - y0;
            }
        }
        // Back-buffer pixels, the origin at the top-left corner.
        Matrix44 view, projection;
        Matrix_Identity(&view);
        view.m[12] = -W / 2;
        view.m[13] = -H / 2;
        view.m[14] = 16000.0f;
        Matrix_BuildOrtho(&projection, W, -H, 1.0f, 32000.0f);
        GR_D3D_SetMatrix(MATRIX_VIEW, view);
        GR_D3D_SetMatrix(MATRIX_PROJECTION, projection);
        auto* v = static_cast<VertexTextured*>(GR_D3D_AllocVerts(PR_TRIANGLEFAN, texture, VF_TEXTURED, 4));
        if (v) {
            const float corners[4][4] = {
                {x0 * W, y0 * H, 0, 0}, {x1 * W, y0 * H, 1, 0}, {x1 * W, y1 * H, 1, 1}, {x0 * W, y1 * H, 0, 1}};
            for (int i = 0; i < 4; ++i)
                v[i] = VertexTextured{corners[i][2], corners[i][3], 0xFFFFFFFFu, corners[i][0], corners[i][1], 1.0f};
        }
    }
    if (s_splash.calls++ > 0) Timing_Sleep(kFrameSleep);
}

void Runner_Splash() {
    if (!Splash_IsWanted()) return;
    const bool filtering = GPUState_GetTexFilter();
    GPUState_SetTexFilterAll(true);
    for (int i = 0; i < kFrames; ++i) {
        if (!GR_BeginFrame()) break; // nothing to draw on

        Draw_Clear(0xFF000000u);
        Splash_Draw(i);
        GR_EndFrame(true);
        Window_ProcessMessages();
        GR_D3D_Flush();
    }
    GPUState_SetTexFilterAll(filtering);
    Splash_Draw(-1);
}
