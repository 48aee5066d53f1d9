// Skeleton drawing's dark ("tint black") slot colour: the value reaches a user shader's "qv_SpineTintBlackColour"
// uniform, is sent again only when it changes or the shader does, and a shader without the uniform gets none.
#include "graphics/GameGraphicsTest.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "gamedata/SkeletonText.h"
#include "gamewriter/ShaderWriter.h"
#include "gpu/Shader.h"
#include "graphics/TextureTable.h"
#include "render/Skeleton.h"

using namespace gfxtest;

namespace {

// Draws the hero skeleton with a user shader set, then reads the tint uniform straight from the
// shader program's buffer, so no pixels have to be compared. The script defines sh_tint, which has
// the uniform, and sh_plain, which lacks it. Skeleton drawing remembers what it last sent across
// draws, so the fixture makes it forget before and after each test. A test draws, flushes and only
// then looks at the uniform; filling it with a marker value first shows whether a draw sent
// anything.
const char* const kShaders = R"(
game "TintBlack"
shader sh_tint
  @buffer vertex VertexConstants 0 320
  @uniform vertex qv_Matrices 0 0 320 kind 5 columns 4 rows 4 elements 5
  @input POSITION 0
  @input COLOR 0
  @input TEXCOORD 0
  @buffer pixel PixelConstants 0 16
  @uniform pixel qv_SpineTintBlackColour 0 0 16 kind 3 columns 4
  @sampler pixel qv_BaseTexture 0
  @vertex
#version 330 core
layout(std140, row_major) uniform VertexConstants { mat4 qv_Matrices[5]; };
layout(location = 0) in vec3 in_Position;
layout(location = 1) in vec4 in_Colour;
layout(location = 2) in vec2 in_UV;
out vec4 v_colour;
out vec2 v_uv;
void main() {
    gl_Position = vec4(in_Position, 1.0) * qv_Matrices[4];
    v_colour = in_Colour;
    v_uv = in_UV;
}
  @pixel
#version 330 core
layout(std140) uniform PixelConstants { vec4 qv_SpineTintBlackColour; };
uniform sampler2D qv_BaseTexture;
in vec4 v_colour;
in vec2 v_uv;
layout(location = 0) out vec4 out_colour;
void main() {
    vec4 t = texture(qv_BaseTexture, v_uv);
    out_colour = vec4((t.a - 1.0 + t.rgb) * qv_SpineTintBlackColour.rgb + t.rgb * v_colour.rgb, t.a * v_colour.a);
}
end
shader sh_plain
  @buffer vertex VertexConstants 0 320
  @uniform vertex qv_Matrices 0 0 320 kind 5 columns 4 rows 4 elements 5
  @input POSITION 0
  @input COLOR 0
  @vertex
#version 330 core
layout(std140, row_major) uniform VertexConstants { mat4 qv_Matrices[5]; };
layout(location = 0) in vec3 in_Position;
layout(location = 1) in vec4 in_Colour;
out vec4 v_colour;
void main() { gl_Position = vec4(in_Position, 1.0) * qv_Matrices[4]; v_colour = in_Colour; }
  @pixel
#version 330 core
in vec4 v_colour;
layout(location = 0) out vec4 out_colour;
void main() { out_colour = v_colour; }
end
)";

std::string ReadFixture(const char* name) {
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/tests/games/skeleton/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Changes the first match only. A missing piece of text is reported as a failure, so an edited
// fixture file cannot quietly leave a test running on unchanged JSON.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

class SkeletonTint : public GameGraphics {
protected:
    void SetUp() override {
        GameGraphics::SetUp();
        ShaderRecords_Register();
        Skeleton_ForgetTintBlack();
        ASSERT_EQ(LoadGame(kShaders), "");
        GR_D3D_Clear(0xFF000000u, 1.0f, 0, 7);
    }
    void TearDown() override {
        // Pending draws go out while the shaders and the sprite's textures still exist.
        GR_D3D_Flush();
        Shader_Reset();
        sprite_.Free();
        Skeleton_ForgetTintBlack();
        GameGraphics::TearDown();
        GPUState_Init();
    }
    // The hero skeleton from its JSON text (the fixture's, edited).
    void LoadHero(const std::string& json) {
        const std::string atlas = ReadFixture("hero.atlas");
        png_ = ReadFixture("hero.png"); // the page's texture reads it when first drawn
        std::vector<uint8_t> texts(json.begin(), json.end()), a(atlas.begin(), atlas.end());
        // The JSON and the atlas are scrambled separately, each over its own length, and only then
        // joined; scrambling the joined text would not read back.
        GameData_SkeletonTextScramble(texts.data(), uint32_t(texts.size()));
        GameData_SkeletonTextScramble(a.data(), uint32_t(a.size()));
        texts.insert(texts.end(), a.begin(), a.end());
        ASSERT_TRUE(
            sprite_.LoadFromPayload(texts.data(), uint32_t(json.size()), uint32_t(atlas.size()),
                                    {{reinterpret_cast<const uint8_t*>(png_.data()), uint32_t(png_.size()), 64, 32}}));
    }
    void Draw(uint32_t colour, float alpha) { sprite_.DrawAtTime("walk", nullptr, 0, 32, 40, 1, 1, 0, colour, alpha); }
    // The four floats of the tint shader's uniform as its program holds them.
    static float* Uniform() {
        ShaderEntry* e = Shader_Get(Shader_FindByName("sh_tint"));
        D3DShaderProgram* p = GR_D3D_GetShaderProgram(e->program);
        const ShaderUniform& u = p->uniforms[size_t(GR_D3D_FindUniform(e, "qv_SpineTintBlackColour"))];
        return reinterpret_cast<float*>(p->buffers[size_t(u.buffer)].data.data() + u.offset);
    }
    static void Sentinel() {
        // Colours and alpha lie between 0 and 1, so no draw can produce a 9.
        for (int i = 0; i < 4; ++i) Uniform()[i] = 9.0f;
    }
    CSkeletonSprite sprite_;
    std::string png_;
};

TEST_F(SkeletonTint, TheSlotsDarkColourTimesTheDrawColourReachesTheShader) {
    // The arm's dark colour 102030; the bounding box slot after it gets no attachment, so the arm is drawn last.
    LoadHero(Replace(ReadFixture("hero.json"), R"("attachment": "hitbox" )", ""));
    Shader_Set(Shader_FindByName("sh_tint"));
    // The draw colour has red in its low byte: 0x8080FF is red FF, green 80, blue 80. The dark red
    // thus stays 0x10 / 255, while green becomes 32 / 255 * 128 / 255, about 0.063. Alpha is
    // passed as the fourth value. The buffer keeps only the last slot's value, so the arm has to
    // be drawn last.
    Draw(0x8080FF, 0.75f);
    GR_D3D_Flush();
    const float* v = Uniform();
    EXPECT_FLOAT_EQ(v[0], float(0x10) / 255.0f);
    EXPECT_FLOAT_EQ(v[1], float(0x20) / 255.0f * (float(0x80) / 255.0f));
    EXPECT_FLOAT_EQ(v[2], float(0x30) / 255.0f * (float(0x80) / 255.0f));
    EXPECT_FLOAT_EQ(v[3], 0.75f);
}

// The dark colour is removed so that all slots send one value. Otherwise the value would change
// from slot to slot within a draw, and a repeated draw would send again.
TEST_F(SkeletonTint, SentOnlyWhenTheValueOrTheShaderChanges) {
    // Without dark colours every slot sends (0, 0, 0, alpha).
    LoadHero(Replace(Replace(ReadFixture("hero.json"), R"("attachment": "hitbox" )", ""), R"("dark": "102030", )", ""));
    const int tint = Shader_FindByName("sh_tint"), plain = Shader_FindByName("sh_plain");
    ASSERT_GE(tint, 0);
    ASSERT_GE(plain, 0);
    EXPECT_EQ(GR_D3D_FindUniform(Shader_Get(plain), "qv_SpineTintBlackColour"), -1);
    Shader_Set(tint);
    Draw(0xFFFFFF, 0.5f);
    GR_D3D_Flush();
    EXPECT_FLOAT_EQ(Uniform()[0], 0.0f);
    EXPECT_FLOAT_EQ(Uniform()[3], 0.5f);
    Sentinel();
    Draw(0xFFFFFF, 0.5f); // the same value: nothing is sent
    GR_D3D_Flush();
    EXPECT_FLOAT_EQ(Uniform()[3], 9.0f);
    Draw(0xFFFFFF, 0.25f); // a new value is
    GR_D3D_Flush();
    EXPECT_FLOAT_EQ(Uniform()[0], 0.0f);
    EXPECT_FLOAT_EQ(Uniform()[3], 0.25f);
    Shader_Set(plain); // a shader without the uniform: nothing to send
    Draw(0xFFFFFF, 0.25f);
    GR_D3D_Flush();
    // Marks sh_tint's buffer while the other shader is set, so the values found after switching
    // back can only come from the new draw.
    Sentinel();
    Shader_Set(tint); // back: the unchanged value is sent once
    Draw(0xFFFFFF, 0.25f);
    GR_D3D_Flush();
    EXPECT_FLOAT_EQ(Uniform()[0], 0.0f);
    EXPECT_FLOAT_EQ(Uniform()[3], 0.25f);
    // The switch has been dealt with by one send, so a further equal draw must leave the marker in
    // place.
    Sentinel();
    Draw(0xFFFFFF, 0.25f);
    GR_D3D_Flush();
    EXPECT_FLOAT_EQ(Uniform()[3], 9.0f);
}

} // namespace
