// ShaderWriter.cpp: the game-file tool's SHDR writer (shaders).
//
// Description syntax (a block up to "end"; lines starting with "@" describe the shader, other lines belong to the
// GLSL section opened last):
//
//   shader <name> [type N]
//     @buffer vertex|pixel <name> <slot> <size>          a constant buffer of that stage's blob
//     @uniform vertex|pixel <name> <buffer> <offset> <size> [kind K] [columns C] [rows R] [elements E]
//                                                        a uniform (defaults: kind 0, columns 4, rows 1,
//                                                        elements 0); <buffer> indexes the stage's buffers
//     @sampler vertex|pixel <name> <slot>
//     @input <semantic> <index>                          a vertex input of the vertex blob
//     @attribute <name>                                  an attribute name of the entry
//     @texts                                             the GLSL goes to the other-target texts (vertex
//                                                        source in the first, pixel in the second) and the
//                                                        blobs' code areas hold 16 bytes of other-device code
//     @error vertex|pixel "<text>"                       that stage's compile error text stands in place of
//                                                        its blob (the other stage's word is 0)
//     @vertex / @pixel                                   the GLSL source lines of the stage follow
//     @noblobs                                           (GLSL ES / 1.x sources) no blobs at all
//     @notexts                                           (GLSL ES / 1.x sources) the blobs only, no texts
//     @slots <vertex> <pixel>                            (GLSL ES / 1.x sources) the other-target slots, 0 to 5,
//                                                        the two texts go to
//     @text <slot> "<text>"                              a text of its own in an other-target slot
//     @blobbytes vertex|pixel <n>                        only the first n bytes of the stage's blob are written
//     @blobword vertex|pixel <at> <value>                the u32 at byte <at> of the stage's blob is replaced
//   end
//
// A stage written in GLSL 3.30 ("#version 330") goes, as its source, into the blob's code area after the tag "GLSL"
// (or into the other-target texts with `@texts`). GLSL ES 1.00 and desktop GLSL 1.10 / 1.20 sources are written the
// way game files carry them: the texts in the other-target slots (ES ones in slots 1 and 2, desktop ones in 3 and 4,
// counting from 1 as the entry's words 2 to 7 do), and blobs that hold 16 bytes of other-device code and the
// reflection tables. Tables the description does not give are made from the sources: each stage's uniforms in one
// constant buffer ("Globals", slot 0) packed as the other device packs them (a value does not cross a 16-byte row;
// arrays, matrix columns, structures and the value after a structure start a row; a structure or an array of them
// is one uniform), its samplers in order with "qv_BaseTexture" at slot 0, and a vertex input per attribute (the
// engine's names give their semantics, others the next TEXCOORD), whose names also become the entry's attribute
// list. Shaders are numbered in line order.
#include "gamewriter/ShaderWriter.h"

#include "gpu/GlslTranslate.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

struct BlobDesc {
    struct Buffer {
        std::string name;
        uint32_t slot, size;
    };
    struct Uniform {
        std::string name;
        uint32_t v[7];
    };
    struct Sampler {
        std::string name;
        uint32_t slot;
    };
    struct Input {
        std::string semantic;
        uint32_t index;
    };
    std::vector<Buffer> buffers;
    std::vector<Uniform> uniforms;
    std::vector<Sampler> samplers;
    std::vector<Input> inputs;
    std::string source;
};

struct ShaderDesc {
    std::string name;
    uint32_t type = 4;
    BlobDesc stage[2];
    std::vector<std::string> attributes;
    bool inTexts = false;
    bool noBlobs = false;
    bool noTexts = false;
    int slots[2] = {-1, -1};
    std::vector<std::pair<uint32_t, std::string>> texts; // @text lines
    int blobBytes[2] = {-1, -1};
    std::vector<std::pair<uint32_t, uint32_t>> blobWords[2];
    int errorStage = -1;
    std::string error;
};

// Whether a stage's source is GLSL 3.30 (written as today's device code) rather than a text of other targets.
bool IsGlsl330(const std::string& source) {
    const size_t at = source.find("#version");
    return at != std::string::npos && std::atoi(source.c_str() + at + 8) >= 330;
}

// ---- reflection made from a GLSL ES / 1.x source ----

void MakeReflection(const GlslTranslation& t, BlobDesc* d, int stage) {
    if (!d->buffers.empty() || !d->uniforms.empty() || !d->samplers.empty()) return;
    uint32_t at = 0;
    int nextSlot = 0;
    for (const GlslVariable& v : t.uniforms)
        if (v.name == "qv_BaseTexture" && Glsl_IsSamplerType(v.type))
            d->samplers.push_back({v.name, uint32_t(nextSlot++)});
    for (const GlslVariable& v : t.uniforms) {
        if (Glsl_IsSamplerType(v.type)) {
            if (v.name != "qv_BaseTexture") d->samplers.push_back({v.name, uint32_t(nextSlot++)});
            continue;
        }
        GlslPacked p;
        if (Glsl_PackValue(v.name, v.type, v.arraySize, &at, &p)) {
            d->uniforms.push_back({v.name, {0, p.offset, p.size, p.kind, p.columns, p.rows, p.elements}});
            continue;
        }
        // A structure, or an array of them, starts a row and is one uniform of its packed size, kind 0; the value
        // after it starts the next row.
        std::vector<GlslPacked> members;
        uint32_t size = 0;
        if (!Glsl_PackStruct(t, v.name, v.type, v.arraySize, &members, &size) || size == 0) continue;
        at = (at + 15) & ~15u;
        d->uniforms.push_back({v.name, {0, at, size, 0, 4, (size + 15) / 16, uint32_t(v.arraySize)}});
        at = (at + size + 15) & ~15u;
    }
    if (!d->uniforms.empty()) d->buffers.push_back({"Globals", 0, (at + 15) & ~15u});
    if (stage != 0 || !d->inputs.empty()) return;
    std::vector<uint32_t> texcoords;
    for (const GlslVariable& a : t.attributes) {
        static const struct {
            const char* prefix;
            const char* semantic;
        } kNames[] = {{"in_Position", "POSITION"},
                      {"in_Colour", "COLOR"},
                      {"in_Color", "COLOR"},
                      {"in_Normal", "NORMAL"},
                      {"in_TextureCoord", "TEXCOORD"}};
        std::string semantic;
        uint32_t index = 0;
        for (const auto& k : kNames) {
            const size_t n = std::strlen(k.prefix);
            if (a.name.compare(0, n, k.prefix) == 0 && a.name.find_first_not_of("0123456789", n) == std::string::npos) {
                semantic = k.semantic;
                index = uint32_t(std::atoi(a.name.c_str() + n));
            }
        }
        if (semantic.empty()) {
            semantic = "TEXCOORD";
            while (std::find(texcoords.begin(), texcoords.end(), index) != texcoords.end()) ++index;
        }
        if (semantic == "TEXCOORD") texcoords.push_back(index);
        d->inputs.push_back({semantic, index});
    }
}

bool Num(const std::string& s, uint32_t* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 0);
    if (*end != 0 || v < 0 || v > 0xFFFFFFFFll) return false;
    *out = uint32_t(v);
    return true;
}

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        if (line[i] == '"') {
            const size_t close = line.find('"', i + 1);
            out.push_back(line.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1));
            i = close == std::string::npos ? line.size() : close + 1;
        } else {
            const size_t end = line.find_first_of(" \t", i);
            out.push_back(line.substr(i, end == std::string::npos ? std::string::npos : end - i));
            i = end == std::string::npos ? line.size() : end;
        }
    }
    return out;
}

int Stage(const std::string& s) { return s == "vertex" ? 0 : s == "pixel" ? 1 : -1; }

bool Parse(GameBuild& b, const GameDirective& d, ShaderDesc* s) {
    const auto& k = d.tokens;
    if (k.size() < 2) return b.Error(d.line, "shader needs a name");
    s->name = k[1];
    if (k.size() == 4 && k[2] == "type") {
        if (!Num(k[3], &s->type) || s->type > 0x7FFFFFFF) return b.Error(d.line, "shader " + s->name + ": bad type");
    } else if (k.size() != 2) {
        return b.Error(d.line, "shader " + s->name + ": unknown words after the name");
    }
    int section = -1;
    for (size_t n = 0; n < d.block.size(); ++n) {
        const std::string& line = d.block[n];
        const int at = d.line + 1 + int(n);
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] != '@') {
            if (section >= 0)
                s->stage[section].source += line + "\n";
            else if (first != std::string::npos && line[first] != ';')
                return b.Error(at, "shader " + s->name + ": GLSL before @vertex or @pixel");
            continue;
        }
        const std::vector<std::string> w = Words(line.substr(first + 1));
        const std::string what = w.empty() ? "" : w[0];
        const int stage = w.size() > 1 ? Stage(w[1]) : -1;
        uint32_t v[8] = {};
        if (what == "vertex" || what == "pixel") {
            section = Stage(what);
        } else if (what == "texts" && w.size() == 1) {
            s->inTexts = true;
        } else if (what == "noblobs" && w.size() == 1) {
            s->noBlobs = true;
        } else if (what == "notexts" && w.size() == 1) {
            s->noTexts = true;
        } else if (what == "slots" && w.size() == 3 && Num(w[1], &v[0]) && Num(w[2], &v[1]) && v[0] < 6 && v[1] < 6 &&
                   v[0] != v[1]) {
            s->slots[0] = int(v[0]);
            s->slots[1] = int(v[1]);
        } else if (what == "text" && w.size() == 3 && Num(w[1], &v[0]) && v[0] < 6) {
            s->texts.push_back({v[0], w[2]});
        } else if (what == "blobbytes" && w.size() == 3 && stage >= 0 && Num(w[2], &v[0])) {
            s->blobBytes[stage] = int(v[0]);
        } else if (what == "blobword" && w.size() == 4 && stage >= 0 && Num(w[2], &v[0]) && Num(w[3], &v[1])) {
            s->blobWords[stage].push_back({v[0], v[1]});
        } else if (what == "attribute" && w.size() == 2) {
            s->attributes.push_back(w[1]);
        } else if (what == "error" && w.size() == 3 && stage >= 0) {
            s->errorStage = stage;
            s->error = w[2];
        } else if (what == "buffer" && w.size() == 5 && stage >= 0 && Num(w[3], &v[0]) && Num(w[4], &v[1])) {
            s->stage[stage].buffers.push_back({w[2], v[0], v[1]});
        } else if (what == "sampler" && w.size() == 4 && stage >= 0 && Num(w[3], &v[0])) {
            s->stage[stage].samplers.push_back({w[2], v[0]});
        } else if (what == "input" && w.size() == 3 && Num(w[2], &v[0])) {
            s->stage[0].inputs.push_back({w[1], v[0]});
        } else if (what == "uniform" && w.size() >= 6 && stage >= 0 && Num(w[3], &v[0]) && Num(w[4], &v[1]) &&
                   Num(w[5], &v[2])) {
            BlobDesc::Uniform u{w[2], {v[0], v[1], v[2], 0, 4, 1, 0}};
            for (size_t j = 6; j < w.size(); j += 2) {
                const int slot = w[j] == "kind"       ? 3
                                 : w[j] == "columns"  ? 4
                                 : w[j] == "rows"     ? 5
                                 : w[j] == "elements" ? 6
                                                      : -1;
                if (slot < 0 || j + 1 >= w.size() || !Num(w[j + 1], &u.v[slot]))
                    return b.Error(at, "shader " + s->name + ": bad uniform option");
            }
            s->stage[stage].uniforms.push_back(u);
        } else {
            return b.Error(at, "shader " + s->name + ": bad line @" + line.substr(first + 1));
        }
    }
    return true;
}

void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Lays out one blob: header, tables, names, code.
std::vector<uint8_t> Blob(const BlobDesc& d, bool glslInCode) {
    std::vector<uint8_t> out(52, 0);
    std::vector<std::pair<size_t, std::string>> names; // (where the offset goes, text)
    auto table = [&](size_t countAt, size_t offsetAt, size_t n, size_t entry) {
        Put32(out, countAt, uint32_t(n));
        Put32(out, offsetAt, uint32_t(out.size()));
        const size_t start = out.size();
        out.resize(out.size() + n * entry, 0);
        return start;
    };
    size_t at = table(4, 28, d.buffers.size(), 20);
    for (size_t i = 0; i < d.buffers.size(); ++i) {
        names.push_back({at + i * 20, d.buffers[i].name});
        Put32(out, at + i * 20 + 4, d.buffers[i].slot);
        Put32(out, at + i * 20 + 16, d.buffers[i].size);
    }
    at = table(8, 32, d.uniforms.size(), 32);
    for (size_t i = 0; i < d.uniforms.size(); ++i) {
        names.push_back({at + i * 32, d.uniforms[i].name});
        for (int j = 0; j < 7; ++j) Put32(out, at + i * 32 + 4 + size_t(j) * 4, d.uniforms[i].v[j]);
    }
    at = table(12, 36, d.samplers.size(), 12);
    for (size_t i = 0; i < d.samplers.size(); ++i) {
        names.push_back({at + i * 12, d.samplers[i].name});
        Put32(out, at + i * 12 + 4, d.samplers[i].slot);
    }
    at = table(20, 44, d.inputs.size(), 20);
    for (size_t i = 0; i < d.inputs.size(); ++i) {
        names.push_back({at + i * 20, d.inputs[i].semantic});
        Put32(out, at + i * 20 + 4, d.inputs[i].index);
    }
    for (const auto& [where, text] : names) {
        Put32(out, where, uint32_t(out.size()));
        out.insert(out.end(), text.begin(), text.end());
        out.push_back(0);
    }
    while (out.size() % 4) out.push_back(0);
    std::string code = glslInCode ? "GLSL" + d.source : std::string("DXBC\0\0\0\0\0\0\0\0\0\0\0\0", 16);
    if (glslInCode) code.push_back('\0');
    Put32(out, 48, uint32_t(out.size()));
    Put32(out, 24, uint32_t(code.size()));
    out.insert(out.end(), code.begin(), code.end());
    return out;
}

bool WriteSHDR(GameBuild& b) {
    auto it = b.directives.find("shader");
    if (it == b.directives.end() || it->second.empty()) return true;
    std::vector<ShaderDesc> shaders;
    for (const GameDirective& d : it->second) {
        ShaderDesc s;
        if (!Parse(b, d, &s)) return false;
        shaders.push_back(std::move(s));
    }
    b.PutU32(uint32_t(shaders.size()));
    const size_t table = b.Pos();
    for (size_t i = 0; i < shaders.size(); ++i) b.PutU32(0);
    // Entries first, with the places their texts' and blobs' offsets go; the bytes follow all entries.
    std::vector<std::vector<std::pair<size_t, std::vector<uint8_t>>>> pending(shaders.size());
    for (size_t i = 0; i < shaders.size(); ++i) {
        ShaderDesc& s = shaders[i];
        // Texts for other targets in place of device code.
        std::string slotText[6];
        bool hasSlotText[6] = {};
        const bool otherTexts = !s.inTexts && s.errorStage < 0 && !s.stage[0].source.empty() &&
                                !IsGlsl330(s.stage[0].source) && !IsGlsl330(s.stage[1].source);
        if (otherTexts) {
            for (int st = 0; st < 2; ++st) {
                // A text that does not translate is written as it is, without tables (games of damaged shaders).
                GlslTranslation t;
                std::string why;
                if (Glsl_Translate(s.stage[st].source, st == 0 ? GpuStage::Vertex : GpuStage::Pixel, &t, &why))
                    MakeReflection(t, &s.stage[st], st);
                if (st == 0 && s.attributes.empty())
                    for (const GlslVariable& a : t.attributes) s.attributes.push_back(a.name);
                const int slot = s.slots[st] >= 0 ? s.slots[st] : (t.es ? 0 : 2) + st;
                slotText[slot] = s.stage[st].source;
                hasSlotText[slot] = !s.noTexts;
            }
        }
        for (const auto& [slot, text] : s.texts) {
            slotText[slot] = text;
            hasSlotText[slot] = true;
        }
        b.SetU32(table + 4 * i, uint32_t(b.Pos()));
        b.PutStringRef(s.name);
        b.PutU32(s.type);
        auto text = [](const std::string& t) { return std::vector<uint8_t>(t.begin(), t.end() + 0); };
        for (int t = 0; t < 6; ++t) {
            const size_t at = b.Pos();
            b.PutU32(0);
            if ((s.inTexts && t < 2) || hasSlotText[t]) {
                std::vector<uint8_t> bytes = text(hasSlotText[t] ? slotText[t] : s.stage[t].source);
                bytes.push_back(0);
                pending[i].push_back({at, bytes});
            }
        }
        for (int stage = 0; stage < 2; ++stage) {
            const size_t at = b.Pos();
            b.PutU32(0);
            if (s.noBlobs) continue;
            if (s.errorStage >= 0) {
                if (stage == s.errorStage) {
                    std::vector<uint8_t> bytes = text(s.error);
                    bytes.push_back(0);
                    pending[i].push_back({at, bytes});
                }
                continue;
            }
            std::vector<uint8_t> blob = Blob(s.stage[stage], !s.inTexts && !otherTexts);
            for (const auto& [where, value] : s.blobWords[stage])
                if (where + 4 <= blob.size()) Put32(blob, where, value);
            if (s.blobBytes[stage] >= 0 && size_t(s.blobBytes[stage]) < blob.size())
                blob.resize(size_t(s.blobBytes[stage]));
            pending[i].push_back({at, blob});
        }
        b.PutU32(uint32_t(s.attributes.size()));
        for (const std::string& a : s.attributes) b.PutStringRef(a);
    }
    for (auto& list : pending)
        for (auto& [at, bytes] : list) {
            b.Align4();
            b.SetU32(at, uint32_t(b.Pos()));
            b.PutBytes(bytes.data(), bytes.size());
        }
    b.Align4();
    return true;
}

} // namespace

void ShaderRecords_Register() {
    GameWriter_RegisterDirective("shader", true);
    GameWriter_RegisterChunkWriter("SHDR", WriteSHDR);
}
