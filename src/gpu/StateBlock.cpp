// StateBlock.cpp: the back end's state block, its device objects and the built-in shaders' constant buffers.
#include "gpu/StateBlock.h"

#include "foundation/Matrix.h"
#include "gpu/Device.h"
#include "gpu/Targets.h"
#include "gpu/Textures.h"
#include "platform/GpuDevice.h"

#include <cstring>

// Keeps the pipeline's values, the lights and the ambient colour in one block and turns them into
// device objects only when a draw needs them. The setters store codes as given and mark the part
// they belong to in the dirty mask. GR_D3D_ApplyStateBlocks then maps the codes, rebuilds and
// binds the marked parts and clears their bits, except that the built-in shaders' buffers wait for
// a fixed-function draw. Code that writes g_StateBlock directly must mark the matching bit itself,
// or the device keeps its old state.
StateBlock g_StateBlock;
bool g_StateBlockLegacyDepth = true;

namespace {

// Owns the objects now in use. An apply releases and replaces the blend, depth-stencil, rasterizer
// and sampler objects, while the four buffers are made once and then refilled. A null buffer
// pointer means the buffer has still to be made.
struct DeviceObjects {
    GpuBlendState* blend = nullptr;
    GpuDepthStencilState* depthStencil = nullptr;
    GpuRasterizerState* rasterizer = nullptr;
    GpuSampler* samplers[8] = {};
    GpuBuffer* matrices = nullptr;
    GpuBuffer* vertexMaterial = nullptr;
    GpuBuffer* lighting = nullptr;
    GpuBuffer* pixelMaterial = nullptr;
};
DeviceObjects s_objects;
StateBlockValues s_saved;

// Float states arrive as raw bits in an integer, so the bits are copied and not converted:
// 0x3F800000 gives 1.0f, where a cast would give 1065353216.
float FloatBits(uint32_t v) {
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

// Copies to a byte offset, so the output needs no alignment. There is no bounds check: offset plus
// size must fit the caller's array.
void Put(uint8_t* out, size_t offset, const void* value, size_t bytes) { std::memcpy(out + offset, value, bytes); }
void PutI(uint8_t* out, size_t offset, int32_t v) { Put(out, offset, &v, 4); }
void PutF(uint8_t* out, size_t offset, float v) { Put(out, offset, &v, 4); }

// Red is the lowest byte and the top byte is ignored, with alpha fixed at 1. For example
// 0x00FF0080 gives red 128/255 = 0.50, green 0 and blue 1.
void ColourToFloats(uint32_t colour, float out[4]) {
    out[0] = float(colour & 0xFF) / 255.0f;
    out[1] = float((colour >> 8) & 0xFF) / 255.0f;
    out[2] = float((colour >> 16) & 0xFF) / 255.0f;
    out[3] = 1.0f;
}

// Uploads the buffer's bytes, making it on first use; binds it to the slot.
void UploadConstants(GpuBuffer*& buffer, GpuStage stage, int slot, const void* data, size_t bytes) {
    if (!buffer) {
        buffer = GpuBuffer_Create(GpuBufferKind::Constant, bytes, false, data);
        GR_D3D_CheckResult(buffer != nullptr, "GR_D3D_Device->CreateBuffer", __FILE__, __LINE__);
        // The pointer stays null after a failure, so the next upload of this buffer tries to
        // create it again.
        if (!buffer) return;
    } else {
        GpuBuffer_Update(buffer, 0, bytes, data);
    }
    GpuContext_SetConstantBuffer(stage, slot, buffer);
}

// A sampler change on a stage without a texture is stored but queues no rebuild. The bit for stage
// 7 is 16 << 7 = 0x800, just below SB_DIRTY_PIXEL_MATERIAL, so eight stages are all the mask has
// room for.
void StageDirtyIfBound(int stage) {
    if (GR_D3D_StageHasTexture(stage)) g_StateBlock.dirty |= SB_DIRTY_SAMPLER0 << stage;
}

} // namespace

// Lets through the blend factors Direct3D 11 defines and turns the rest into 1 (zero). Codes 12
// and 13 are gaps in that numbering, so they fall back too.
int32_t StateBlock_ColourFactor(int32_t code) {
    return (code >= 2 && code <= 11) || code == 14 || code == 15 ? code : 1;
}

// Direct3D 11 does not accept colour factors in the alpha half of a blend, so each becomes its
// alpha counterpart: 3 (source colour) gives 5 (source alpha), and 10 (inverse destination colour)
// gives 8 (inverse destination alpha). Unknown codes give 1 (zero).
int32_t StateBlock_AlphaFactor(int32_t code) {
    switch (code) {
    case 2: return 2;
    case 3:
    case 5: return 5;
    case 4:
    case 6: return 6;
    case 7:
    case 9: return 7;
    case 8:
    case 10: return 8;
    case 11: return 11;
    case 14: return 14;
    case 15: return 15;
    default: return 1;
    }
}

// Codes outside 1 to 7 become 8, the comparison that always passes, so an unknown code never hides
// a draw.
int32_t StateBlock_Comparison(int32_t code) { return code >= 1 && code <= 7 ? code : 8; }
// Codes outside 2 to 8 become 1, which keeps the stencil value as it is.
int32_t StateBlock_StencilOp(int32_t code) { return code >= 2 && code <= 8 ? code : 1; }

// Records the value and marks the part that holds it, without touching the device or flushing
// queued vertices. The bit is set even when the value is unchanged. Codes are not checked here:
// the maps above clean them up when the objects are built.
void GR_D3D_SetRenderState(int state, uint32_t value) {
    StateBlockValues& v = g_StateBlock.v;
    uint32_t& dirty = g_StateBlock.dirty;
    const bool on = value != 0;
    switch (state) {
    case 1:
        v.depthEnable = on;
        // In legacy mode the depth test carries depth writes with it, so the order of calls
        // matters: state 4 has to come after state 1 to give writes a different setting.
        if (g_StateBlockLegacyDepth) v.depthWrite = on;
        dirty |= SB_DIRTY_DEPTHSTENCIL;
        break;
    case 2:
        v.fillMode = int32_t(value);
        dirty |= SB_DIRTY_RASTERIZER;
        break;
    case 4:
        v.depthWrite = on;
        dirty |= SB_DIRTY_DEPTHSTENCIL;
        break;
    case 5:
        v.alphaTestEnable = on;
        dirty |= SB_DIRTY_PIXEL_MATERIAL;
        break;
    case 6:
        v.srcColour = int32_t(value);
        dirty |= SB_DIRTY_BLEND;
        break;
    case 7:
        v.destColour = int32_t(value);
        dirty |= SB_DIRTY_BLEND;
        break;
    case 8:
        v.cullMode = int32_t(value);
        dirty |= SB_DIRTY_RASTERIZER;
        break;
    case 9:
        v.depthFunc = int32_t(value);
        dirty |= SB_DIRTY_DEPTHSTENCIL;
        break;
    case 10:
        v.alphaRef = value;
        dirty |= SB_DIRTY_PIXEL_MATERIAL;
        break;
    case 12:
        v.blendEnable = on;
        dirty |= SB_DIRTY_BLEND;
        break;
    case 13:
        v.fogEnable = on;
        // Both materials carry a fog flag, one for the vertex shader and one for the pixel shader,
        // so both buffers must be refilled or the two stages would disagree.
        dirty |= SB_DIRTY_PIXEL_MATERIAL | SB_DIRTY_VERTEX_MATERIAL;
        break;
    case 15:
        v.fogColour = value;
        dirty |= SB_DIRTY_PIXEL_MATERIAL;
        break;
    case 17:
        v.fogStart = FloatBits(value);
        dirty |= SB_DIRTY_VERTEX_MATERIAL;
        break;
    case 18:
        v.fogEnd = FloatBits(value);
        dirty |= SB_DIRTY_VERTEX_MATERIAL;
        break;
    case 21:
        v.lighting = on;
        dirty |= SB_DIRTY_VERTEX_MATERIAL;
        break;
    case 24:
        v.writeMask = value;
        dirty |= SB_DIRTY_BLEND;
        break;
    case 25:
        v.stencilEnable = on;
        dirty |= SB_DIRTY_DEPTHSTENCIL;
        break;
    case 26:
        v.stencilFail = int32_t(value);
        dirty |= SB_DIRTY_DEPTHSTENCIL;
        break;
    case 27:
        v.stencilDepthFail = int32_t(value);
        dirty |= SB_DIRTY_DEPTHSTENCIL;
        break;
    case 28:
        v.stencilPass = int32_t(value);
        dirty |= SB_DIRTY_DEPTHSTENCIL;
        break;
    case 29:
        v.stencilFunc = int32_t(value);
        dirty |= SB_DIRTY_DEPTHSTENCIL;
        break;
    case 30:
        v.stencilRef = value;
        dirty |= SB_DIRTY_DEPTHSTENCIL;
        break;
    case 31:
        v.stencilReadMask = value;
        dirty |= SB_DIRTY_DEPTHSTENCIL;
        break;
    case 32:
        v.stencilWriteMask = value;
        dirty |= SB_DIRTY_DEPTHSTENCIL;
        break;
    case 34:
        v.srcAlpha = int32_t(value);
        dirty |= SB_DIRTY_BLEND;
        break;
    case 35:
        v.destAlpha = int32_t(value);
        dirty |= SB_DIRTY_BLEND;
        break;
    default: break; // shading, alpha function, fog curves, separate alpha and the reserved numbers mean nothing here
    }
}

void GR_D3D_SetSamplerState(int stage, int state, uint32_t value) {
    // The stage indexes the sampler array and shifts the dirty bit, so anything outside 0 to 7 is
    // dropped.
    if (stage < 0 || stage > 7) return;
    StateBlockSampler& s = g_StateBlock.v.samplers[stage];
    switch (state) {
    case 0: s.magFilter = int32_t(value); break;
    case 1: s.minFilter = int32_t(value); break;
    case 2: s.addressU = int32_t(value); break;
    case 3: s.addressV = int32_t(value); break;
    case 4: s.mipFilter = int32_t(value); break;
    case 5: s.minMip = FloatBits(value); break;
    case 6: s.maxMip = FloatBits(value); break;
    case 7: s.mipBias = FloatBits(value); break;
    case 8: s.maxAniso = int32_t(value); break;
    case 9: s.mipEnable = int32_t(value); return; // read when a texture is next bound to the stage
    default: return;
    }
    StageDirtyIfBound(stage);
}

void GR_D3D_MarkStateBlocksDirty(uint32_t bits) { g_StateBlock.dirty |= bits; }

// Packs two flags, the fog start and the inverse fog range into one 16-byte register.
void StateBlock_FillVertexMaterial(uint8_t out[16]) {
    const StateBlockValues& v = g_StateBlock.v;
    PutI(out, 0, v.lighting ? 1 : 0);
    PutI(out, 4, v.fogEnable ? 1 : 0);
    PutF(out, 8, v.fogStart);
    // The inverse is worked out once here: a start of 100 and an end of 300 give 1/200 = 0.005. An
    // empty or reversed range gives 1, which avoids dividing by zero.
    const float range = v.fogEnd - v.fogStart;
    PutF(out, 12, range > 0.0f ? 1.0f / range : 1.0f);
}

// Lays out the ambient colour at 0, eight directional slots from 16 and eight point slots from
// 272, each slot 32 bytes: 16 + 2 * 8 * 32 = 528. The offsets are a contract with the built-in
// vertex shader.
void StateBlock_FillLighting(uint8_t out[528]) {
    std::memset(out, 0, 528);
    Put(out, 0, g_StateBlock.ambient, 16);
    for (int k = 0; k < 8; ++k) {
        const StateBlockLight& l = g_StateBlock.lights[k];
        for (int kind = 0; kind < 2; ++kind) {
            // A light keeps its slot number in both arrays but fills only the one for its kind.
            // Light 3 goes to 16 + 96 = 112 when directional and to 272 + 96 = 368 when it is a
            // point light.
            const size_t at = (kind == 0 ? 16 : 272) + size_t(k) * 32;
            if (l.on && l.kind == kind) {
                Put(out, at, l.posdir, 12);
                PutF(out, at + 12, l.range);
                Put(out, at + 16, l.colour, 16);
            } else {
                // An unused entry still gets a unit direction and a range of 1, so neither is
                // zero; its colour stays black from the memset.
                const float unused[3] = {0.0f, 1.0f, 0.0f};
                Put(out, at, unused, 12);
                PutF(out, at + 12, 1.0f);
            }
        }
    }
}

// The fog flag and the three fog colour floats share the first 16 bytes; the alpha test starts the
// next 16, and the last 8 bytes stay zero as padding. Constant buffers come in multiples of 16
// bytes.
void StateBlock_FillPixelMaterial(uint8_t out[32]) {
    const StateBlockValues& v = g_StateBlock.v;
    std::memset(out, 0, 32);
    PutI(out, 0, v.fogEnable ? 1 : 0);
    float fog[4];
    ColourToFloats(v.fogColour, fog);
    Put(out, 4, fog, 12);
    PutI(out, 16, v.alphaTestEnable ? 1 : 0);
    // The reference is given on a 0 to 255 scale and uploaded as a fraction: 128 becomes about
    // 0.502.
    PutF(out, 20, float(v.alphaRef) / 255.0f);
}

void GR_D3D_ApplyStateBlocks(bool fixedFunction) {
    uint32_t& dirty = g_StateBlock.dirty;
    // Without a ready device the bits are left set, so the changes are applied by a later draw
    // instead of being lost.
    if (!dirty || !GR_D3D_DeviceReady()) return;
    const StateBlockValues& v = g_StateBlock.v;
    if (fixedFunction) {
        if (dirty & SB_DIRTY_MATRICES) {
            // Three 64-byte matrices in the order world, world-view, world-view-projection. The
            // products are already up to date, since the matrix setters recompute them before
            // marking this bit.
            Matrix44 world, worldView, wvp;
            GR_D3D_GetMatrix(MATRIX_WORLD, &world);
            GR_D3D_GetMatrix(MATRIX_WORLD_VIEW, &worldView);
            GR_D3D_GetMatrix(MATRIX_WORLD_VIEW_PROJECTION, &wvp);
            uint8_t data[192];
            Put(data, 0, world.m, 64);
            Put(data, 64, worldView.m, 64);
            Put(data, 128, wvp.m, 64);
            UploadConstants(s_objects.matrices, GpuStage::Vertex, 0, data, sizeof data);
        }
        if (dirty & SB_DIRTY_VERTEX_MATERIAL) {
            uint8_t data[16];
            StateBlock_FillVertexMaterial(data);
            UploadConstants(s_objects.vertexMaterial, GpuStage::Vertex, 1, data, sizeof data);
        }
        if (dirty & SB_DIRTY_LIGHTING) {
            uint8_t data[528];
            StateBlock_FillLighting(data);
            UploadConstants(s_objects.lighting, GpuStage::Vertex, 2, data, sizeof data);
        }
        if (dirty & SB_DIRTY_PIXEL_MATERIAL) {
            uint8_t data[32];
            StateBlock_FillPixelMaterial(data);
            UploadConstants(s_objects.pixelMaterial, GpuStage::Pixel, 0, data, sizeof data);
        }
    }
    if (dirty & SB_DIRTY_BLEND) {
        GpuBlendState_Release(s_objects.blend);
        GpuBlendDesc d;
        d.enable = v.blendEnable;
        d.srcColour = GpuBlend(StateBlock_ColourFactor(v.srcColour));
        d.destColour = GpuBlend(StateBlock_ColourFactor(v.destColour));
        d.srcAlpha = GpuBlend(StateBlock_AlphaFactor(v.srcAlpha));
        d.destAlpha = GpuBlend(StateBlock_AlphaFactor(v.destAlpha));
        // Only the low four bits count, one for each colour channel.
        d.writeMask = uint8_t(v.writeMask & 15);
        s_objects.blend = GpuBlendState_Create(d);
        GR_D3D_CheckResult(s_objects.blend != nullptr, "GR_D3D_Device->CreateBlendState", __FILE__, __LINE__);
        GpuContext_SetBlendState(s_objects.blend, nullptr);
    }
    if (dirty & SB_DIRTY_DEPTHSTENCIL) {
        GpuDepthStencilState_Release(s_objects.depthStencil);
        GpuDepthStencilDesc d;
        d.depthEnable = v.depthEnable;
        d.depthWrite = v.depthWrite;
        d.depthFunc = GpuComparison(StateBlock_Comparison(v.depthFunc));
        d.stencilEnable = v.stencilEnable;
        // Stencil values are 8 bits wide, so wider masks are cut down to their low byte.
        d.stencilReadMask = uint8_t(v.stencilReadMask & 0xFF);
        d.stencilWriteMask = uint8_t(v.stencilWriteMask & 0xFF);
        d.stencilFail = GpuStencilOp(StateBlock_StencilOp(v.stencilFail));
        d.stencilDepthFail = GpuStencilOp(StateBlock_StencilOp(v.stencilDepthFail));
        d.stencilPass = GpuStencilOp(StateBlock_StencilOp(v.stencilPass));
        d.stencilFunc = GpuComparison(StateBlock_Comparison(v.stencilFunc));
        s_objects.depthStencil = GpuDepthStencilState_Create(d);
        GR_D3D_CheckResult(s_objects.depthStencil != nullptr, "GR_D3D_Device->CreateDepthStencilState", __FILE__,
                           __LINE__);
        // The reference value is passed when the state is bound and is no part of the description.
        // That is why a change of it alone also marks the depth-stencil part.
        GpuContext_SetDepthStencilState(s_objects.depthStencil, v.stencilRef);
    }
    if (dirty & SB_DIRTY_RASTERIZER) {
        GpuRasterizerState_Release(s_objects.rasterizer);
        GpuRasterizerDesc d;
        // Both 1 and 2 draw as wireframe, since Direct3D 11 has no point fill; other values are
        // solid.
        d.fill = v.fillMode == 1 || v.fillMode == 2 ? GpuFill::Wireframe : GpuFill::Solid;
        // These are the block's own numbers and not Direct3D 11's, where none is 1, front is 2 and
        // back is 3. Values other than 1 and 2 cull nothing.
        d.cull = v.cullMode == 1 ? GpuCull::Front : v.cullMode == 2 ? GpuCull::Back : GpuCull::None;
        d.frontCounterClockwise = false;
        // The scissor test stays on for all draws, so the rectangle set along with the viewport
        // always clips.
        d.scissorEnable = true;
        d.depthClipEnable = true;
        s_objects.rasterizer = GpuRasterizerState_Create(d);
        GR_D3D_CheckResult(s_objects.rasterizer != nullptr, "GR_D3D_Device->CreateRasterizerState", __FILE__, __LINE__);
        GpuContext_SetRasterizerState(s_objects.rasterizer);
    }
    if (dirty & (0xFFu * SB_DIRTY_SAMPLER0)) {
        // Samplers are bound as one run from stage 0 to the highest one rebuilt. With stages 1 and
        // 4 dirty, highest is 4 and five are bound, the unchanged ones included.
        int highest = -1;
        for (int stage = 0; stage < 8; ++stage) {
            const uint32_t bit = SB_DIRTY_SAMPLER0 << stage;
            if (!(dirty & bit)) continue;
            const StateBlockSampler& s = v.samplers[stage];
            GpuSampler_Release(s_objects.samplers[stage]);
            GpuSamplerDesc d;
            // A mip filter of 2 selects anisotropic filtering for the whole sampler; the three
            // separate filters are still filled in below.
            d.anisotropic = s.mipFilter == 2;
            d.minFilter = s.minFilter == 1 ? GpuFilter::Linear : GpuFilter::Point;
            d.magFilter = s.magFilter == 1 ? GpuFilter::Linear : GpuFilter::Point;
            d.mipFilter = s.mipFilter == 1 ? GpuFilter::Linear : GpuFilter::Point;
            // Zero wraps and any other value clamps.
            d.addressU = s.addressU != 0 ? GpuAddress::Clamp : GpuAddress::Wrap;
            d.addressV = s.addressV != 0 ? GpuAddress::Clamp : GpuAddress::Wrap;
            d.mipLodBias = s.mipBias;
            d.maxAnisotropy = s.maxAniso;
            d.minLod = s.minMip;
            d.maxLod = s.maxMip;
            s_objects.samplers[stage] = GpuSampler_Create(d);
            GR_D3D_CheckResult(s_objects.samplers[stage] != nullptr, "", __FILE__, __LINE__);
            dirty &= ~bit;
            highest = stage;
        }
        if (highest >= 0) GpuContext_SetSamplers(0, highest + 1, s_objects.samplers);
    }
    // A shader's draw leaves the built-in shaders' buffers to be bound again by the next fixed-function draw.
    dirty = fixedFunction
                ? 0
                : dirty & (SB_DIRTY_MATRICES | SB_DIRTY_PIXEL_MATERIAL | SB_DIRTY_VERTEX_MATERIAL | SB_DIRTY_LIGHTING);
}

// Sets up the slot but does not switch it on; GR_D3D_EnableLight does that. The direction is
// stored as given, without normalising, and the range is left alone.
void GR_D3D_SetDirectionalLight(int k, float dx, float dy, float dz, uint32_t colour) {
    if (k < 0 || k > 7) return;
    StateBlockLight& l = g_StateBlock.lights[k];
    l.kind = 0;
    l.posdir[0] = dx;
    l.posdir[1] = dy;
    l.posdir[2] = dz;
    ColourToFloats(colour, l.colour);
    g_StateBlock.dirty |= SB_DIRTY_LIGHTING;
}

// Turns the slot into a point light, replacing a directional one with the same number. The on flag
// keeps its value, so a lit slot changes kind at once.
void GR_D3D_SetPointLight(int k, float x, float y, float z, float range, uint32_t colour) {
    if (k < 0 || k > 7) return;
    StateBlockLight& l = g_StateBlock.lights[k];
    l.kind = 1;
    l.posdir[0] = x;
    l.posdir[1] = y;
    l.posdir[2] = z;
    l.range = range;
    ColourToFloats(colour, l.colour);
    g_StateBlock.dirty |= SB_DIRTY_LIGHTING;
}

// Switching a light off keeps its settings, so it can be switched on again without setting it up
// anew.
void GR_D3D_EnableLight(int k, bool on) {
    if (k < 0 || k > 7) return;
    g_StateBlock.lights[k].on = on;
    g_StateBlock.dirty |= SB_DIRTY_LIGHTING;
}

void GR_D3D_SetAmbientLight(uint32_t colour) {
    ColourToFloats(colour, g_StateBlock.ambient);
    g_StateBlock.dirty |= SB_DIRTY_LIGHTING;
}

// Resets only the values named here. The depth comparison, depth writes, write mask, stencil, fog,
// alpha test and samplers keep their current settings, also in legacy mode, because depthEnable is
// written directly and not through GR_D3D_SetRenderState.
void GR_D3D_ResetStateBlock() {
    StateBlockValues& v = g_StateBlock.v;
    v.srcColour = v.srcAlpha = 2;
    v.destColour = v.destAlpha = 1;
    v.blendEnable = false;
    v.depthEnable = true;
    v.cullMode = 0;
    v.fillMode = 3;
    v.lighting = true;
    g_StateBlock.dirty |= SB_DIRTY_STATES;
}

// There is a single slot, so saves do not nest: a second save replaces the first. GR_D3D_Clear
// uses this slot too. Lights, ambient colour and matrices are not saved.
void GR_D3D_SaveStateBlock() { s_saved = g_StateBlock.v; }

// Marks all the parts built from the saved values, whether they differ or not. Lighting and
// matrices lie outside the saved values, so their bits are left as they are.
void GR_D3D_RestoreStateBlock() {
    g_StateBlock.v = s_saved;
    g_StateBlock.dirty |= SB_DIRTY_STATES;
}

void GR_D3D_ReleaseStateObjects() {
    GpuBlendState_Release(s_objects.blend);
    GpuDepthStencilState_Release(s_objects.depthStencil);
    GpuRasterizerState_Release(s_objects.rasterizer);
    for (GpuSampler* s : s_objects.samplers) GpuSampler_Release(s);
    for (GpuBuffer* b : {s_objects.matrices, s_objects.vertexMaterial, s_objects.lighting, s_objects.pixelMaterial})
        GpuBuffer_Release(b);
    // Clearing the pointers keeps a later apply from releasing the old objects twice and makes
    // UploadConstants create new buffers. No dirty bits are set here, and an apply rebuilds only
    // marked parts, so they have to be marked before they come back.
    s_objects = DeviceObjects{};
}
