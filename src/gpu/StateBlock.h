// StateBlock.h: the back end's own copy of the render and sampler states, the device state objects built from it
// (blend, depth-stencil, rasterizer, one sampler per stage) and the constant buffers of the built-in shaders, rebuilt
// right before a draw for the parts whose dirty bits are set; the eight light slots and the ambient colour.
//
// The graphics core's render-state shadow feeds it one state at a time (numbering of GPURenderState and
// GPUSamplerState); codes are Direct3D 11's blend, comparison and stencil-operation numbers.
#pragma once

#include <cstdint>

// Dirty bits.
constexpr uint32_t SB_DIRTY_MATRICES = 1;
constexpr uint32_t SB_DIRTY_BLEND = 2;
constexpr uint32_t SB_DIRTY_DEPTHSTENCIL = 4;
constexpr uint32_t SB_DIRTY_RASTERIZER = 8;
constexpr uint32_t SB_DIRTY_SAMPLER0 = 16; // << stage
constexpr uint32_t SB_DIRTY_PIXEL_MATERIAL = 0x1000;
constexpr uint32_t SB_DIRTY_VERTEX_MATERIAL = 0x2000;
constexpr uint32_t SB_DIRTY_LIGHTING = 0x4000;
constexpr uint32_t SB_DIRTY_STATES = 0x3FFE; // everything but the matrices (what a restore marks)
constexpr uint32_t SB_DIRTY_ALL = 0x7FFF;

struct StateBlockSampler {
    int32_t magFilter = 1, minFilter = 1, mipFilter = 1;
    int32_t addressU = 1, addressV = 1;
    float minMip = 0.0f, maxMip = 16.0f, mipBias = 0.0f;
    int32_t maxAniso = 16;
    int32_t mipEnable = 0; // mip use of the textures bound here (0 off, 1 on, 2 those that want mips)
};

struct StateBlockLight {
    int32_t kind = 0; // 0 directional, 1 point
    bool on = false;
    float colour[4] = {0, 0, 0, 0};
    float posdir[3] = {0, 0, 0};
    float range = 0.0f;
};

// The values of the block (what the save slot copies).
struct StateBlockValues {
    int32_t srcColour = 2, destColour = 1, srcAlpha = 2, destAlpha = 1;
    uint32_t writeMask = 15;
    bool blendEnable = false;
    bool depthEnable = true;
    int32_t depthFunc = 4;
    bool depthWrite = true;
    bool stencilEnable = false;
    uint32_t stencilRef = 0, stencilReadMask = 0xFF, stencilWriteMask = 0xFF;
    int32_t stencilFunc = 8, stencilFail = 1, stencilDepthFail = 1, stencilPass = 1;
    int32_t cullMode = 0;
    int32_t fillMode = 3;
    bool lighting = true;
    bool fogEnable = false;
    uint32_t fogColour = 0;
    float fogStart = 0.0f, fogEnd = 1.0f;
    bool alphaTestEnable = false;
    uint32_t alphaRef = 0;
    StateBlockSampler samplers[8];
};

// The whole block as the back end keeps it (the device objects stay inside StateBlock.cpp).
struct StateBlock {
    StateBlockValues v;
    StateBlockLight lights[8];
    float ambient[4] = {0, 0, 0, 1};
    uint32_t dirty = SB_DIRTY_ALL;
};
extern StateBlock g_StateBlock;

// The runtime mode the depth-test state follows (the legacy mode ties depth writes to the depth test).
extern bool g_StateBlockLegacyDepth;

void GR_D3D_SetRenderState(int state, uint32_t value);
void GR_D3D_SetSamplerState(int stage, int state, uint32_t value);
// Rebuilds and binds the dirty objects; fixedFunction is true when no user shader is bound (the built-in shaders'
// constant buffers are then filled and bound too).
void GR_D3D_ApplyStateBlocks(bool fixedFunction);
void GR_D3D_MarkStateBlocksDirty(uint32_t bits);

void GR_D3D_SetDirectionalLight(int k, float dx, float dy, float dz, uint32_t colour);
void GR_D3D_SetPointLight(int k, float x, float y, float z, float range, uint32_t colour);
void GR_D3D_EnableLight(int k, bool on);
void GR_D3D_SetAmbientLight(uint32_t colour);

void GR_D3D_ResetStateBlock();
void GR_D3D_SaveStateBlock();
void GR_D3D_RestoreStateBlock();
// Releases every device object and constant buffer (device shutdown and loss); they are made again on next apply.
void GR_D3D_ReleaseStateObjects();

// The code maps of the block (exposed for tests).
int32_t StateBlock_ColourFactor(int32_t code);
int32_t StateBlock_AlphaFactor(int32_t code);
int32_t StateBlock_Comparison(int32_t code);
int32_t StateBlock_StencilOp(int32_t code);

// The constant-buffer contents as uploaded (exposed for tests): the vertex material (16 bytes), the lighting
// (528 bytes) and the pixel material (32 bytes) of the current values.
void StateBlock_FillVertexMaterial(uint8_t out[16]);
void StateBlock_FillLighting(uint8_t out[528]);
void StateBlock_FillPixelMaterial(uint8_t out[32]);
