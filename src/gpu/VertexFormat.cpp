// VertexFormat.cpp: the registry of script vertex formats, their input elements and the vertex_format_* built-ins.
#include "gpu/VertexFormat.h"

#include "gpu/Batcher.h"
#include "value/ArgGetters.h"
#include "value/Error.h"
#include "vm/BuiltinFunction.h"
#include "vm/BuiltinRegistrars.h"

#include <unordered_map>

namespace {

// Registered formats by id. The registry owns the objects: VertexFormat_Delete and
// VertexFormat_ClearAll delete them, so a pointer from VertexFormat_Find must not be held across
// either call.
std::unordered_map<int, VertexFormat*> s_formats;
// The last format VertexFormat_Find returned. It points into the registry, so whatever deletes a
// format has to clear it as well.
VertexFormat* s_cached = nullptr;
// The format between vertex_format_begin and vertex_format_end. It is not in s_formats yet, so
// VertexFormat_ClearAll does not reach it and VertexFormat_Reset deletes it separately.
VertexFormat* s_building = nullptr;
// The bit the next element gets: 1 after begin, doubled per element. The shift after the 32nd
// element leaves 0, which AddFixed reads as full.
uint32_t s_nextBit = 0;
int32_t s_serial = 0;

// Indexed by usage. Entry 0 is a filler because usages start at 1.
const char* const kUsageNames[15] = {nullptr,       "POSITION",     "COLOR", "NORMAL",  "TEXCOORD",
                                     "BLENDWEIGHT", "BLENDINDICES", "PSIZE", "TANGENT", "BINORMAL",
                                     "TESSFACTOR",  "POSITIONT",    "FOG",   "DEPTH",   "SAMPLE"};

// The fixed adders: a format must be under construction and have room for another element.
void AddFixed(const char* name, int type, int usage) {
    if (!s_building) {
        Runtime_Error("%s(): haven't started a new format.", name);
        return;
    }
    if (s_nextBit == 0) {
        Runtime_Error("%s(): Too many elements", name);
        return;
    }
    VertexFormat_AddElement(s_building, type, usage, int(s_nextBit));
    s_nextBit <<= 1;
}

void F_Begin(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
    result = RValue_MakeReal(-1);
    if (argc != 0) {
        Runtime_Error("vertex_format_begin(): Illegal argument count");
        return;
    }
    // Refusing here keeps the half-built format reachable; overwriting s_building would leak it.
    if (s_building) {
        Runtime_Error("vertex_format_begin(): Can't start a new format, still creating another one.");
        return;
    }
    s_building = new VertexFormat;
    s_nextBit = 1;
}

// The two numbers in these adders are the element type and the usage: here two floats used as
// position.
void F_AddPosition(RValue&, CInstance*, CInstance*, int, RValue*) { AddFixed("vertex_format_add_position", 2, 1); }
void F_AddPosition3D(RValue&, CInstance*, CInstance*, int, RValue*) { AddFixed("vertex_format_add_position_3d", 3, 1); }
void F_AddColour(RValue&, CInstance*, CInstance*, int, RValue*) { AddFixed("vertex_format_add_colour", 5, 2); }
void F_AddNormal(RValue&, CInstance*, CInstance*, int, RValue*) { AddFixed("vertex_format_add_normal", 3, 3); }
void F_AddTexcoord(RValue&, CInstance*, CInstance*, int, RValue*) { AddFixed("vertex_format_add_textcoord", 2, 4); }

void F_AddCustom(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    const int type = Arg_GetInt32(args, argc, 0);
    int usage = Arg_GetInt32(args, argc, 1);
    if (type < 1 || type > 6) {
        Runtime_Error("vertex_format_add_custom(): illegal types");
        return;
    }
    // The usage later indexes kUsageNames and shifts a bit into usageMask, so it must be in range
    // before the element is added.
    if (usage < 1 || usage > 14) {
        Runtime_Error("vertex_format_add_custom(): illegal usage");
        return;
    }
    // Blend weights and indices travel as texture coordinates.
    if (usage == 5 || usage == 6) usage = 4;
    AddFixed("vertex_format_add_custom", type, usage);
}

void F_End(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeReal(-1);
    if (!s_building) {
        Runtime_Error("vertex_format_end(): Can't end format, you haven't started one yet.");
        return;
    }
    VertexFormat* f = s_building;
    s_building = nullptr;
    s_nextBit = 0;
    // The first format gets 0x1000000, the second 0x1000001. The serial is not set back by
    // VertexFormat_Reset, so an id held from before a reset cannot match a newer format.
    f->id = s_serial++ | VF_USER_BIT;
    VertexFormat_Register(f->id, f);
    GR_D3D_BuildInputElements(f);
    result = RValue_MakeReal(f->id);
}

void F_Delete(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // Pending vertices are flushed while the format still exists, since the batch may have been
    // built with it.
    GR_D3D_Flush();
    if (VertexFormat* f = VertexFormat_Find(Arg_GetInt32(args, argc, 0))) {
        GR_D3D_FreeInputElements(f);
        VertexFormat_Delete(f);
    }
}

void RegisterVertexFormats() {
    Function_Add("vertex_format_begin", F_Begin, 0, false);
    Function_Add("vertex_format_add_position", F_AddPosition, 0, false);
    Function_Add("vertex_format_add_position_3d", F_AddPosition3D, 0, false);
    Function_Add("vertex_format_add_colour", F_AddColour, 0, false);
    Function_Add("vertex_format_add_color", F_AddColour, 0, false);
    Function_Add("vertex_format_add_normal", F_AddNormal, 0, false);
    Function_Add("vertex_format_add_textcoord", F_AddTexcoord, 0, false);
    Function_Add("vertex_format_add_texcoord", F_AddTexcoord, 0, false);
    Function_Add("vertex_format_add_custom", F_AddCustom, 2, false);
    Function_Add("vertex_format_end", F_End, 0, false);
    Function_Add("vertex_format_delete", F_Delete, 1, false);
}

} // namespace

int VertexFormat_TypeSize(int type) {
    switch (type) {
    case 1:
    case 5:
    case 6: return 4;
    case 2: return 8;
    case 3: return 12;
    case 4: return 16;
    default: return 0;
    }
}

const char* VertexFormat_UsageName(int usage) { return usage >= 1 && usage <= 14 ? kUsageNames[usage] : nullptr; }

VertexFormat* VertexFormat_Find(int id) {
    // Repeated lookups of the same id, the usual case while drawing, skip the hash table.
    if (s_cached && s_cached->id == id) return s_cached;
    auto it = s_formats.find(id);
    // A miss stores null, so an unknown id is searched again next time and is found once it has
    // been registered.
    s_cached = it == s_formats.end() ? nullptr : it->second;
    return s_cached;
}

// Appends at the current end of the vertex. Adding a 3D position, a colour and a texture
// coordinate gives offsets 0, 12 and 16, a byte size of 24 and usage mask 2 + 4 + 16 = 22.
void VertexFormat_AddElement(VertexFormat* f, int type, int usage, int bit) {
    VertexFormatElement e;
    e.offset = f->byteSize;
    e.type = type;
    e.usage = usage;
    e.bit = bit;
    f->elements.push_back(e);
    f->elementBits |= uint32_t(bit);
    f->byteSize = e.offset + VertexFormat_TypeSize(type);
    f->usageMask |= 1u << usage;
}

void VertexFormat_Register(int id, VertexFormat* format) { s_formats[id] = format; }

void VertexFormat_Delete(VertexFormat* format) {
    if (!format) return;
    if (s_cached == format) s_cached = nullptr;
    auto it = s_formats.find(format->id);
    // The entry goes only if it holds this very object; a format that was not registered is
    // deleted without disturbing another one under the same id.
    if (it != s_formats.end() && it->second == format) s_formats.erase(it);
    delete format;
}

void GR_D3D_BuildInputElements(VertexFormat* f) {
    // Starting from empty lets the list be rebuilt without doubling its entries.
    f->inputs.clear();
    for (size_t i = 0; i < f->elements.size(); ++i) {
        const VertexFormatElement& e = f->elements[i];
        VertexInputElement in;
        // Points at a string literal, so the inputs own nothing and clearing them is enough to
        // free them.
        in.semantic = VertexFormat_UsageName(e.usage);
        in.usage = e.usage;
        in.type = e.type;
        in.offset = e.offset;
        // Counts the earlier elements of the same usage: usages 1, 4, 4 give indices 0, 0, 1.
        // Blend weights added as custom elements arrive here as usage 4 and so take the next
        // texture coordinate index.
        for (size_t j = 0; j < i; ++j) in.semanticIndex += f->elements[j].usage == e.usage;
        f->inputs.push_back(in);
    }
}

void GR_D3D_FreeInputElements(VertexFormat* f) {
    if (f) f->inputs.clear();
}

void VertexFormat_ClearAll() {
    GR_D3D_Flush();
    for (auto& [id, f] : s_formats) delete f;
    s_formats.clear();
    s_cached = nullptr;
}

void VertexFormat_Reset() {
    VertexFormat_ClearAll();
    // Done after ClearAll because the unfinished format is outside the registry; with s_building
    // null a new vertex_format_begin is accepted again.
    delete s_building;
    s_building = nullptr;
    s_nextBit = 0;
}

int VertexFormat_Count() { return int(s_formats.size()); }

void VertexFormat_InstallBuiltins() { Runner_AddRegistrar(RegistrationPhase::Shaders, RegisterVertexFormats); }
