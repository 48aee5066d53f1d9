// Shader.cpp: shader blobs, programs and their constant buffers, uniform writes, the shader table and its SHDR
// reader, binding and the engine's uniforms.
#include "gpu/Shader.h"

#include "foundation/Console.h"
#include "gamedata/GameData.h"
#include "gpu/Batcher.h"
#include "gpu/Device.h"
#include "gpu/Targets.h"
#include "gpu/VertexFormat.h"
#include "platform/GpuDevice.h"
#include "value/Error.h"
#include "vm/AssetKinds.h"
#include "vm/CodeImageReader.h"
#include "vm/RuntimeError.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

// Reads shaders from the game file, makes a device program of each where it can, and feeds
// uniforms to the bound one. Shader_Load fills s_table and calls GR_D3D_CreateShader, which picks
// ready GLSL or a translated text and appends a program to s_programs; the entry keeps its index.
// Uniform setters write into the CPU copy of a constant buffer and mark it dirty, and
// GR_D3D_BindShaderBuffers uploads it later. A shader change is first noted as pending, then made
// by Bind, which flushes, swaps s_bound and sends the engine's uniforms again.
LightTable g_LightTable;

namespace {

// Owns the programs. ShaderEntry::program is an index into this list, so programs are appended and
// the list is cleared as a whole; taking one out of the middle would shift the others' indices.
std::vector<D3DShaderProgram*> s_programs;
// Owns the entries. A shader's handle is its position here, also for a shader that failed to
// build: it stays in the table with its error.
std::vector<ShaderEntry*> s_table;
// The entry whose program receives uniform writes. It is borrowed from s_table, so
// Shader_FreeTable clears it together with the entries.
ShaderEntry* s_bound = nullptr;
// The entry asked for last. It differs from s_bound between a request and the Bind that carries it
// out, and Bind makes the two equal again.
ShaderEntry* s_pending = nullptr;
// Whether s_pending still has to be bound. Asking for another shader and then for the bound one
// again sets it back to false, which saves a needless bind.
bool s_pendingChange = false;

// The largest constant buffer a blob may reflect (4096 rows of 16 bytes, as the compiled code's device allows), and
// the most uniforms a program's structures are spread into.
constexpr uint32_t kMaxBufferBytes = 65536;
constexpr size_t kMaxUniforms = 65536;

// Assembles the bytes lowest first, so it works at unaligned addresses and on hosts of either byte
// order: 01 02 00 00 gives 0x0201. It does no bounds check; the caller must have four bytes there.
uint32_t ReadU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// ---- blobs -----------------------------------------------------------------------------------------------------

struct BlobReader {
    const uint8_t* data;
    size_t size;
    // May be null; Fail then drops the reason and still returns false.
    std::string* error;

    // Returns false in each case, so a check can store its reason and leave the parser in one
    // return statement.
    bool Fail(const std::string& why) {
        if (error) *error = why;
        return false;
    }
    // Does no bounds check: ShaderBlob_Parse first tests the header's length and passes each table
    // through Table before it reads words from them.
    uint32_t U32(size_t at) const { return ReadU32(data + at); }
    bool Table(uint32_t offset, uint32_t count, uint32_t entry, const char* what) {
        // The sum is done in 64 bits because an offset near 4 GB plus the table's length would
        // wrap in 32 and pass. Two entries of 20 bytes at offset 60 need a blob of at least 100
        // bytes; an empty table may start right at the end.
        if (uint64_t(offset) + uint64_t(count) * entry > size)
            return Fail(std::string("the ") + what + " table runs past the blob's end");
        return true;
    }
    // Finds the terminating zero inside the blob before the text is read as a C string, since the
    // assignment below has no length of its own and would run on past the data.
    bool Name(uint32_t offset, std::string* out) {
        if (offset >= size) return Fail("a name lies past the blob's end");
        const void* end = std::memchr(data + offset, 0, size - offset);
        if (!end) return Fail("a name runs past the blob's end");
        out->assign(reinterpret_cast<const char*>(data + offset));
        return true;
    }
};

// The GLSL source of a blob's code: the text after the "GLSL" tag, up to its end or a zero byte.
std::string TaggedSource(const ShaderBlob& blob) {
    // An empty result means the code carries no such tag, or nothing after it; GR_D3D_CreateShader
    // then looks for source among the entry's texts.
    const std::vector<uint8_t>& c = blob.code;
    if (c.size() < 4 || std::memcmp(c.data(), "GLSL", 4) != 0) return std::string();
    const auto end = std::find(c.begin() + 4, c.end(), uint8_t(0));
    return std::string(c.begin() + 4, end);
}

// Whether a text is GLSL this device compiles: it opens (after blank lines and comments) with a "#version" of 330
// or more and is not a GLSL ES text.
bool IsDeviceGlsl(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        if (std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
        } else if (text.compare(i, 2, "//") == 0) {
            i = text.find('\n', i);
            if (i == std::string::npos) return false;
        } else if (text.compare(i, 2, "/*") == 0) {
            i = text.find("*/", i + 2);
            if (i == std::string::npos) return false;
            i += 2;
        } else {
            break;
        }
    }
    // A text that is empty or holds nothing but blanks and complete comments arrives here with i
    // at its end, where compare is still allowed and reports a difference.
    if (text.compare(i, 8, "#version") != 0) return false;
    const size_t lineEnd = text.find('\n', i);
    const std::string line = text.substr(i + 8, lineEnd == std::string::npos ? std::string::npos : lineEnd - i - 8);
    // atoi skips the blank and stops at the first non-digit, so " 330 core" gives 330. "#version
    // 300 es" fails on its number, and "#version 320 es" would fail on both the number and the
    // "es".
    const int version = std::atoi(line.c_str());
    return version >= 330 && line.find("es") == std::string::npos && text.find("void main") != std::string::npos;
}

// A zero-terminated text of the game file with `room` bytes to its end; empty when it does not end within them.
std::string TextAt(const uint8_t* p, size_t room) {
    // The room is tested before the pointer is read, so an offset past the image's end, for which
    // Shader_Load passes a room of 0, gives an empty text.
    if (!p || room == 0) return std::string();
    const void* end = std::memchr(p, 0, room);
    return end ? std::string(reinterpret_cast<const char*>(p)) : std::string();
}

// ---- translated texts ------------------------------------------------------------------------------------------

// The usage and semantic index of an attribute named as the engine names them; false for other names.
bool EngineAttribute(const std::string& name, int* usage, int* index) {
    // The usage codes are those ShaderBlob_SemanticUsage returns (POSITION 1, COLOR 2, NORMAL 3,
    // TEXCOORD 4), because the input layout compares both kinds of input with the same vertex
    // format values.
    static const struct {
        const char* prefix;
        int usage;
    } kNames[] = {{"in_Position", 1}, {"in_Colour", 2}, {"in_Color", 2}, {"in_Normal", 3}, {"in_TextureCoord", 4}};
    for (const auto& k : kNames) {
        const size_t n = std::strlen(k.prefix);
        if (name.compare(0, n, k.prefix) != 0) continue;
        const std::string rest = name.substr(n);
        // What follows the prefix must be nothing or at most two digits: "in_TextureCoord1" gives
        // usage 4 index 1, "in_Colour" index 0, while "in_Position2d" is no engine name. Two
        // digits also keep atoi far from overflow.
        if (rest.size() > 2 || rest.find_first_not_of("0123456789") != std::string::npos) continue;
        *usage = k.usage;
        *index = rest.empty() ? 0 : std::atoi(rest.c_str());
        return true;
    }
    return false;
}

// The (usage, semantic index) that feeds each input location of a translated vertex stage.
std::vector<std::pair<int, int>> TranslatedInputs(const GlslTranslation& vs, const ShaderBlob* blob,
                                                  const std::vector<std::string>& attributes) {
    // One pair per location, not per attribute. The later columns of a matrix keep {0, 0}, a usage
    // that the built-in vertex formats do not supply.
    std::vector<std::pair<int, int>> out(size_t(vs.locationCount), {0, 0});
    std::vector<const GlslVariable*> rest;
    std::vector<int> texcoords;
    for (const GlslVariable& a : vs.attributes) {
        int usage = 0, index = 0;
        if (!EngineAttribute(a.name, &usage, &index)) {
            // The game file's attribute list is taken to run parallel to the blob's inputs: the
            // position of the name in the one is the index into the other.
            const auto k = std::find(attributes.begin(), attributes.end(), a.name);
            const size_t at = size_t(k - attributes.begin());
            if (!blob || k == attributes.end() || at >= blob->inputs.size()) {
                // Put off to a second pass, because a free texture coordinate index can be told
                // only when the attributes with a known meaning have taken theirs.
                rest.push_back(&a);
                continue;
            }
            usage = ShaderBlob_SemanticUsage(blob->inputs[at].semantic);
            index = blob->inputs[at].index;
        }
        if (usage == 4) texcoords.push_back(index);
        out[size_t(a.location)] = {usage, index};
    }
    // The attributes nobody names become texture coordinates, each with the lowest index still
    // free. With in_TextureCoord at index 0 and in_TextureCoord2 at 2, two unnamed attributes get
    // 1 and 3 in declaration order.
    for (const GlslVariable* a : rest) {
        int index = 0;
        while (std::find(texcoords.begin(), texcoords.end(), index) != texcoords.end()) ++index;
        texcoords.push_back(index);
        out[size_t(a->location)] = {4, index};
    }
    return out;
}

// The uniform or sampler a text declares under a reflected name: the same name, or the name the other device's
// compiler gives it ("_" before a uniform's, "sampler__" before a sampler's).
const GlslVariable* Declared(const GlslTranslation& t, const std::string& reflected, bool sampler) {
    // The sampler test comes first so that a sampler does not answer for a plain uniform of a
    // matching name, or the other way round. The result points into t.uniforms and lives as long
    // as that list is unchanged.
    for (const GlslVariable& v : t.uniforms)
        if (Glsl_IsSamplerType(v.type) == sampler &&
            (reflected == v.name || reflected == "_" + v.name || (sampler && reflected == "sampler__" + v.name)))
            return &v;
    return nullptr;
}

// Sampler tables for a shader without blobs: "qv_BaseTexture" slot 0, the other samplers the next slots in the order
// the texts declare them (a name both stages declare gets one slot).
void LayOutSamplers(const GlslTranslation& vs, const GlslTranslation& ps, ShaderBlob* vb, ShaderBlob* pb) {
    // A name's position in this list is its slot, and both stages share the list. If the pixel
    // text declares "mask" and then "qv_BaseTexture", the first loop puts the base texture at 0
    // and the second gives "mask" 1; without a base texture "mask" would get 0.
    std::vector<std::string> slots;
    for (const GlslTranslation* t : {&vs, &ps})
        for (const GlslVariable& v : t->uniforms)
            if (v.name == "qv_BaseTexture" && Glsl_IsSamplerType(v.type) && slots.empty()) slots.push_back(v.name);
    for (int stage = 0; stage < 2; ++stage)
        for (const GlslVariable& v : (stage == 0 ? vs : ps).uniforms) {
            if (!Glsl_IsSamplerType(v.type)) continue;
            auto it = std::find(slots.begin(), slots.end(), v.name);
            if (it == slots.end()) it = slots.insert(slots.end(), v.name);
            (stage == 0 ? vb : pb)->samplers.push_back({v.name, int(it - slots.begin())});
        }
}

// The part of a uniform's name that names the text's variable ("lights" of "lights[1].colour") and the rest.
std::pair<std::string, std::string> SplitPath(const std::string& name) {
    // npos is the largest size_t, so min picks whichever mark occurs first and gives npos when
    // there is neither. "lights[1].colour" splits into "lights" and "[1].colour".
    const size_t at = std::min(name.find('.'), name.find('['));
    return at == std::string::npos ? std::make_pair(name, std::string())
                                   : std::make_pair(name.substr(0, at), name.substr(at));
}

// The uniform table for a shader without blobs: the program's active plain uniforms one after another in one
// constant buffer of the vertex stage, each column of each element in a 16-byte row, named as the texts name them.
void LayOutUniforms(const std::vector<GpuActiveUniform>& active, const GlslTranslation& vs, const GlslTranslation& ps,
                    ShaderBlob* vb) {
    uint32_t at = 0;
    for (const GpuActiveUniform& u : active) {
        // Samplers take no space in the constant buffer; LayOutSamplers has already given them
        // their slots.
        if (u.sampler) continue;
        ShaderBlobUniform r;
        // A structure's value ("lights[1].colour") is named through its variable's name in the text.
        const auto [whole, rest] = SplitPath(u.name);
        r.name = u.name;
        for (const GlslTranslation* t : {&vs, &ps})
            for (const GlslVariable& v : t->uniforms)
                if (v.glName == whole) r.name = v.name + rest;
        // The words change sides here: the device counts a matrix's columns, and each of them
        // fills one 16-byte row of the buffer, while its rows are the 4-byte values within such a
        // row. A mat3 has width 3 and 3 rows.
        const uint32_t rows = uint32_t(u.columns), width = uint32_t(u.rows), count = uint32_t(u.count);
        r.buffer = 0;
        r.offset = at;
        r.columns = width;
        r.rows = rows;
        // A count of 1 is stored as 0, not an array, so GR_D3D_WriteUniform does not take a single
        // narrow value for an array spread over registers.
        r.elements = count > 1 ? count : 0;
        r.kind = u.boolean ? 1 : u.integer ? 2 : rows > 1 ? 5 : 3;
        // The last row counts only up to its last value: a vec3 has 16 - 4 = 12 bytes and a
        // float[3] has 48 - 12 = 36. The next uniform still starts on a whole row, so `at`
        // advances by the full 16 or 48.
        r.size = 16 * rows * count - (16 - 4 * width);
        at += 16 * rows * count;
        vb->uniforms.push_back(r);
    }
    // A program without plain uniforms gets no buffer entry, and so no CPU copy and no device
    // buffer.
    if (!vb->uniforms.empty()) vb->buffers.push_back({"qv_Uniforms", 0, at});
}

// What a text of the other-target slots is, for the console.
std::string DescribeText(const std::string& text) {
    int version = 0;
    // Also fills in the version, which the wording below depends on; with a negative stage the
    // version is not used.
    const int stage = Glsl_TextStage(text, &version);
    if (stage >= 0)
        return "GLSL " +
               std::string(version == 100   ? "ES 1.00"
                           : version == 110 ? "1.10"
                                            : "1.20") +
               (stage == 0 ? " vertex" : " pixel") + " text";
    if (IsDeviceGlsl(text)) return "GLSL 3.30 text";
    return "a text in another language";
}

// ---- programs ----------------------------------------------------------------------------------------------------

std::vector<GpuShaderBinding> Blocks(const ShaderBlob& blob) {
    // The bindings hold pointers into the blob's strings, so the blob must outlive them and stay
    // unchanged while they are used.
    std::vector<GpuShaderBinding> out;
    for (const ShaderBlobBuffer& b : blob.buffers) out.push_back({b.name.c_str(), b.slot});
    return out;
}

// As with Blocks, the names are borrowed from the blob.
std::vector<GpuShaderBinding> Samplers(const ShaderBlob& blob) {
    std::vector<GpuShaderBinding> out;
    for (const ShaderBlobSampler& s : blob.samplers) out.push_back({s.name.c_str(), s.slot});
    return out;
}

// Gives null without a console message when there is no source or no device; a message is printed
// only for a source the device turns down. Both callers take null as a failed stage.
GpuShader* Compile(GpuStage stage, const std::string& source, const ShaderBlob& blob) {
    if (source.empty() || !GpuDevice_Exists()) return nullptr;
    const std::vector<GpuShaderBinding> blocks = Blocks(blob), samplers = Samplers(blob);
    std::string log;
    GpuShader* s = GpuShader_Create(stage, source.c_str(), blocks.data(), int(blocks.size()), samplers.data(),
                                    int(samplers.size()), &log);
    if (!s)
        DebugConsole->Output("%s shader does not compile:\n%s\n", stage == GpuStage::Vertex ? "Vertex" : "Pixel",
                             log.c_str());
    return s;
}

// Compiles a translated stage with its samplers bound to the slots the blobs give them (a sampler they do not name
// takes a slot after theirs).
GpuShader* CompileTranslated(GpuStage stage, const GlslTranslation& t, const ShaderBlob& own, const ShaderBlob& other,
                             std::string* log) {
    if (!GpuDevice_Exists()) {
        *log = "there is no graphics device";
        return nullptr;
    }
    // The first slot above those either blob uses. With slots 0 and 2 taken this is 3; the gap at
    // 1 is not filled.
    int free = 0;
    for (const ShaderBlob* b : {&own, &other})
        for (const ShaderBlobSampler& s : b->samplers) free = std::max(free, s.slot + 1);
    std::vector<GpuShaderBinding> samplers;
    for (const GlslVariable& v : t.uniforms) {
        if (!Glsl_IsSamplerType(v.type)) continue;
        int slot = -1;
        // The stage's own blob is searched before the other stage's, and the slot < 0 test keeps
        // the first match, so its own table wins when both name the sampler.
        for (const ShaderBlob* b : {&own, &other})
            for (const ShaderBlobSampler& s : b->samplers)
                if (slot < 0 && (s.name == v.name || s.name == "sampler__" + v.name || s.name == "_" + v.name))
                    slot = s.slot;
        samplers.push_back({v.glName.c_str(), slot >= 0 ? slot : free++});
    }
    // No constant buffer blocks are passed, since a translated text has plain uniforms;
    // SetTranslatedFields later tells the shader where their values lie.
    return GpuShader_Create(stage, t.source.c_str(), nullptr, 0, samplers.data(), int(samplers.size()), log);
}

// A uniform's place and shape from a reflection table's entry or a packed structure member (the same fields).
template <class Layout>
void SetLayout(ShaderUniform* out, uint32_t offset, const Layout& l) {
    out->offset = offset;
    out->size = l.size;
    out->kind = l.kind;
    out->columns = l.columns;
    out->rows = l.rows;
    out->elements = l.elements;
}

// A uniform of the reflection tables that is a structure of the translated text, or an array of them, gets each of
// its plain values as a uniform of its own after the tables' ones, named as GLSL names it ("u_light.colour",
// "lights[1].colour", "scene.sun.dir") and laid out inside it as the blobs' device packs a structure; a value that
// would reach past the structure's reflected size is left out.
void AddStructMembers(D3DShaderProgram* p) {
    // The count is taken before the loop appends, so the new members are not visited as if they
    // were table entries themselves.
    const size_t tableUniforms = p->uniforms.size();
    for (size_t i = 0; i < tableUniforms && p->uniforms.size() < kMaxUniforms; ++i) {
        // A copy, not a reference: the push_back below may move the vector's storage while u is
        // still in use.
        const ShaderUniform u = p->uniforms[i];
        // The buffer's stage decides which text's structure applies, as the two texts may define
        // structures of one name differently.
        const GlslTranslation& t = p->buffers[size_t(u.buffer)].stage == 0 ? p->vertexGlsl : p->pixelGlsl;
        const GlslVariable* v = Declared(t, u.name, false);
        std::vector<GlslPacked> members;
        uint32_t size = 0;
        // Uniforms that are no structure, or whose structure cannot be laid out, just keep their
        // entry from the table.
        if (!v || !Glsl_PackStruct(t, v->name, v->type, v->arraySize, &members, &size)) continue;
        for (const GlslPacked& m : members) {
            // A table that repeats structures over and over gets no more values than a program can use.
            if (p->uniforms.size() >= kMaxUniforms) break;
            // For a structure reflected with 28 bytes, a member at 16 of 12 bytes ends at 28 and
            // is kept, one at 20 of 12 bytes is left out. Kept members so stay inside the range
            // BuildLists has checked against the buffer.
            if (uint64_t(m.offset) + m.size > u.size) continue;
            ShaderUniform out = u;
            out.name = m.name;
            // Member offsets count from the start of the structure, writes from the start of the
            // buffer, hence the sum.
            SetLayout(&out, u.offset + m.offset, m);
            p->uniforms.push_back(out);
        }
    }
}

// Tells the translated stages where their plain uniforms lie in the constant buffers (the program's uniform list).
void SetTranslatedFields(D3DShaderProgram* p) {
    for (int stage = 0; stage < 2; ++stage) {
        // The names are gathered in full before pointers to their characters are taken below.
        // Taking c_str() while the vector still grows would leave dangling pointers when the
        // strings move.
        std::vector<std::string> names;
        std::vector<const ShaderUniform*> of;
        for (const ShaderUniform& u : p->uniforms) {
            if (p->buffers[size_t(u.buffer)].stage != stage) continue;
            // A structure's value ("lights[1].colour") is named through its variable's name in the translation.
            const auto [whole, rest] = SplitPath(u.name);
            std::string name = u.name;
            for (const GlslTranslation* t : {&p->vertexGlsl, &p->pixelGlsl})
                if (const GlslVariable* v = Declared(*t, whole, false)) {
                    // The name on the device combines the variable's translated name with the
                    // untouched path: if "flat" were renamed, "flat.dir" would become the new name
                    // followed by ".dir".
                    name = v->glName + rest;
                    break;
                }
            names.push_back(name);
            of.push_back(&u);
        }
        std::vector<GpuShaderField> fields;
        for (size_t i = 0; i < of.size(); ++i)
            fields.push_back({names[i].c_str(), p->buffers[size_t(of[i]->buffer)].slot, of[i]->offset, of[i]->size});
        GpuShader_SetFields(stage == 0 ? p->vertexShader : p->pixelShader, fields.data(), int(fields.size()));
    }
}

// The constant buffers' device side, the samplers, the uniforms and the vertex inputs of a program whose shaders
// exist (CPU copies are kept as they are).
void BuildLists(D3DShaderProgram* p) {
    // Requires MakeCopies to have filled p->buffers. It runs at creation and again when the device
    // objects are made anew, and rebuilds the lists in the same order from the same blobs, since
    // entries keep uniform handles as plain indices into them.
    for (ShaderConstantBuffer& b : p->buffers) {
        // The new device buffer is created without data, so the CPU copy has to be sent at the
        // next bind even if no uniform was written since.
        b.dirty = true;
        if (b.size == 0) continue;
        // Uniform blocks are read in whole 16-byte rows.
        b.buffer = GpuBuffer_Create(GpuBufferKind::Constant, (b.size + 15) & ~size_t(15), false, nullptr);
        GR_D3D_CheckResult(b.buffer != nullptr, "GR_D3D_Device->CreateBuffer", __FILE__, __LINE__);
    }
    p->samplers.clear();
    p->uniforms.clear();
    p->inputs.clear();
    const int vertexBuffers = int(p->vertexBlob.buffers.size());
    for (int stage = 0; stage < 2; ++stage) {
        const ShaderBlob& blob = stage == 0 ? p->vertexBlob : p->pixelBlob;
        for (const ShaderBlobSampler& s : blob.samplers) p->samplers.push_back({s.name, s.slot, stage});
    }
    for (int stage = 0; stage < 2; ++stage) {
        const ShaderBlob& blob = stage == 0 ? p->vertexBlob : p->pixelBlob;
        for (const ShaderBlobUniform& u : blob.uniforms) {
            // A uniform that names a buffer the blob does not have is dropped, as the index is
            // used on the buffer lists from here on.
            if (u.buffer >= blob.buffers.size()) continue;
            const uint32_t bufferSize = blob.buffers[u.buffer].size;
            // A uniform that would reach past its buffer is refused: writes to it would land outside the CPU copy.
            if (uint64_t(u.offset) + u.size > bufferSize) {
                DebugConsole->Output("Shader uniform %s lies outside its constant buffer (offset %u, size %u, buffer "
                                     "%u bytes): not used\n",
                                     u.name.c_str(), u.offset, u.size, bufferSize);
                continue;
            }
            ShaderUniform out;
            out.name = u.name;
            // MakeCopies puts the vertex buffers first, so a pixel uniform's index is moved up by
            // their number: with 2 vertex buffers, pixel buffer 0 is entry 2 of p->buffers.
            out.buffer = int(u.buffer) + (stage == 1 ? vertexBuffers : 0);
            SetLayout(&out, u.offset, u);
            p->uniforms.push_back(out);
        }
    }
    if (p->translated) {
        // The members must be in the uniform list before SetTranslatedFields reads it, or the
        // translated stages would not learn where they lie.
        AddStructMembers(p);
        p->inputs = p->translatedInputs;
        SetTranslatedFields(p);
        return;
    }
    for (const ShaderBlobInput& in : p->vertexBlob.inputs)
        p->inputs.push_back({ShaderBlob_SemanticUsage(in.semantic), in.index});
}

// Gives up the device objects but keeps the CPU copies, sources and blobs, from which
// GR_D3D_RecreateShaderObjects rebuilds the program with its uniform values intact. With the
// uniform list empty, ProgramForWrite turns down writes in the meantime.
void ReleaseDeviceSide(D3DShaderProgram* p) {
    GpuShader_Release(p->vertexShader);
    GpuShader_Release(p->pixelShader);
    p->vertexShader = p->pixelShader = nullptr;
    for (ShaderConstantBuffer& b : p->buffers) {
        GpuBuffer_Release(b.buffer);
        b.buffer = nullptr;
    }
    p->samplers.clear();
    p->uniforms.clear();
    for (auto& l : p->layouts) GpuInputLayout_Release(l.second);
    p->layouts.clear();
    // The remembered index would point into the list just cleared.
    p->lastLayout = -1;
}

// A program of the bound shader, with device objects or not.
D3DShaderProgram* BoundProgramAny() {
    // The index is checked against the list because an entry can have no program (-1) or outlive
    // the programs, which GR_D3D_FreeShaderPrograms frees separately.
    if (!s_bound || s_bound->program < 0 || s_bound->program >= int(s_programs.size())) return nullptr;
    return s_programs[size_t(s_bound->program)];
}

// A handle has meaning only within the bound shader's program, as an index into its uniforms. The
// -1 of a name that was not found ends here as null, so callers may pass such handles on without a
// test.
D3DShaderProgram* ProgramForWrite(int handle) {
    if (handle < 0) return nullptr;
    D3DShaderProgram* p = BoundProgramAny();
    if (!p || handle >= int(p->uniforms.size())) return nullptr;
    return p;
}

void UploadMatrices(const Matrix44 matrices[5]) {
    // Sends 5 * 64 = 320 bytes; GR_D3D_WriteUniform cuts this down to the uniform's size, so a
    // shader with a shorter array gets the first matrices.
    if (s_bound && s_bound->handles[SH_MATRICES] >= 0)
        GR_D3D_SetUniformMatrix(s_bound->handles[SH_MATRICES], 5, matrices);
}

void SetLightUniforms() {
    if (!s_bound) return;
    const LightTable& l = g_LightTable;
    // The lowest byte becomes the first component: 0xFF204080 gives (128, 64, 32, 255) / 255.
    const float ambient[4] = {float(l.ambient & 0xFF) / 255.0f, float((l.ambient >> 8) & 0xFF) / 255.0f,
                              float((l.ambient >> 16) & 0xFF) / 255.0f, float((l.ambient >> 24) & 0xFF) / 255.0f};
    GR_D3D_SetUniformF(s_bound->handles[SH_AMBIENT], 4, ambient);
    GR_D3D_SetUniformFArray(s_bound->handles[SH_LIGHTS_DIRECTION], 32, &l.direction[0][0]);
    float colours[8][4];
    for (int k = 0; k < 8; ++k)
        for (int c = 0; c < 4; ++c) colours[k][c] = l.colour[k][c] * l.enabled[k];
    GR_D3D_SetUniformFArray(s_bound->handles[SH_LIGHTS_COLOUR], 32, &colours[0][0]);
    GR_D3D_SetUniformFArray(s_bound->handles[SH_LIGHTS_POSRANGE], 32, &l.posRange[0][0]);
    const int32_t on[4] = {l.lighting ? 1 : 0, 0, 0, 0};
    GR_D3D_SetUniformI(s_bound->handles[SH_LIGHTING_ENABLED], 1, on);
}

// Stores the reason for the loader and returns false, so a check in Shader_Load can refuse in a
// single statement.
bool Refuse(const std::string& why) {
    CodeImage_SetLoadError("SHDR: " + why);
    return false;
}

// The pointer belongs to the entry's string and is good until the table is freed.
const char* NameOrNull(int index) { return Shader_Exists(index) ? s_table[size_t(index)]->name.c_str() : nullptr; }

} // namespace

// ---- blobs -----------------------------------------------------------------------------------------------------------

bool ShaderBlob_Parse(const uint8_t* data, size_t size, ShaderBlob* out, std::string* error) {
    *out = ShaderBlob{};
    BlobReader r{data, size, error};
    // 52 bytes are thirteen words; the last one read below, the code's offset at 48, ends exactly
    // there.
    if (!data || size < 52) return r.Fail("the blob is shorter than its header");
    const uint32_t buffers = r.U32(4), uniforms = r.U32(8), samplers = r.U32(12), inputs = r.U32(20);
    const uint32_t codeSize = r.U32(24), codeAt = r.U32(48);
    const uint32_t buffersAt = r.U32(28), uniformsAt = r.U32(32), samplersAt = r.U32(36), inputsAt = r.U32(44);
    // All four tables are checked before a row of any is read. This also bounds the loops below,
    // since a huge count cannot fit inside the blob.
    if (!r.Table(buffersAt, buffers, 20, "constant-buffer") || !r.Table(uniformsAt, uniforms, 32, "uniform") ||
        !r.Table(samplersAt, samplers, 12, "sampler") || !r.Table(inputsAt, inputs, 20, "vertex-input"))
        return false;
    // Again a 64-bit sum, so that a large offset and size cannot wrap round to a small end.
    if (uint64_t(codeAt) + codeSize > size) return r.Fail("the code runs past the blob's end");
    for (uint32_t i = 0; i < buffers; ++i) {
        const size_t at = buffersAt + size_t(i) * 20;
        ShaderBlobBuffer b;
        if (!r.Name(r.U32(at), &b.name)) return false;
        b.slot = int32_t(r.U32(at + 4));
        b.size = r.U32(at + 16);
        // The compiled code's device holds at most 4096 rows of 16 bytes in a constant buffer.
        if (b.size > kMaxBufferBytes) return r.Fail("a constant buffer is larger than 65536 bytes");
        out->buffers.push_back(b);
    }
    for (uint32_t i = 0; i < uniforms; ++i) {
        const size_t at = uniformsAt + size_t(i) * 32;
        ShaderBlobUniform u;
        if (!r.Name(r.U32(at), &u.name)) return false;
        u.buffer = r.U32(at + 4);
        u.offset = r.U32(at + 8);
        u.size = r.U32(at + 12);
        u.kind = r.U32(at + 16);
        u.columns = r.U32(at + 20);
        u.rows = r.U32(at + 24);
        u.elements = r.U32(at + 28);
        out->uniforms.push_back(u);
    }
    for (uint32_t i = 0; i < samplers; ++i) {
        const size_t at = samplersAt + size_t(i) * 12;
        ShaderBlobSampler s;
        if (!r.Name(r.U32(at), &s.name)) return false;
        s.slot = int32_t(r.U32(at + 4));
        out->samplers.push_back(s);
    }
    for (uint32_t i = 0; i < inputs; ++i) {
        const size_t at = inputsAt + size_t(i) * 20;
        ShaderBlobInput in;
        if (!r.Name(r.U32(at), &in.semantic)) return false;
        in.index = int32_t(r.U32(at + 4));
        out->inputs.push_back(in);
    }
    out->code.assign(data + codeAt, data + codeAt + codeSize);
    return true;
}

// Codes are the list position plus one, compared without regard to case: "Position" gives 1 and
// "TEXCOORD" 4. A semantic not in the list counts as a texture coordinate too.
int ShaderBlob_SemanticUsage(const std::string& semantic) {
    static const char* const kNames[] = {"POSITION", "COLOR",   "NORMAL",   "TEXCOORD",   "BLENDWEIGHT", "BLENDINDICES",
                                         "PSIZE",    "TANGENT", "BINORMAL", "TESSFACTOR", "POSITIONT",   "FOG"};
    for (int i = 0; i < 12; ++i)
        if (strcasecmp(semantic.c_str(), kNames[i]) == 0) return i + 1;
    return 4;
}

// ---- programs ----------------------------------------------------------------------------------------------------

int GR_D3D_ShaderProgramCount() { return int(s_programs.size()); }

D3DShaderProgram* GR_D3D_GetShaderProgram(int index) {
    return index >= 0 && index < int(s_programs.size()) ? s_programs[size_t(index)] : nullptr;
}

namespace {
void MakeCopies(D3DShaderProgram* p);
}

// Returns the program's index, -1 when the vertex stage fails or -2 when the pixel stage does;
// GR_D3D_CreateShader picks the error's stage from these. A failed program is deleted before it
// enters s_programs, so it takes up no index.
int GR_D3D_CreateShaderProgram(const ShaderBlob& vertex, const ShaderBlob& pixel, const std::string& vertexSource,
                               const std::string& pixelSource) {
    auto* p = new D3DShaderProgram;
    p->vertexBlob = vertex;
    p->pixelBlob = pixel;
    p->vertexSource = vertexSource;
    p->pixelSource = pixelSource;
    MakeCopies(p);
    p->vertexShader = Compile(GpuStage::Vertex, vertexSource, vertex);
    if (!p->vertexShader) {
        delete p;
        return -1;
    }
    p->pixelShader = Compile(GpuStage::Pixel, pixelSource, pixel);
    if (!p->pixelShader) {
        GpuShader_Release(p->vertexShader);
        delete p;
        return -2;
    }
    BuildLists(p);
    s_programs.push_back(p);
    return int(s_programs.size()) - 1;
}

namespace {

// The CPU copies of a program's constant buffers, vertex ones first, zeroed.
void MakeCopies(D3DShaderProgram* p) {
    // The order, vertex buffers before pixel ones, is what BuildLists relies on when it turns a
    // pixel uniform's buffer number into an index of this list.
    p->buffers.clear();
    for (int stage = 0; stage < 2; ++stage)
        for (const ShaderBlobBuffer& b : (stage == 0 ? p->vertexBlob : p->pixelBlob).buffers) {
            ShaderConstantBuffer c;
            c.slot = b.slot;
            c.size = b.size;
            c.stage = stage;
            // Zeroed, so a uniform the game has not set reads as 0 and not as stray memory.
            c.data.assign(b.size, 0);
            p->buffers.push_back(std::move(c));
        }
}

// Drops the blanks and line ends at the back of a compiler's log, so the error text built from it
// ends on its last word.
std::string Trimmed(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

} // namespace

// Returns the index, or -1, -2 or -3 for a failed vertex stage, pixel stage or link, with the
// trimmed log in *error. Without blobs it writes its own tables into the program's copies, where
// compiling, the buffer lists and a later rebuild find them as if they came from a file.
int GR_D3D_CreateTranslatedProgram(const ShaderBlob& vertex, const ShaderBlob& pixel, bool hasBlobs,
                                   const GlslTranslation& vs, const GlslTranslation& ps,
                                   const std::vector<std::string>& attributes, std::string* error) {
    auto* p = new D3DShaderProgram;
    p->translated = true;
    p->vertexGlsl = vs;
    p->pixelGlsl = ps;
    p->vertexSource = vs.source;
    p->pixelSource = ps.source;
    p->vertexBlob = vertex;
    p->pixelBlob = pixel;
    if (!hasBlobs) {
        p->vertexBlob = ShaderBlob{};
        p->pixelBlob = ShaderBlob{};
        // Must precede the compiling, which looks the sampler slots up in these tables.
        LayOutSamplers(vs, ps, &p->vertexBlob, &p->pixelBlob);
    }
    p->translatedInputs = TranslatedInputs(vs, hasBlobs ? &vertex : nullptr, attributes);
    std::string log;
    p->vertexShader = CompileTranslated(GpuStage::Vertex, vs, p->vertexBlob, p->pixelBlob, &log);
    if (!p->vertexShader) {
        *error = Trimmed(log);
        delete p;
        return -1;
    }
    p->pixelShader = CompileTranslated(GpuStage::Pixel, ps, p->pixelBlob, p->vertexBlob, &log);
    std::vector<GpuActiveUniform> active;
    // Linking is tried only when the pixel stage exists. It also fills `active`, the uniform list
    // LayOutUniforms needs, which is why a program without blobs gets its uniform table only
    // afterwards.
    int failed = !p->pixelShader ? -2 : !GpuShader_Link(p->vertexShader, p->pixelShader, &active, &log) ? -3 : 0;
    if (failed) {
        *error = Trimmed(log);
        GpuShader_Release(p->vertexShader);
        GpuShader_Release(p->pixelShader);
        delete p;
        return failed;
    }
    // Has to come before MakeCopies, which sizes the CPU copies from the buffer this adds to the
    // vertex blob.
    if (!hasBlobs) LayOutUniforms(active, vs, ps, &p->vertexBlob);
    MakeCopies(p);
    BuildLists(p);
    s_programs.push_back(p);
    return int(s_programs.size()) - 1;
}

void GR_D3D_ReleaseShaderObjects() {
    for (D3DShaderProgram* p : s_programs) ReleaseDeviceSide(p);
}

void GR_D3D_RecreateShaderObjects() {
    for (D3DShaderProgram* p : s_programs) {
        // A program that still has its shaders is left alone, so calling this twice does not
        // create them a second time.
        if (p->vertexShader) continue;
        GpuShader* vs = nullptr;
        GpuShader* ps = nullptr;
        std::string log;
        if (p->translated) {
            vs = CompileTranslated(GpuStage::Vertex, p->vertexGlsl, p->vertexBlob, p->pixelBlob, &log);
            ps = vs ? CompileTranslated(GpuStage::Pixel, p->pixelGlsl, p->pixelBlob, p->vertexBlob, &log) : nullptr;
        } else {
            vs = Compile(GpuStage::Vertex, p->vertexSource, p->vertexBlob);
            ps = vs ? Compile(GpuStage::Pixel, p->pixelSource, p->pixelBlob) : nullptr;
        }
        if (!vs || !ps) {
            GpuShader_Release(vs);
            // The program stays in the list without device objects, so other programs' indices
            // hold; Shader_BoundProgram reports it as null.
            continue;
        }
        p->vertexShader = vs;
        p->pixelShader = ps;
        BuildLists(p);
    }
}

// The entries keep their program numbers; with the list empty, GR_D3D_GetShaderProgram and
// BoundProgramAny answer them with null.
void GR_D3D_FreeShaderPrograms() {
    for (D3DShaderProgram* p : s_programs) {
        ReleaseDeviceSide(p);
        delete p;
    }
    s_programs.clear();
}

void GR_D3D_BindShaderBuffers(D3DShaderProgram* p) {
    if (!p) return;
    for (ShaderConstantBuffer& b : p->buffers) {
        if (!b.buffer) continue;
        // Several uniform writes between two binds cost one upload, as each write just marks the
        // CPU copy. The buffer itself is set at each call, whether it was uploaded or not.
        if (b.dirty) {
            GpuBuffer_Update(b.buffer, 0, b.size, b.data.data());
            b.dirty = false;
        }
        GpuContext_SetConstantBuffer(b.stage == 0 ? GpuStage::Vertex : GpuStage::Pixel, b.slot, b.buffer);
    }
}

GpuInputLayout* GR_D3D_GetShaderInputLayout(D3DShaderProgram* p, int format) {
    if (!p) return nullptr;
    // The format used last is tried before the search, as successive draws often share a format.
    if (p->lastLayout >= 0 && p->layouts[size_t(p->lastLayout)].first == format)
        return p->layouts[size_t(p->lastLayout)].second;
    for (size_t i = 0; i < p->layouts.size(); ++i)
        if (p->layouts[i].first == format) {
            p->lastLayout = int(i);
            return p->layouts[i].second;
        }
    const VertexFormat* user =
        format == VF_COLOUR || format == VF_TEXTURED || format == VF_3D ? nullptr : VertexFormat_Find(format);
    std::vector<GpuInputElement> elements;
    for (size_t i = 0; i < p->inputs.size(); ++i) {
        const int usage = p->inputs[i].first, index = p->inputs[i].second;
        // An input's position in the list is its attribute location, for blob inputs as well as
        // for translated ones, whose list has an entry per location.
        const int location = int(i);
        if (user) {
            for (const VertexInputElement& e : user->inputs) {
                // The first element that matches both usage and index feeds the location, and the
                // break below ends the search. An input the format lacks gets no element.
                if (e.usage != usage || e.semanticIndex != index) continue;
                GpuAttrib a;
                switch (e.type) {
                case 1: a = GpuAttrib::Float1; break;
                case 2: a = GpuAttrib::Float2; break;
                case 3: a = GpuAttrib::Float3; break;
                case 4: a = GpuAttrib::Float4; break;
                case 5: a = GpuAttrib::UByte4Norm; break;
                default: a = GpuAttrib::UByte4; break;
                }
                elements.push_back({location, a, e.offset});
                break;
            }
            continue;
        }
        // The built-in formats hold one value of each usage, so an input such as the second
        // texture coordinate gets nothing from them.
        if (index != 0) continue;
        if (format == VF_COLOUR) {
            if (usage == 1) elements.push_back({location, GpuAttrib::Float3, 0});
            if (usage == 2) elements.push_back({location, GpuAttrib::UByte4Norm, 12});
        } else if (format == VF_TEXTURED) {
            // This format starts with the texture coordinate: 8 bytes of it, 4 of colour, then the
            // position at 12. The offsets here must change together with the code that writes such
            // vertices.
            if (usage == 1) elements.push_back({location, GpuAttrib::Float3, 12});
            if (usage == 2) elements.push_back({location, GpuAttrib::UByte4Norm, 8});
            if (usage == 4) elements.push_back({location, GpuAttrib::Float2, 0});
        } else if (format == VF_3D) {
            // Position and normal take 12 bytes each and the colour 4, which puts the texture
            // coordinate at 12 + 12 + 4 = 28.
            if (usage == 1) elements.push_back({location, GpuAttrib::Float3, 0});
            if (usage == 3) elements.push_back({location, GpuAttrib::Float3, 12});
            if (usage == 2) elements.push_back({location, GpuAttrib::UByte4Norm, 24});
            if (usage == 4) elements.push_back({location, GpuAttrib::Float2, 28});
        }
    }
    GpuInputLayout* layout = elements.empty() ? nullptr : GpuInputLayout_Create(elements.data(), int(elements.size()));
    if (!layout)
        DebugConsole->Output(
            "Could not generate input layout (is there a mismatch between your shader and vertex format?)\n");
    // A failed layout is kept as null too, so the message above appears once for a program and
    // format instead of at each draw. Releasing the device side empties the list, and the layout
    // is tried again.
    p->layouts.push_back({format, layout});
    p->lastLayout = int(p->layouts.size()) - 1;
    return layout;
}

// ---- entries ----------------------------------------------------------------------------------------------------------

namespace {

void SetEngineHandles(ShaderEntry* e, int index) {
    // Must be set before the lookups below, which reach the program through this index.
    e->program = index;
    e->hasError = false;
    e->error.clear();
    e->baseTextureSlot = GR_D3D_FindSampler(e, "qv_BaseTexture");
    // The order must be that of the SH_ constants, which index e->handles. A uniform the shader
    // does not have leaves -1, which the setters ignore.
    static const char* const kNames[SH_HANDLE_COUNT] = {"qv_Matrices",        "qv_Lights_Direction",
                                                        "qv_Lights_PosRange", "qv_Lights_Colour",
                                                        "qv_AmbientColour",   "qv_LightingEnabled"};
    for (int h = 0; h < SH_HANDLE_COUNT; ++h) e->handles[h] = GR_D3D_FindUniform(e, kNames[h]);
}

void SetError(ShaderEntry* e, int stage, const std::string& text) {
    e->program = -1;
    e->hasError = true;
    e->errorStage = stage;
    e->error = text;
}

// Makes the program from a pair of the other-target texts this device translates: each text is tried as the stage
// it writes, a vertex text with the pixel text of the slot after it first. 0 when no text was of either stage, 1
// made, -1 refused (the reason in the entry's error).
int FromTexts(ShaderEntry* e, const ShaderBlob* vb, const ShaderBlob* pb) {
    std::vector<int> vertexTexts, pixelTexts;
    std::string texts[6];
    for (int i = 0; i < 6; ++i) {
        texts[i] = TextAt(e->texts[i], e->textRoom[i]);
        const int stage = Glsl_TextStage(texts[i], nullptr);
        if (stage == 0)
            vertexTexts.push_back(i);
        else if (stage == 1)
            pixelTexts.push_back(i);
    }
    // 0 lets GR_D3D_CreateShader go on to its other ways; both stages are needed, so a vertex text
    // without any pixel text also counts as nothing to try.
    if (vertexTexts.empty() || pixelTexts.empty()) return 0;
    int failStage = -1;
    std::string failure;
    // Keeps the first failure. Later pairs are mere attempts, and their reasons would hide that of
    // the pair tried first.
    auto fail = [&](int stage, const std::string& why) {
        if (failStage < 0) {
            failStage = stage;
            failure = why;
        }
    };
    const ShaderBlob none;
    for (int v : vertexTexts) {
        GlslTranslation vs;
        std::string why;
        if (!Glsl_Translate(texts[v], GpuStage::Vertex, &vs, &why)) {
            fail(0, "Vertex shader not compatible with this device: " + why);
            continue;
        }
        std::vector<int> order = pixelTexts;
        // With the vertex text in slot 2 and pixel texts in 1, 3 and 5, the order becomes 3, 1, 5:
        // the neighbour first, the others as they were.
        std::stable_partition(order.begin(), order.end(), [&](int i) { return i == v + 1; });
        for (int px : order) {
            GlslTranslation ps;
            if (!Glsl_Translate(texts[px], GpuStage::Pixel, &ps, &why)) {
                fail(1, "Pixel shader not compatible with this device: " + why);
                continue;
            }
            // Reflection is used from both blobs or from neither, as a program's tables have to
            // cover both stages.
            const bool blobs = vb && pb;
            const int index = GR_D3D_CreateTranslatedProgram(blobs ? *vb : none, blobs ? *pb : none, blobs, vs, ps,
                                                             e->attributes, &why);
            if (index >= 0) {
                SetEngineHandles(e, index);
                return 1;
            }
            fail(index == -1 ? 0 : 1, index == -1   ? "Vertex shader not compatible with this device: " + why
                                      : index == -2 ? "Pixel shader not compatible with this device: " + why
                                                    : "Shader stages do not link: " + why);
        }
    }
    DebugConsole->Output("Shader %s: %s\n", e->name.c_str(), failure.c_str());
    SetError(e, failStage, failure);
    return -1;
}

// Names what the shader carries, for a shader this device makes nothing of.
void ReportForms(const ShaderEntry* e) {
    std::string forms;
    auto add = [&](const std::string& what) { forms += (forms.empty() ? "" : ", ") + what; };
    for (int stage = 0; stage < 2; ++stage) {
        // Slots 6 and 7 hold the vertex and pixel blobs, slots 0 to 5 the texts for other targets.
        if (!e->texts[6 + stage]) continue;
        ShaderBlob blob;
        std::string why;
        std::string code;
        // The first four code bytes are shown as a tag only if they are letters or digits;
        // otherwise raw bytes would end up on the console.
        if (ShaderBlob_Parse(e->texts[6 + stage], e->textRoom[6 + stage], &blob, &why) && blob.code.size() >= 4 &&
            std::all_of(blob.code.begin(), blob.code.begin() + 4, [](uint8_t c) { return std::isalnum(c); }))
            code = std::string(blob.code.begin(), blob.code.begin() + 4) + " code";
        else
            code = blob.code.empty() ? "no code" : "code of another device";
        add(std::string(stage == 0 ? "a vertex" : "a pixel") + " blob with " + code);
    }
    for (int i = 0; i < 6; ++i)
        if (e->texts[i])
            add("text " + std::to_string(i + 1) + ": " + DescribeText(TextAt(e->texts[i], e->textRoom[i])));
    DebugConsole->Output("Shader %s has no form this device runs (it carries %s)\n", e->name.c_str(),
                         forms.empty() ? "nothing" : forms.c_str());
}

} // namespace

// True when a program was made. On false the entry usually holds an error; Shader_Load supplies a
// general one where it does not.
bool GR_D3D_CreateShader(ShaderEntry* e) {
    if (!e) return false;
    e->program = -1;
    const uint8_t* vertex = e->texts[6];
    const uint8_t* pixel = e->texts[7];
    if (vertex && pixel) {
        ShaderBlob vb, pb;
        std::string why;
        if (!ShaderBlob_Parse(vertex, e->textRoom[6], &vb, &why)) {
            DebugConsole->Output("Shader %s: vertex blob: %s\n", e->name.c_str(), why.c_str());
            SetError(e, 0, "Vertex shader not compatible with this device: its blob is damaged (" + why + ")");
            return false;
        }
        if (!ShaderBlob_Parse(pixel, e->textRoom[7], &pb, &why)) {
            DebugConsole->Output("Shader %s: pixel blob: %s\n", e->name.c_str(), why.c_str());
            SetError(e, 1, "Pixel shader not compatible with this device: its blob is damaged (" + why + ")");
            return false;
        }
        // Source inside the blobs is preferred. The loop below fills only the stage that is still
        // empty, so one stage may come from its blob and the other from a text.
        std::string vs = TaggedSource(vb), ps = TaggedSource(pb);
        // Blobs compiled for another device: a GLSL 3.30 text among the other targets' texts, told by its content.
        for (int i = 0; i < 6 && (vs.empty() || ps.empty()); ++i) {
            const std::string text = TextAt(e->texts[i], e->textRoom[i]);
            if (!IsDeviceGlsl(text)) continue;
            // A vertex stage writes gl_Position, which a pixel stage does not have, so the name
            // tells the two apart.
            const bool isVertex = text.find("gl_Position") != std::string::npos;
            if (isVertex && vs.empty())
                vs = text;
            else if (!isVertex && ps.empty())
                ps = text;
        }
        if (vs.empty() || ps.empty()) {
            // Then a text this device translates, laid out by the blobs' reflection.
            const int made = FromTexts(e, &vb, &pb);
            if (made != 0) return made > 0;
            // The code goes on with an empty source on purpose of the return codes: Compile gives
            // null for it, so the call below yields -1 or -2 and the entry gets the error of the
            // stage that is missing.
            ReportForms(e);
        }
        const int index = GR_D3D_CreateShaderProgram(vb, pb, vs, ps);
        if (index < 0) {
            SetError(e, index == -1 ? 0 : 1,
                     index == -1 ? "Vertex shader not compatible with this device"
                                 : "Pixel shader not compatible with this device");
            return false;
        }
        SetEngineHandles(e, index);
        return true;
    }
    // Without blobs (or with a compile error text in place of one): the texts, laid out by the program itself.
    const int made = FromTexts(e, nullptr, nullptr);
    if (made != 0) return made > 0;
    if (vertex || pixel) {
        // One stage's compile error in place of its blob.
        const int stage = vertex ? 0 : 1;
        // With one of the two slots filled, its content is taken as the message itself and stored
        // for GR_D3D_ReportShaderError.
        SetError(e, stage, TextAt(vertex ? vertex : pixel, e->textRoom[vertex ? 6 : 7]));
        return false;
    }
    return false;
}

// The result is an index into the program's uniforms, valid for this shader alone. Vertex uniforms
// come before pixel ones and the first match wins; a name is also found with the underscore the
// other compiler puts before it.
int GR_D3D_FindUniform(const ShaderEntry* e, const char* name) {
    const D3DShaderProgram* p = e ? GR_D3D_GetShaderProgram(e->program) : nullptr;
    if (!p || !name) return -1;
    const std::string underscored = std::string("_") + name;
    for (size_t i = 0; i < p->uniforms.size(); ++i)
        if (p->uniforms[i].name == name || p->uniforms[i].name == underscored) return int(i);
    return -1;
}

// Gives the texture slot itself, unlike GR_D3D_FindUniform, which gives an index. -1 means that
// the shader has no such sampler or no program.
int GR_D3D_FindSampler(const ShaderEntry* e, const char* name) {
    const D3DShaderProgram* p = e ? GR_D3D_GetShaderProgram(e->program) : nullptr;
    if (!p || !name) return -1;
    const std::string prefixed = std::string("sampler__") + name;
    for (const ShaderSampler& s : p->samplers)
        if (s.name == name || s.name == prefixed) return s.slot;
    return -1;
}

void GR_D3D_ReportShaderError(const ShaderEntry* e) {
    if (!e || !e->hasError) return;
    // The shader's name and stage stand in the error's context while it is reported (also when it throws).
    struct Restore {
        ErrorContext saved = g_ErrorContext;
        ~Restore() { g_ErrorContext = saved; }
    } restore;
    g_ErrorContext.eventType = -1;
    g_ErrorContext.shaderName = e->name;
    g_ErrorContext.fragment = e->errorStage == 1;
    Runtime_Error("%s", e->error.c_str());
}

// ---- uniform writes -----------------------------------------------------------------------------------------------

void GR_D3D_WriteUniform(D3DShaderProgram* p, int handle, const void* data, size_t bytes) {
    if (!p || handle < 0 || handle >= int(p->uniforms.size())) return;
    const ShaderUniform& u = p->uniforms[size_t(handle)];
    ShaderConstantBuffer& b = p->buffers[size_t(u.buffer)];
    uint8_t* at = b.data.data() + u.offset;
    const auto* in = static_cast<const uint8_t*>(data);
    if (u.columns != 4 && u.elements > 0 && u.rows == 1) {
        // One element of a narrow array per 16-byte register.
        const size_t e = size_t(u.columns) * 4;
        // Whole elements in the data, with the loose bytes of a last incomplete one in `rest`. A
        // column count of 0 gives e = 0, and the test avoids a division by it.
        const size_t n = e ? bytes / e : 0;
        const size_t rest = e ? bytes % e : 0;
        if (n == 0) {
            ReleaseConsole->Output("Trying to set too little data for shader uniform %s...\n", u.name.c_str());
            return;
        }
        // The last element needs only its own bytes, not its whole register. Three floats need 3 *
        // 16 + 4 - 16 = 36 bytes, the size of a float[3]; 12 bytes for a vec2 array are one
        // element and 4 over, 16 + 4 = 20. Too much data is refused as a whole, not cut.
        const size_t needed = rest ? n * 16 + rest : n * 16 + e - 16;
        if (u.size < needed) {
            ReleaseConsole->Output("Trying to set too much data for shader uniform %s...\n", u.name.c_str());
            return;
        }
        for (size_t i = 0; i < n; ++i) std::memcpy(at + 16 * i, in + e * i, e);
        if (rest) std::memcpy(at + 16 * n, in + e * n, rest);
    } else if (s_bound && s_bound->type == 1 && u.columns == 4 && u.rows == 4 && u.kind == 5) {
        // The smaller count wins, so 320 bytes for a uniform of 256 write four matrices and leave
        // what lies behind it alone.
        const size_t count = std::min(bytes / 64, size_t(u.size) / 64);
        for (size_t i = 0; i < count; ++i) {
            Matrix44 m, t;
            // Copied through a local matrix because the data pointer is plain bytes and need not
            // be aligned for floats.
            std::memcpy(m.m, in + 64 * i, 64);
            Matrix_Transpose(&t, &m);
            std::memcpy(at + 64 * i, t.m, 64);
        }
    } else {
        // Surplus bytes are cut off here without a message, which keeps the write inside the range
        // BuildLists accepted.
        std::memcpy(at, in, std::min(bytes, size_t(u.size)));
    }
    b.dirty = true;
}

bool GR_D3D_SetUniformF(int handle, int n, const float values[4]) {
    D3DShaderProgram* p = ProgramForWrite(handle);
    if (!p) return false;
    float v[4] = {0, 0, 0, 0};
    // Without the clamp a count above 4 would write past v, and a negative one would turn into a
    // huge size.
    n = std::clamp(n, 0, 4);
    std::memcpy(v, values, size_t(n) * 4);
    GR_D3D_WriteUniform(p, handle, v, size_t(n) * 4);
    return true;
}

// The integers are stored bit for bit, with no conversion to float, so the uniform should be an
// integer or bool in the shader.
bool GR_D3D_SetUniformI(int handle, int n, const int32_t values[4]) {
    D3DShaderProgram* p = ProgramForWrite(handle);
    if (!p) return false;
    int32_t v[4] = {0, 0, 0, 0};
    n = std::clamp(n, 0, 4);
    std::memcpy(v, values, size_t(n) * 4);
    GR_D3D_WriteUniform(p, handle, v, size_t(n) * 4);
    return true;
}

// `count` is the number of floats, not of elements: the engine passes 32 for eight vec4 lights.
bool GR_D3D_SetUniformFArray(int handle, int count, const float* values) {
    D3DShaderProgram* p = ProgramForWrite(handle);
    if (!p || count < 0) return false;
    GR_D3D_WriteUniform(p, handle, values, size_t(count) * 4);
    return true;
}

bool GR_D3D_SetUniformIArray(int handle, int count, const int32_t* values) {
    D3DShaderProgram* p = ProgramForWrite(handle);
    if (!p || count < 0) return false;
    GR_D3D_WriteUniform(p, handle, values, size_t(count) * 4);
    return true;
}

bool GR_D3D_SetUniformMatrix(int handle, int count, const Matrix44* matrices) {
    D3DShaderProgram* p = ProgramForWrite(handle);
    if (!p || count < 0) return false;
    GR_D3D_WriteUniform(p, handle, matrices, size_t(count) * 64);
    return true;
}

// ---- the table ------------------------------------------------------------------------------------------------------

void Shader_FreeTable() {
    // Comes before the deletions, while s_bound still points to a living entry.
    GR_D3D_Flush();
    for (ShaderEntry* e : s_table) delete e;
    s_table.clear();
    // Both point into the table just freed. The programs are not touched here; they belong to
    // s_programs.
    s_bound = s_pending = nullptr;
    s_pendingChange = false;
    BaseTextureStage = 0;
}

// Takes ownership of the entry, which Shader_FreeTable deletes later.
int Shader_AddEntry(ShaderEntry* entry) {
    entry->index = int(s_table.size());
    s_table.push_back(entry);
    return entry->index;
}

bool Shader_Load(const uint8_t* payload, uint32_t size, const uint8_t* image) {
    // The old table goes before the new chunk is checked, so the earlier shaders are gone even
    // when the load is refused.
    Shader_FreeTable();
    // Offsets in the chunk count from the start of the image, so its size is the bound for all
    // checks below. An image that is not the loaded one has an unknown size, and 0 makes the next
    // line refuse it.
    const uint32_t imageSize = image == CodeImage_Base() ? CodeImage_Size() : 0;
    if (!image || imageSize == 0) return Refuse("the chunk is not inside the loaded game file");
    if (size < 4) return Refuse("the chunk is too short for its count");
    const uint32_t count = ReadU32(payload);
    // Dividing the room avoids the overflow that count * 4 could have: a chunk of 20 bytes holds
    // at most (20 - 4) / 4 = 4 offsets.
    if (count > (size - 4) / 4) return Refuse(std::to_string(count) + " entry offsets run past the end of the chunk");
    auto roomAt = [&](uint32_t at) { return at < imageSize ? size_t(imageSize - at) : size_t(0); };
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = ReadU32(payload + 4 + 4 * i);
        if (at == 0) continue;
        const std::string where = "shader " + std::to_string(i) + " at offset " + std::to_string(at);
        // The fixed part is 44 bytes: name and type of 4 each, eight text offsets making 32, and
        // the attribute count.
        if (uint64_t(at) + 44 > imageSize) return Refuse(where + " does not lie inside the file");
        const uint8_t* w = image + at;
        auto* e = new ShaderEntry;
        const uint32_t nameAt = ReadU32(w);
        e->name = TextAt(nameAt ? image + nameAt : nullptr, roomAt(nameAt));
        const uint32_t typeWord = ReadU32(w + 4);
        // The top bit is no part of the type; it says that an extra block follows the attributes.
        e->type = typeWord & 0x7FFFFFFFu;
        for (int t = 0; t < 8; ++t) {
            const uint32_t off = ReadU32(w + 8 + 4 * t);
            if (off != 0 && off >= imageSize) {
                // The table does not own the entry until Shader_AddEntry, so each refusal up to
                // there has to delete it.
                delete e;
                return Refuse(where + ": text " + std::to_string(t) + " lies past the end of the file");
            }
            e->texts[t] = off ? image + off : nullptr;
            e->textRoom[t] = roomAt(off);
        }
        const uint32_t attributes = ReadU32(w + 40);
        // Three attributes put the end at 44 + 12 = 56 bytes after the entry's start. In 64 bits a
        // huge count cannot wrap round and pass the test.
        uint64_t end = uint64_t(at) + 44 + uint64_t(attributes) * 4;
        if (end > imageSize) {
            delete e;
            return Refuse(where + ": its " + std::to_string(attributes) + " attributes run past the end of the file");
        }
        for (uint32_t a = 0; a < attributes; ++a) {
            const uint32_t off = ReadU32(w + 44 + 4 * a);
            e->attributes.push_back(TextAt(off ? image + off : nullptr, roomAt(off)));
        }
        if (typeWord & 0x80000000u) {
            if (end + 4 > imageSize) {
                delete e;
                return Refuse(where + ": its extra block runs past the end of the file");
            }
            const uint32_t version = ReadU32(image + end);
            // Version 1 has four offset and size pairs, 2 and above six, 0 none. With the version
            // word the block so takes 36, 52 or 4 bytes.
            const int pairs = version >= 2 ? 6 : version >= 1 ? 4 : 0;
            if (end + 4 + uint64_t(pairs) * 8 > imageSize) {
                delete e;
                return Refuse(where + ": its extra block runs past the end of the file");
            }
            for (int k = 0; k < pairs; ++k) {
                const uint32_t off = ReadU32(image + end + 4 + 8 * k);
                const uint32_t bytes = ReadU32(image + end + 8 + 8 * k);
                e->extraBlobs.push_back({off ? image + off : nullptr, bytes});
            }
        }
        // Added before it is built, so a shader that fails keeps its index. Loading goes on, and
        // the error is raised when the shader is bound.
        Shader_AddEntry(e);
        if (!GR_D3D_CreateShader(e) && !e->hasError) {
            DebugConsole->Output("Invalid shader (is it marked as incompatible type for this target?) \"%s\":\n",
                                 e->name.c_str());
            e->hasError = true;
            e->error = "Invalid shader";
        }
    }
    return true;
}

int Shader_Count() { return int(s_table.size()); }

ShaderEntry* Shader_Get(int index) { return Shader_Exists(index) ? s_table[size_t(index)] : nullptr; }

bool Shader_Exists(int index) { return index >= 0 && index < int(s_table.size()) && s_table[size_t(index)]; }

const char* Shader_GetName(int index) {
    const char* n = NameOrNull(index);
    return n ? n : "<undefined>";
}

int Shader_FindByName(const char* name) {
    if (!name) return -1;
    // The comparison is exact, case included, and the first of several equal names is found.
    for (size_t i = 0; i < s_table.size(); ++i)
        if (s_table[i] && s_table[i]->name == name) return int(i);
    return -1;
}

// ---- binding ---------------------------------------------------------------------------------------------------------

ShaderEntry* Shader_GetBound() { return s_bound; }
ShaderEntry* Shader_GetPending() { return s_pending; }

// Notes the wish without binding; Shader_FlushAndApply or another call that applies pending
// changes does the work.
void Shader_SetPending(ShaderEntry* entry) {
    if (entry == s_pending) return;
    s_pending = entry;
    s_pendingChange = entry != s_bound;
}

// Needs the new shader in s_bound already, as the writes go to the bound program. Bind calls it
// each time because every program has constant buffers of its own, which may still hold values of
// an earlier bind.
void Shader_SetEngineUniforms() {
    if (!s_bound) return;
    Matrix44 m[5];
    for (int i = 0; i < 5; ++i) GR_D3D_GetMatrix(i, &m[i]);
    UploadMatrices(m);
    SetLightUniforms();
}

void Shader_UploadMatrices(const Matrix44 matrices[5]) { UploadMatrices(matrices); }

namespace {

void Bind(ShaderEntry* entry) {
    // Has to come before s_bound changes, so that what was batched until now is flushed under the
    // shader it was meant for.
    GR_D3D_Flush();
    s_bound = s_pending = entry;
    s_pendingChange = false;
    if (!s_bound) {
        BaseTextureStage = 0;
        return;
    }
    // This is -1 for a shader without a base texture sampler; with no shader bound the stage is 0.
    BaseTextureStage = s_bound->baseTextureSlot;
    Shader_SetEngineUniforms();
}

} // namespace

void Shader_ApplyPending() {
    Bind(s_pending);
    // Reported once the binding is complete: the error may throw out of here.
    if (s_bound && s_bound->hasError) GR_D3D_ReportShaderError(s_bound);
}

// Binds even if the entry is already bound, and unlike Shader_ApplyPending does not report the
// entry's stored error.
void Shader_Rebind(ShaderEntry* entry) { Bind(entry); }

void Shader_Set(int index) {
    ShaderEntry* e = nullptr;
    if (index != -1) {
        e = Shader_Get(index);
        if (!e) {
            // The bound and pending shaders stay as they were; -1 is no error but asks for no
            // shader.
            Runtime_Error("Illegal shader handle");
            return;
        }
    }
    if (e != s_pending) {
        s_pending = e;
        s_pendingChange = e != s_bound;
    }
    if (s_pendingChange) Shader_ApplyPending();
}

void Shader_Reset() {
    GR_D3D_Flush();
    if (s_pending) {
        s_pending = nullptr;
        // A pending shader that was not yet bound is simply forgotten when nothing is bound; a
        // bind to none is needed only if a shader is in place.
        s_pendingChange = s_bound != nullptr;
    }
    if (s_pendingChange) Shader_ApplyPending();
}

void Shader_FlushAndApply() {
    GR_D3D_Flush();
    if (s_pendingChange) Shader_ApplyPending();
}

// Null with *bound true means that a shader is set but has no usable program, which a caller can
// so tell from no shader at all.
D3DShaderProgram* Shader_BoundProgram(bool* bound) {
    if (bound) *bound = s_bound != nullptr;
    D3DShaderProgram* p = BoundProgramAny();
    return p && p->vertexShader && p->pixelShader ? p : nullptr;
}

void Shader_LightsChanged() { SetLightUniforms(); }

void Shader_Install() {
    GameData_RegisterChunkReader("SHDR", Shader_Load);
    GameData_AddFreeHook(Shader_FreeTable);
    AssetKindLookup lookup;
    lookup.find = Shader_FindByName;
    // NameOrNull and not Shader_GetName, so a lookup of an unknown index gets null instead of the
    // text "<undefined>".
    lookup.name = NameOrNull;
    Asset_SetKindLookup(ASSET_SHADER, lookup);
}
