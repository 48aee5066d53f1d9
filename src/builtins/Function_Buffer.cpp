// Function_Buffer.cpp: the buffer_* built-ins over the foundation's buffer table, and the asynchronous buffer
// saves and loads (single calls or groups), which do their file work in the frame's async phase and arrive as
// async event 72.
//
// The typed reads and writes are the hot path of games that pack data: they convert the argument in place and
// call the buffer directly, with no allocation beyond the string a text read returns.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "builtins/BufferFamily.h"
#include "builtins/BuiltinSupport.h"
#include "builtins/GifCapture.h"
#include "foundation/Async.h"
#include "foundation/Buffer.h"
#include "foundation/Console.h"
#include "foundation/FileLayer.h"
#include "graphics/VertexBuffer.h"
#include "runner/Startup.h"

namespace {

// The one text for a bad buffer id, shared by BufferArg and the raw entry points at the end, so
// that script calls and calls from C++ report the same message.
constexpr const char* kIllegalIndex = "Illegal Buffer Index %d";

// The buffer named by argument i, or null after reporting the index error.
IBuffer* BufferArg(const RValue* args, int argc, int i, int32_t* idOut = nullptr) {
    const int32_t id = Arg_GetInt32(args, argc, i);
    // Filled before the lookup, so a caller that asked for the id has it even when null comes
    // back.
    if (idOut) *idOut = id;
    IBuffer* b = Buffer_Get(id);
    if (b == nullptr) Runtime_Error(kIllegalIndex, id);
    return b;
}

// Converts a script value to what a write of the data type takes (the argument conversions).
BufferValue ToBufferValue(int32_t dataType, const RValue* args, int argc, int i) {
    // The data type of the write picks the conversion, not the kind of the script value: a string
    // written as an integer type goes through Arg_GetInt32, and a number written as text goes
    // through Arg_GetString. Callers must therefore read the type argument before they can convert
    // the value.
    switch (Buffer_ConversionFor(dataType)) {
    case BufferConversion::Int32: return BufferValue::Int32(Arg_GetInt32(args, argc, i));
    // Carried in 64 bits so that values above 2147483647 stay positive: 4000000000 squeezed into
    // an Int32 would become -294967296.
    case BufferConversion::Uint32: return BufferValue::Int64(static_cast<int64_t>(Arg_GetUint32(args, argc, i)));
    case BufferConversion::Int64: return BufferValue::Int64(Arg_GetInt64(args, argc, i));
    case BufferConversion::Real: return BufferValue::Real(Arg_GetReal(args, argc, i));
    // Goes through a float first, so the value is already rounded to single precision when it is
    // widened again: 0.1 arrives as about 0.100000001.
    case BufferConversion::Single: return BufferValue::Real(static_cast<double>(Arg_GetFloat(args, argc, i)));
    case BufferConversion::Bool: return BufferValue::Int32(Arg_GetBool(args, argc, i) ? 1 : 0);
    case BufferConversion::Text: {
        // A missing argument becomes a null text, which differs from the empty string that a
        // string value without text gives below. The test also keeps args[i] from being read past
        // the end.
        if (i >= argc) return BufferValue::Text(nullptr);
        const RValue* v = &args[i];
        if (RValue_Kind(v) == VALUE_STRING) {
            // A real string value brings its stored length along, so the text does not have to be
            // measured. Other kinds have no such length and take the plain text form after this
            // block.
            const char* t = RValue_StringText(v);
            return BufferValue::Text(t ? t : "", v->pRefString ? static_cast<int32_t>(v->pRefString->length) : 0);
        }
        return BufferValue::Text(Arg_GetString(args, argc, i));
    }
    case BufferConversion::None: break;
    }
    // Reached for a data type with no conversion. The buffer method still gets a well-formed
    // value, a real 0, together with the type it was asked for.
    return BufferValue::Real(0.0);
}

// Stores what a read or peek produced as the script result. The result is released first because
// it may already hold a value, so v must not borrow its text from result. The Int32 and Int64
// kinds share the one integer field, hence the narrowing for Int32.
void SetValue(RValue& result, const BufferValue& v) {
    RValue_Free(&result);
    switch (v.kind) {
    case BufferValue::Kind::Real: result = RValue_MakeReal(v.real); break;
    case BufferValue::Kind::Int32: result = RValue_MakeInt32(static_cast<int32_t>(v.integer)); break;
    case BufferValue::Kind::Int64: result = RValue_MakeInt64(v.integer); break;
    case BufferValue::Kind::Text:
        // A null text becomes an empty string with length 0, whatever v.length says. F_BufferPeek
        // has to test for its marker before calling here, as the marker would otherwise come out
        // as an empty string.
        RValue_CreateStringLen(&result, v.text ? v.text : "", v.text ? static_cast<size_t>(v.length) : 0);
        break;
    }
}

void SetString(RValue& result, const std::string& text) {
    RValue_Free(&result);
    RValue_CreateStringLen(&result, text.data(), text.size());
}

// The id of the lenient queries: a number, string, int32, int64 or bool argument; -1 otherwise (no error).
int32_t LenientId(const RValue* args, int argc) {
    // Returns -1 instead of reporting, and the callers pass that straight to Buffer_Get and take
    // null as "no such buffer". This is what lets buffer_exists be asked about a value of any
    // kind.
    if (argc < 1) return -1;
    const RValue* v = &args[0];
    switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL: return Arg_GetInt32(args, argc, 0);
    case VALUE_STRING: {
        const char* t = RValue_StringText(v);
        if (t == nullptr) return -1;
        char* end = nullptr;
        double d = std::strtod(t, &end);
        // The string counts when it starts with a number: "12abc" gives 12 and "7.9" gives 7,
        // while "abc" leaves end at t and gives -1. NaN fails d != d, and the range is tested
        // before the cast because converting an out-of-range double to an integer is undefined in
        // C++.
        if (end == t || d != d || d < -2147483648.0 || d > 2147483647.0) return -1;
        return static_cast<int32_t>(d);
    }
    default: return -1;
    }
}

// A new buffer holding bytes, with a type and alignment (as Buffer_CreateFromData makes it); -1 when it fails.
int32_t NewBufferWith(const std::vector<uint8_t>& bytes, int32_t type, int32_t alignment) {
    // Creation can fail, and that shows up as a null from Buffer_Get, so the id is looked up
    // before anything is copied. The buffer gets its own copy of the bytes, and the vector can go
    // away afterwards.
    const int32_t id = Buffer_Create(static_cast<int32_t>(bytes.size()), type, alignment);
    IBuffer* b = Buffer_Get(id);
    if (b == nullptr) return -1;
    // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
    if (!bytes.empty()) std::memcpy(b->Data(), bytes.data(), bytes.size());
    // The bytes went straight into the storage and not through Write, so the buffer has to be told
    // how much of it is in use.
    b->SetUsedSize(static_cast<int32_t>(bytes.size()));
    if (type == buffer_fast) b->Seek(0, static_cast<int32_t>(bytes.size()));
    return id;
}

// ---- creation and queries ----

} // namespace

void F_BufferCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Set first so that each early return below leaves -1 as the result. The checks run in the
    // order size, alignment, type, and only the first one that fails is reported.
    RValue_SetReal(&result, -1);
    const int32_t size = Arg_GetInt32(args, argc, 0);
    const int32_t type = Arg_GetInt32(args, argc, 1);
    const int32_t alignment = Arg_GetInt32(args, argc, 2);
    if (size < 0 || size > kBufferMaxSize) {
        Runtime_Error("buffer_create: Illegal size %d", size);
        return;
    }
    // Limits the range only: an alignment of 3 passes here just as 4 does.
    if (alignment < 1 || alignment > 1024) {
        Runtime_Error("buffer_create: Illegal alignment size %d", alignment);
        return;
    }
    // Relies on buffer_fixed being the lowest and buffer_vbuffer the highest type value. A new
    // type has to lie between them or this test must change with it.
    if (type < buffer_fixed || type > buffer_vbuffer) {
        Runtime_Error("Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, "
                      "buffer_vbuffer");
        return;
    }
    const int32_t id = Buffer_Create(size, type, alignment);
    if (id < 0) {
        Runtime_Error("buffer_create: could not allocate a buffer of %d bytes", size);
        return;
    }
    RValue_SetReal(&result, id);
}

void F_BufferDelete(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    const int32_t id = Arg_GetInt32(args, argc, 0);
    IBuffer* b = Buffer_Get(id);
    // Deleting an id that names no buffer does nothing and reports nothing, unlike the built-ins
    // that go through BufferArg.
    if (b == nullptr) return;
    // F_BufferLoadAsync raises m_users for each load it queues, so a buffer waiting for its data
    // cannot be deleted by the script until the request has been delivered or dropped.
    if (b->m_users > 0) {
        Runtime_Error("Cannot delete buffer, it's in use by %d others", b->m_users);
        return;
    }
    Buffer_Destroy(id);
}

namespace {

void F_BufferWrite(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(&result, -1);
    IBuffer* b = BufferArg(args, argc, 0);
    if (b == nullptr) return;
    // The type comes before the value because it decides how argument 2 is converted. The result
    // is whatever code Write returns, or -1 when the id was bad.
    const int32_t type = Arg_GetInt32(args, argc, 1);
    const BufferValue v = ToBufferValue(type, args, argc, 2);
    RValue_SetReal(&result, b->Write(type, v));
}

void F_BufferRead(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(&result, 0);
    IBuffer* b = BufferArg(args, argc, 0);
    if (b == nullptr) return;
    BufferValue v;
    const int32_t rc = b->Read(Arg_GetInt32(args, argc, 1), v);
    // A read beyond the buffer is recognised by two signs together: a code other than kBufferOK
    // and a real -3 in v. A stored value that happens to be -3 comes back with kBufferOK, so it is
    // returned as data. Other failing codes fall through, and the script gets what v holds.
    if (rc != kBufferOK && v.kind == BufferValue::Kind::Real && v.real == -3.0) {
        Runtime_Error("Attempting to read from outside the buffer, returning 0");
        RValue_SetReal(&result, 0);
        return;
    }
    SetValue(result, v);
}

void F_BufferPoke(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    IBuffer* b = BufferArg(args, argc, 0);
    if (b == nullptr) return;
    // Here the offset is argument 1 and the type argument 2, whereas buffer_write has the type as
    // argument 1. The value is converted by the same rules as for a write.
    const int32_t offset = Arg_GetInt32(args, argc, 1);
    const int32_t type = Arg_GetInt32(args, argc, 2);
    b->Poke(offset, type, ToBufferValue(type, args, argc, 3));
}

void F_BufferPeek(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    IBuffer* b = BufferArg(args, argc, 0);
    if (b == nullptr) return;
    BufferValue v = BufferValue::Text(nullptr, -1); // marks "untouched"
    b->Peek(Arg_GetInt32(args, argc, 1), Arg_GetInt32(args, argc, 2), v);
    // Has to come before SetValue: it finds the marker still in place when Peek stored nothing,
    // and the result is then left alone. A text that was really read has a non-null pointer or a
    // length other than -1.
    if (v.kind == BufferValue::Kind::Text && v.text == nullptr && v.length == -1)
        return; // out of range: the preset undefined
    SetValue(result, v);
}

void F_BufferSeek(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(&result, -1);
    IBuffer* b = BufferArg(args, argc, 0);
    if (b == nullptr) return;
    RValue_SetReal(&result, b->Seek(Arg_GetInt32(args, argc, 1), Arg_GetInt32(args, argc, 2)));
}

void F_BufferTell(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(&result, -1);
    if (IBuffer* b = BufferArg(args, argc, 0)) RValue_SetReal(&result, b->Tell());
}

void F_BufferGetSize(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(&result, -1);
    if (IBuffer* b = BufferArg(args, argc, 0)) RValue_SetReal(&result, b->Size());
}

void F_BufferGetType(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(&result, -1);
    // Type, alignment and existence take the lenient id, so a bad id gives -1 or false in silence.
    // Size, tell and address go through BufferArg and report the error.
    if (IBuffer* b = Buffer_Get(LenientId(args, argc))) RValue_SetReal(&result, b->Type());
}

void F_BufferGetAlignment(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(&result, -1);
    if (IBuffer* b = Buffer_Get(LenientId(args, argc))) RValue_SetReal(&result, b->Alignment());
}

void F_BufferExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_Free(&result);
    result = RValue_MakeBool(Buffer_Get(LenientId(args, argc)) != nullptr);
}

void F_BufferGetAddress(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (IBuffer* b = BufferArg(args, argc, 0)) {
        RValue_Free(&result);
        result = RValue_MakePtr(b->Data());
    }
}

void F_BufferSizeof(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The argument is a data type, not a buffer id, so no buffer is looked up.
    RValue_SetReal(&result, Buffer_SizeOf(Arg_GetInt32(args, argc, 0)));
}

void F_BufferResize(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    IBuffer* b = BufferArg(args, argc, 0);
    if (b == nullptr) return;
    const int32_t size = Arg_GetInt32(args, argc, 1);
    if (size < 0 || size > kBufferMaxSize) {
        Runtime_Error("buffer_resize: Illegal size %d", size);
        return;
    }
    b->Resize(size);
    // Failure is detected by comparing the size afterwards, since the call's own outcome is not
    // looked at. Any change to Resize must keep the rule that a successful call leaves Size()
    // equal to the requested size.
    if (b->Size() != size) Runtime_Error("buffer_resize: could not allocate %d bytes", size);
}

void F_BufferFill(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    IBuffer* b = BufferArg(args, argc, 0);
    if (b == nullptr) return;
    const int32_t offset = Arg_GetInt32(args, argc, 1);
    const int32_t type = Arg_GetInt32(args, argc, 2);
    const BufferValue v = ToBufferValue(type, args, argc, 3);
    // The value is converted once, before the fill, and the same converted value serves the whole
    // range. The size is the script's last argument but the second one Fill takes.
    b->Fill(offset, Arg_GetInt32(args, argc, 4), type, v, -1, true);
}

void F_BufferCopy(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(&result, 0);
    // The arguments are source id, source offset, size, destination id and destination offset. The
    // source is checked before the destination, so with two bad ids only the source is reported.
    // The result stays 0 whether or not a copy took place.
    const int32_t srcId = Arg_GetInt32(args, argc, 0);
    const int32_t srcOffset = Arg_GetInt32(args, argc, 1);
    const int32_t size = Arg_GetInt32(args, argc, 2);
    const int32_t destId = Arg_GetInt32(args, argc, 3);
    const int32_t destOffset = Arg_GetInt32(args, argc, 4);
    IBuffer* src = Buffer_Get(srcId);
    if (src == nullptr) {
        Runtime_Error("Illegal Source Buffer Index %d", srcId);
        return;
    }
    IBuffer* dest = Buffer_Get(destId);
    if (dest == nullptr) {
        Runtime_Error("Illegal Destination Buffer Index %d", destId);
        return;
    }
    if (src == dest) {
        Runtime_Error("Source and Destination buffers can't be the same");
        return;
    }
    src->CopyTo(srcOffset, size, dest, destOffset);
}

// ---- files ----

} // namespace

void F_BufferSave(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(&result, 0);
    IBuffer* b = BufferArg(args, argc, 0);
    if (b == nullptr) return;
    // The name is held in its own string, so it does not depend on how long the argument's text
    // stays valid while the remaining work is done.
    const std::string name = Arg_GetString(args, argc, 1);
    b->Save(name.c_str(), 0, -1);
}

namespace {

void F_BufferSaveExt(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    IBuffer* b = BufferArg(args, argc, 0);
    if (b == nullptr) return;
    const std::string name = Arg_GetString(args, argc, 1);
    b->Save(name.c_str(), Arg_GetInt32(args, argc, 2), Arg_GetInt32(args, argc, 3));
}

void F_BufferLoad(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(&result, -1);
    const std::string name = Arg_GetString(args, argc, 0);
    // The new buffer belongs to this function until Buffer_Adopt gives it an id. A load that fails
    // must therefore delete it here, and the script gets -1 with a console message rather than a
    // runtime error.
    auto* b = new Buffer_Standard();
    if (!b->Load(name.c_str(), 0, -1, 0)) {
        delete b;
        DebugConsole->Output("ERROR!!! :: Failed to open file: %s for buffer_load()\n", name.c_str());
        return;
    }
    RValue_SetReal(&result, Buffer_Adopt(b));
}

void F_BufferLoadExt(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    IBuffer* b = BufferArg(args, argc, 0);
    if (b == nullptr) return;
    const std::string name = Arg_GetString(args, argc, 1);
    // Fills an existing buffer instead of making one. The script's argument 2 goes in as Load's
    // last parameter, the same place where buffer_load_partial passes its argument 4, while the
    // two middle parameters keep the values buffer_load uses.
    b->Load(name.c_str(), 0, -1, Arg_GetInt32(args, argc, 2));
}

void F_BufferLoadPartial(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    IBuffer* b = BufferArg(args, argc, 0);
    if (b == nullptr) return;
    const std::string name = Arg_GetString(args, argc, 1);
    b->Load(name.c_str(), Arg_GetInt32(args, argc, 2), Arg_GetInt32(args, argc, 3), Arg_GetInt32(args, argc, 4));
}

// ---- digests, base64, zlib ----

void F_BufferMd5(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // BufferArg has already reported a bad id when it returns null, so the test on b below only
    // guards the call. With a bad id or a failed digest the result is left untouched. The SHA-1,
    // CRC and base64 encoding functions follow the same pattern.
    IBuffer* b = BufferArg(args, argc, 0);
    std::string s;
    if (b && b->MD5(s, Arg_GetInt32(args, argc, 1), Arg_GetInt32(args, argc, 2))) SetString(result, s);
}

void F_BufferSha1(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    IBuffer* b = BufferArg(args, argc, 0);
    std::string s;
    if (b && b->SHA1(s, Arg_GetInt32(args, argc, 1), Arg_GetInt32(args, argc, 2))) SetString(result, s);
}

void F_BufferCrc32(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    IBuffer* b = BufferArg(args, argc, 0);
    double crc = 0;
    // The checksum is returned as a real, and a double holds every 32-bit value exactly.
    if (b && b->CRC32(crc, Arg_GetInt32(args, argc, 1), Arg_GetInt32(args, argc, 2))) RValue_SetReal(&result, crc);
}

void F_BufferBase64Encode(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    IBuffer* b = BufferArg(args, argc, 0);
    std::string s;
    if (b && b->Base64Encode(s, Arg_GetInt32(args, argc, 1), Arg_GetInt32(args, argc, 2))) SetString(result, s);
}

void F_BufferBase64Decode(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(&result, -1);
    const std::string text = Arg_GetString(args, argc, 0);
    auto* b = new Buffer_Standard();
    // Same ownership as in F_BufferLoad: deleted here when the text cannot be decoded, handed to
    // the buffer table by Buffer_Adopt when it can.
    if (!b->Base64Decode(text.c_str(), 0, -1)) {
        delete b;
        return;
    }
    RValue_SetReal(&result, Buffer_Adopt(b));
}

void F_BufferBase64DecodeExt(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    IBuffer* b = BufferArg(args, argc, 0);
    if (b == nullptr) return;
    const std::string text = Arg_GetString(args, argc, 1);
    b->Base64Decode(text.c_str(), Arg_GetInt32(args, argc, 2), -1);
}

void F_BufferCompress(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(&result, -1);
    IBuffer* b = Buffer_Get(Arg_GetInt32(args, argc, 0));
    if (b == nullptr) {
        Runtime_Error("Error in buffer_compress(): Illegal Buffer Index");
        return;
    }
    std::vector<uint8_t> out;
    // The output goes into a separate new buffer with the source's type and alignment, which the
    // script has to delete itself. When compression fails or gives no bytes, no buffer is made and
    // the result stays -1.
    if (b->Compress(Arg_GetInt32(args, argc, 1), Arg_GetInt32(args, argc, 2), out) && !out.empty())
        RValue_SetReal(&result, NewBufferWith(out, b->Type(), b->Alignment()));
}

void F_BufferDecompress(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(&result, -1);
    IBuffer* b = BufferArg(args, argc, 0);
    if (b == nullptr) return;
    std::vector<uint8_t> out;
    if (b->Decompress(out) && !out.empty()) RValue_SetReal(&result, NewBufferWith(out, b->Type(), b->Alignment()));
}

// ---- surfaces and vertex buffers ----

bool SurfaceExists(int32_t id) { return QV_HOOK_READY(g_BufferSurfaceHooks.exists) && g_BufferSurfaceHooks.exists(id); }

void F_BufferGetSurface(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    IBuffer* b = BufferArg(args, argc, 0);
    if (b == nullptr) return;
    const int32_t surface = Arg_GetInt32(args, argc, 1);
    if (!SurfaceExists(surface)) {
        Runtime_Error("surface does not exist %d", surface);
        return;
    }
    // GetSurface takes no offset, so the position is moved to the wanted place first. This happens
    // after the surface check, so a call refused for a missing surface leaves the position where
    // it was. SetSurface takes its offset as an argument and needs no such step.
    b->Seek(0, Arg_GetInt32(args, argc, 2));
    b->GetSurface(surface);
}

void F_BufferSetSurface(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    IBuffer* b = BufferArg(args, argc, 0);
    if (b == nullptr) return;
    const int32_t surface = Arg_GetInt32(args, argc, 1);
    if (!SurfaceExists(surface)) {
        Runtime_Error("surface does not exist %d", surface);
        return;
    }
    b->SetSurface(surface, Arg_GetInt32(args, argc, 2));
}

// A view of a vertex buffer for the length of one call: data points at memory the vertex buffer
// owns, so it must not be kept or freed. A format of -1 means there is none.
struct VertexSource {
    const uint8_t* data = nullptr;
    int32_t count = 0;
    bool frozen = false;
    int32_t format = -1;
};

// The graphics core's vertex buffer of that id: false when there is none.
bool GetVertexBuffer(int32_t id, VertexSource& v) {
    return VertexBuffer_Contents(id, &v.data, &v.count, &v.frozen, &v.format);
}

// Without a format the size is 0, which VertexRange turns into the "format is invalid" error.
int32_t VertexSize(int32_t format) { return format >= 0 ? VertexBuffer_FormatSize(format) : 0; }

// Checks the vertex range a call gives (when `ranged`: a positive count from a start inside the buffer, the count
// cut to the vertices there are) and the vertex size of the buffer's format. False after reporting the error.
bool VertexRange(const char* prefix, const VertexSource& v, bool ranged, int32_t first, int32_t& count,
                 int32_t& vsize) {
    if (ranged) {
        // A count of zero or less is an error, but one that is merely too large is not: it is cut
        // below.
        if (count <= 0) {
            Runtime_Error("%s: Specified number of verts invalid.", prefix);
            return false;
        }
        if (first < 0 || first >= v.count) {
            Runtime_Error("%s: Specified start vertex out of range.", prefix);
            return false;
        }
        // With 100 vertices, first 90 and count 20, the count becomes 10. Subtracting from
        // v.count, with first already known to lie inside it, cannot overflow the way first +
        // count could.
        if (count > v.count - first) count = v.count - first;
    }
    vsize = VertexSize(v.format);
    if (vsize <= 0) {
        Runtime_Error("%s: vertex format is invalid.", prefix);
        return false;
    }
    return true;
}

// Shared by the two creation forms: a new buffer holding count vertices from first; -1 after an error.
void CreateFromVertices(RValue& result, const char* prefix, int argc, RValue* args, bool ext) {
    // Both forms check the source, the alignment and the range before a buffer is created, so a
    // refused call leaves no half-made buffer behind.
    RValue_SetReal(&result, -1);
    const int32_t vb = Arg_GetInt32(args, argc, 0);
    const int32_t type = Arg_GetInt32(args, argc, 1);
    const int32_t alignment = Arg_GetInt32(args, argc, 2);
    VertexSource v;
    if (!GetVertexBuffer(vb, v)) {
        Runtime_Error("%s: Specified vertex buffer doesn't exist.", prefix);
        return;
    }
    if (v.frozen) {
        Runtime_Error("%s: Can't create buffer from frozen vertex buffer.", prefix);
        return;
    }
    if (v.count <= 0 || v.format < 0) {
        Runtime_Error("%s: Can't create buffer from empty vertex buffer.", prefix);
        return;
    }
    if (alignment < 1 || alignment > 1024) {
        Runtime_Error("%s: Illegal alignment size", prefix);
        return;
    }
    // The plain form takes every vertex. Its count is known to be positive from the check above,
    // so VertexRange is told to skip the range tests and only works out the vertex size.
    int32_t first = 0;
    int32_t count = v.count;
    if (ext) {
        first = Arg_GetInt32(args, argc, 3);
        count = Arg_GetInt32(args, argc, 4);
    }
    int32_t vsize = 0;
    if (!VertexRange(prefix, v, ext, first, count, vsize)) return;
    // Multiplied in 64 bits: 36 bytes times 100000000 vertices is 3600000000, which an int32
    // cannot hold. The size test on the next line would be meaningless after an overflow.
    const int64_t bytes = static_cast<int64_t>(vsize) * count;
    // A range that is too big gives -1 without trying to create anything, and Buffer_Get then
    // yields null, so both kinds of failure end in the same error below.
    const int32_t id = bytes <= kBufferMaxSize ? Buffer_Create(static_cast<int32_t>(bytes), type, alignment) : -1;
    IBuffer* b = Buffer_Get(id);
    if (b == nullptr) {
        Runtime_Error("%s: Error occurred created buffer", prefix);
        return;
    }
    // The source starts at first times the vertex size: with 24-byte vertices and first 10, at
    // byte 240. The new buffer was created with exactly this many bytes, so it takes the whole
    // range from offset 0.
    Buffer_CopyMemoryToBuffer(b, v.data + static_cast<int64_t>(vsize) * first, static_cast<int32_t>(bytes), 0,
                              static_cast<int32_t>(bytes), 0, false, b->Type() == buffer_wrap, false);
    RValue_SetReal(&result, id);
}

void F_BufferCreateFromVertexBuffer(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    CreateFromVertices(result, "buffer_create_from_vertex_buffer", argc, args, false);
}

void F_BufferCreateFromVertexBufferExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    CreateFromVertices(result, "buffer_create_from_vertex_buffer_ext", argc, args, true);
}

void F_BufferCopyFromVertexBuffer(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    constexpr const char* p = "buffer_copy_from_vertex_buffer";
    VertexSource v;
    if (!GetVertexBuffer(Arg_GetInt32(args, argc, 0), v)) {
        Runtime_Error("%s: Illegal Vertex Buffer Index", p);
        return;
    }
    if (v.frozen) {
        Runtime_Error("%s: Can't copy from frozen vertex buffer.", p);
        return;
    }
    if (v.count <= 0 || v.format < 0) {
        Runtime_Error("%s: Can't copy from empty vertex buffer.", p);
        return;
    }
    int32_t first = Arg_GetInt32(args, argc, 1);
    int32_t count = Arg_GetInt32(args, argc, 2);
    int32_t vsize = 0;
    // Passes true for ranged because the script always names a range here. This may lower count,
    // so the byte size has to be computed after it.
    if (!VertexRange(p, v, true, first, count, vsize)) return;
    IBuffer* dest = Buffer_Get(Arg_GetInt32(args, argc, 3));
    if (dest == nullptr) {
        Runtime_Error("%s: Illegal Destination Buffer Index", p);
        return;
    }
    const int64_t bytes = static_cast<int64_t>(vsize) * count;
    if (bytes > kBufferMaxSize) return;
    // The destination already exists, so unlike the creation forms this call takes an offset into
    // it from the script and sets the first flag for a buffer_grow buffer or one of size 0. The
    // second flag is set for a buffer_wrap buffer only.
    Buffer_CopyMemoryToBuffer(dest, v.data + static_cast<int64_t>(vsize) * first, static_cast<int32_t>(bytes), 0,
                              static_cast<int32_t>(bytes), Arg_GetInt32(args, argc, 4),
                              dest->Type() == buffer_grow || dest->Size() == 0, dest->Type() == buffer_wrap, false);
}

// ---- asynchronous saves and loads ----

struct AsyncEntry {
    // A load keeps the id and not a pointer, and the buffer is looked up again when the file has
    // been read. A save carries its bytes in data, so later changes to the buffer do not alter
    // what is written.
    int32_t bufferId = -1;
    std::string name;
    std::vector<uint8_t> data; // saves: the bytes taken at the call
    int32_t size = 0;
    int32_t offset = 0;
};

// One request in the async list, made by MakeRequest with status 1. AsyncPoll does the file work
// and sets status 7, then AsyncProcess builds the event's map. The buffers of a load stay counted
// as in use until ReleaseUsers or the destructor gives them back.
struct ASYNC_SAVE_LOAD_REQ_CONTEXT : HTTP_REQ_CONTEXT {
    std::vector<AsyncEntry> entries; // newest first
    std::string groupName;
    uint8_t save = 0;
    // Starts as success and is set to 0 by the first entry that fails. It is not raised again, so
    // a group reports success only when all of its entries worked.
    int32_t resultStatus = 1;
    int32_t error = 0;
    int32_t group = 0;
    bool usersReleased = false;
    ~ASYNC_SAVE_LOAD_REQ_CONTEXT() override;
};

void ReleaseUsers(ASYNC_SAVE_LOAD_REQ_CONTEXT* r) {
    // Saves never raised m_users and have nothing to give back. The flag is set before the loop,
    // so neither a second call nor the destructor can lower the counts again.
    if (r->save || r->usersReleased) return;
    r->usersReleased = true;
    for (const AsyncEntry& e : r->entries) {
        if (e.bufferId < 0) {
            DebugConsole->Output("Attempting to dec buffer ref count on buffer with invalid index %d\n", e.bufferId);
            continue;
        }
        IBuffer* b = Buffer_Get(e.bufferId);
        if (b == nullptr) {
            DebugConsole->Output("Attempting to dec buffer ref count on buffer that doesn't exist index: %d\n",
                                 e.bufferId);
            continue;
        }
        // The count must not go below zero: F_BufferDelete tests for more than 0, so a negative
        // count would cancel out a later load's use and let its buffer be deleted too early.
        if (b->m_users <= 0) {
            DebugConsole->Output("Decrementing buffer ref count to less than zero\n");
            continue;
        }
        --b->m_users;
    }
}

// A request dropped without delivery (game end) still gives its buffers back.
ASYNC_SAVE_LOAD_REQ_CONTEXT::~ASYNC_SAVE_LOAD_REQ_CONTEXT() {
    if (!save && !usersReleased) {
        usersReleased = true;
        for (const AsyncEntry& e : entries)
            if (IBuffer* b = Buffer_Get(e.bufferId); b && b->m_users > 0) --b->m_users;
    }
}

// What the script has queued but not yet turned into a request. At most one of the two lists has
// entries, since saving and loading each refuse while the other list is filled. Outside a group a
// list holds its one entry only until MakeRequest takes it, within the same call.
struct GroupState {
    bool open = false;
    std::string name;
    std::vector<AsyncEntry> saves; // newest first
    std::vector<AsyncEntry> loads;
    std::string subtitle, slotTitle;
    bool showDialog = false;
    int32_t savePadIndex = 0, saveSlotSize = 0, vitaOutOfSpace = 0, accountIndex = -1;
};

GroupState& Group() {
    // Created on first use and not deleted, so it is not subject to the order in which static
    // objects are destroyed at exit.
    static GroupState* g = new GroupState();
    return *g;
}

bool IsAbsoluteName(const std::string& n) {
    if (!n.empty() && (n[0] == '/' || n[0] == '\\')) return true;
    // A drive letter needs a slash behind the colon: "C:/a" is absolute, while "C:a" is not and
    // gets the group's folder put in front of it.
    return n.size() >= 3 && ((n[0] >= 'A' && n[0] <= 'Z') || (n[0] >= 'a' && n[0] <= 'z')) && n[1] == ':' &&
           (n[2] == '/' || n[2] == '\\');
}

std::string BareName(const std::string& n) {
    // Cuts at the last slash of either kind: "sub/a.bin" gives "a.bin", and a name without a slash
    // comes back unchanged.
    const size_t slash = n.find_last_of("/\\");
    return slash == std::string::npos ? n : n.substr(slash + 1);
}

bool ReadEntryFile(const std::string& path, std::vector<uint8_t>& out) {
    std::optional<std::vector<uint8_t>> bytes;
    // The save area wins over the bundle, so a file the game has saved hides the one it was
    // shipped with. The bundle is tried only when no such save file exists, not when reading it
    // fails.
    if (LoadSave_SaveFileExists(path.c_str()))
        bytes = LoadSave_ReadSaveFile(path.c_str());
    else if (LoadSave_BundleFileExists(path.c_str()))
        bytes = LoadSave_ReadBundleFile(path.c_str());
    if (!bytes) return false;
    out = std::move(*bytes);
    return true;
}

// The file work, in the async phase on the main thread; the node is delivered in the same phase.
void AsyncPoll(HTTP_REQ_CONTEXT* node) {
    auto* r = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(node);
    // Status 7 marks the work as done, so polling the node again does not read or write the files
    // a second time.
    if (r->status == 7) return;
    if (r->save) {
        std::string folder;
        LoadSave_GetSaveFileName(folder, r->groupName.c_str());
        for (const AsyncEntry& e : r->entries) {
            const std::string path = IsAbsoluteName(e.name) || folder.empty() ? e.name : folder + "/" + e.name;
            // A failed write is noted in the status, and the remaining entries are still written.
            if (!LoadSave_WriteSaveFile(path.c_str(), e.data.data(), e.data.size())) r->resultStatus = 0;
        }
    } else {
        for (const AsyncEntry& e : r->entries) {
            const std::string path =
                IsAbsoluteName(e.name) || r->groupName.empty() ? e.name : r->groupName + "/" + e.name;
            std::vector<uint8_t> bytes;
            // Tries the group's path first and then the bare file name. For group "default" and
            // name "sub/a.bin" these are "default/sub/a.bin" and "a.bin". Only when both fail is
            // the entry counted as failed, and the next one is still tried.
            if (!ReadEntryFile(path, bytes) && !ReadEntryFile(BareName(e.name), bytes)) {
                r->resultStatus = 0;
                continue;
            }
            IBuffer* b = Buffer_Get(e.bufferId);
            if (b == nullptr) {
                r->resultStatus = 0;
                continue;
            }
            // An empty file leaves the buffer as it was and still counts as loaded. Longer data is
            // capped at kBufferMaxSize before its size is narrowed to int32.
            if (!bytes.empty())
                Buffer_CopyMemoryToBuffer(b, bytes.data(),
                                          static_cast<int32_t>(bytes.size() > static_cast<size_t>(kBufferMaxSize)
                                                                   ? kBufferMaxSize
                                                                   : bytes.size()),
                                          0, e.size, e.offset, true, false, false);
        }
    }
    // Set even when entries failed: the status says that the work is over, and resultStatus says
    // how it went.
    r->status = 7;
}

int AsyncProcess(HTTP_REQ_CONTEXT* node, void*, int32_t* mapId) {
    auto* r = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(node);
    // The buffers are given back before the map is returned for delivery, so the script's event
    // handler can already delete a buffer it has just had loaded.
    ReleaseUsers(r);
    // The id is the one MakeRequest returned to the script, which is how a handler tells its
    // requests apart.
    const DSMapPair pairs[] = {{"id", static_cast<double>(r->id), nullptr},
                               {"status", static_cast<double>(r->resultStatus), nullptr},
                               {"error", static_cast<double>(r->error), nullptr}};
    *mapId = DS_MapCreateFromPairs(pairs, 3);
    return 72;
}

// Turns the queued entries of one direction into a single request and returns its id, or -1 when a
// group of loads is refused. Single calls come here too, with a list of one entry.
int32_t MakeRequest(bool save, const std::string& groupName, bool group) {
    GroupState& g = Group();
    std::vector<AsyncEntry>& list = save ? g.saves : g.loads;
    // One load cannot mix sources, so the check needs at least two entries.
    if (!save && list.size() >= 2) {
        int inBundle = 0;
        for (const AsyncEntry& e : list) {
            const std::string bare = BareName(e.name);
            DebugConsole->Output("LOAD: checking file %s\n", bare.c_str());
            if (LoadSave_BundleFileExists(bare.c_str())) ++inBundle;
        }
        DebugConsole->Output("LOAD: numFiles %d, numBundleFiles %d\n", static_cast<int>(list.size()), inBundle);
        // All or none must be in the bundle: of three files, 0 or 3 found there pass, while 1 or 2
        // are refused.
        if (inBundle > 0 && inBundle < static_cast<int>(list.size())) {
            // The entries stay pending with their buffers in use until the group is dropped.
            for (const AsyncEntry& e : list)
                if (IBuffer* b = Buffer_Get(e.bufferId); b && b->m_users > 0) --b->m_users;
            list.clear();
            Runtime_Error("Do not mix buffer loads from bundle and savedata in one group.");
            return -1;
        }
    }
    auto* r = new ASYNC_SAVE_LOAD_REQ_CONTEXT();
    r->entries = std::move(list);
    // A moved-from vector is only promised to be in some valid state. Clearing it makes sure the
    // next call or group starts with no entries.
    list.clear();
    r->groupName = groupName;
    r->save = save ? 1 : 0;
    r->group = group ? 1 : 0;
    r->status = 1;
    r->poll = AsyncPoll;
    r->process = AsyncProcess;
    // The request passes to the async list here and is not deleted by this function. Its callbacks
    // and entries have to be complete before this point.
    Async_AppendNode(r);
    return r->id;
}

void F_BufferAsyncGroupBegin(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    GroupState& g = Group();
    if (g.open) {
        Runtime_Error("only one buffer group at a time");
        return;
    }
    const std::string name = Arg_GetString(args, argc, 0);
    // The name becomes part of a path in AsyncPoll, so a slash would change the folder: "a/b" and
    // "my group" are both refused. The group is opened only after this check.
    if (name.find_first_of(" \t\r\n\\/") != std::string::npos) {
        Runtime_Error("Group name should not contain whitespace or slash characters.");
        return;
    }
    g.open = true;
    g.name = name;
}

void F_BufferAsyncGroupEnd(RValue& result, CInstance*, CInstance*, int, RValue*) {
    RValue_SetReal(&result, -1);
    GroupState& g = Group();
    if (!g.open) {
        Runtime_Error("no matching buffer_group_begin");
        return;
    }
    // Copied because the group is closed and its name cleared before the request is made. Closing
    // comes ahead of the empty-group error, so that error does not leave a group open and block
    // the next begin.
    const std::string name = g.name;
    const bool loads = !g.loads.empty();
    const bool saves = !g.saves.empty();
    g.accountIndex = -1;
    g.open = false;
    g.name.clear();
    if (!loads && !saves) {
        Runtime_Error("no content in group to save");
        return;
    }
    // Only one list can be filled, so saves alone picks the direction: false here means that there
    // are loads.
    RValue_SetReal(&result, MakeRequest(saves, name, true));
}

void F_BufferSaveAsync(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(&result, -1);
    GroupState& g = Group();
    // Tested before anything is taken from the buffer, so a refused call changes nothing in the
    // group.
    if (!g.loads.empty()) {
        Runtime_Error("mixing async save and loads in the same group");
        return;
    }
    IBuffer* b = BufferArg(args, argc, 0);
    if (b == nullptr) return;
    AsyncEntry e;
    e.bufferId = Arg_GetInt32(args, argc, 0);
    e.name = Arg_GetString(args, argc, 1);
    int32_t offset = Arg_GetInt32(args, argc, 2);
    int32_t size = Arg_GetInt32(args, argc, 3);
    // The range is kept within the buffer, as buffer_save keeps its range within what was written.
    if (offset < 0) offset = 0;
    if (offset > b->Size()) offset = b->Size();
    // For a buffer of 100 bytes, offset 80 with size 50 is cut to 20 bytes, and a negative size
    // means the rest of the buffer. An offset of 150 has become 100 above, which leaves 0 bytes.
    if (size < 0 || size > b->Size() - offset) size = b->Size() - offset;
    e.offset = offset;
    e.size = size;
    e.data.assign(b->Data() + offset, b->Data() + offset + size);
    g.saves.insert(g.saves.begin(), std::move(e));
    // Outside a group the request starts at once and its id is the result. Inside a group the
    // result stays -1, and the script gets the one id from buffer_async_group_end.
    if (!g.open) RValue_SetReal(&result, MakeRequest(true, "default", false));
}

void F_BufferLoadAsync(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(&result, -1);
    GroupState& g = Group();
    if (!g.saves.empty()) {
        Runtime_Error("mixing async save and loads in the same group");
        return;
    }
    IBuffer* b = BufferArg(args, argc, 0);
    if (b == nullptr) return;
    // Raised once per queued load and lowered once per entry on release, so a buffer named twice
    // in a group is counted twice and comes out even. It comes after both error checks, because a
    // refused call queues no entry that would lower the count again.
    ++b->m_users;
    AsyncEntry e;
    e.bufferId = Arg_GetInt32(args, argc, 0);
    e.name = Arg_GetString(args, argc, 1);
    e.offset = Arg_GetInt32(args, argc, 2);
    e.size = Arg_GetInt32(args, argc, 3);
    g.loads.insert(g.loads.begin(), std::move(e));
    if (!g.open) RValue_SetReal(&result, MakeRequest(false, "default", false));
}

void F_BufferAsyncGroupOption(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(&result, 0);
    GroupState& g = Group();
    const std::string option = Arg_GetString(args, argc, 0);
    if (option == "subtitle") {
        g.subtitle = Arg_GetString(args, argc, 1);
        RValue_SetReal(&result, 1);
    } else if (option == "slottitle") {
        g.slotTitle = Arg_GetString(args, argc, 1);
        RValue_SetReal(&result, 1);
    } else if (option == "showdialog") {
        g.showDialog = Arg_GetBool(args, argc, 1);
        RValue_SetReal(&result, 1);
    } else if (option == "savepadindex") {
        g.savePadIndex = Arg_GetInt32(args, argc, 1);
    } else if (option == "saveslotsize") {
        g.saveSlotSize = Arg_GetInt32(args, argc, 1);
    } else if (option == "vita_outofspace_msg") {
        g.vitaOutOfSpace = Arg_GetInt32(args, argc, 1);
    } else if (option == "accountindex") {
        g.accountIndex = Arg_GetInt32(args, argc, 1);
    } else if (option == "temprloc") {
        // A script may not open a new place for writes: only a folder inside the save area is accepted (where
        // writes already go), so the option can never lead writes outside the sandbox.
        const std::string path = Arg_GetString(args, argc, 1);
        const std::string& saveDir = FileLayer_GetSaveDirectory();
        if (!saveDir.empty() && path.compare(0, saveDir.size(), saveDir) == 0 && path.find("..") == std::string::npos)
            FileWhitelist_Add(FileWhitelist_WriteList(), path.c_str(), 1);
        else
            DebugConsole->Output("temprloc %s ignored: not inside the save area\n", path.c_str());
    } else {
        DebugConsole->Output("unknown option %s passed to F_BUFFER_Async_Group_Option\n", option.c_str());
    }
}

} // namespace

// For callers in C++ that hold only a buffer id. A bad id is reported as in the script functions
// and gives -1, otherwise the result is what WriteRaw returns.
int32_t Buffer_WriteRawAt(int32_t id, const void* bytes, int32_t length) {
    IBuffer* b = Buffer_Get(id);
    if (b == nullptr) {
        Runtime_Error(kIllegalIndex, id);
        return -1;
    }
    return b->WriteRaw(1, bytes, length);
}

// Skips ToBufferValue, so the caller has to pass a value whose kind already suits the data type.
int32_t Buffer_WriteValueAt(int32_t id, int32_t dataType, const BufferValue& value) {
    IBuffer* b = Buffer_Get(id);
    if (b == nullptr) {
        Runtime_Error(kIllegalIndex, id);
        return -1;
    }
    return b->Write(dataType, value);
}

void Buffer_ResetAsyncGroups() {
    GroupState& g = Group();
    // Gives back the buffers of loads still queued in an open group. Loads already turned into
    // requests have been moved out of this list, and they release their own buffers on delivery or
    // destruction, so none is lowered twice.
    for (const AsyncEntry& e : g.loads)
        if (IBuffer* b = Buffer_Get(e.bufferId); b && b->m_users > 0) --b->m_users;
    // Closes the group, drops queued saves with their copied bytes and puts the options back to
    // their defaults. The loop above must run first, since the load entries are lost here.
    g = GroupState();
}

// Binds the script names to the functions. The number is the argument count and has to match the
// highest index a function reads: buffer_fill reads arguments 0 to 4 and is registered with 5.
// Most of these functions sit in an unnamed namespace, so this registration is how code outside
// gets to them.
void InitBufferFunctions() {
    Function_Add("buffer_create", F_BufferCreate, 3, false);
    Function_Add("buffer_delete", F_BufferDelete, 1, false);
    Function_Add("buffer_write", F_BufferWrite, 3, false);
    Function_Add("buffer_read", F_BufferRead, 2, false);
    Function_Add("buffer_poke", F_BufferPoke, 4, false);
    Function_Add("buffer_peek", F_BufferPeek, 3, false);
    Function_Add("buffer_seek", F_BufferSeek, 3, false);
    Function_Add("buffer_tell", F_BufferTell, 1, false);
    Function_Add("buffer_get_size", F_BufferGetSize, 1, false);
    Function_Add("buffer_get_type", F_BufferGetType, 1, false);
    Function_Add("buffer_get_alignment", F_BufferGetAlignment, 1, false);
    Function_Add("buffer_exists", F_BufferExists, 1, false);
    Function_Add("buffer_get_address", F_BufferGetAddress, 1, false);
    Function_Add("buffer_sizeof", F_BufferSizeof, 1, false);
    Function_Add("buffer_resize", F_BufferResize, 2, false);
    Function_Add("buffer_fill", F_BufferFill, 5, false);
    Function_Add("buffer_copy", F_BufferCopy, 5, false);
    Function_Add("buffer_save", F_BufferSave, 2, false);
    Function_Add("buffer_save_ext", F_BufferSaveExt, 4, false);
    Function_Add("buffer_load", F_BufferLoad, 1, false);
    Function_Add("buffer_load_ext", F_BufferLoadExt, 3, false);
    Function_Add("buffer_load_partial", F_BufferLoadPartial, 5, false);
    Function_Add("buffer_md5", F_BufferMd5, 3, false);
    Function_Add("buffer_sha1", F_BufferSha1, 3, false);
    Function_Add("buffer_crc32", F_BufferCrc32, 3, false);
    Function_Add("buffer_base64_encode", F_BufferBase64Encode, 3, false);
    Function_Add("buffer_base64_decode", F_BufferBase64Decode, 1, false);
    Function_Add("buffer_base64_decode_ext", F_BufferBase64DecodeExt, 3, false);
    Function_Add("buffer_compress", F_BufferCompress, 3, false);
    Function_Add("buffer_decompress", F_BufferDecompress, 1, false);
    Function_Add("buffer_get_surface", F_BufferGetSurface, 3, false);
    Function_Add("buffer_set_surface", F_BufferSetSurface, 3, false);
    Function_Add("buffer_create_from_vertex_buffer", F_BufferCreateFromVertexBuffer, 3, false);
    Function_Add("buffer_create_from_vertex_buffer_ext", F_BufferCreateFromVertexBufferExt, 5, false);
    Function_Add("buffer_copy_from_vertex_buffer", F_BufferCopyFromVertexBuffer, 5, false);
    Function_Add("buffer_save_async", F_BufferSaveAsync, 4, false);
    Function_Add("buffer_load_async", F_BufferLoadAsync, 4, false);
    Function_Add("buffer_async_group_begin", F_BufferAsyncGroupBegin, 1, false);
    Function_Add("buffer_async_group_end", F_BufferAsyncGroupEnd, 0, false);
    Function_Add("buffer_async_group_option", F_BufferAsyncGroupOption, 2, false);
}
