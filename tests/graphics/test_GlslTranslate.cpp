// The translation of GLSL ES 1.00 and desktop GLSL 1.10 / 1.20 texts to GLSL 3.30: what each older form becomes,
// that every line of the text stays the line of the same code, the names a text gives its uniforms and attributes,
// which texts are taken for which stage, and the texts refused with the line they fail on.
#include "gpu/GlslTranslate.h"

#include <gtest/gtest.h>

namespace {

// The line of the translation (counted after its "#line 1") holding `needle`, 0 when none does.
int LineOf(const std::string& translated, const std::string& needle) {
    const size_t body = translated.find("#line 1\n");
    if (body == std::string::npos) return 0;
    const size_t at = translated.find(needle, body + 8);
    if (at == std::string::npos) return 0;
    int line = 1;
    for (size_t i = body + 8; i < at; ++i) line += translated[i] == '\n';
    return line;
}

const char* kVertex = "// a vertex shader\n"
                      "#version 100\n"
                      "precision highp float;\n"
                      "attribute vec3 in_Position;\n"
                      "attribute lowp vec4 in_Colour, in_Bend;\n"
                      "attribute mat2 in_Twist; attribute vec2 in_TextureCoord;\n"
                      "uniform mat4 qv_Matrices[5];\n"
                      "uniform sampler2D texture;\n"
                      "varying vec2 v_uv;\n"
                      "invariant varying vec4 v_colour;\n"
                      "mat4 transpose(mat4 m) { return m; }\n"
                      "void main() {\n"
                      "    v_uv = in_TextureCoord + texture2DLod(texture, vec2(0.0), 0.0).xy;\n"
                      "    v_colour = in_Colour * in_Bend + vec4(in_Twist[0], 0.0, 0.0);\n"
                      "    gl_Position = transpose(qv_Matrices[4]) * vec4(in_Position, 1.0);\n"
                      "}\n";

const char* kPixel = "#ifdef GL_ES\n"
                     "precision mediump float;\n"
                     "#endif\n"
                     "#extension GL_OES_standard_derivatives : enable\n"
                     "#define TINT(c) (c * u_tint)\n"
                     "uniform vec4 u_tint;\n"
                     "uniform float u_weights[4], u_plain;\n"
                     "uniform samplerCube u_sky;\n"
                     "varying vec2 v_uv;\n"
                     "invariant varying vec4 v_colour;\n"
                     "void main() {\n"
                     "    vec4 c = texture2D(qv_BaseTexture, v_uv) + textureCube(u_sky, vec3(v_uv, 1.0));\n"
                     "    gl_FragColor = TINT(c) * u_weights[1] * u_plain + gl_FragData[0] * 0.0;\n"
                     "}\n";

TEST(GlslTranslate, VertexTextBecomesGlsl330OnItsOwnLines) {
    GlslTranslation t;
    std::string error;
    ASSERT_TRUE(Glsl_Translate(kVertex, GpuStage::Vertex, &t, &error)) << error;
    const std::string& s = t.source;
    EXPECT_EQ(s.compare(0, 18, "#version 330 core\n"), 0);
    EXPECT_EQ(t.version, 100);
    EXPECT_TRUE(t.es);
    EXPECT_EQ(s.find("precision"), std::string::npos);
    EXPECT_EQ(s.find("highp"), std::string::npos);
    EXPECT_EQ(s.find("lowp"), std::string::npos);
    EXPECT_EQ(s.find("attribute"), std::string::npos);
    EXPECT_EQ(s.find("varying"), std::string::npos);
    // Each attribute at the next free location, a matrix taking one per column; every line where it was.
    EXPECT_EQ(LineOf(s, "layout(location = 0) in vec3 in_Position;"), 4);
    EXPECT_EQ(LineOf(s, "layout(location = 1) in vec4 in_Colour; layout(location = 2) in vec4 in_Bend;"), 5);
    EXPECT_EQ(LineOf(s, "layout(location = 3) in mat2 in_Twist;"), 6);
    EXPECT_EQ(LineOf(s, "layout(location = 5) in vec2 in_TextureCoord;"), 6);
    EXPECT_EQ(LineOf(s, "out vec2 v_uv;"), 9);
    EXPECT_EQ(LineOf(s, "invariant out vec4 v_colour;"), 10);
    // Names of the text that 3.30 reserves are renamed; the texture function takes its 3.30 name.
    EXPECT_EQ(LineOf(s, "mat4 qv_r_transpose(mat4 m)"), 11);
    EXPECT_EQ(LineOf(s, "textureLod(qv_r_texture, vec2(0.0), 0.0)"), 13);
    EXPECT_EQ(LineOf(s, "gl_Position = qv_r_transpose(qv_Matrices[4])"), 15);
    ASSERT_EQ(t.attributes.size(), 5u);
    EXPECT_EQ(t.attributes[2].name, "in_Bend");
    EXPECT_EQ(t.attributes[4].location, 5);
    EXPECT_EQ(t.locationCount, 6);
    ASSERT_EQ(t.uniforms.size(), 2u);
    EXPECT_EQ(t.uniforms[0].name, "qv_Matrices");
    EXPECT_EQ(t.uniforms[0].arraySize, 5);
    EXPECT_EQ(t.uniforms[1].name, "texture");
    EXPECT_EQ(t.uniforms[1].glName, "qv_r_texture");
    EXPECT_TRUE(Glsl_IsSamplerType(t.uniforms[1].type));
}

TEST(GlslTranslate, PixelTextDeclaresItsOutputs) {
    GlslTranslation t;
    std::string error;
    ASSERT_TRUE(Glsl_Translate(kPixel, GpuStage::Pixel, &t, &error)) << error;
    const std::string& s = t.source;
    EXPECT_NE(s.find("layout(location = 0) out vec4 qv_FragColor;\n"), std::string::npos);
    EXPECT_NE(s.find("layout(location = 0) out vec4 qv_FragData[4];\n"), std::string::npos);
    EXPECT_EQ(s.find("#extension"), std::string::npos);
    EXPECT_EQ(s.find("invariant"), std::string::npos);
    EXPECT_EQ(LineOf(s, "#define TINT(c) (c * u_tint)"), 5);
    EXPECT_EQ(LineOf(s, "in vec2 v_uv;"), 9);
    EXPECT_EQ(LineOf(s, "texture(qv_BaseTexture, v_uv) + texture(u_sky"), 12);
    EXPECT_EQ(LineOf(s, "qv_FragColor = TINT(c) * u_weights[1] * u_plain + qv_FragData[0]"), 13);
    ASSERT_EQ(t.uniforms.size(), 4u);
    EXPECT_EQ(t.uniforms[1].name, "u_weights");
    EXPECT_EQ(t.uniforms[1].arraySize, 4);
    EXPECT_EQ(t.uniforms[2].name, "u_plain");
    EXPECT_EQ(t.uniforms[2].arraySize, 0);
    EXPECT_EQ(t.uniforms[3].type, "samplerCube");
}

TEST(GlslTranslate, DesktopTexts) {
    const std::string text = "#version 120\n"
                             "uniform sampler2DShadow u_depth;\n"
                             "uniform mat3 u_m = mat3(1.0), u_n;\n"
                             "varying vec3 v_p;\n"
                             "void main() { gl_FragColor = shadow2D(u_depth, transpose(u_m) * v_p); }\n";
    GlslTranslation t;
    std::string error;
    ASSERT_TRUE(Glsl_Translate(text, GpuStage::Pixel, &t, &error)) << error;
    EXPECT_EQ(t.version, 120);
    EXPECT_FALSE(t.es);
    EXPECT_EQ(LineOf(t.source, "qv_shadow2D(u_depth, transpose(u_m) * v_p)"), 5);
    EXPECT_NE(t.source.find("vec4 qv_shadow2D(sampler2DShadow s, vec3 c)"), std::string::npos);
    ASSERT_EQ(t.uniforms.size(), 3u);
    EXPECT_EQ(t.uniforms[2].name, "u_n");
}

TEST(GlslTranslate, FixedFunctionWordsOfDesktopTexts) {
    // The vertex stage's words become the engine's attributes in the order the text first names them, the matrices
    // the engine's (declared when the text does not), and the lines stay where they were.
    const std::string vertex =
        "#version 110\n"
        "void main() {\n"
        "    gl_Position = ftransform() + gl_ProjectionMatrix * gl_ModelViewMatrix * gl_Vertex;\n"
        "    gl_TexCoord[1] = gl_MultiTexCoord1 + vec4(gl_Normal, 0.0);\n"
        "    gl_FrontColor = gl_Color;\n"
        "}\n";
    GlslTranslation t;
    std::string error;
    ASSERT_TRUE(Glsl_Translate(vertex, GpuStage::Vertex, &t, &error)) << error;
    ASSERT_EQ(t.attributes.size(), 4u);
    const char* names[] = {"in_Position", "in_TextureCoord1", "in_Normal", "in_Colour"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(t.attributes[i].name, names[i]);
        EXPECT_EQ(t.attributes[i].location, int(i));
    }
    EXPECT_EQ(t.locationCount, 4);
    ASSERT_EQ(t.uniforms.size(), 1u);
    EXPECT_EQ(t.uniforms[0].name, "qv_Matrices");
    EXPECT_EQ(t.uniforms[0].arraySize, 5);
    EXPECT_EQ(LineOf(t.source, "qv_ftransform() + qv_Matrices[1] * qv_Matrices[3] * qv_Vertex"), 3);
    EXPECT_EQ(LineOf(t.source, "qv_TexCoord[1] = qv_MultiTexCoord1 + vec4(qv_Normal, 0.0)"), 4);
    EXPECT_EQ(LineOf(t.source, "qv_FrontColor = qv_Color"), 5);

    // The pixel stage reads what the vertex stage wrote; a text that declares the matrices keeps its declaration.
    const std::string pixel = "#version 120\n"
                              "uniform mat4 qv_Matrices[5];\n"
                              "void main() { gl_FragColor = gl_Color * gl_TexCoord[1] * qv_Matrices[0][0]; }\n";
    ASSERT_TRUE(Glsl_Translate(pixel, GpuStage::Pixel, &t, &error)) << error;
    EXPECT_EQ(LineOf(t.source, "qv_FrontColor * qv_TexCoord[1]"), 3);
    EXPECT_NE(t.source.find("in vec4 qv_FrontColor;"), std::string::npos);
    EXPECT_EQ(t.uniforms.size(), 1u);

    // GLSL ES has no such words: they are left as the text wrote them (and the compiler names them).
    ASSERT_TRUE(Glsl_Translate("void main() { gl_Position = gl_Vertex; }\n", GpuStage::Vertex, &t, &error));
    EXPECT_EQ(LineOf(t.source, "gl_Position = gl_Vertex"), 1);
    EXPECT_TRUE(t.attributes.empty());
}

TEST(GlslTranslate, StructuresAndTheirPacking) {
    // Both forms of a structure uniform are recorded with the structure as their type; its members are packed as the
    // blobs' device packs a constant buffer (a float after a vec3 shares its row, arrays and matrices start a row).
    const std::string text = "struct Light { vec3 colour; lowp float power; vec2 shift[2]; mat2 turn; };\n"
                             "uniform Light u_light;\n"
                             "uniform struct Wave { vec2 offset; float scale; } u_wave, u_wave2;\n"
                             "struct Odd { sampler2D s; };\n"
                             "void main() { gl_FragColor = vec4(u_light.power * u_wave.scale); }\n";
    GlslTranslation t;
    std::string error;
    ASSERT_TRUE(Glsl_Translate(text, GpuStage::Pixel, &t, &error)) << error;
    ASSERT_EQ(t.uniforms.size(), 3u);
    EXPECT_EQ(t.uniforms[0].type, "Light");
    EXPECT_EQ(t.uniforms[1].type, "Wave");
    EXPECT_EQ(t.uniforms[2].name, "u_wave2");
    EXPECT_EQ(t.uniforms[2].type, "Wave");
    ASSERT_NE(Glsl_FindStruct(t, "Light"), nullptr);
    std::vector<GlslPacked> members;
    uint32_t size = 0;
    ASSERT_TRUE(Glsl_PackStruct(t, "u_light", "Light", 0, &members, &size));
    const struct {
        const char* name;
        uint32_t offset, size, elements;
    } expected[] = {{"u_light.colour", 0, 12, 0},
                    {"u_light.power", 12, 4, 0},
                    {"u_light.shift", 16, 24, 2},
                    {"u_light.turn", 48, 24, 0}};
    ASSERT_EQ(members.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(members[i].name, expected[i].name);
        EXPECT_EQ(members[i].offset, expected[i].offset) << expected[i].name;
        EXPECT_EQ(members[i].size, expected[i].size) << expected[i].name;
        EXPECT_EQ(members[i].elements, expected[i].elements) << expected[i].name;
    }
    EXPECT_EQ(size, 72u);
    // A structure with a member that has no packing is recorded but not laid out.
    ASSERT_NE(Glsl_FindStruct(t, "Odd"), nullptr);
    EXPECT_FALSE(Glsl_PackStruct(t, "u_odd", "Odd", 0, &members, &size));
    EXPECT_TRUE(members.empty());
    EXPECT_EQ(Glsl_FindStruct(t, "Missing"), nullptr);
    EXPECT_FALSE(Glsl_PackStruct(t, "u_light", "vec4", 0, &members, &size));
}

TEST(GlslTranslate, ArraysOfStructuresAndNestedOnesArePackedByPath) {
    // Each element of an array of structures starts a row (a stride of the structure's size rounded up to a row), a
    // member structure starts a row and so does the value after it; the plain values are named as GLSL names them.
    const std::string text = "struct Spot { vec2 at; float r; };\n"
                             "struct Scene { float fog; Spot sun; float after; Spot lamps[2]; };\n"
                             "struct Loop { Loop again; };\n"
                             "struct Wide { vec4 v[4000]; };\n"
                             "uniform Spot u_spots[3];\n"
                             "uniform Scene u_scene;\n"
                             "void main() { gl_FragColor = vec4(u_spots[1].r + u_scene.fog); }\n";
    GlslTranslation t;
    std::string error;
    ASSERT_TRUE(Glsl_Translate(text, GpuStage::Pixel, &t, &error)) << error;
    const struct Case {
        const char* name;
        const char* type;
        int elements;
        uint32_t size;
        std::vector<std::pair<std::string, uint32_t>> values;
    } cases[] = {
        {"u_spots",
         "Spot",
         3,
         44,
         {{"u_spots[0].at", 0},
          {"u_spots[0].r", 8},
          {"u_spots[1].at", 16},
          {"u_spots[1].r", 24},
          {"u_spots[2].at", 32},
          {"u_spots[2].r", 40}}},
        {"u_scene",
         "Scene",
         0,
         76,
         {{"u_scene.fog", 0},
          {"u_scene.sun.at", 16},
          {"u_scene.sun.r", 24},
          {"u_scene.after", 32},
          {"u_scene.lamps[0].at", 48},
          {"u_scene.lamps[0].r", 56},
          {"u_scene.lamps[1].at", 64},
          {"u_scene.lamps[1].r", 72}}},
    };
    for (const Case& c : cases) {
        std::vector<GlslPacked> members;
        uint32_t size = 0;
        ASSERT_TRUE(Glsl_PackStruct(t, c.name, c.type, c.elements, &members, &size)) << c.name;
        EXPECT_EQ(size, c.size) << c.name;
        ASSERT_EQ(members.size(), c.values.size()) << c.name;
        for (size_t i = 0; i < members.size(); ++i) {
            EXPECT_EQ(members[i].name, c.values[i].first);
            EXPECT_EQ(members[i].offset, c.values[i].second) << c.values[i].first;
        }
    }
    // A structure that holds itself, an array past a constant buffer's rows and one whose size is no number are not
    // laid out.
    std::vector<GlslPacked> members;
    uint32_t size = 0;
    EXPECT_FALSE(Glsl_PackStruct(t, "u", "Loop", 0, &members, &size));
    EXPECT_FALSE(Glsl_PackStruct(t, "u", "Wide", 2, &members, &size));
    EXPECT_FALSE(Glsl_PackStruct(t, "u", "Spot", 5000, &members, &size));
    EXPECT_FALSE(Glsl_PackStruct(t, "u", "Spot", -1, &members, &size));
    EXPECT_TRUE(Glsl_PackStruct(t, "u", "Wide", 1, &members, &size));
    EXPECT_EQ(size, 16u * 4000);
}

TEST(GlslTranslate, StageOfEachText) {
    const struct {
        const char* text;
        int stage;
    } kCases[] = {
        {kVertex, 0},
        {kPixel, 1},
        {"#version 110\nvoid main() { gl_FragData[0] = vec4(1.0); }", 1},
        {"#version 330 core\nout vec4 c;\nvoid main() { gl_Position = vec4(0.0); }", -1},
        {"#version 300 es\nvoid main() { gl_Position = vec4(0.0); }", -1},
        {"float4 main(float4 p : POSITION) : SV_POSITION { return p; }", -1},
        {"void notmain() { gl_Position = vec4(0.0); }", -1},
        {"/* open", -1},
        {"void main() { gl_FragColor = vec4(1.0); }\n/* open", 1},
        {"", -1},
    };
    for (const auto& c : kCases) EXPECT_EQ(Glsl_TextStage(c.text, nullptr), c.stage) << c.text;
}

// Each attribute takes the locations of its type from the next free one, and the count covers them all: a matrix
// one a column, any other name (also one that only starts like a matrix's) one.
TEST(GlslTranslate, AttributeLocationsOfEachType) {
    const struct {
        const char* type;
        int locations;
    } kCases[] = {
        {"float", 1},  {"vec4", 1},    {"mat2", 2}, {"mat3", 3},   {"mat4", 4},   {"mat2x4", 2},
        {"mat4x3", 4}, {"mat0", 1},    {"mat1", 1}, {"mat9", 1},   {"mat5x2", 1}, {"mat3x", 1},
        {"mat3x9", 1}, {"mat4x4x", 1}, {"mat", 1},  {"matrix", 1}, {"mat22", 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(Glsl_LocationsOf(c.type), c.locations);
        const std::string text = std::string("attribute vec2 in_Before;\nattribute ") + c.type +
                                 " in_Position;\nattribute vec3 in_After;\nvoid main() {}\n";
        GlslTranslation t;
        std::string error;
        ASSERT_TRUE(Glsl_Translate(text, GpuStage::Vertex, &t, &error)) << error;
        ASSERT_EQ(t.attributes.size(), 3u);
        EXPECT_EQ(t.attributes[1].location, 1);
        EXPECT_EQ(t.attributes[2].location, 1 + c.locations);
        EXPECT_EQ(t.locationCount, 2 + c.locations);
    }
}

TEST(GlslTranslate, RefusedTextsNameTheirLine) {
    const struct {
        const char* text;
        GpuStage stage;
        const char* error;
    } kCases[] = {
        {"void main() {}\n\nattribute vec3 a;\n", GpuStage::Pixel, "line 3: an attribute in a pixel shader"},
        {"void main() {}\n/* never closed\n", GpuStage::Vertex, "line 2: a comment does not end"},
        {"#version 300 es\nvoid main() {}\n", GpuStage::Vertex,
         "line 1: GLSL version 300 es is not one this device translates"},
        {"attribute vec3 a[2];\nvoid main() {}\n", GpuStage::Vertex,
         "line 1: an attribute declaration this translator does not take (arrays, initialisers)"},
        {"uniform vec4 u\nvoid main() {}\n", GpuStage::Vertex, "line 1: a uniform declaration does not end"},
        {"precision mediump float\n", GpuStage::Vertex, "line 1: a precision statement does not end"},
    };
    for (const auto& c : kCases) {
        GlslTranslation t;
        std::string error;
        EXPECT_FALSE(Glsl_Translate(c.text, c.stage, &t, &error)) << c.text;
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(t.source.empty());
    }
}

} // namespace
