// BuiltinShaders.h: the built-in shader set of the batcher (made once per device, released with it).
#pragma once

struct GpuShader;
struct GpuInputLayout;

struct BuiltinShaderSet {
    GpuShader* colourVS = nullptr;
    GpuShader* colourPS = nullptr;
    GpuShader* texturedVS = nullptr;
    GpuShader* texturedPS = nullptr;
    GpuShader* unlit3dVS = nullptr;
    GpuShader* unlit3dPS = nullptr;
    GpuShader* lit3dVS = nullptr;
    GpuShader* lit3dPS = nullptr;
    // The colour-only and textured pixel stages without the alpha test and the fog (the 3D stages share the
    // textured one), drawn with while neither is on.
    GpuShader* colourPlainPS = nullptr;
    GpuShader* texturedPlainPS = nullptr;
    GpuInputLayout* layout16 = nullptr;
    GpuInputLayout* layout24 = nullptr;
    GpuInputLayout* layout36 = nullptr;
};
extern BuiltinShaderSet g_BuiltinShaders;

// (Re)makes the set; false when a shader did not compile (reported through the result check).
bool BuiltinShaders_Create();
void BuiltinShaders_Release();
