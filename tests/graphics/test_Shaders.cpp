// Shaders and script vertex buffers drawn off screen: a game's SHDR chunk read into shader entries, uniforms
// (floats, vectors, narrow arrays, matrices) written at the offsets the blob's reflection gives, uniforms reaching
// past their buffer refused, sampler slots binding texture stages, the engine's matrices reaching the bound shader,
// blobs and texts that give no GLSL for this device reported "not compiled", damaged chunks refused; frames drawn
// through a test shader and through the built-in shaders' fog, lights and alpha test against reference images; a
// script vertex buffer submitted with each primitive type and a triangle list of 20,000 vertices split into batches.
#include "GameGraphicsTest.h"

#include "gamewriter/ShaderWriter.h"
#include "gpu/Shader.h"
#include "gpu/StateBlock.h"
#include "gpu/VertexFormat.h"
#include "graphics/VertexBuffer.h"
#include "value/Error.h"
#include "vm/RuntimeError.h"

#include <cmath>

using namespace gfxtest;

namespace {

const char* kShaderGame = R"(
game "Shaders"
shader sh_test type 4
  @buffer vertex qv_VertexConstants 0 336
  @uniform vertex qv_Matrices 0 0 320 kind 5 columns 4 rows 4 elements 5
  @uniform vertex u_offset 0 320 8 kind 3 columns 2
  @input POSITION 0
  @input COLOR 0
  @input TEXCOORD 0
  @buffer pixel qv_PixelConstants 0 192
  @uniform pixel _u_tint 0 0 16 kind 3 columns 4
  @uniform pixel u_weights 0 16 60 kind 3 columns 3 elements 4
  @uniform pixel u_count 0 80 4 kind 2 columns 1
  @uniform pixel u_mat 0 96 64 kind 5 columns 4 rows 4
  @uniform pixel u_levels 0 160 20 kind 3 columns 1 elements 2
  @uniform pixel u_outside 0 184 16 kind 3 columns 4
  @sampler pixel qv_BaseTexture 0
  @sampler pixel sampler__u_second 1
  @vertex
#version 330 core
layout(std140, row_major) uniform qv_VertexConstants {
    mat4 qv_Matrices[5];
    vec2 u_offset;
};
layout(location = 0) in vec3 in_Position;
layout(location = 1) in vec4 in_Colour;
layout(location = 2) in vec2 in_TexCoord;
out vec4 v_colour;
out vec2 v_uv;
void main() {
    gl_Position = vec4(in_Position + vec3(u_offset, 0.0), 1.0) * qv_Matrices[4];
    v_colour = in_Colour;
    v_uv = in_TexCoord;
}
  @pixel
#version 330 core
layout(std140, row_major) uniform qv_PixelConstants {
    vec4 u_tint;
    vec3 u_weights[4];
    int u_count;
    mat4 u_mat;
    float u_levels[2];
};
uniform sampler2D qv_BaseTexture;
uniform sampler2D sampler__u_second;
in vec4 v_colour;
in vec2 v_uv;
layout(location = 0) out vec4 out_colour;
void main() {
    vec4 a = texture(qv_BaseTexture, v_uv) * u_tint;
    vec4 b = texture(sampler__u_second, v_uv) * vec4(u_weights[1], 1.0);
    out_colour = v_uv.x < 0.5 ? a : b;
}
end
shader sh_transposing type 1
  @buffer vertex vb 0 16
  @input POSITION 0
  @buffer pixel pb 0 64
  @uniform pixel u_mat 0 0 64 kind 5 columns 4 rows 4
  @vertex
#version 330 core
layout(location = 0) in vec3 p;
void main() { gl_Position = vec4(p, 1.0); }
  @pixel
#version 330 core
layout(std140) uniform pb { mat4 u_mat; };
out vec4 c;
void main() { c = u_mat[0]; }
end
shader sh_texts
  @texts
  @buffer pixel pc 0 16
  @uniform pixel u_colour 0 0 16 kind 3 columns 4
  @input POSITION 0
  @vertex
// a GLSL text among the other targets' texts
#version 330 core
layout(location = 0) in vec3 p;
void main() { gl_Position = vec4(p, 1.0); }
  @pixel
#version 330 core
layout(std140) uniform pc { vec4 u_colour; };
out vec4 c;
void main() { c = u_colour; }
end
shader sh_broken
  @input POSITION 0
  @vertex
#version 330 core
void main() { gl_Position = undefined_thing; }
  @pixel
#version 330 core
out vec4 c;
void main() { c = vec4(1.0); }
end
shader sh_error
  @error pixel "line 3: syntax error"
end
)";

class Shaders : public GameGraphics {
protected:
    void SetUp() override {
        GameGraphics::SetUp();
        ShaderRecords_Register();
    }
    void TearDown() override {
        Shader_Reset();
        VertexBuffer_FreeAll();
        VertexFormat_ClearAll();
        GameGraphics::TearDown();
        GPUState_Init();
    }
    static std::vector<uint8_t> Build(const std::string& text) { return gamefile::Build(text); }
    static std::string Load(std::vector<uint8_t> bytes) { return gamefile::Load(std::move(bytes)); }
    // Loads the test game, clears the frame black, binds the shader with a four-float uniform set, lets `draw` draw
    // and gives the frame back with no shader bound.
    template <typename Draw>
    static std::vector<uint8_t> FrameWithShader(int shader, const char* uniform, const float (&value)[4], Draw draw) {
        EXPECT_EQ(LoadGame(kShaderGame), "");
        GR_D3D_Clear(0xFF000000u, 1.0f, 0, 7);
        Shader_Set(shader);
        EXPECT_TRUE(GR_D3D_SetUniformF(GR_D3D_FindUniform(Shader_Get(shader), uniform), 4, value)) << uniform;
        draw();
        GR_D3D_Flush();
        Shader_Reset();
        return ReadFrame();
    }
    static float FloatAt(const D3DShaderProgram* p, int buffer, size_t offset) {
        float f;
        std::memcpy(&f, p->buffers[size_t(buffer)].data.data() + offset, 4);
        return f;
    }
    static D3DShaderProgram* ProgramOf(int shader) { return GR_D3D_GetShaderProgram(Shader_Get(shader)->program); }
};

TEST_F(Shaders, TableEntriesProgramsAndHandles) {
    ASSERT_EQ(Load(Build(kShaderGame)), "");
    ASSERT_EQ(Shader_Count(), 5);
    EXPECT_EQ(Shader_FindByName("sh_texts"), 2);
    EXPECT_EQ(Shader_FindByName("SH_TEXTS"), -1);
    EXPECT_STREQ(Shader_GetName(1), "sh_transposing");
    EXPECT_STREQ(Shader_GetName(9), "<undefined>");
    ShaderEntry* e = Shader_Get(0);
    ASSERT_FALSE(e->hasError) << e->error;
    EXPECT_EQ(e->type, 4u);
    // Uniform handles index the combined list, vertex uniforms first; "_" before a name is found by the name.
    EXPECT_EQ(GR_D3D_FindUniform(e, "qv_Matrices"), 0);
    EXPECT_EQ(e->handles[SH_MATRICES], 0);
    EXPECT_EQ(GR_D3D_FindUniform(e, "u_offset"), 1);
    EXPECT_EQ(GR_D3D_FindUniform(e, "u_tint"), 2);
    EXPECT_EQ(GR_D3D_FindUniform(e, "u_nothing"), -1);
    // A uniform reaching past its constant buffer is refused.
    EXPECT_EQ(GR_D3D_FindUniform(e, "u_outside"), -1);
    // Sampler handles are the slots, also under the "sampler__" prefix.
    EXPECT_EQ(GR_D3D_FindSampler(e, "qv_BaseTexture"), 0);
    EXPECT_EQ(e->baseTextureSlot, 0);
    EXPECT_EQ(GR_D3D_FindSampler(e, "u_second"), 1);
    EXPECT_EQ(GR_D3D_FindSampler(e, "u_third"), -1);
    D3DShaderProgram* p = ProgramOf(0);
    ASSERT_EQ(p->buffers.size(), 2u);
    EXPECT_EQ(p->buffers[1].stage, 1);
    EXPECT_EQ(p->uniforms[2].buffer, 1); // pixel buffer indices come after the vertex ones
    ASSERT_EQ(p->inputs.size(), 3u);
    EXPECT_EQ(p->inputs[1], std::make_pair(2, 0)); // COLOR
    // GLSL found among the other-target texts compiles; the others report why they did not.
    EXPECT_FALSE(Shader_Get(2)->hasError) << Shader_Get(2)->error;
    EXPECT_TRUE(Shader_Get(3)->hasError);
    EXPECT_EQ(Shader_Get(3)->error, "Vertex shader not compatible with this device");
    EXPECT_EQ(Shader_Get(3)->program, -1);
    EXPECT_EQ(Shader_Get(4)->error, "line 3: syntax error");
    EXPECT_EQ(Shader_Get(4)->errorStage, 1);
}

TEST_F(Shaders, UniformsLandAtTheirOffsets) {
    ASSERT_EQ(Load(Build(kShaderGame)), "");
    ShaderEntry* e = Shader_Get(0);
    D3DShaderProgram* p = ProgramOf(0);
    const int tint = GR_D3D_FindUniform(e, "u_tint"), weights = GR_D3D_FindUniform(e, "u_weights"),
              count = GR_D3D_FindUniform(e, "u_count"), mat = GR_D3D_FindUniform(e, "u_mat"),
              levels = GR_D3D_FindUniform(e, "u_levels");
    const float four[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    // Nothing is written without a bound shader.
    EXPECT_FALSE(GR_D3D_SetUniformF(tint, 4, four));
    Shader_Set(0);
    EXPECT_EQ(Shader_GetBound(), e);
    EXPECT_TRUE(GR_D3D_SetUniformF(tint, 2, four)); // two floats: the rest stays
    EXPECT_FLOAT_EQ(FloatAt(p, 1, 0), 0.25f);
    EXPECT_FLOAT_EQ(FloatAt(p, 1, 4), 0.5f);
    EXPECT_FLOAT_EQ(FloatAt(p, 1, 8), 0.0f);
    EXPECT_TRUE(GR_D3D_SetUniformF(tint, 4, four));
    EXPECT_FLOAT_EQ(FloatAt(p, 1, 12), 1.0f);
    EXPECT_FALSE(GR_D3D_SetUniformF(-1, 4, four));
    EXPECT_FALSE(GR_D3D_SetUniformF(int(p->uniforms.size()), 4, four));

    // float3 array[4]: one element per 16-byte register.
    float twelve[13];
    for (int i = 0; i < 13; ++i) twelve[i] = float(i + 1);
    EXPECT_TRUE(GR_D3D_SetUniformFArray(weights, 12, twelve));
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_FLOAT_EQ(FloatAt(p, 1, 16 + 16 * size_t(i) + 4 * size_t(c)), float(3 * i + c + 1));
    EXPECT_FLOAT_EQ(FloatAt(p, 1, 16 + 12), 0.0f); // the gap of the first register stays
    // A 13th float does not fit the 60-byte uniform: too much data, nothing written.
    const float other[13] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_TRUE(GR_D3D_SetUniformFArray(weights, 13, other));
    EXPECT_FLOAT_EQ(FloatAt(p, 1, 16), 1.0f);
    EXPECT_FLOAT_EQ(FloatAt(p, 1, 80), 0.0f); // u_count's bytes untouched
    // Too little: fewer bytes than one element.
    EXPECT_TRUE(GR_D3D_SetUniformFArray(weights, 2, other));
    EXPECT_FLOAT_EQ(FloatAt(p, 1, 16), 1.0f);
    // float array[2] of single floats.
    const float two[2] = {7.0f, 8.0f};
    EXPECT_TRUE(GR_D3D_SetUniformFArray(levels, 2, two));
    EXPECT_FLOAT_EQ(FloatAt(p, 1, 160), 7.0f);
    EXPECT_FLOAT_EQ(FloatAt(p, 1, 176), 8.0f);
    // Integers.
    const int32_t ints[4] = {42, 0, 0, 0};
    EXPECT_TRUE(GR_D3D_SetUniformI(count, 1, ints));
    int32_t got = 0;
    std::memcpy(&got, p->buffers[1].data.data() + 80, 4);
    EXPECT_EQ(got, 42);
    // A matrix is written as it is (type 4).
    Matrix44 m;
    for (int i = 0; i < 16; ++i) m.m[i] = float(i);
    EXPECT_TRUE(GR_D3D_SetUniformMatrix(mat, 1, &m));
    EXPECT_FLOAT_EQ(FloatAt(p, 1, 96 + 4), 1.0f);
    EXPECT_FLOAT_EQ(FloatAt(p, 1, 96 + 16), 4.0f);
    // Binding set the engine's matrices: world-view-projection is the fifth.
    Matrix44 wvp;
    GR_D3D_GetMatrix(MATRIX_WORLD_VIEW_PROJECTION, &wvp);
    EXPECT_FLOAT_EQ(FloatAt(p, 0, 4 * 64), wvp.m[0]);
    EXPECT_FLOAT_EQ(FloatAt(p, 0, 4 * 64 + 20), wvp.m[5]);
    // A matrix change reaches the bound shader.
    Matrix44 world;
    Matrix_Identity(&world);
    world.m[12] = 3.0f;
    GR_D3D_SetMatrix(MATRIX_WORLD, world);
    EXPECT_FLOAT_EQ(FloatAt(p, 0, 2 * 64 + 48), 3.0f);
    Matrix_Identity(&world);
    GR_D3D_SetMatrix(MATRIX_WORLD, world);

    // A shader of type 1 gets its 4 x 4 matrices transposed.
    Shader_Set(1);
    D3DShaderProgram* q = ProgramOf(1);
    EXPECT_TRUE(GR_D3D_SetUniformMatrix(GR_D3D_FindUniform(Shader_Get(1), "u_mat"), 1, &m));
    EXPECT_FLOAT_EQ(FloatAt(q, 1, 4), 4.0f);
    EXPECT_FLOAT_EQ(FloatAt(q, 1, 16), 1.0f);

    // Binding and unbinding: none sets the base-texture stage back to 0.
    Shader_Set(-1);
    EXPECT_EQ(Shader_GetBound(), nullptr);
    EXPECT_EQ(BaseTextureStage, 0);
}

TEST_F(Shaders, BindingAShaderThatDidNotCompileRaisesItsError) {
    ASSERT_EQ(Load(Build(kShaderGame)), "");
    const int eventType = g_ErrorContext.eventType;
    std::string message;
    try {
        Shader_Set(4);
    } catch (const QBQVLException& e) {
        message = e.Text();
    }
    EXPECT_EQ(message, "line 3: syntax error");
    EXPECT_EQ(g_ErrorContext.eventType, eventType); // the shader's context is taken back after the report
    EXPECT_EQ(Shader_GetBound(), Shader_Get(4));    // bound all the same; it draws with the colour-only shaders
    EXPECT_EQ(BaseTextureStage, -1);
    message.clear();
    try {
        Shader_Set(7);
    } catch (const QBQVLException& e) {
        message = e.Text();
    }
    EXPECT_EQ(message, "Illegal shader handle");
    EXPECT_EQ(Shader_GetBound(), Shader_Get(4));
    Shader_Reset();
    EXPECT_EQ(Shader_GetBound(), nullptr);
    EXPECT_EQ(BaseTextureStage, 0);
}

TEST_F(Shaders, DamagedChunksAreRefusedAndDamagedBlobsAreNotCompiled) {
    std::vector<uint8_t> file = Build(kShaderGame);
    // The SHDR payload: count, then entry offsets.
    const size_t shdr = gamefile::Chunk(file, "SHDR");
    ASSERT_NE(shdr, 0u);
    uint32_t entry = 0;
    std::memcpy(&entry, file.data() + shdr + 4, 4);
    {
        std::vector<uint8_t> bad = file;
        const uint32_t huge = 0x7FFFFFF0u;
        std::memcpy(bad.data() + shdr + 4, &huge, 4);
        EXPECT_NE(Load(bad).find("SHDR"), std::string::npos);
    }
    {
        std::vector<uint8_t> bad = file;
        const uint32_t count = 0x40000000u;
        std::memcpy(bad.data() + shdr, &count, 4);
        EXPECT_NE(Load(bad).find("SHDR"), std::string::npos);
    }
    {
        // The vertex blob's uniform count made huge: the blob is refused, the shader is "not compiled".
        std::vector<uint8_t> bad = file;
        uint32_t vertexBlob = 0;
        std::memcpy(&vertexBlob, bad.data() + entry + 32, 4);
        const uint32_t many = 0x10000000u;
        std::memcpy(bad.data() + vertexBlob + 8, &many, 4);
        ASSERT_EQ(Load(bad), "");
        EXPECT_TRUE(Shader_Get(0)->hasError);
        EXPECT_EQ(Shader_Get(0)->error, "Vertex shader not compatible with this device: its blob is damaged (the "
                                        "uniform table runs past the blob's end)");
        EXPECT_FALSE(Shader_Get(1)->hasError);
    }
}

// A quad of the 24-byte format over (x0, y0)-(x1, y1) with texture coordinates 0..1.
void TexturedQuad(D3DTexture* t, float x0, float y0, float x1, float y1, uint32_t colour) {
    auto* v = static_cast<VertexTextured*>(GR_D3D_AllocVerts(PR_TRIANGLESTRIP, t, VF_TEXTURED, 4));
    const VertexTextured q[4] = {
        {0, 0, colour, x0, y0, 0}, {1, 0, colour, x1, y0, 0}, {0, 1, colour, x0, y1, 0}, {1, 1, colour, x1, y1, 0}};
    std::memcpy(v, q, sizeof q);
}

D3DTexture* Solid(uint32_t colour) {
    uint32_t px[4] = {colour, colour, colour, colour};
    return GR_D3D_CreateTextureFromPixels(px, 2, 2, nullptr);
}

TEST_F(Shaders, TestShaderFrameMatchesTheReference) {
    ASSERT_EQ(Load(Build(kShaderGame)), "");
    D3DTexture* red = Solid(0xFF0000FFu);
    D3DTexture* green = Solid(0xFF00FF00u);
    GR_D3D_Clear(0xFF000000u, 1.0f, 0, 7);
    Shader_Set(0);
    ShaderEntry* e = Shader_Get(0);
    const float tint[4] = {0.5f, 1.0f, 1.0f, 1.0f}, offset[2] = {8.0f, 0.0f};
    const float weights[12] = {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    GR_D3D_SetUniformF(GR_D3D_FindUniform(e, "u_tint"), 4, tint);
    GR_D3D_SetUniformF(GR_D3D_FindUniform(e, "u_offset"), 2, offset);
    GR_D3D_SetUniformFArray(GR_D3D_FindUniform(e, "u_weights"), 12, weights);
    // The second sampler's slot is the stage its texture goes to.
    GR_D3D_SetTexture(GR_D3D_FindSampler(e, "u_second"), green);
    TexturedQuad(red, 0, 8, 48, 40, 0xFFFFFFFFu);
    GR_D3D_Flush();
    Shader_Reset();
    GR_D3D_SetTexture(1, nullptr);
    FillRect(56, 0, 64, 8, 0xFFFFFFFFu); // the built-in shaders draw again after the reset
    GR_D3D_Flush();
    const std::vector<uint8_t> frame = ReadFrame();
    EXPECT_EQ(PixelAt(frame, 4, 20), 0xFF000000u);           // the offset moved the quad right by 8
    EXPECT_NEAR(int(PixelAt(frame, 12, 20) & 0xFF), 128, 1); // red x tint
    EXPECT_EQ(PixelAt(frame, 12, 20) & 0xFFFF00u, 0u);
    EXPECT_EQ(PixelAt(frame, 50, 20), 0xFF00FF00u); // stage 1's green x weights[1]
    EXPECT_EQ(PixelAt(frame, 60, 4), 0xFFFFFFFFu);
    ExpectMatchesReference("shader_test", frame, kWidth, kHeight);
    GR_D3D_FreeTexture(red);
    GR_D3D_FreeTexture(green);
}

TEST_F(Shaders, ShaderWithoutABaseTextureBindsNoBatchTextureAndTextsCompile) {
    // Shader 2: the other-target texts' GLSL, clip-space positions, a colour uniform.
    const float blue[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    const std::vector<uint8_t> frame = FrameWithShader(2, "u_colour", blue, [] {
        EXPECT_EQ(BaseTextureStage, -1);
        auto* v = static_cast<VertexColour*>(GR_D3D_AllocVerts(PR_TRIANGLESTRIP, nullptr, VF_COLOUR, 4));
        const VertexColour q[4] = {{-1, -1, 0, 0}, {0, -1, 0, 0}, {-1, 1, 0, 0}, {0, 1, 0, 0}};
        std::memcpy(v, q, sizeof q);
    });
    ExpectPixels(frame, {{10, 10, 0xFFFF0000u, "the left half drawn in the uniform's blue"},
                         {50, 10, 0xFF000000u, "the right half left black"}});
}

// A clear of part of the target draws its covering quad without the bound shader, which is bound again after.
TEST_F(Shaders, PartialClearDrawsWithoutTheBoundShader) {
    const float tint[4] = {0.0f, 0.0f, 0.0f, 0.0f}; // the shader would draw the quad transparent black
    const std::vector<uint8_t> frame = FrameWithShader(0, "u_tint", tint, [] {
        GR_SetViewport(16, 8, 32, 24);
        GR_D3D_Clear(0xFF0080FFu, 1.0f, 0, 7);
        GR_SetViewport(0, 0, kWidth, kHeight);
        EXPECT_EQ(Shader_GetBound(), Shader_Get(0));
        EXPECT_EQ(BaseTextureStage, 0);
    });
    ExpectPixels(frame, {{30, 20, 0xFF0080FFu, "the cleared block in the clear colour"},
                         {4, 4, 0xFF000000u, "outside the cleared block"}});
}

TEST_F(Shaders, DeviceLossKeepsHandlesAndValues) {
    ASSERT_EQ(Load(Build(kShaderGame)), "");
    ShaderEntry* e = Shader_Get(0);
    Shader_Set(0);
    const int tint = GR_D3D_FindUniform(e, "u_tint");
    const float values[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    GR_D3D_SetUniformF(tint, 4, values);
    GR_D3D_ReleaseShaderObjects();
    bool bound = false;
    EXPECT_EQ(Shader_BoundProgram(&bound), nullptr);
    EXPECT_TRUE(bound);
    GR_D3D_RecreateShaderObjects();
    D3DShaderProgram* p = ProgramOf(0);
    ASSERT_NE(p->vertexShader, nullptr);
    EXPECT_EQ(GR_D3D_FindUniform(e, "u_tint"), tint);
    EXPECT_FLOAT_EQ(FloatAt(p, 1, 8), 0.3f);
    EXPECT_TRUE(p->buffers[1].dirty);
}

// GLSL ES texts with blobs holding the reflection (their uniform at the blob's offset), and the same without blobs
// (laid out by the program): drawn, then drawn again after a device loss with the values kept.
TEST_F(Shaders, TranslatedShadersDrawAndSurviveADeviceLoss) {
    const std::string game = R"(
game "Translated"
shader sh_es
  @vertex
attribute vec3 in_Position;
attribute vec4 in_Colour;
void main() { gl_Position = vec4(in_Position, 1.0); }
  @pixel
precision mediump float;
uniform float u_pad;
uniform vec2 u_rg;
uniform float u_weights[2];
void main() { gl_FragColor = vec4(u_rg, u_weights[1], 1.0); }
end
shader sh_plain
  @noblobs
  @vertex
attribute vec3 in_Position;
void main() { gl_Position = vec4(in_Position, 1.0); }
  @pixel
#version 110
uniform float u_weights[2];
uniform vec2 u_rg;
void main() { gl_FragData[0] = vec4(u_rg, u_weights[1], 1.0); }
end
)";
    ASSERT_EQ(Load(Build(game)), "");
    auto draw = [](int shader, float x0, float x1) {
        Shader_Set(shader);
        auto* v = static_cast<VertexColour*>(GR_D3D_AllocVerts(PR_TRIANGLESTRIP, nullptr, VF_COLOUR, 4));
        const VertexColour q[4] = {{x0, -1, 0, 0}, {x1, -1, 0, 0}, {x0, 1, 0, 0}, {x1, 1, 0, 0}};
        std::memcpy(v, q, sizeof q);
        GR_D3D_Flush();
        Shader_Reset();
    };
    const float rg[2] = {1.0f, 0.5f}, weights[2] = {0.0f, 1.0f};
    for (int shader = 0; shader < 2; ++shader) {
        ShaderEntry* e = Shader_Get(shader);
        ASSERT_FALSE(e->hasError) << e->error;
        Shader_Set(shader);
        EXPECT_TRUE(GR_D3D_SetUniformFArray(GR_D3D_FindUniform(e, "u_rg"), 2, rg));
        EXPECT_TRUE(GR_D3D_SetUniformFArray(GR_D3D_FindUniform(e, "u_weights"), 2, weights));
        Shader_Reset();
    }
    // The blob packs u_rg after u_pad in one row (offset 4); the program's own layout gives each uniform its rows.
    const D3DShaderProgram* p = ProgramOf(0);
    EXPECT_EQ(p->uniforms[size_t(GR_D3D_FindUniform(Shader_Get(0), "u_rg"))].offset, 4u);
    EXPECT_EQ(ProgramOf(1)->uniforms[size_t(GR_D3D_FindUniform(Shader_Get(1), "u_rg"))].offset % 16, 0u);
    for (int round = 0; round < 2; ++round) {
        GR_D3D_Clear(0xFF000000u, 1.0f, 0, 7);
        draw(0, -1.0f, 0.0f);
        draw(1, 0.0f, 1.0f);
        const std::vector<uint8_t> frame = ReadFrame();
        ExpectPixels(frame, {{10, 10, 0xFFFF80FFu, "the ES shader's uniforms"},
                             {50, 10, 0xFFFF80FFu, "the 1.10 shader's uniforms, laid out without blobs"}});
        GR_D3D_ReleaseShaderObjects();
        GR_D3D_RecreateShaderObjects();
    }
}

// ---- the built-in shaders' fixed-function rules -------------------------------------------------------------------

// View identity, an orthographic projection of the 64 x 48 target with depth 0..1000: world-view z is the vertex z.
void FlatDepthView() {
    Matrix44 identity, projection;
    Matrix_Identity(&identity);
    Matrix_BuildOrtho(&projection, float(kWidth), -float(kHeight), 0.0f, 1000.0f);
    projection.m[12] = -1.0f;
    projection.m[13] = 1.0f;
    GR_D3D_SetMatrices(&identity, &identity, &projection);
    GPUState_SetRenderState(RS_ZTESTENABLE, 0);
}

uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

TEST_F(Shaders, FogBlendsTowardsTheFogColourByDepth) {
    FlatDepthView();
    GR_D3D_Clear(0xFF000000u, 1.0f, 0, 7);
    GPUState_SetRenderState(RS_FOGENABLE, 1);
    GPUState_SetRenderState(RS_FOGCOLOR, 0xFFFF0000u); // blue
    GPUState_SetRenderState(RS_FOGSTART, Bits(100.0f));
    GPUState_SetRenderState(RS_FOGEND, Bits(300.0f));
    const float depths[4] = {50.0f, 150.0f, 200.0f, 400.0f};
    for (int i = 0; i < 4; ++i) {
        auto* v = static_cast<VertexColour*>(GR_D3D_AllocVerts(PR_TRIANGLELIST, nullptr, VF_COLOUR, 6));
        const float x0 = float(i * 16), x1 = x0 + 16, z = depths[i];
        const uint32_t c = 0xFF0000FFu; // red
        const VertexColour q[6] = {{x0, 0, z, c}, {x1, 0, z, c},  {x0, 48, z, c},
                                   {x1, 0, z, c}, {x1, 48, z, c}, {x0, 48, z, c}};
        std::memcpy(v, q, sizeof q);
    }
    GR_D3D_Flush();
    const std::vector<uint8_t> frame = ReadFrame();
    EXPECT_EQ(PixelAt(frame, 8, 20), 0xFF0000FFu);           // before the fog starts
    EXPECT_NEAR(int(PixelAt(frame, 24, 20) & 0xFF), 191, 2); // a quarter of the way
    EXPECT_NEAR(int(PixelAt(frame, 24, 20) >> 16 & 0xFF), 64, 2);
    EXPECT_NEAR(int(PixelAt(frame, 40, 20) & 0xFF), 128, 2); // halfway
    EXPECT_EQ(PixelAt(frame, 56, 20), 0xFFFF0000u);          // past the end: all fog
    ExpectMatchesReference("fixed_fog", frame, kWidth, kHeight);
}

TEST_F(Shaders, LightsLightTheLit3DShader) {
    FlatDepthView();
    GR_D3D_Clear(0xFF000000u, 1.0f, 0, 7);
    GPUState_SetLighting(true);
    GR_D3D_SetAmbientLight(0x00202020u);
    GR_D3D_SetDirectionalLight(0, 0.0f, 0.0f, 1.0f, 0x000000FFu); // red, shining along +z
    GR_D3D_EnableLight(0, true);
    GR_D3D_SetPointLight(1, 56.0f, 24.0f, 0.0f, 20.0f, 0x0000FF00u); // green, reaches 20 pixels
    GR_D3D_EnableLight(1, true);
    struct V3 {
        float x, y, z, nx, ny, nz;
        uint32_t c;
        float u, v;
    };
    auto quad = [](float x0, float x1, float y0, float y1, float nx, float nz) {
        auto* v = static_cast<V3*>(GR_D3D_AllocVerts(PR_TRIANGLELIST, nullptr, VF_3D, 6));
        const uint32_t white = 0xFFFFFFFFu;
        const V3 q[6] = {{x0, y0, 0, nx, 0, nz, white, 0, 0}, {x1, y0, 0, nx, 0, nz, white, 0, 0},
                         {x0, y1, 0, nx, 0, nz, white, 0, 0}, {x1, y0, 0, nx, 0, nz, white, 0, 0},
                         {x1, y1, 0, nx, 0, nz, white, 0, 0}, {x0, y1, 0, nx, 0, nz, white, 0, 0}};
        std::memcpy(v, q, sizeof q);
    };
    quad(0, 20, 0, 48, 0, -1); // facing the directional light
    quad(20, 40, 0, 48, 0, 1); // facing away: ambient only
    // Edge-on to the directional light, facing +x: lit by the point light where the light lies in front of the
    // vertex and within its range (the left vertices, 17.9 pixels away), not behind it (the right ones).
    quad(40, 64, 16, 32, 1, 0);
    GR_D3D_Flush();
    GR_D3D_EnableLight(0, false);
    GR_D3D_EnableLight(1, false);
    GPUState_SetLighting(false);
    GR_D3D_Flush();
    const std::vector<uint8_t> frame = ReadFrame();
    EXPECT_EQ(PixelAt(frame, 10, 20), 0xFF2020FFu);
    EXPECT_EQ(PixelAt(frame, 30, 20), 0xFF202020u);
    EXPECT_GT(int(PixelAt(frame, 41, 24) >> 8 & 0xFF), 0xC0);
    EXPECT_LT(int(PixelAt(frame, 62, 24) >> 8 & 0xFF), 0x40);
    EXPECT_EQ(PixelAt(frame, 50, 8), 0xFF000000u);
    ExpectMatchesReference("fixed_lights", frame, kWidth, kHeight);
}

TEST_F(Shaders, AlphaTestDiscardsPixelsAtOrBelowTheReference) {
    GR_D3D_Clear(0xFF000000u, 1.0f, 0, 7);
    GPUState_SetRenderState(RS_BLENDENABLE, 0);
    GPUState_SetRenderState(RS_ALPHATESTENABLE, 1);
    GPUState_SetRenderState(RS_ALPHATESTREF, 128);
    FillRect(0, 0, 20, 48, 0x64FFFFFFu);  // alpha 100: discarded
    FillRect(20, 0, 40, 48, 0x80FFFFFFu); // alpha 128: discarded (the reference is not passed)
    FillRect(40, 0, 64, 48, 0xC8FFFFFFu); // alpha 200: drawn
    GR_D3D_Flush();
    const std::vector<uint8_t> frame = ReadFrame();
    EXPECT_EQ(PixelAt(frame, 10, 10), 0xFF000000u);
    EXPECT_EQ(PixelAt(frame, 30, 10), 0xFF000000u);
    EXPECT_EQ(PixelAt(frame, 50, 10), 0xC8FFFFFFu);
    ExpectMatchesReference("fixed_alpha_test", frame, kWidth, kHeight);
}

// ---- script vertex buffers --------------------------------------------------------------------------------------------

VertexFormat* PositionColourFormat(int id) {
    VertexFormat* f = new VertexFormat;
    VertexFormat_AddElement(f, 2, 1, 1); // position x, y
    VertexFormat_AddElement(f, 5, 2, 2); // colour
    f->id = id;
    VertexFormat_Register(f->id, f);
    GR_D3D_BuildInputElements(f);
    return f;
}

struct V2 {
    float x, y;
    uint32_t c;
};

int BufferOf(const std::vector<V2>& vertices, int format) {
    const int id = VertexBuffer_Create(256);
    VertexBuffer* b = VertexBuffer_Get(id);
    b->data.resize(std::max<size_t>(256, vertices.size() * sizeof(V2)));
    std::memcpy(b->data.data(), vertices.data(), vertices.size() * sizeof(V2));
    b->vertexCount = uint32_t(vertices.size());
    b->writePosition = uint32_t(vertices.size() * sizeof(V2));
    b->committedFormat = format;
    return id;
}

TEST_F(Shaders, VertexBufferOfEachPrimitiveTypeMatchesTheReference) {
    VertexFormat* f = PositionColourFormat(0x1000400);
    GR_D3D_Clear(0xFF000000u, 1.0f, 0, 7);
    const uint32_t white = 0xFFFFFFFFu, red = 0xFF0000FFu, green = 0xFF00FF00u, blue = 0xFFFF0000u;
    const std::vector<std::vector<V2>> shapes = {
        {{2.5f, 2.5f, white}, {6.5f, 2.5f, white}, {10.5f, 2.5f, white}},                      // points
        {{2, 8.5f, red}, {20, 8.5f, red}, {2, 12.5f, red}, {20, 12.5f, red}},                  // two lines
        {{24, 2.5f, green}, {40.5f, 2.5f, green}, {40.5f, 12.5f, green}},                      // a strip of two lines
        {{2, 16, blue}, {20, 16, blue}, {2, 30, blue}},                                        // a triangle
        {{24, 16, red}, {40, 16, red}, {24, 30, red}, {40, 30, red}},                          // a strip: a quad
        {{52, 24, white}, {44, 16, white}, {60, 16, white}, {60, 32, white}, {44, 32, white}}, // a fan
    };
    std::vector<int> ids;
    for (size_t i = 0; i < shapes.size(); ++i) {
        ids.push_back(BufferOf(shapes[i], f->id));
        VertexBuffer_Submit(VertexBuffer_Get(ids.back()), int(i) + 1, nullptr);
    }
    // A frozen buffer draws from its device buffer; a fan cannot be drawn from one.
    const int frozen = BufferOf({{44, 36, green}, {62, 36, green}, {44, 46, green}, {62, 46, green}}, f->id);
    ASSERT_TRUE(VertexBuffer_Freeze(VertexBuffer_Get(frozen)));
    EXPECT_TRUE(VertexBuffer_Get(frozen)->data.empty());
    VertexBuffer_Submit(VertexBuffer_Get(frozen), PR_TRIANGLESTRIP, nullptr);
    const int fan = BufferOf({{2, 36, red}, {20, 36, red}, {20, 46, red}}, f->id);
    ASSERT_TRUE(VertexBuffer_Freeze(VertexBuffer_Get(fan)));
    VertexBuffer_Submit(VertexBuffer_Get(fan), PR_TRIANGLEFAN, nullptr);
    GR_D3D_Flush();
    const std::vector<uint8_t> frame = ReadFrame();
    EXPECT_EQ(PixelAt(frame, 2, 2), white);
    EXPECT_EQ(PixelAt(frame, 10, 8), red);
    EXPECT_EQ(PixelAt(frame, 40, 8), green);
    EXPECT_EQ(PixelAt(frame, 4, 18), blue);
    EXPECT_EQ(PixelAt(frame, 30, 18), red);
    EXPECT_EQ(PixelAt(frame, 52, 24), white);
    EXPECT_EQ(PixelAt(frame, 50, 40), green);
    EXPECT_EQ(PixelAt(frame, 10, 40), 0xFF000000u);
    ExpectMatchesReference("vertex_buffer_types", frame, kWidth, kHeight);
    for (int id : ids) VertexBuffer_Delete(id);
    VertexBuffer_Delete(frozen);
    VertexBuffer_Delete(fan);
    EXPECT_EQ(VertexBuffer_Get(frozen), nullptr);
}

TEST_F(Shaders, TwentyThousandVerticesAreSplitIntoBatches) {
    // A 36-byte format: position 3D, colour, texture coordinates, normal.
    VertexFormat* f = new VertexFormat;
    VertexFormat_AddElement(f, 3, 1, 1);
    VertexFormat_AddElement(f, 5, 2, 2);
    VertexFormat_AddElement(f, 2, 4, 4);
    VertexFormat_AddElement(f, 3, 3, 8);
    ASSERT_EQ(f->byteSize, 36);
    f->id = 0x1000401;
    VertexFormat_Register(f->id, f);
    GR_D3D_BuildInputElements(f);
    struct V {
        float x, y, z;
        uint32_t c;
        float u, v, nx, ny, nz;
    };
    std::vector<V> vertices(20000, V{0, 0, 0, 0, 0, 0, 0, 0, 0});
    // Only two triangles have area: the last one of the first batch (vertices 16,380..16,382) and the last whole
    // one (19,995..19,997); every other triangle is a point at the origin.
    const uint32_t green = 0xFF00FF00u, blue = 0xFFFF0000u;
    const V left[3] = {{0, 0, 0, green}, {32, 0, 0, green}, {0, 48, 0, green}};
    const V right[3] = {{32, 0, 0, blue}, {64, 0, 0, blue}, {64, 48, 0, blue}};
    std::copy(left, left + 3, vertices.begin() + 16380);
    std::copy(right, right + 3, vertices.begin() + 19995);
    const int id = VertexBuffer_Create(256);
    VertexBuffer* b = VertexBuffer_Get(id);
    b->data.resize(vertices.size() * sizeof(V));
    std::memcpy(b->data.data(), vertices.data(), b->data.size());
    b->vertexCount = 20000;
    b->writePosition = uint32_t(b->data.size());
    b->committedFormat = f->id;

    GR_D3D_Clear(0xFF000000u, 1.0f, 0, 7);
    VertexBuffer_Submit(b, PR_TRIANGLESTRIP, nullptr); // too many for one batch: a strip draws nothing
    EXPECT_EQ(GR_D3D_PendingVertexCount(), 0);
    VertexBuffer_Submit(b, PR_TRIANGLELIST, nullptr);
    EXPECT_GE(GR_D3D_PendingVertexCount(), 3617);
    GR_D3D_Flush();
    const std::vector<uint8_t> frame = ReadFrame();
    EXPECT_EQ(PixelAt(frame, 2, 2), green);
    EXPECT_EQ(PixelAt(frame, 62, 40), blue);
    EXPECT_EQ(PixelAt(frame, 2, 40), green);
    EXPECT_EQ(PixelAt(frame, 40, 40), 0xFF000000u);
    VertexBuffer_Delete(id);
}

} // namespace
