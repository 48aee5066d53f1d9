// GPUState.cpp: the render-state shadow, its change rule, apply, the 32-level stack and the convenience setters.
#include "graphics/GPUState.h"

#include "foundation/Buffer.h"
#include "foundation/Console.h"
#include "gpu/Batcher.h"
#include "gpu/Device.h"
#include "gpu/StateBlock.h"
#include "gpu/Targets.h"
#include "gpu/Textures.h"
#include "graphics/GraphicsCore.h"

#include <cstring>

// Keeps a shadow of the device's render and sampler states so that changes reach the device late
// and without repeats. Setters store the wanted value and mark it dirty when it differs from the
// value last applied; GPUState_Apply then sends the marked states and records them as applied.
// Push and Pop save and restore the wanted values, not the applied ones. GPUState_Reset brings a
// freshly reset device back in step by sending everything. Code that changes device state past
// this shadow has to be followed by GPUState_ApplyAll.
GPUStateRecord GPUState;
// Holds requests that the state words alone cannot give back, such as a depth test asked for while
// 3D is off. It is not part of the push and pop stack.
GPUStateSide g_GPUStateSide;

namespace {

constexpr int kSamplerCount = GPU_STAGES * GPU_SAMPLER_STATES;

// Copies the bits instead of converting the number: 1.0f becomes 0x3F800000, where a cast would
// give 1.
uint32_t FloatWord(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}

// Indexed by state number. Entry 0 is a filler, since the real states run from 1 to 35.
const uint32_t kRenderDefaults[GPU_RENDER_STATES] = {
    0, 0, 3, 2, 1, 0,  5, 6, 0, 4, 0, 5, 1,           0,           0, 0, 1, FloatWord(0.0f), FloatWord(1.0f),
    0, 0, 0, 0, 3, 15, 0, 1, 1, 1, 8, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 5, 6};
// One stage's row; GPUState_Init repeats it for every stage through k % GPU_SAMPLER_STATES.
const uint32_t kSamplerDefaults[GPU_SAMPLER_STATES] = {
    1, 1, 1, 1, 1, FloatWord(0.0f), FloatWord(16.0f), FloatWord(0.0f), 16, 2};

void RecomputeAnyDirty() {
    GPUStateRecord& s = GPUState;
    // The two sampler words fold into 0 or 1, so anyDirty tells that something is pending but not
    // which state.
    s.anyDirty = s.renderDirty | ((s.samplerDirty[0] | s.samplerDirty[1]) != 0 ? 1u : 0u);
}

// The change rule without the any-dirty update (the callers recompute it once).
void ChangeRender(int i, uint32_t value) {
    GPUStateRecord& s = GPUState;
    // Setting the current value again leaves the dirty bit alone, so a mark made by SetAllDirty
    // survives it.
    if (s.render[i] == value) return;
    const uint64_t bit = uint64_t(1) << i;
    // Going back to the applied value cancels the pending change: with 5 applied, setting 2 marks
    // the state and setting 5 again clears it, so no device call is made.
    if (value != s.appliedRender[i])
        s.renderDirty |= bit;
    else
        s.renderDirty &= ~bit;
    s.render[i] = value;
}

void ChangeSampler(int k, uint32_t value) {
    GPUStateRecord& s = GPUState;
    if (s.sampler[k] == value) return;
    // The flat index is stage * 10 + state, up to 79, hence two words. Stage 6, state 5 is index
    // 65: word 1, bit 1.
    const uint64_t bit = uint64_t(1) << (k % 64);
    uint64_t& word = s.samplerDirty[k / 64];
    if (value != s.appliedSampler[k])
        word |= bit;
    else
        word &= ~bit;
    s.sampler[k] = value;
}

void SetAllDirty() {
    // This also sets bits beyond the last state; they do no harm because GPUState_Apply loops over
    // real indices and then clears whole words.
    GPUState.renderDirty = ~uint64_t(0);
    GPUState.samplerDirty[0] = GPUState.samplerDirty[1] = ~uint64_t(0);
    RecomputeAnyDirty();
}

bool DeviceExists() { return GR_D3D_DeviceExists(); }

struct StaticInit {
    StaticInit() {
        // GPUState_Init does not touch the stack depth, so it is set here once.
        GPUState.depth = 0;
        GPUState_Init();
    }
};
// Must stay below the records and the default tables: objects in one source file are initialised
// in order, and the FloatWord entries may be computed at start-up.
StaticInit s_staticInit;

} // namespace

void GPUState_Init() {
    GPUStateRecord& s = GPUState;
    for (int i = 1; i < GPU_RENDER_STATES; ++i) s.appliedRender[i] = kRenderDefaults[i];
    for (int k = 0; k < kSamplerCount; ++k) s.appliedSampler[k] = kSamplerDefaults[k % GPU_SAMPLER_STATES];
    std::memcpy(s.render, s.appliedRender, sizeof s.render);
    std::memcpy(s.sampler, s.appliedSampler, sizeof s.sampler);
    // Wanted and applied are equal now, so nothing would be sent; marking all makes the first
    // apply send every default to the device.
    SetAllDirty();
    GPUStateSide& side = g_GPUStateSide;
    for (int t = 0; t < GPU_STAGES; ++t) {
        side.interpolation[t] = 1;
        side.repeat[t] = 0;
    }
    side.perspective = true;
    side.zTestRequest = true;
    side.fogOn = false;
    side.fogColour = 0;
    side.fogStart = 0.0f;
    side.fogEnd = 1.0f;
}

// The index is not checked here, unlike in the getters, so callers must pass a valid state number.
void GPUState_SetRenderState(int state, uint32_t value) {
    ChangeRender(state, value);
    RecomputeAnyDirty();
}

void GPUState_SetSamplerState(int stage, int state, uint32_t value) {
    ChangeSampler(stage * GPU_SAMPLER_STATES + state, value);
    RecomputeAnyDirty();
}

uint32_t GPUState_GetRenderState(int state) {
    return state >= 0 && state < GPU_RENDER_STATES ? GPUState.render[state] : 0;
}

uint32_t GPUState_GetSamplerState(int stage, int state) {
    if (stage < 0 || stage > 7 || state < 0 || state > 9) return 0;
    return GPUState.sampler[stage * GPU_SAMPLER_STATES + state];
}

// Gives the value last sent by GPUState_Apply, or the default before that; a pending change does
// not show.
uint32_t GPUState_GetAppliedSamplerState(int stage, int state) {
    if (stage < 0 || stage > 7 || state < 0 || state > 9) return 0;
    return GPUState.appliedSampler[stage * GPU_SAMPLER_STATES + state];
}

void GPUState_Apply() {
    GPUStateRecord& s = GPUState;
    if (s.renderDirty) {
        for (int i = 0; i < GPU_RENDER_STATES; ++i) {
            if (!(s.renderDirty & (uint64_t(1) << i))) continue;
            GR_D3D_SetRenderState(i, s.render[i]);
            // Recording the sent value is what lets the change rule skip it next time.
            s.appliedRender[i] = s.render[i];
        }
        s.renderDirty = 0;
    }
    if (s.samplerDirty[0] | s.samplerDirty[1]) {
        for (int k = 0; k < kSamplerCount; ++k) {
            if (!(s.samplerDirty[k / 64] & (uint64_t(1) << (k % 64)))) continue;
            GR_D3D_SetSamplerState(k / GPU_SAMPLER_STATES, k % GPU_SAMPLER_STATES, s.sampler[k]);
            s.appliedSampler[k] = s.sampler[k];
        }
        s.samplerDirty[0] = s.samplerDirty[1] = 0;
    }
    s.anyDirty = 0;
}

void GPUState_ApplyAll() {
    SetAllDirty();
    GPUState_Apply();
}

void GPUState_Push() {
    GPUStateRecord& s = GPUState;
    // A push on a full stack saves nothing and leaves the depth alone, so the next pop returns to
    // the last level that was saved.
    if (s.depth >= GPU_STACK_DEPTH) {
        DebugConsole->Output("GPU state stack has run out of space\n");
        return;
    }
    GPUStackSlot& slot = s.stack[s.depth];
    std::memcpy(slot.render, s.render, sizeof slot.render);
    std::memcpy(slot.sampler, s.sampler, sizeof slot.sampler);
    s.depth++;
}

void GPUState_Pop() {
    GPUStateRecord& s = GPUState;
    // Nothing was pushed: there is no saved state to return to, so the current one stays (reloading the bottom slot
    // would load zeros before any push, blend factors and write mask included).
    if (s.depth <= 0) {
        DebugConsole->Output("Attempting to drop below bottom of GPU state stack\n");
        return;
    }
    s.depth--;
    const GPUStackSlot& slot = s.stack[s.depth];
    // Restoring through the change rule keeps the dirty bits right; a plain copy would leave them
    // describing the values before the pop.
    for (int i = 0; i < GPU_RENDER_STATES; ++i) ChangeRender(i, slot.render[i]);
    for (int k = 0; k < kSamplerCount; ++k) ChangeSampler(k, slot.sampler[k]);
    RecomputeAnyDirty();
}

void GPUState_Reset() {
    if (!DeviceExists()) return;
    // The base-texture stage back to 0, the back end's state block to its defaults.
    BaseTextureStage = 0;
    GR_D3D_ResetStateBlock();
    GPUState_SetRenderState(RS_BLENDENABLE, 1);
    // Repeats the stored request so that the depth test is worked out again from the current 3D
    // setting.
    GPUState_UpdateZTest(g_GPUStateSide.zTestRequest);
    const GPUStateSide side = g_GPUStateSide;
    GPUState_SetFog(side.fogOn, side.fogColour, int16_t(side.fogStart), int16_t(side.fogEnd));
    GR_D3D_SetTexture(BaseTextureStage, nullptr);
    // The texture interpolation the device's start chose from the options.
    GPUState_SetTexFilterAll(g_GpuDevice.textureInterpolation);
    GR_D3D_Flush();
    // Stage 0's repeat setting is spread over all stages.
    GPUState_SetTexRepeatAll(g_GPUStateSide.repeat[0] != 0);
    // The device block was reset behind the shadow's back, so states that look applied may not be;
    // everything is sent again.
    GPUState_ApplyAll();
}

void GPUState_CopyRenderStates(uint32_t out[35]) {
    // Index 0 is skipped, so state 1 lands in out[0] and state 35 in out[34].
    for (int i = 1; i < GPU_RENDER_STATES; ++i) out[i - 1] = GPUState.render[i];
}

int GPUState_WriteRenderStates(IBuffer* buffer) {
    uint32_t words[35];
    GPUState_CopyRenderStates(words);
    uint8_t bytes[35 * 4];
    // Writes the low byte first whatever the host's byte order: 0x11223344 becomes 44 33 22 11.
    for (int i = 0; i < 35; ++i)
        for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = uint8_t(words[i] >> (8 * b));
    // A null buffer skips the write, but the count returned is still 35 words, not the 140 bytes.
    if (buffer) buffer->WriteRaw(1, bytes, int32_t(sizeof bytes));
    return 35;
}

// ---- convenience setters ----------------------------------------------------------------------------------------

void GPUState_SetAlphaTestEnable(bool on) {
    if (DeviceExists()) GPUState_SetRenderState(RS_ALPHATESTENABLE, on ? 1 : 0);
}
void GPUState_SetAlphaTestFunc(uint32_t f) { GPUState_SetRenderState(RS_ALPHATESTFUNC, f); }
void GPUState_SetAlphaTestRef(uint32_t r) { GPUState_SetRenderState(RS_ALPHATESTREF, r); }
bool GPUState_GetAlphaTestEnable() { return GPUState.render[RS_ALPHATESTENABLE] != 0; }
uint32_t GPUState_GetAlphaTestFunc() { return GPUState.render[RS_ALPHATESTFUNC]; }
uint32_t GPUState_GetAlphaTestRef() { return GPUState.render[RS_ALPHATESTREF]; }

// Colour and alpha get the same pair, so separate alpha factors set earlier are overwritten.
void GPUState_SetBlendFactors(uint32_t src, uint32_t dest) {
    GPUState_SetRenderState(RS_SRCBLEND, src);
    GPUState_SetRenderState(RS_DESTBLEND, dest);
    GPUState_SetRenderState(RS_SRCBLENDALPHA, src);
    GPUState_SetRenderState(RS_DESTBLENDALPHA, dest);
}

void GPUState_SetBlendMode(int kind) {
    switch (kind) {
    case 1: GPUState_SetBlendFactors(5, 2); break;
    case 2: GPUState_SetBlendFactors(5, 4); break;
    case 3: GPUState_SetBlendFactors(1, 4); break;
    // Kind 0 and unknown kinds share this pair.
    default: GPUState_SetBlendFactors(5, 6); break;
    }
}

void GPUState_SetColourWriteEnable(bool r, bool g, bool b, bool a) {
    // Red, green, blue and alpha are bits 1, 2, 4 and 8; all but green gives 13.
    GPUState_SetRenderState(RS_COLORWRITEENABLE, (r ? 1u : 0u) | (g ? 2u : 0u) | (b ? 4u : 0u) | (a ? 8u : 0u));
}

void GPUState_SetCullEnable(bool on) { GPUState_SetRenderState(RS_CULLMODE, on ? 2 : 0); }
void GPUState_SetLighting(bool on) { GPUState_SetRenderState(RS_LIGHTINGENABLE, on ? 1 : 0); }
void GPUState_SetShading(bool smooth) { GPUState_SetRenderState(RS_SHADEMODE, smooth ? 2 : 1); }
void GPUState_SetZWriteEnable(bool on) { GPUState_SetRenderState(RS_ZWRITEENABLE, on ? 1 : 0); }

void GPUState_UpdateZTest(bool asked) {
    // The request is kept even when 3D is off and the state is written as 0, so it can be repeated
    // once 3D is on.
    g_GPUStateSide.zTestRequest = asked;
    const bool threeD = g_Graphics.threeD;
    GPUState_SetRenderState(RS_ZTESTENABLE, threeD && asked ? 1 : 0);
}

void GPUState_SetFog(bool on, uint32_t colour, int16_t start, int16_t end) {
    GPUStateSide& side = g_GPUStateSide;
    side.fogOn = on;
    // The top byte is forced to full: 0x00112233 is stored as 0xFF112233. Colour and range are
    // kept even with fog off, and GPUState_Reset passes them in again.
    side.fogColour = colour | 0xFF000000u;
    side.fogStart = float(start);
    side.fogEnd = float(end);
    if (!side.fogOn) {
        GPUState_SetRenderState(RS_FOGENABLE, 0);
        return;
    }
    const int kind = GR_D3D_GetFogKind();
    if (kind != 1 && kind != 2) {
        // A device without fog: the steps run again with fog off.
        side.fogOn = false;
        GPUState_SetRenderState(RS_FOGENABLE, 0);
        return;
    }
    GPUState_SetRenderState(RS_FOGENABLE, 1);
    if (kind == 1) {
        GPUState_SetRenderState(RS_FOGTABLEMODE, 3);
    } else {
        GPUState_SetRenderState(RS_FOGVERTEXMODE, 3);
        GPUState_SetRenderState(RS_RANGEFOGENABLE, 1);
    }
    GPUState_SetRenderState(RS_FOGCOLOR, side.fogColour);
    // The state words are integers, so the distances travel as float bit patterns.
    GPUState_SetRenderState(RS_FOGSTART, FloatWord(side.fogStart));
    GPUState_SetRenderState(RS_FOGEND, FloatWord(side.fogEnd));
}

void GPUState_SetTexFilter(int stage, bool on) {
    if (stage < 0 || stage >= GPU_STAGES) return;
    g_GPUStateSide.interpolation[stage] = on ? 1 : 0;
    GPUState_SetSamplerState(stage, SS_MAGFILTER, on ? 1 : 0);
    GPUState_SetSamplerState(stage, SS_MINFILTER, on ? 1 : 0);
}

void GPUState_SetTexRepeat(int stage, bool on) {
    if (stage < 0 || stage >= GPU_STAGES) return;
    g_GPUStateSide.repeat[stage] = on ? 1 : 0;
    // Repeat is stored inverted in the address states: on writes 0, off writes 1.
    GPUState_SetSamplerState(stage, SS_ADDRESSU, on ? 0 : 1);
    GPUState_SetSamplerState(stage, SS_ADDRESSV, on ? 0 : 1);
}

void GPUState_SetTexFilterAll(bool on) {
    for (int t = 0; t < GPU_STAGES; ++t) GPUState_SetTexFilter(t, on);
}

void GPUState_SetTexRepeatAll(bool on) {
    for (int t = 0; t < GPU_STAGES; ++t) GPUState_SetTexRepeat(t, on);
}

bool GPUState_GetTexFilter() { return g_GPUStateSide.interpolation[0] != 0; }
bool GPUState_GetTexFilterExt(int stage) {
    // A stage out of range reads as filtered, and below as not repeating, the same values
    // GPUState_Init gives real stages.
    return stage < 0 || stage >= GPU_STAGES ? true : g_GPUStateSide.interpolation[stage] != 0;
}
bool GPUState_GetTexRepeat() { return g_GPUStateSide.repeat[0] != 0; }
bool GPUState_GetTexRepeatExt(int stage) {
    return stage < 0 || stage >= GPU_STAGES ? false : g_GPUStateSide.repeat[stage] != 0;
}
