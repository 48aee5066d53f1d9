// DebugRequests.cpp: the debugger's inspection and editing requests: frame status, the halted game's full state,
// instances, structs, arrays, data structures, buffers, textures and surfaces, watches and edits of data-structure
// elements.
//
// Objects and arrays named by an address are looked up among the collector's live objects before anything is
// read from them: an address that names no live object of this process is answered as a null object.
#include <algorithm>

#include "debug/DebugInternal.h"
#include "debug/DebugLink.h"
#include "foundation/Buffer.h"
#include "foundation/Console.h"
#include "foundation/MemoryManager.h"
#include "gamedata/Header.h"
#include "gpu/Device.h"
#include "gpu/Targets.h"
#include "gpu/Textures.h"
#include "graphics/Surface.h"
#include "graphics/TextureTable.h"
#include "net/Server.h"
#include "runner/MainLoop.h"
#include "value/ObjectBase.h"
#include "value/RefArray.h"
#include "vm/Profiler.h"
#include "vm/VM.h"
#include "world/Instance.h"
#include "world/Room.h"

namespace {

// Buffer contents are sent one page at a time. A request names a page number, and page 3 starts at
// byte 3 * 1024 = 3072.
constexpr int32_t kBufferPage = 1024;

// Pool memory in bytes: 16 for each value slot in use plus what the memory manager holds in its
// pools. It is reported on its own and taken out of the heap figure, so no byte is counted twice.
int64_t PoolFigure() { return RValueSlotPool_UsedCount() * 16 + int64_t(MemoryManager_GetPoolBytes()); }

// Takes the link's own storage and the pools out of the memory manager's total, so that watching
// the game does not inflate its figure. The sum is kept signed and held at 0 before the cast; a
// small negative result would otherwise turn into a huge unsigned one.
uint32_t HeapFigure() {
    int64_t heap = MemoryManager_GetTotals().bytesInUse;
    if (g_DebugLink.server) heap -= int64_t(g_DebugLink.server->receive.size());
    // Capacity rather than size, because clearing the capture keeps its storage allocated.
    heap -= int64_t(g_DebugLink.capture.capacity());
    heap -= PoolFigure();
    return uint32_t(std::max<int64_t>(heap, 0));
}

// The captured console lines as one string (each line keeps the zero that ends it), then the capture is emptied.
void WriteCapture(DebugReply& reply) {
    // The length counts the closing zero: 5 captured bytes are announced as 6, and an empty
    // capture as 1.
    reply.U32(uint32_t(g_DebugLink.capture.size() + 1));
    reply.Raw(g_DebugLink.capture.data(), g_DebugLink.capture.size());
    reply.U8(0);
    g_DebugLink.capture.clear();
}

// Both request words are read before anything is written, so a short request leaves the reply
// untouched. The layout depends on newerRuntime: the samples and messages, or one average.
// Samples, messages and captured lines are emptied as they are sent, so each status covers only
// what came since the last one.
void FrameStatus(DebugReply& reply, DebugRequest& request) {
    const uint32_t echo = request.U32();
    const int32_t flags = request.S32();
    if (request.Failed()) return;
    reply.U32(g_DebugLink.paused ? 1 : 0);
    reply.U32(echo);
    if (g_GameHeader.newerRuntime) {
        reply.U32(uint32_t(g_DebugLink.frameSamples.size()));
        for (float f : g_DebugLink.frameSamples) reply.F32(f);
        reply.S32(Run_Fps);
        g_DebugLink.frameSamples.clear();
    } else {
        // No frame sampled since the last status: the average is 0.
        const int32_t count = g_DebugLink.frameCount;
        // The cast drops the fraction: a sum of 179.5 over 3 frames is sent as 59.
        reply.S32(count > 0 ? int32_t(g_DebugLink.frameSum / float(count)) : 0);
        g_DebugLink.frameSum = 0;
        g_DebugLink.frameCount = 0;
    }
    reply.U32(HeapFigure());
    reply.U64(uint64_t(PoolFigure()));
    if (g_GameHeader.newerRuntime) {
        reply.U16(uint16_t(g_DebugLink.messages.size()));
        for (const DebugMessage& m : g_DebugLink.messages) {
            reply.U16(uint16_t(m.type));
            reply.String(m.text.c_str());
        }
        g_DebugLink.messages.clear();
        g_DebugLink.messagesOverflowed = false;
    }
    WriteCapture(reply);
    // Each status sets both switches again, so they do not persist from an earlier one. Bit 1 is
    // inverted: flags 0 means streaming off and pacing on, flags 3 means streaming on and pacing
    // off.
    Profiler_SetStreaming((flags & 1) != 0);
    g_DebugLink.framePacing = (flags & 2) == 0;
    Run_WaitEnabled = g_DebugLink.framePacing;
    Profiler_WriteNodes(reply.bytes);
}

// The first word tells the reader which of two layouts follows. While the game runs, only globals,
// pool sizes and the instance list are sent, and the capture and pending error stay queued. The
// execution state, locals and call stack are written only when it is halted.
void State(DebugReply& reply, DebugRequest& request) {
    const int32_t flags = request.S32();
    if (request.Failed()) return;
    reply.U32(g_DebugLink.paused ? 1 : 0);
    if (!g_DebugLink.paused) {
        Debug_WriteGlobals(reply, flags & 8);
        Debug_WritePoolSizes(reply);
        Debug_WriteInstanceList(reply, flags & 1);
        return;
    }
    reply.U32(HeapFigure());
    reply.U64(uint64_t(PoolFigure()));
    // The game can be halted with no code executing. The else branch then writes all ones where
    // the code address would be, and everything up to the globals is left out.
    if (VMExec* run = VM_CurrentExec) {
        reply.U64(uint64_t(uintptr_t(run->codeBytes)));
        reply.U32(run->currentPc);
        if (g_InstanceBuiltinProperties) {
            for (QBObjectBase* o : {run->self, run->other}) {
                const RValue v = RValue_MakeObject(o);
                Debug_WriteRValue(reply, &v);
            }
        } else {
            Debug_WriteInstanceRef(reply, run->self);
            Debug_WriteInstanceRef(reply, run->other);
        }
        Debug_WriteLocals(reply, run->locals, run->localsCount, flags & 16);
        CInstance* self = Instance_Of(run->self);
        // The instance is written only when bit 32 asks for it and self really is one. The 0 or 1
        // tells the reader whether it follows.
        if ((flags & 32) && self) {
            reply.U32(1);
            Debug_WriteInstance(reply, self);
        } else {
            reply.U32(0);
        }
        Debug_WriteCallStack(reply, run, flags & 64);
    } else {
        reply.U64(0xFFFFFFFFFFFFFFFFull);
    }
    // The section bits are handed to the writers instead of deciding whether to call them, so the
    // order of the sections stays the same for any flags.
    Debug_WriteGlobals(reply, flags & 8);
    WriteCapture(reply);
    Debug_WritePoolSizes(reply);
    Debug_WriteInstanceList(reply, flags & 1);
    Debug_WriteRenderStates(reply, flags & 2);
    Debug_WriteSurfaces(reply, flags & 4);
    reply.String(g_DebugLink.hasPendingError ? g_DebugLink.pendingError.c_str() : "");
    // Cleared once written, so an error is delivered with one state reply only.
    g_DebugLink.pendingError.clear();
    g_DebugLink.hasPendingError = false;
}

void Instances(DebugReply& reply, DebugRequest& request) {
    const uint32_t n = request.U32();
    // A byte offset, not a pointer, because the reply's storage may move as it grows.
    const size_t countAt = reply.Size();
    reply.U32(n);
    uint32_t done = 0;
    for (; done < n; ++done) {
        const uint32_t id = request.U32();
        if (request.Failed()) break;
        reply.U32(id);
        CInstance* inst = Instance_FindById(int32_t(id));
        if (inst) {
            reply.U32(1);
            Debug_WriteInstance(reply, inst);
        } else {
            reply.U32(0);
        }
    }
    // Replaces the announced count with the entries actually begun: if 5 are announced but only 3
    // ids can be read, the break leaves done at 3.
    reply.PatchU32(countAt, done);
}

// Each entry echoes its address and a found word, so the reader can match answers to questions
// even when an object has since been collected.
void Structs(DebugReply& reply, DebugRequest& request) {
    const uint32_t n = request.U32();
    reply.U32(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t address = request.U64();
        if (request.Failed()) return;
        reply.U64(address);
        QBObjectBase* object = Debug_FindLiveObject(address);
        if (object) {
            reply.U32(1);
            Debug_WriteStruct(reply, object, true);
        } else {
            reply.U32(0);
        }
    }
}

void Arrays(DebugReply& reply, DebugRequest& request) {
    const uint32_t n = request.U32();
    reply.U32(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t address = request.U64();
        // This word is not used, but it must be consumed or the next address would be read from
        // the wrong place.
        request.S32();
        if (request.Failed()) return;
        reply.U64(address);
        QBObjectBase* object = Debug_FindLiveObject(address);
        auto* array =
            object && object->m_kind == OBJECT_KIND_ARRAY ? static_cast<RefDynamicArrayOfRValue*>(object) : nullptr;
        // A dead address, an object of another kind and an array without elements all give length
        // 0, so the element loop below does not run.
        const int32_t length = array && array->m_elements ? array->m_length : 0;
        reply.U32(uint32_t(length));
        reply.U32(0);
        reply.U32(uint32_t(length));
        for (int32_t k = 0; k < length; ++k) Debug_WriteRValue(reply, array->Element(k));
    }
}

void DataStructures(DebugReply& reply, DebugRequest& request) {
    const uint32_t n = request.U32();
    reply.U32(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t kind = request.U32();
        const uint32_t id = request.U32();
        const int32_t start = request.S32();
        if (request.Failed()) return;
        reply.U32(kind);
        reply.U32(id);
        // The echoed start is held at 0 or above, while the writer below receives the value as
        // requested: -5 is echoed as 0 and passed on as -5.
        reply.U32(uint32_t(std::max(start, 0)));
        Debug_WriteDataStructure(reply, kind, int32_t(id), start);
    }
}

void Buffers(DebugReply& reply, DebugRequest& request) {
    const int32_t n = request.S32();
    reply.U32(uint32_t(n));
    for (int32_t i = 0; i < n; ++i) {
        const int32_t id = request.S32();
        const uint32_t page = request.U32();
        if (request.Failed()) return;
        reply.U32(uint32_t(id));
        IBuffer* b = Buffer_Get(id);
        if (!b) {
            // All ones in place of the size marks a missing buffer; no other fields follow for
            // that entry.
            reply.U32(0xFFFFFFFFu);
            continue;
        }
        const int32_t size = b->Size();
        // Widened before multiplying, since a large page number times 1024 would not fit 32 bits.
        int64_t offset = int64_t(page) * kBufferPage;
        // A page past the end falls back to the last one. With size 2500, page 9 gives 9216, so
        // the offset becomes 2499 / 1024 * 1024 = 2048 and the length 452. Using size - 1 keeps a
        // size of 2048 on the full page at 1024 rather than an empty one at 2048. An empty buffer
        // gives offset 0.
        if (offset >= size) offset = size > 0 ? int64_t(size - 1) / kBufferPage * kBufferPage : 0;
        const int32_t length = int32_t(std::clamp<int64_t>(size - offset, 0, kBufferPage));
        reply.U32(uint32_t(size));
        reply.U32(uint32_t(b->Type()));
        reply.U32(uint32_t(b->Alignment()));
        reply.U32(uint32_t(b->Tell()));
        reply.U32(uint32_t(offset));
        reply.U32(uint32_t(length));
        // When the buffer has no data pointer, zeros fill the announced length so that the
        // following entry still starts where the reader expects it.
        if (length > 0 && b->Data())
            reply.Raw(b->Data() + offset, size_t(length));
        else if (length > 0)
            reply.bytes.resize(reply.bytes.size() + size_t(length), 0);
    }
}

void SetValue(DebugReply& reply, DebugRequest& request) {
    const uint32_t kind = request.U32();
    const uint32_t id = request.U32();
    const uint32_t index = request.U32();
    const uint32_t second = request.U32();
    const uint32_t isString = request.U32();
    RValue value = RValue_MakeUndefined();
    if (isString == 1) {
        const std::string text = request.CountedString();
        value.kind = VALUE_STRING;
        value.pRefString = RefString_Create(text.c_str());
    } else {
        value = RValue_MakeReal(request.F64());
    }
    // Checked only after the value is built, because the last read belongs to the value itself. A
    // string may already have been created by then, so this path must release it too.
    if (request.Failed()) {
        RValue_Free(&value);
        return;
    }
    const bool stored = Debug_SetDataStructureValue(kind, int32_t(id), int32_t(index), int32_t(second), &value);
    RValue_Free(&value);
    reply.U32(stored ? 1 : 0);
}

// The width x height image at the top left of a back-end texture (a texture's own size: its back-end texture may
// be padded) as 8-bit RGBA rows, pending drawing flushed first; empty when it could not be read: no device, an empty
// texture, nothing read, or the "Debugger Thread" asking (the graphics device is the main thread's).
std::vector<uint8_t> ReadTextureImage(D3DTexture* texture, int width, int height) {
    std::vector<uint8_t> pixels;
    if (!texture || !GR_D3D_DeviceExists() || width < 1 || height < 1 || width > texture->width ||
        height > texture->height || Debug_OnLinkThread())
        return pixels;
    uint8_t* read = GR_D3D_ReadTexturePixels(texture, 0, 0, width, height);
    if (!read) return pixels;
    // The pixels are copied at 4 bytes each (64 x 32 gives 8192), so the block from the device can
    // be freed here and callers have nothing to release.
    pixels.assign(read, read + size_t(width) * size_t(height) * 4);
    MemoryManager_Free(read);
    return pixels;
}

// Per entry: a texture of the texture table (is-texture 1) or a surface (0), read whole at its own size: s32 texture id, s32 surface
// id (-1 for a texture), u32 width, u32 height, u32 byte count and the pixels; s32 -1 alone when it could not be read.
void Textures(DebugReply& reply, DebugRequest& request) {
    const int32_t n = request.S32();
    reply.U32(uint32_t(n));
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t id = request.U32();
        const uint32_t isTexture = request.U32();
        if (request.Failed()) return;
        D3DTexture* texture = nullptr;
        // These defaults stand when the id is not found or isTexture is neither 0 nor 1. The null
        // texture then yields no pixels, and the entry is answered with -1.
        int32_t textureId = -1, surfaceId = -1, width = 0, height = 0;
        if (isTexture == 1) {
            if (const TextureEntry* entry = Texture_GetEntry(int32_t(id))) {
                texture = entry->texture;
                textureId = int32_t(id);
                width = entry->width;
                height = entry->height;
            }
        } else if (isTexture == 0) {
            if (const SurfaceEntry* surface = Surface_Find(int32_t(id))) {
                texture = surface->texture;
                textureId = surface->textureId;
                surfaceId = int32_t(id);
                width = surface->width;
                height = surface->height;
            }
        }
        const std::vector<uint8_t> pixels = ReadTextureImage(texture, width, height);
        if (pixels.empty()) {
            reply.S32(-1);
            continue;
        }
        reply.S32(textureId);
        reply.S32(surfaceId);
        reply.U32(uint32_t(width));
        reply.U32(uint32_t(height));
        reply.U32(uint32_t(pixels.size()));
        reply.Raw(pixels.data(), pixels.size());
    }
}

void Watches(DebugReply& reply, DebugRequest& request) {
    const uint32_t n = request.U32();
    reply.U32(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t tag = request.U32();
        if (request.Failed()) return;
        RValue result;
        // The evaluator reads its part of the entry from the request itself, so the entries must
        // be handled strictly in order.
        Debug_EvaluateWatch(request, &result);
        // Checked again because evaluation consumes request bytes. The tag is written only after
        // this, so no tag is sent without its value, and the result is freed on both paths.
        if (request.Failed()) {
            RValue_Free(&result);
            return;
        }
        reply.U32(tag);
        Debug_WriteRValue(reply, &result);
        RValue_Free(&result);
    }
}

} // namespace

// Routes a command to its handler, which reads its arguments from the request and appends only the
// body to the reply. Nothing is returned: a handler that runs out of input stops early and leaves
// the failure marked on the request for the caller to check. An unknown command is logged and adds
// nothing to the reply.
void Debug_ReadCommand(uint32_t command, DebugReply& reply, DebugRequest& request) {
    switch (command) {
    case kDbgStatus: FrameStatus(reply, request); break;
    case kDbgInstances: Instances(reply, request); break;
    case kDbgStructs: Structs(reply, request); break;
    case kDbgWatches: Watches(reply, request); break;
    case kDbgState: State(reply, request); break;
    case kDbgArrays: Arrays(reply, request); break;
    case kDbgDataStructures: DataStructures(reply, request); break;
    case kDbgMouseInstance: reply.U32(uint32_t(g_DebugLink.mouseInstance)); break;
    case kDbgBuffers: Buffers(reply, request); break;
    case kDbgSetValue: SetValue(reply, request); break;
    case kDbgTextures: Textures(reply, request); break;
    default: DebugConsole->Output("Debug_ReadCommand: unknown command %d\n", int(command)); break;
    }
}
