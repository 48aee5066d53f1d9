// shader_text.cpp: libFuzzer target over what a game file's shaders carry: the translation of GLSL ES 1.00 and
// desktop GLSL 1.10 / 1.20 texts to GLSL 3.30, the test of which stage a text is, and the reader of the blobs'
// reflection tables.
//
// Input: one selector byte, then the bytes. Selector 0 and 1: the text translated as a vertex / pixel shader; a
// translation must start with the 3.30 version line, keep every line end of the text after its "#line 1" (so the
// compiler's lines are the text's lines) and give each attribute a location inside the ones it counts, and lay out
// each uniform of a structure inside its bytes with every value named from the uniform. Selector 2:
// the bytes read as a blob; a blob read must have found every table and name inside the bytes.
//   tests/fuzz/run_fuzz.sh build/test/fuzz_shader_text build/test/qvtool tests/games build/test/fuzz-work -runs=2000
#include "FuzzSupport.h"

#include "gamewriter/GameWriter.h"
#include "gamewriter/ShaderWriter.h"
#include "gpu/GlslTranslate.h"
#include "gpu/Shader.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "shader text: %s\n%s\n", what, text.c_str());
    std::abort();
}

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
    return at + 4 <= b.size()
               ? uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24
               : 0;
}

const char* kVertex = "attribute vec3 in_Position;\nattribute vec4 in_Colour;\nattribute vec2 in_TextureCoord;\n"
                      "uniform mat4 qv_Matrices[5];\nuniform mat4 u_shift;\nvarying vec2 v_uv;\n"
                      "void main() {\n    gl_Position = qv_Matrices[4] * (u_shift * vec4(in_Position, 1.0));\n"
                      "    v_uv = in_TextureCoord;\n}\n";
const char* kPixel = "#ifdef GL_ES\nprecision mediump float;\n#endif\nuniform vec4 u_tint;\n"
                     "uniform float u_weights[4];\nuniform sampler2D qv_BaseTexture;\nuniform sampler2D texture;\n"
                     "varying vec2 v_uv;\nfloat band(float x) { return clamp(x, 0.0, 1.0); }\nvoid main() {\n"
                     "    vec4 c = texture2D(qv_BaseTexture, v_uv) + texture2D(texture, v_uv) * u_tint;\n"
                     "    for (int i = 0; i < 4; i++) c.r += band(u_weights[i]);\n    gl_FragColor = c;\n}\n";

// The seeds: both texts as each stage, a desktop text, and the two blobs the tool writes for the shader.
fuzz::Seeds MakeSeeds() {
    fuzz::Seeds seeds = {
        fuzz::WithSelectors({0}, kVertex),
        fuzz::WithSelectors({1}, kPixel),
        fuzz::WithSelectors({1}, "#version 120\nuniform sampler2DShadow s;\nvarying vec3 p;\n"
                                 "void main() { gl_FragData[0] = shadow2D(s, p); }\n"),
        fuzz::WithSelectors({1}, "struct S { vec2 at; float r; vec3 c; vec2 w[2]; };\n"
                                 "struct T { float f; S s; vec4 t; };\nuniform S u_s[3];\nuniform T u_t;\n"
                                 "uniform samplerCube u_sky;\nvoid main() { gl_FragColor = textureCube(u_sky, "
                                 "vec3(u_s[1].r)) * u_t.s.c.x; }\n"),
    };
    ShaderRecords_Register();
    const std::string game =
        std::string("game \"Seeds\"\nshader sh\n  @vertex\n") + kVertex + "  @pixel\n" + kPixel + "end\n";
    std::vector<uint8_t> file;
    std::string error;
    if (!GameWriter_BuildFromText(game, &file, &error)) Fail("the seed game does not build", error);
    GameWriter_ClearRegistrations();
    // The SHDR chunk's first entry: its words 8 and 9 hold the blobs' offsets, the pixel blob ends the file's bytes
    // that the entry owns (the chunk's end).
    for (size_t at = 8; at + 8 <= file.size();) {
        const uint32_t size = U32(file, at + 4);
        if (std::memcmp(&file[at], "SHDR", 4) == 0) {
            const uint32_t entry = U32(file, at + 12);
            const uint32_t vertex = U32(file, entry + 32), pixel = U32(file, entry + 36);
            const size_t end = std::min(file.size(), at + 8 + size_t(size));
            if (vertex < pixel && pixel < end) {
                seeds.push_back("\x02" + std::string(file.begin() + vertex, file.begin() + pixel));
                seeds.push_back("\x02" + std::string(file.begin() + pixel, file.begin() + end));
            }
            break;
        }
        at += 8 + size_t(size);
    }
    if (seeds.size() != 6) Fail("the seed game has no blobs", "");
    return seeds;
}

size_t LineEnds(const std::string& s, size_t from) {
    size_t n = 0;
    for (size_t i = from; i < s.size(); ++i) n += s[i] == '\n';
    return n;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::WriteSeedsIfAsked(MakeSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    fuzz::FuzzInput in(data, size);
    const uint8_t selector = in.Byte() % 3;
    const std::string rest = in.Rest();
    if (selector == 2) {
        ShaderBlob blob;
        std::string why;
        const auto* bytes = reinterpret_cast<const uint8_t*>(rest.data());
        if (ShaderBlob_Parse(bytes, rest.size(), &blob, &why)) {
            if (blob.code.size() > rest.size()) Fail("the code is longer than the blob", why);
            for (const ShaderBlobUniform& u : blob.uniforms)
                if (u.name.size() >= rest.size()) Fail("a uniform's name is longer than the blob", u.name);
        } else if (why.empty()) {
            Fail("a refused blob without a reason", rest);
        }
        return 0;
    }
    const int stage = Glsl_TextStage(rest, nullptr);
    if (stage < -1 || stage > 1) Fail("a stage out of range", rest);
    GlslTranslation t;
    std::string why;
    if (!Glsl_Translate(rest, selector == 0 ? GpuStage::Vertex : GpuStage::Pixel, &t, &why)) {
        if (why.compare(0, 5, "line ") != 0) Fail("a refusal without its line", why);
        return 0;
    }
    if (t.source.compare(0, 18, "#version 330 core\n") != 0) Fail("no 3.30 version line", t.source);
    const size_t body = t.source.find("#line 1\n");
    if (body == std::string::npos) Fail("no #line 1", t.source);
    if (LineEnds(t.source, body + 8) != LineEnds(rest, 0)) Fail("the lines moved", rest + "\n----\n" + t.source);
    for (const GlslVariable& a : t.attributes)
        if (a.location < 0 || a.location >= t.locationCount) Fail("an attribute outside its locations", a.name);
    // Uniforms of structures (the first few): every value laid out inside the structure's bytes, which fit in a
    // constant buffer, and named by a path from the uniform's name.
    for (size_t i = 0; i < t.uniforms.size() && i < 8; ++i) {
        const GlslVariable& u = t.uniforms[i];
        std::vector<GlslPacked> values;
        uint32_t bytes = 0;
        if (!Glsl_PackStruct(t, u.name, u.type, u.arraySize, &values, &bytes)) {
            if (!values.empty()) Fail("a refused structure with values", u.name);
            continue;
        }
        if (bytes > 65536 || values.empty()) Fail("a structure larger than a constant buffer, or empty", u.name);
        for (const GlslPacked& v : values) {
            if (uint64_t(v.offset) + v.size > bytes) Fail("a value outside its structure", v.name);
            if (v.name.size() <= u.name.size() + 1 || v.name.compare(0, u.name.size(), u.name) != 0 ||
                (v.name[u.name.size()] != '.' && v.name[u.name.size()] != '['))
                Fail("a value not named from its uniform", v.name);
        }
    }
    return 0;
}
