// VertexBuffer.cpp: the vertex buffer table, the validating and fast element writers, freezing, submission and the
// vertex_* built-ins.
#include "graphics/VertexBuffer.h"

#include "foundation/Buffer.h"
#include "foundation/Console.h"
#include "gpu/Batcher.h"
#include "gpu/Shader.h"
#include "gpu/VertexFormat.h"
#include "graphics/ScriptValues.h"
#include "graphics/ShaderBuiltins.h"
#include "value/ArgGetters.h"
#include "value/Error.h"
#include "value/RValue.h"
#include "vm/BuiltinFunction.h"
#include "vm/BuiltinRegistrars.h"

#include <algorithm>
#include <cstring>

namespace {

// The two unnamed CInstance pointers go unused by the built-ins here. args[0] is the vertex buffer
// id for the writers, so their values start at args[1].
#define ARGS RValue &result, CInstance *, CInstance *, int argc, RValue *args

// A script's buffer id is an index into this table, and null marks a free slot. The table owns the
// buffers through plain pointers, so growing the vector moves the pointers but not the buffers,
// and a VertexBuffer* stays good until its id is deleted.
std::vector<VertexBuffer*> s_buffers;

// Grows the data so that `need` bytes fit from the write position: within the capacity, to twice what it holds (or
// the capacity); past it, the capacity grows by half plus `step`.
void EnsureRoom(VertexBuffer* b, uint32_t need, uint32_t step) {
    // The sum is taken in 64 bits so that a write position near the 32-bit limit can't wrap and
    // pass the size test below.
    const uint64_t end = uint64_t(b->writePosition) + need;
    if (end <= b->data.size()) return;
    // With capacity and data both 32768, writePosition 32760 and a 24-byte vertex, end is 32784.
    // The capacity becomes 32768 + 16384 + 24 = 49176, and the data grows to min(49176, 65536) =
    // 49176 bytes, zero filled.
    if (end > b->capacity) b->capacity = std::max(b->capacity + b->capacity / 2 + step, end);
    b->data.resize(size_t(std::min(b->capacity, std::max<uint64_t>(end, uint64_t(b->data.size()) * 2))), 0);
}

// Ends the vertex once each element of the format has its bit in the mask. Until then
// writePosition stays at the start of the vertex, because element places are computed as
// writePosition plus the element's offset.
void CompleteIfWhole(VertexBuffer* b, const VertexFormat* f) {
    if (b->mask != f->elementBits) return;
    b->mask = 0;
    b->vertexCount++;
    b->writePosition += uint32_t(f->byteSize);
}

// ---- validating writers ---------------------------------------------------------------------------------------------

VertexBuffer* BeginWrite(int argc, int expected, RValue* args, const VertexFormat** format) {
    // The count is tested before the buffer is looked up, so a wrong call leaves the buffer
    // untouched. `expected` includes the buffer id itself.
    if (argc != expected) {
        Runtime_Error("VERTEX BUILDER: Illegal argument count");
        return nullptr;
    }
    VertexBuffer* b = VertexBuffer_Get(Arg_GetInt32(args, argc, 0));
    // Freezing gives up the CPU bytes, so a frozen buffer has nowhere to write and is refused like
    // an unknown id.
    if (!b || b->frozen) {
        Runtime_Error("VERTEX BUILDER: Illegal vertex buffer specified.");
        return nullptr;
    }
    if (b->buildingFormat == -1) {
        Runtime_Error("VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
        return nullptr;
    }
    const VertexFormat* f = VertexFormat_Find(b->buildingFormat);
    if (!f) {
        Runtime_Error("VERTEX BUILDER: vertex format invalid\n\n");
        return nullptr;
    }
    // A zero mask means a new vertex is starting. Room for the whole vertex is made here once, so
    // the later elements of the same vertex need no check of their own.
    if (b->mask == 0) EnsureRoom(b, uint32_t(f->byteSize), uint32_t(f->byteSize));
    *format = f;
    return b;
}

// The place of the next element of that usage (byUsage) or of that type alone in the vertex being written; null
// after reporting when none is left.
uint8_t* ElementAt(VertexBuffer* b, const VertexFormat* f, const char* name, bool byUsage, int usage, int type) {
    // Tells the two failures apart at the end: the format has such an element but its places in
    // this vertex are used up, or it has none at all.
    bool written = false;
    for (const VertexFormatElement& e : f->elements) {
        // With byUsage false the type alone decides, so vertex_float2 takes the first unwritten
        // two-float element whatever its usage, a 2D position included.
        if (e.type != type || (byUsage && e.usage != usage)) continue;
        // Skipping written elements lets repeated calls fill repeated elements. In a format with
        // two texture coordinates, the first vertex_texcoord fills the first and the second call
        // fills the second.
        if (b->mask & uint32_t(e.bit)) {
            written = true;
            continue;
        }
        // The bit is set before the bytes are copied, so the caller must go on to write the
        // element and then call CompleteIfWhole.
        b->mask |= uint32_t(e.bit);
        // Looks for elements with lower bits that are still unwritten. This is just a warning: the
        // element still lands at its own offset, so the finished vertex is right in whatever order
        // it was filled. The type-only writers skip the test.
        if (byUsage)
            for (uint32_t bit = 1; bit < uint32_t(e.bit); bit <<= 1)
                if ((f->elementBits & bit) && !(b->mask & bit))
                    ReleaseConsole->Output("warning - %s - vertex buffer is being filled out of order, should be "
                                           "filled in same order as format declaration\n",
                                           name);
        // The address points into the growing data vector, so it must be used before anything can
        // resize that vector.
        return b->data.data() + b->writePosition + e.offset;
    }
    if (written)
        Runtime_Error("VERTEX BUILDER: element already written, must write the whole vertex first\n\n");
    else
        Runtime_Error("VERTEX BUILDER: Vertex format does not contain selected type.\n\n");
    return nullptr;
}

// Shared path of the checked writers: validate, find the place, copy, then close the vertex if it
// is whole. `bytes` must be the size of `type`. As the callers below pair them, types 1 to 4 are
// that many floats (4 to 16 bytes), and types 5 and 6 are one 32-bit word.
void WriteChecked(const char* name, int argc, int expected, RValue* args, bool byUsage, int usage, int type,
                  const void* value, size_t bytes) {
    const VertexFormat* f = nullptr;
    VertexBuffer* b = BeginWrite(argc, expected, args, &f);
    if (!b) return;
    uint8_t* at = ElementAt(b, f, name, byUsage, usage, type);
    if (!at) return;
    std::memcpy(at, value, bytes);
    CompleteIfWhole(b, f);
}

// ---- fast writers ------------------------------------------------------------------------------------------------------

void WriteFast(RValue* args, int argc, const void* value, uint32_t bytes) {
    // Appends the value at writePosition without looking at the element's type or offset, so the
    // script must write the elements in the order and sizes of the format. The mask is not used
    // here.
    VertexBuffer* b = VertexBuffer_Get(Arg_GetInt32(args, argc, 0));
    const VertexFormat* f = b && !b->frozen ? VertexFormat_Find(b->buildingFormat) : nullptr;
    if (!f) return; // misuse of the fast writers writes nothing
    const uint32_t stride = uint32_t(f->byteSize);
    // Reserving at least a stride means that growth is normally settled at the start of a vertex.
    // The max covers a value wider than the whole vertex.
    EnsureRoom(b, std::max(stride, bytes), stride);
    std::memcpy(b->data.data() + b->writePosition, value, bytes);
    // Here the position moves on with each element, while the checked writers move it by a whole
    // vertex at a time.
    b->writePosition += bytes;
    // A vertex is counted by the number of calls: with three elements in the format, the third
    // call adds one to vertexCount and starts the counter again.
    if (++b->elementCounter >= b->elementsPerVertex) {
        b->vertexCount++;
        b->elementCounter = 0;
    }
}

// Arguments past those given read as 0: the writers check the count themselves, with their own message.
double RealArg(RValue* args, int argc, int i) { return i < argc ? Arg_GetReal(args, argc, i) : 0.0; }

// Packs a 24-bit colour with a real alpha in the top byte. Colour 0x0000FF with alpha 1 gives
// 0xFF0000FF, and alpha 0.5 gives 127.5, cut to 127 (0x7F).
uint32_t ColourWord(RValue* args, int argc) {
    const double alpha = RealArg(args, argc, 2) * 255.0;
    // Clamping comes before the cast because converting a negative or too large double to uint32_t
    // is undefined. A NaN fails both comparisons and gives 0.
    const uint32_t a = alpha >= 255.0 ? 255u : alpha > 0.0 ? uint32_t(alpha) : 0u;
    // The shift binds tighter than the |, so only the alpha is moved. Bits above the low 24 of the
    // script's colour are dropped and can't disturb it.
    return (argc > 1 ? Arg_GetUint32(args, argc, 1) & 0xFFFFFFu : 0u) | a << 24;
}

// Large enough for the widest float element, four floats. The writers copy just the leading bytes
// that they need.
struct Floats {
    float v[4];
};
// Reads n floats from args[1] on. Missing arguments become 0 instead of being read past the end,
// which leaves it to BeginWrite to report the wrong count.
Floats ReadFloats(RValue* args, int argc, int n) {
    Floats f{};
    for (int i = 0; i < n; ++i) f.v[i] = i + 1 < argc ? Arg_GetFloat(args, argc, i + 1) : 0.0f;
    return f;
}

// Packs four integers with the first in the lowest byte: 1, 2, 3, 4 gives 0x04030201. Each keeps
// its low 8 bits, so 256 becomes 0 and -1 becomes 255.
uint32_t Ubyte4(RValue* args, int argc) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= (i + 1 < argc ? uint32_t(Arg_GetInt32(args, argc, i + 1)) & 0xFFu : 0u) << (8 * i);
    return v;
}

// The numbers passed on are the usage and the type. The writers with byUsage set use usage 1 for
// position, 2 for colour, 3 for normal and 4 for texture coordinate, and these must agree with the
// vertex format's own numbering.
void F_Position(ARGS) {
    (void)result;
    Floats f = ReadFloats(args, argc, 2);
    WriteChecked("vertex_position", argc, 3, args, true, 1, 2, f.v, 8);
}
void F_Position3D(ARGS) {
    (void)result;
    Floats f = ReadFloats(args, argc, 3);
    WriteChecked("vertex_position_3d", argc, 4, args, true, 1, 3, f.v, 12);
}
void F_Colour(ARGS) {
    (void)result;
    const uint32_t c = ColourWord(args, argc);
    WriteChecked("vertex_colour", argc, 3, args, true, 2, 5, &c, 4);
}
// Fills the same element as vertex_colour, but stores the script's word unchanged, its top byte
// included, instead of building the alpha from a separate argument.
void F_Argb(ARGS) {
    (void)result;
    const uint32_t c = argc > 1 ? Arg_GetUint32(args, argc, 1) : 0u;
    WriteChecked("vertex_argb", argc, 2, args, true, 2, 5, &c, 4);
}
void F_Texcoord(ARGS) {
    (void)result;
    Floats f = ReadFloats(args, argc, 2);
    WriteChecked("vertex_texcoord", argc, 3, args, true, 4, 2, f.v, 8);
}
void F_Normal(ARGS) {
    (void)result;
    Floats f = ReadFloats(args, argc, 3);
    WriteChecked("vertex_normal", argc, 4, args, true, 3, 3, f.v, 12);
}
// The float and ubyte4 writers pass byUsage false, so the usage of 0 given here is ignored and the
// element is matched by type alone.
void F_Float1(ARGS) {
    (void)result;
    Floats f = ReadFloats(args, argc, 1);
    WriteChecked("vertex_float1", argc, 2, args, false, 0, 1, f.v, 4);
}
void F_Float2(ARGS) {
    (void)result;
    Floats f = ReadFloats(args, argc, 2);
    WriteChecked("vertex_float2", argc, 3, args, false, 0, 2, f.v, 8);
}
void F_Float3(ARGS) {
    (void)result;
    Floats f = ReadFloats(args, argc, 3);
    WriteChecked("vertex_float3", argc, 4, args, false, 0, 3, f.v, 12);
}
void F_Float4(ARGS) {
    (void)result;
    Floats f = ReadFloats(args, argc, 4);
    WriteChecked("vertex_float4", argc, 5, args, false, 0, 4, f.v, 16);
}
void F_Ubyte4(ARGS) {
    (void)result;
    const uint32_t v = Ubyte4(args, argc);
    WriteChecked("vertex_ubyte4", argc, 5, args, false, 0, 6, &v, 4);
}

// The fast forms prepare their values just as the checked ones do, and differ in handing them to
// WriteFast, which raises no script error.
void F_PositionFast(ARGS) {
    (void)result;
    Floats f = ReadFloats(args, argc, 2);
    WriteFast(args, argc, f.v, 8);
}
void F_Position3DFast(ARGS) {
    (void)result;
    Floats f = ReadFloats(args, argc, 3);
    WriteFast(args, argc, f.v, 12);
}
void F_ColourFast(ARGS) {
    (void)result;
    const uint32_t c = ColourWord(args, argc);
    WriteFast(args, argc, &c, 4);
}
void F_ArgbFast(ARGS) {
    (void)result;
    const uint32_t c = Arg_GetUint32(args, argc, 1);
    WriteFast(args, argc, &c, 4);
}
void F_TexcoordFast(ARGS) {
    (void)result;
    Floats f = ReadFloats(args, argc, 2);
    WriteFast(args, argc, f.v, 8);
}
void F_NormalFast(ARGS) {
    (void)result;
    Floats f = ReadFloats(args, argc, 3);
    WriteFast(args, argc, f.v, 12);
}
void F_Float1Fast(ARGS) {
    (void)result;
    Floats f = ReadFloats(args, argc, 1);
    WriteFast(args, argc, f.v, 4);
}
void F_Float2Fast(ARGS) {
    (void)result;
    Floats f = ReadFloats(args, argc, 2);
    WriteFast(args, argc, f.v, 8);
}
void F_Float3Fast(ARGS) {
    (void)result;
    Floats f = ReadFloats(args, argc, 3);
    WriteFast(args, argc, f.v, 12);
}
void F_Float4Fast(ARGS) {
    (void)result;
    Floats f = ReadFloats(args, argc, 4);
    WriteFast(args, argc, f.v, 16);
}
void F_Ubyte4Fast(ARGS) {
    (void)result;
    const uint32_t v = Ubyte4(args, argc);
    WriteFast(args, argc, &v, 4);
}

// ---- the buffer built-ins ------------------------------------------------------------------------------------------

void F_Create(ARGS) {
    (void)args;
    if (argc != 0) {
        Runtime_Error("vertex_create_buffer: Illegal argument count");
        return;
    }
    result = RValue_MakeReal(VertexBuffer_Create(32768));
}

void F_CreateExt(ARGS) {
    const int32_t size = Arg_GetInt32(args, argc, 0);
    // The size is raised to at least 256 while still signed, so a negative request gives 256 bytes
    // rather than a huge unsigned size.
    result = RValue_MakeReal(VertexBuffer_Create(uint32_t(std::max(size, 256))));
}

// A new ended buffer of `capacity` bytes holding `bytes` of vertices of the format.
int MadeFrom(uint32_t capacity, const uint8_t* data, uint32_t bytes, uint32_t vertices, int32_t format) {
    const int id = VertexBuffer_Create(capacity);
    VertexBuffer* b = VertexBuffer_Get(id);
    if (!b) return -1;
    // VertexBuffer_Create gives at most 64 KB of data at first, so the full capacity is made here
    // before the copy.
    b->data.resize(capacity, 0);
    if (data && bytes) std::memcpy(b->data.data(), data, std::min<size_t>(bytes, b->data.size()));
    b->vertexCount = vertices;
    b->writePosition = bytes;
    // Setting the committed format puts the buffer in the state that vertex_end leaves, so it can
    // be submitted or frozen without a vertex_begin.
    b->committedFormat = format;
    return id;
}

void F_CreateFromBuffer(ARGS) {
    // Set first, so that each early return below leaves -1 as the script's result.
    result = RValue_MakeReal(-1);
    if (argc != 2) {
        Runtime_Error("vertex_create_buffer_from_buffer: Illegal argument count");
        return;
    }
    IBuffer* source = Buffer_Get(Arg_GetInt32(args, argc, 0));
    if (!source) {
        Runtime_Error("vertex_create_buffer_from_buffer: specified buffer doesn't exists");
        return;
    }
    const int32_t format = Arg_GetInt32(args, argc, 1);
    const VertexFormat* f = VertexFormat_Find(format);
    // The size is tested as well as the pointer because the vertex count below divides by it.
    if (!f || f->byteSize <= 0) {
        Runtime_Error("vertex_create_buffer_from_buffer: specified vertex format doesn't exist");
        return;
    }
    const uint32_t used = uint32_t(std::max(source->UsedSize(), 0));
    // The division rounds down: 100 used bytes in a 24-byte format make 4 vertices, and the last 4
    // bytes are copied but not counted.
    const int id = MadeFrom(std::max(used, 256u), source->Data(), used, used / uint32_t(f->byteSize), format);
    if (id < 0) Runtime_Error("vertex_create_buffer_from_buffer: could not create vertex buffer");
    result = RValue_MakeReal(id);
}

void F_CreateFromBufferExt(ARGS) {
    result = RValue_MakeReal(-1);
    if (argc != 4) {
        Runtime_Error("vertex_create_buffer_from_buffer_ext: Illegal argument count");
        return;
    }
    IBuffer* source = Buffer_Get(Arg_GetInt32(args, argc, 0));
    if (!source) {
        Runtime_Error("vertex_create_buffer_from_buffer_ext: specified buffer doesn't exists");
        return;
    }
    const int32_t format = Arg_GetInt32(args, argc, 1);
    const VertexFormat* f = VertexFormat_Find(format);
    if (!f || f->byteSize <= 0) {
        Runtime_Error("vertex_create_buffer_from_buffer_ext: specified vertex format doesn't exist");
        return;
    }
    const int32_t offset = Arg_GetInt32(args, argc, 2);
    const int32_t count = Arg_GetInt32(args, argc, 3);
    // stride x count is computed wide: a count that would overflow the size (or a negative one) makes no buffer.
    const int64_t bytes = int64_t(f->byteSize) * int64_t(count);
    if (count < 0 || bytes > 0x7FFFFFFF) {
        Runtime_Error("vertex_create_buffer_from_buffer_ext: could not create vertex buffer");
        return;
    }
    // No data is handed over, so MadeFrom just makes zeroed storage of exactly stride times count.
    // Bytes that the copy below doesn't fill stay zero, while the vertex count remains what the
    // script asked for.
    const int id = MadeFrom(uint32_t(bytes), nullptr, 0, uint32_t(count), format);
    VertexBuffer* b = VertexBuffer_Get(id);
    if (!b) {
        Runtime_Error("vertex_create_buffer_from_buffer_ext: could not create vertex buffer");
        return;
    }
    if (bytes > 0 && source->Data())
        Buffer_CopyMemoryToMemory(b->data.data(), int32_t(bytes), source->Data(), source->Size(), offset,
                                  int32_t(bytes), 0, false, source->Type() == buffer_wrap);
    // MadeFrom was told 0 bytes and left the position at 0. VertexBuffer_Freeze uploads as many
    // bytes as writePosition says, so it must be set to the full size.
    b->writePosition = uint32_t(bytes);
    result = RValue_MakeReal(id);
}

void F_Delete(ARGS) {
    // The result is -1 on success too, so a script can't tell the outcome from it.
    result = RValue_MakeReal(-1);
    if (argc != 1) {
        Runtime_Error("vertex_delete_buffer: Illegal argument count");
        return;
    }
    const int id = Arg_GetInt32(args, argc, 0);
    if (!VertexBuffer_Get(id)) {
        Runtime_Error("vertex_delete_buffer: Invalid vertex buffer specified");
        return;
    }
    VertexBuffer_Delete(id);
}

void F_Begin(ARGS) {
    (void)result;
    VertexBuffer* b = VertexBuffer_Get(Arg_GetInt32(args, argc, 0));
    if (!b || b->frozen) {
        Runtime_Error("Illegal vertex buffer specified");
        return;
    }
    const int32_t format = Arg_GetInt32(args, argc, 1);
    const VertexFormat* f = VertexFormat_Find(format);
    if (!f) {
        Runtime_Error("Illegal vertex format specified");
        return;
    }
    b->buildingFormat = format;
    b->format = f;
    // Restarts the buffer from its first byte and drops any half-written vertex. The data and
    // capacity are kept, so refilling a buffer each frame needs no new memory once it has grown.
    b->writePosition = b->vertexCount = b->elementCounter = b->mask = 0;
    // Used by the fast writers, which count calls up to this number to know when a vertex is done.
    b->elementsPerVertex = uint32_t(f->elements.size());
}

void F_End(ARGS) {
    (void)result;
    VertexBuffer* b = VertexBuffer_Get(Arg_GetInt32(args, argc, 0));
    if (!b || b->frozen) {
        Runtime_Error("Illegal vertex buffer specified.");
        return;
    }
    // A non-zero mask means a checked vertex was begun but lacks elements. The buffer stays in
    // building state, so the script can still finish the vertex and end again. The fast writers
    // don't set the mask and pass this test.
    if (b->mask != 0) {
        Runtime_Error("Must finish writing vertex before end.");
        return;
    }
    // The committed format is what submitting and freezing read. A second vertex_end without a
    // vertex_begin keeps the earlier one instead of overwriting it with -1.
    if (b->buildingFormat != -1) b->committedFormat = b->buildingFormat;
    b->buildingFormat = -1;
    b->format = nullptr;
    b->mask = 0;
}

void F_Freeze(ARGS) {
    result = RValue_MakeReal(-1);
    if (argc != 1) {
        Runtime_Error("vertex_freeze: Illegal argument count");
        return;
    }
    VertexBuffer* b = VertexBuffer_Get(Arg_GetInt32(args, argc, 0));
    if (!b || b->frozen) {
        Runtime_Error("vertex_freeze: Illegal vertex buffer specified.");
        return;
    }
    // During building the committed format is still that of an earlier vertex_end, or -1, and need
    // not match the bytes now being written.
    if (b->buildingFormat != -1) {
        Runtime_Error("vertex_freeze: must end the vertex builder first");
        return;
    }
    VertexBuffer_Freeze(b);
}

// Freezes without raising errors. A buffer that has never been given a format is still turned away
// inside VertexBuffer_Freeze.
void F_FreezeFast(ARGS) {
    result = RValue_MakeReal(-1);
    VertexBuffer* b = VertexBuffer_Get(Arg_GetInt32(args, argc, 0));
    if (b && !b->frozen) VertexBuffer_Freeze(b);
}

// The valid flag is dropped, so the submit forms raise no error of their own over the texture
// argument.
D3DTexture* SubmitTexture(RValue* args, int argc) {
    bool valid = false;
    return Graphics_TextureArg(Arg_GetPtrOrInt(args, argc, 2), &valid);
}

void F_Submit(ARGS) {
    result = RValue_MakeReal(-1);
    if (argc != 3) {
        Runtime_Error("vertex_submit: Illegal argument count");
        return;
    }
    VertexBuffer* b = VertexBuffer_Get(Arg_GetInt32(args, argc, 0));
    if (!b) {
        Runtime_Error("vertex_submit: Illegal vertex buffer specified.");
        return;
    }
    if (b->committedFormat == -1) {
        Runtime_Error("vertex_submit: Must finish with vertex_end() before submitting.");
        return;
    }
    const int type = Arg_GetInt32(args, argc, 1);
    // The range test relies on the PR_ values being consecutive, with the fan last. A frozen
    // buffer stops at the strip because VertexBuffer_Submit doesn't draw fans from it.
    if (type < PR_POINTLIST || type > (b->frozen ? PR_TRIANGLESTRIP : PR_TRIANGLEFAN)) {
        Runtime_Error("vertex_submit: Primitive type error.");
        return;
    }
    D3DTexture* texture = SubmitTexture(args, argc);
    if (!b->frozen) {
        const VertexFormat* f = VertexFormat_Find(b->committedFormat);
        if (!f) {
            Runtime_Error("vertex_submit: vertex format invalid");
            return;
        }
        bool shader = false;
        Shader_BoundProgram(&shader);
        // Bits 1 and 2 are the usages position and colour, the same numbers the writers pass. Both
        // must be present when no shader is bound, so a format of position and texture coordinate
        // alone is refused.
        const uint32_t positionAndColour = (1u << 1) | (1u << 2);
        if (!shader && (f->usageMask & positionAndColour) != positionAndColour) {
            Runtime_Error("vertex_submit: vertex format not supported by fixed function emulation (at a minimum you "
                          "need position and colour)");
            return;
        }
    }
    VertexBuffer_Submit(b, type, texture);
}

void F_SubmitFast(ARGS) {
    result = RValue_MakeReal(-1);
    VertexBuffer* b = VertexBuffer_Get(Arg_GetInt32(args, argc, 0));
    const int type = Arg_GetInt32(args, argc, 1);
    // A frozen buffer with a fan passes this test, but VertexBuffer_Submit then draws nothing for
    // it.
    if (b && type >= PR_POINTLIST && type <= PR_TRIANGLEFAN) VertexBuffer_Submit(b, type, SubmitTexture(args, argc));
}

void F_GetNumber(ARGS) {
    result = RValue_MakeReal(0);
    if (argc != 1) {
        Runtime_Error("vertex_get_number: Illegal argument count");
        return;
    }
    const VertexBuffer* b = VertexBuffer_Get(Arg_GetInt32(args, argc, 0));
    if (!b) {
        Runtime_Error("vertex_get_number: specified vertex buffer doesn't exists");
        return;
    }
    // Counts finished vertices, so during building it gives the number completed so far.
    result = RValue_MakeReal(b->vertexCount);
}

void F_GetBufferSize(ARGS) {
    const VertexBuffer* b = VertexBuffer_Get(Arg_GetInt32(args, argc, 0));
    if (!b) {
        Runtime_Error("Vertex Buffer index is out of range");
        result = RValue_MakeReal(-1);
        return;
    }
    // This is the capacity, not the bytes written: a fresh vertex_create_buffer reports 32768. A
    // frozen buffer reports the capacity it had when it was frozen.
    result = RValue_MakeReal(double(b->frozen ? b->frozenCapacity : b->capacity));
}

// Pairs the two implementations of one script function, so that SetReleaseMode can swap them by
// name.
struct Forms {
    const char* name;
    TRoutine checked;
    TRoutine fast;
};
// Functions missing from this table, such as vertex_begin and vertex_end, keep one implementation
// in both modes. The names must match those in RegisterVertexBuffers, both spellings of colour
// included.
const Forms kForms[] = {
    {"vertex_position", F_Position, F_PositionFast},
    {"vertex_position_3d", F_Position3D, F_Position3DFast},
    {"vertex_colour", F_Colour, F_ColourFast},
    {"vertex_color", F_Colour, F_ColourFast},
    {"vertex_argb", F_Argb, F_ArgbFast},
    {"vertex_texcoord", F_Texcoord, F_TexcoordFast},
    {"vertex_normal", F_Normal, F_NormalFast},
    {"vertex_float1", F_Float1, F_Float1Fast},
    {"vertex_float2", F_Float2, F_Float2Fast},
    {"vertex_float3", F_Float3, F_Float3Fast},
    {"vertex_float4", F_Float4, F_Float4Fast},
    {"vertex_ubyte4", F_Ubyte4, F_Ubyte4Fast},
    {"vertex_submit", F_Submit, F_SubmitFast},
    {"vertex_freeze", F_Freeze, F_FreezeFast},
};

// Registers the checked forms, which stay in force until SetReleaseMode swaps them. The number is
// the argument count, with the buffer id included.
void RegisterVertexBuffers() {
    Function_Add("vertex_create_buffer", F_Create, 0, false);
    Function_Add("vertex_create_buffer_ext", F_CreateExt, 1, false);
    Function_Add("vertex_create_buffer_from_buffer", F_CreateFromBuffer, 2, false);
    Function_Add("vertex_create_buffer_from_buffer_ext", F_CreateFromBufferExt, 4, false);
    Function_Add("vertex_delete_buffer", F_Delete, 1, false);
    Function_Add("vertex_begin", F_Begin, 2, false);
    Function_Add("vertex_end", F_End, 1, false);
    Function_Add("vertex_position", F_Position, 3, false);
    Function_Add("vertex_position_3d", F_Position3D, 4, false);
    Function_Add("vertex_colour", F_Colour, 3, false);
    Function_Add("vertex_color", F_Colour, 3, false);
    Function_Add("vertex_argb", F_Argb, 2, false);
    Function_Add("vertex_texcoord", F_Texcoord, 3, false);
    Function_Add("vertex_normal", F_Normal, 4, false);
    Function_Add("vertex_float1", F_Float1, 2, false);
    Function_Add("vertex_float2", F_Float2, 3, false);
    Function_Add("vertex_float3", F_Float3, 4, false);
    Function_Add("vertex_float4", F_Float4, 5, false);
    Function_Add("vertex_ubyte4", F_Ubyte4, 5, false);
    Function_Add("vertex_submit", F_Submit, 3, false);
    Function_Add("vertex_freeze", F_Freeze, 1, false);
    Function_Add("vertex_get_number", F_GetNumber, 1, false);
    Function_Add("vertex_get_buffer_size", F_GetBufferSize, 1, false);
}

// Works in both directions: passing false puts the checked forms back.
void SetReleaseMode(bool releaseMode) {
    for (const Forms& f : kForms) Function_Replace(f.name, releaseMode ? f.fast : f.checked);
}

} // namespace

int VertexBuffer_Create(uint32_t size) {
    // Takes the lowest free slot, so the id of a deleted buffer is given out again and an old id
    // kept by a script may then name a different buffer.
    size_t slot = 0;
    while (slot < s_buffers.size() && s_buffers[slot]) ++slot;
    // The table starts with 32 slots and doubles when full. The old size, which `slot` holds, is
    // then the index of the first new, empty slot.
    if (slot == s_buffers.size()) s_buffers.resize(s_buffers.empty() ? 32 : s_buffers.size() * 2, nullptr);
    auto* b = new VertexBuffer;
    // The first 64 KB at once; the rest as the writes reach it.
    b->data.assign(std::min(size, 65536u), 0);
    // The capacity is the full requested size even when less is allocated. EnsureRoom closes that
    // gap as writes arrive.
    b->capacity = size;
    s_buffers[slot] = b;
    return int(slot);
}

// Gives null for an id outside the table and for a free slot alike, so callers need a single test.
VertexBuffer* VertexBuffer_Get(int id) {
    return id >= 0 && size_t(id) < s_buffers.size() ? s_buffers[size_t(id)] : nullptr;
}

void VertexBuffer_Delete(int id) {
    VertexBuffer* b = VertexBuffer_Get(id);
    if (!b) return;
    // The device buffer is released before its record is deleted, since the release call works on
    // the record.
    if (b->device) {
        GR_D3D_ReleaseVertexBuffer(b->device);
        delete b->device;
    }
    delete b;
    s_buffers[size_t(id)] = nullptr;
}

// The buffers themselves stay in the table and remain frozen. With no CPU copy to rebuild from, a
// frozen buffer draws nothing after this, because VertexBuffer_Submit tests the device pointer.
void VertexBuffer_ReleaseDeviceBuffers() {
    for (VertexBuffer* b : s_buffers)
        if (b && b->device) {
            GR_D3D_ReleaseVertexBuffer(b->device);
            delete b->device;
            b->device = nullptr;
        }
}

// Each slot goes through VertexBuffer_Delete so that device buffers are released too. Clearing the
// table makes ids start from 0 again.
void VertexBuffer_FreeAll() {
    for (size_t i = 0; i < s_buffers.size(); ++i) VertexBuffer_Delete(int(i));
    s_buffers.clear();
}

// Moves the vertices to a device buffer and gives up the CPU copy. False means nothing was
// changed, so after a failed creation the buffer can still be submitted from its CPU data.
bool VertexBuffer_Freeze(VertexBuffer* b) {
    if (!b || b->frozen || b->committedFormat == -1) return false;
    auto* record = new DeviceVertexBuffer;
    if (!GR_D3D_CreateVertexBuffer(record, b->committedFormat, int(b->vertexCount), 0)) {
        GR_D3D_ReleaseVertexBuffer(record);
        delete record;
        return false;
    }
    // The upload must come before the data is emptied below.
    GR_D3D_UpdateVertexBuffer(record, b->data.data(), b->writePosition);
    b->device = record;
    b->frozen = true;
    // The 64-bit capacity is capped to fit the 32-bit field instead of being cut to its low bits.
    b->frozenCapacity = uint32_t(std::min<uint64_t>(b->capacity, UINT32_MAX));
    // Swapping with an empty temporary really frees the memory; clear() would keep the vector's
    // allocation.
    std::vector<uint8_t>().swap(b->data);
    return true;
}

void VertexBuffer_Submit(VertexBuffer* b, int type, D3DTexture* texture) {
    if (!b || b->vertexCount == 0) return;
    if (b->frozen) {
        // A frozen buffer keeps no CPU copy to turn a fan into a list.
        if (type != PR_TRIANGLEFAN && b->device)
            GR_D3D_DrawVertexBuffer(type, int(b->vertexCount), 0, b->committedFormat, texture, b->device);
        return;
    }
    const VertexFormat* f = VertexFormat_Find(b->committedFormat);
    if (!f || f->byteSize <= 0) return;
    const size_t stride = size_t(f->byteSize);
    // Never read past what the buffer holds (the fast writers may leave fewer bytes than the count says).
    const size_t count = std::min<size_t>(b->vertexCount, b->data.size() / stride);
    const size_t ringBytes = GR_D3D_GetBatchBufferBytes();
    const size_t maxVerts = size_t(GR_D3D_GetMaxBatchVerts());
    // The usual case: everything fits one batch, so the vertices are copied once and primitives of
    // every type, strips and fans included, stay intact.
    if (stride * count < ringBytes && count < maxVerts) {
        void* out = GR_D3D_AllocVerts(type, texture, b->committedFormat, int(count));
        std::memcpy(out, b->data.data(), count * stride);
        return;
    }
    // Vertices per primitive. These three types can be cut between primitives, while strips and
    // fans share vertices across any cut.
    int per = 0;
    switch (type) {
    case PR_POINTLIST: per = 1; break;
    case PR_LINELIST: per = 2; break;
    case PR_TRIANGLELIST: per = 3; break;
    default: return; // strips and fans that do not fit one batch are not drawn
    }
    // The largest piece that fits, rounded down to whole primitives. With 16-byte vertices and a
    // 65536-byte buffer, 4096 fit, which is 4095 for triangles; 9000 vertices then go out as 4095,
    // 4095 and 810.
    size_t n = std::min(ringBytes / stride, maxVerts);
    n -= n % size_t(per);
    // Without this a step of 0 would keep the loop below from ever ending.
    if (n == 0) return;
    for (size_t first = 0; first < count; first += n) {
        const size_t c = std::min(n, count - first);
        void* out = GR_D3D_AllocVerts(type, texture, b->committedFormat, int(c));
        std::memcpy(out, b->data.data() + first * stride, c * stride);
    }
}

// Lends the CPU bytes without copying, so the pointer holds only until the buffer is next written,
// frozen or deleted. A frozen buffer gives null data but still its count and format. For an
// unknown id the outputs are left untouched.
bool VertexBuffer_Contents(int32_t id, const uint8_t** data, int32_t* vertexCount, bool* frozen, int32_t* format) {
    const VertexBuffer* b = VertexBuffer_Get(id);
    if (!b) return false;
    *data = b->frozen ? nullptr : b->data.data();
    *vertexCount = int32_t(b->vertexCount);
    // Never more vertices than the bytes hold (the fast writers count elements, not bytes).
    const int32_t stride = VertexBuffer_FormatSize(b->committedFormat);
    // The size is 0 for an unknown format; the test then skips the division and the stored count
    // stands.
    if (!b->frozen && stride > 0)
        *vertexCount = int32_t(std::min<size_t>(b->vertexCount, b->data.size() / size_t(stride)));
    *frozen = b->frozen;
    *format = b->committedFormat;
    return true;
}

// An unknown format gives 0, which callers must test for before dividing.
int32_t VertexBuffer_FormatSize(int32_t format) {
    const VertexFormat* f = VertexFormat_Find(format);
    return f ? f->byteSize : 0;
}

// Nothing is registered at once: both functions are handed to the runner, which calls them for the
// Buffers phase and for the release mode.
void VertexBuffer_InstallBuiltins() {
    Runner_AddRegistrar(RegistrationPhase::Buffers, RegisterVertexBuffers);
    Runner_AddReleaseModeHandler(SetReleaseMode);
}
