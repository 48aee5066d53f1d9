// BuiltinShaders.cpp: the eight built-in shaders that emulate the fixed-function pipeline (colour-only, textured,
// unlit 3D and lit 3D, each a vertex and a pixel stage) and the input layouts of the three built-in vertex formats.
//
// Constant buffers (std140, 16-byte rows, row-major matrices used with row vectors): the matrices (vertex slot 0),
// the vertex material (vertex slot 1), the lights (vertex slot 2) and the pixel material (pixel slot 0); the sampler
// of texture stage 0.
#include "gpu/BuiltinShaders.h"

#include "gpu/Device.h"
#include "platform/GpuDevice.h"

#include <string>

BuiltinShaderSet g_BuiltinShaders;

namespace {

const char* kVertexHeader = R"(#version 330 core
layout(std140, row_major) uniform ModelViewProjectionConstantBuffer {
    mat4 worldmat;
    mat4 worldviewmat;
    mat4 worldviewprojmat;
};
layout(std140) uniform VertexMaterialConstantBuffer {
    int lightingenable;
    int fogenable;
    float fogstart;
    float rcpfogrange;
};
struct Light {
    vec3 posdir;
    float range;
    vec4 diffusecol;
};
layout(std140) uniform LightingConstantBuffer {
    vec4 ambientcol;
    Light m_dirlights[8];
    Light m_pointlights[8];
};
layout(location = 0) in vec3 in_position;
layout(location = 1) in vec4 in_colour;
layout(location = 2) in vec2 in_texcoord;
layout(location = 3) in vec3 in_normal;
out vec4 v_colour;
out vec2 v_texcoord;
out float v_fog;
float FogFactor(vec3 p) {
    if (fogenable == 0) return 0.0;
    return ((vec4(p, 1.0) * worldviewmat).z - fogstart) * rcpfogrange;
}
)";

const char* kVertexPlain = R"(
void main() {
    gl_Position = vec4(in_position, 1.0) * worldviewprojmat;
    v_colour = in_colour;
    v_texcoord = in_texcoord;
    v_fog = FogFactor(in_position);
}
)";

const char* kVertexLit = R"(
void main() {
    gl_Position = vec4(in_position, 1.0) * worldviewprojmat;
    v_texcoord = in_texcoord;
    v_fog = FogFactor(in_position);
    v_colour = in_colour;
    if (lightingenable != 0) {
        vec3 n = normalize((vec4(in_normal, 0.0) * worldmat).xyz);
        vec3 p = (vec4(in_position, 1.0) * worldmat).xyz;
        vec3 diffuse = vec3(0.0);
        for (int i = 0; i < 8; ++i)
            diffuse += max(dot(-n, m_dirlights[i].posdir), 0.0) * m_dirlights[i].diffusecol.rgb;
        for (int i = 0; i < 8; ++i) {
            vec3 d = p - m_pointlights[i].posdir;
            float f = distance(p, m_pointlights[i].posdir) < m_pointlights[i].range
                          ? max(dot(-n, normalize(d)), 0.0) : 0.0;
            diffuse += f * m_pointlights[i].diffusecol.rgb;
        }
        v_colour.rgb = min(diffuse * in_colour.rgb + ambientcol.rgb, vec3(1.0));
    }
}
)";

const char* kPixelHeader = R"(#version 330 core
layout(std140) uniform PixelMaterialConstantBuffer {
    int pfogenable;
    float fogcolr;
    float fogcolg;
    float fogcolb;
    int alphatestenable;
    float alpharef;
    vec2 pad;
};
uniform sampler2D qv_BaseTexture;
in vec4 v_colour;
in vec2 v_texcoord;
in float v_fog;
layout(location = 0) out vec4 out_colour;
vec4 Finish(vec4 c) {
    if (alphatestenable != 0 && alpharef >= c.a) discard;
    if (pfogenable != 0) c.rgb = c.rgb + clamp(v_fog, 0.0, 1.0) * (vec3(fogcolr, fogcolg, fogcolb) - c.rgb);
    return c;
}
)";

const char* kPixelColour = R"(
void main() { out_colour = Finish(v_colour); }
)";

const char* kPixelTextured = R"(
void main() { out_colour = Finish(texture(qv_BaseTexture, v_texcoord) * v_colour); }
)";

// The same without the alpha test and the fog, for the draws that have neither on (nearly all): a software
// rasteriser runs the shader for every pixel, and the branches on the material double the cost of a plain pass.
const char* kPixelColourPlain = R"(
void main() { out_colour = v_colour; }
)";

const char* kPixelTexturedPlain = R"(
void main() { out_colour = texture(qv_BaseTexture, v_texcoord) * v_colour; }
)";

const GpuShaderBinding kVertexBlocks[] = {
    {"ModelViewProjectionConstantBuffer", 0}, {"VertexMaterialConstantBuffer", 1}, {"LightingConstantBuffer", 2}};
const GpuShaderBinding kPixelBlocks[] = {{"PixelMaterialConstantBuffer", 0}};
const GpuShaderBinding kSamplers[] = {{"qv_BaseTexture", 0}};

GpuShader* Compile(GpuStage stage, const char* body) {
    const std::string source = std::string(stage == GpuStage::Vertex ? kVertexHeader : kPixelHeader) + body;
    std::string log;
    GpuShader* s = stage == GpuStage::Vertex
                       ? GpuShader_Create(stage, source.c_str(), kVertexBlocks, 3, nullptr, 0, &log)
                       : GpuShader_Create(stage, source.c_str(), kPixelBlocks, 1, kSamplers, 1, &log);
    GR_D3D_CheckResult(s != nullptr,
                       stage == GpuStage::Vertex ? "GR_D3D_Device->CreateVertexShader"
                                                 : "GR_D3D_Device->CreatePixelShader",
                       __FILE__, __LINE__);
    return s;
}

} // namespace

bool BuiltinShaders_Create() {
    BuiltinShaders_Release();
    BuiltinShaderSet& s = g_BuiltinShaders;
    // The colour-only, textured and unlit 3D vertex stages compute the same, and so do the textured, unlit 3D and lit
    // 3D pixel stages; each pair keeps its own object so a layout or a user format can be matched against the stage it
    // belongs to, but a source is compiled once (each compile costs milliseconds of start-up on a software driver).
    s.colourVS = Compile(GpuStage::Vertex, kVertexPlain);
    s.texturedVS = GpuShader_Share(s.colourVS);
    s.unlit3dVS = GpuShader_Share(s.colourVS);
    s.lit3dVS = Compile(GpuStage::Vertex, kVertexLit);
    s.colourPS = Compile(GpuStage::Pixel, kPixelColour);
    s.texturedPS = Compile(GpuStage::Pixel, kPixelTextured);
    s.unlit3dPS = GpuShader_Share(s.texturedPS);
    s.lit3dPS = GpuShader_Share(s.texturedPS);
    s.colourPlainPS = Compile(GpuStage::Pixel, kPixelColourPlain);
    s.texturedPlainPS = Compile(GpuStage::Pixel, kPixelTexturedPlain);

    const GpuInputElement colour[] = {{0, GpuAttrib::Float3, 0}, {1, GpuAttrib::UByte4Norm, 12}};
    const GpuInputElement textured[] = {
        {0, GpuAttrib::Float3, 12}, {1, GpuAttrib::UByte4Norm, 8}, {2, GpuAttrib::Float2, 0}};
    const GpuInputElement model[] = {{0, GpuAttrib::Float3, 0},
                                     {3, GpuAttrib::Float3, 12},
                                     {1, GpuAttrib::UByte4Norm, 24},
                                     {2, GpuAttrib::Float2, 28}};
    s.layout16 = GpuInputLayout_Create(colour, 2);
    s.layout24 = GpuInputLayout_Create(textured, 3);
    s.layout36 = GpuInputLayout_Create(model, 4);
    return s.colourVS && s.texturedVS && s.unlit3dVS && s.lit3dVS && s.colourPS && s.texturedPS && s.unlit3dPS &&
           s.lit3dPS && s.colourPlainPS && s.texturedPlainPS;
}

void BuiltinShaders_Release() {
    BuiltinShaderSet& s = g_BuiltinShaders;
    for (GpuShader* sh : {s.colourVS, s.texturedVS, s.unlit3dVS, s.lit3dVS, s.colourPS, s.texturedPS, s.unlit3dPS,
                          s.lit3dPS, s.colourPlainPS, s.texturedPlainPS})
        GpuShader_Release(sh);
    for (GpuInputLayout* l : {s.layout16, s.layout24, s.layout36}) GpuInputLayout_Release(l);
    s = BuiltinShaderSet{};
}
