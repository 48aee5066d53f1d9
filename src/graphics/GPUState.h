// GPUState.h: the render-state shadow: every render state (0..35) and sampler state (ten for each of eight stages)
// that scripts and the engine change, with the value last sent to the back end, dirty bits for the ones that
// differ, and a stack of 32 saved copies for gpu_push_state and gpu_pop_state.
//
// Nothing reaches the back end until GPUState_Apply, which the vertex batcher runs after every flush; a state changed
// and changed back before then sends nothing. Values are 32-bit words (float states hold a float's bit pattern).
// Main thread only.
#pragma once

#include <cstdint>

class IBuffer;

constexpr int GPU_RENDER_STATES = 36;
constexpr int GPU_SAMPLER_STATES = 10;
constexpr int GPU_STAGES = 8;
constexpr int GPU_STACK_DEPTH = 32;

enum GPURenderState {
    RS_ZTESTENABLE = 1,
    RS_FILLMODE = 2,
    RS_SHADEMODE = 3,
    RS_ZWRITEENABLE = 4,
    RS_ALPHATESTENABLE = 5,
    RS_SRCBLEND = 6,
    RS_DESTBLEND = 7,
    RS_CULLMODE = 8,
    RS_ZFUNC = 9,
    RS_ALPHATESTREF = 10,
    RS_ALPHATESTFUNC = 11,
    RS_BLENDENABLE = 12,
    RS_FOGENABLE = 13,
    RS_FOGCOLOR = 15,
    RS_FOGTABLEMODE = 16,
    RS_FOGSTART = 17,
    RS_FOGEND = 18,
    RS_RANGEFOGENABLE = 20,
    RS_LIGHTINGENABLE = 21,
    RS_FOGVERTEXMODE = 23,
    RS_COLORWRITEENABLE = 24,
    RS_STENCILENABLE = 25,
    RS_STENCILFAIL = 26,
    RS_STENCILZFAIL = 27,
    RS_STENCILPASS = 28,
    RS_STENCILFUNC = 29,
    RS_STENCILREF = 30,
    RS_STENCILREADMASK = 31,
    RS_STENCILWRITEMASK = 32,
    RS_SEPALPHAENABLE = 33,
    RS_SRCBLENDALPHA = 34,
    RS_DESTBLENDALPHA = 35
};
enum GPUSamplerState {
    SS_MAGFILTER = 0,
    SS_MINFILTER = 1,
    SS_ADDRESSU = 2,
    SS_ADDRESSV = 3,
    SS_MIPFILTER = 4,
    SS_MINMIP = 5,
    SS_MAXMIP = 6,
    SS_MIPBIAS = 7,
    SS_MAXANISO = 8,
    SS_MIPENABLE = 9
};

struct GPUStackSlot {
    uint32_t render[GPU_RENDER_STATES];
    uint32_t sampler[GPU_STAGES * GPU_SAMPLER_STATES];
};

struct GPUStateRecord {
    uint64_t renderDirty;
    uint64_t samplerDirty[2]; // flat index k = stage * 10 + state: bit k % 64 of word k / 64
    uint32_t appliedRender[GPU_RENDER_STATES];
    uint32_t appliedSampler[GPU_STAGES * GPU_SAMPLER_STATES];
    uint32_t render[GPU_RENDER_STATES];
    uint32_t sampler[GPU_STAGES * GPU_SAMPLER_STATES];
    uint64_t anyDirty;
    GPUStackSlot stack[GPU_STACK_DEPTH];
    int32_t depth;
};
extern GPUStateRecord GPUState;

// Applied states go to the back end's state block (GR_D3D_SetRenderState, GR_D3D_SetSamplerState); the alpha-test
// setter and the reset do nothing without a device.

void GPUState_Init();
void GPUState_SetRenderState(int state, uint32_t value);
void GPUState_SetSamplerState(int stage, int state, uint32_t value);
uint32_t GPUState_GetRenderState(int state);
uint32_t GPUState_GetSamplerState(int stage, int state);
uint32_t GPUState_GetAppliedSamplerState(int stage, int state);
void GPUState_Apply();
void GPUState_ApplyAll();
void GPUState_Push();
void GPUState_Pop();
void GPUState_Reset();
// Writes render states 1..35 as 35 little-endian words; returns 35.
int GPUState_WriteRenderStates(IBuffer* buffer);
// The same 35 words into memory (the debugger's buffer form writes these).
void GPUState_CopyRenderStates(uint32_t out[35]);

void GPUState_SetAlphaTestEnable(bool on);
void GPUState_SetAlphaTestFunc(uint32_t f);
void GPUState_SetAlphaTestRef(uint32_t r);
bool GPUState_GetAlphaTestEnable();
uint32_t GPUState_GetAlphaTestFunc();
uint32_t GPUState_GetAlphaTestRef();
void GPUState_SetBlendFactors(uint32_t src, uint32_t dest);
void GPUState_SetBlendMode(int kind);
void GPUState_SetColourWriteEnable(bool r, bool g, bool b, bool a);
void GPUState_SetCullEnable(bool on);
void GPUState_SetLighting(bool on);
void GPUState_SetShading(bool smooth);
void GPUState_SetZWriteEnable(bool on);
void GPUState_UpdateZTest(bool asked);
void GPUState_SetFog(bool on, uint32_t colour, int16_t start, int16_t end);
void GPUState_SetTexFilterAll(bool on);
void GPUState_SetTexRepeatAll(bool on);
void GPUState_SetTexFilter(int stage, bool on);
void GPUState_SetTexRepeat(int stage, bool on);
bool GPUState_GetTexFilter();
bool GPUState_GetTexFilterExt(int stage);
bool GPUState_GetTexRepeat();
bool GPUState_GetTexRepeatExt(int stage);

// The side values that feed the reset and the getters.
struct GPUStateSide {
    uint8_t interpolation[GPU_STAGES];
    uint8_t repeat[GPU_STAGES];
    bool perspective;
    bool zTestRequest;
    bool fogOn;
    uint32_t fogColour;
    float fogStart, fogEnd;
};
extern GPUStateSide g_GPUStateSide;
