// ObjectLoad.cpp: the OBJT chunk reader.
//
// Entry layout by format version: before 6 no physics block (events at byte 32); 6 to 8 the physics block
// without friction, awake and kinematic (vertices at 68); 9 and later the full block (vertices at 80).
#include "vm/Code.h"
#include "vm/CodeImageReader.h"
#include "world/ObjectDef.h"
#include "world/WorldChunks.h"

// ReadEntry only ORs the stripped top sprite bit into this value.
uint32_t g_ObjectDebugFlags = 0;

namespace {

// Reads a 32-bit float in host byte order through memcpy, so p need not be aligned.
float F32(const uint8_t* p) {
    float f;
    std::memcpy(&f, p, 4);
    return f;
}

// Reads one entry; the fixed part has been range-checked by the caller up to `fixed` bytes.
bool ReadEntry(ImageReader& img, uint32_t at, int version, CObjectDef* o, bool compiled) {
    // Only the 32-byte common head is checked here; the physics block and event tables are checked
    // as their offsets become known.
    const uint8_t* e = img.Ptr(at, 32, "object entry");
    if (!e) return false;
    const char* name = img.String(Image_ReadU32(e), "object name");
    if (!img.Ok()) return false;
    o->name = name ? name : "";
    uint32_t sprite = Image_ReadU32(e + 4);
    // When bits 28 to 30 are all clear, the top bit moves out of the sprite index into
    // g_ObjectDebugFlags: 0x80000005 gives sprite 5 and sets that bit, while -1 (0xFFFFFFFF) has
    // those bits set and stays -1.
    if (!(sprite & 0x70000000u)) {
        g_ObjectDebugFlags |= sprite & 0x80000000u;
        sprite &= ~0x80000000u;
    }
    o->sprite = int32_t(sprite);
    // Replaces the constructor's default flags, so visibility comes only from the entry.
    o->flags = 0x10; // may enter the collision tree
    if (Image_ReadU32(e + 8)) o->flags |= OBJECT_VISIBLE;
    if (Image_ReadU32(e + 12)) o->flags |= OBJECT_SOLID;
    o->depth = int32_t(Image_ReadU32(e + 16));
    if (Image_ReadU32(e + 20)) o->flags |= OBJECT_PERSISTENT;
    o->parentIndex = int32_t(Image_ReadU32(e + 24));
    o->mask = int32_t(Image_ReadU32(e + 28));

    uint32_t eventsAt = at + 32;
    if (version >= 6) {
        // Format 9 adds friction, awake and kinematic, making the fixed part 80 bytes instead of
        // 68; earlier versions get the defaults below.
        const uint32_t fixed = version >= 9 ? 80 : 68;
        const uint8_t* p = img.Ptr(at, fixed, "object physics block");
        if (!p) return false;
        o->usesPhysics = Image_ReadU32(p + 32) != 0;
        o->sensor = Image_ReadU32(p + 36) != 0;
        o->shape = int32_t(Image_ReadU32(p + 40));
        o->density = F32(p + 44);
        o->restitution = F32(p + 48);
        o->collisionGroup = int32_t(Image_ReadU32(p + 52));
        o->linearDamping = F32(p + 56);
        o->angularDamping = F32(p + 60);
        const uint32_t n = Image_ReadU32(p + 64);
        if (version >= 9) {
            o->friction = F32(p + 68);
            o->awake = Image_ReadU32(p + 72) != 0;
            o->kinematic = Image_ReadU32(p + 76) != 0;
        } else {
            o->friction = 0.2f;
            o->awake = true;
            o->kinematic = false;
        }
        // Each vertex is an x, y float pair of 8 bytes, with the size taken in 64 bits; with
        // version 9 and three vertices the events start at at + 104.
        const uint8_t* v = img.Ptr(uint64_t(at) + fixed, uint64_t(n) * 8, "object physics vertices");
        if (!v) return false;
        o->vertexCount = int32_t(n);
        o->physicsVertices.assign(size_t(n) * 2, 0.0f);
        for (uint32_t i = 0; i < 2 * n; i++) o->physicsVertices[i] = F32(v + 4 * i);
        eventsAt = at + fixed + 8 * n;
    }

    uint32_t typeCount;
    // A type count, then one offset per event type, each to a list of a count and offsets to event
    // entries.
    if (!img.U32(eventsAt, &typeCount, "object event table")) return false;
    if (!img.Ptr(uint64_t(eventsAt) + 4, uint64_t(typeCount) * 4, "object event table")) return false;
    for (uint32_t type = 0; type < typeCount; type++) {
        const uint32_t listAt = Image_ReadU32(img.Base() + eventsAt + 4 + 4 * type);
        uint32_t count;
        if (!img.U32(listAt, &count, "object event list")) return false;
        if (!img.Ptr(uint64_t(listAt) + 4, uint64_t(count) * 4, "object event list")) return false;
        for (uint32_t i = 0; i < count; i++) {
            const uint32_t entryAt = Image_ReadU32(img.Base() + listAt + 4 + 4 * i);
            const uint8_t* ev = img.Ptr(entryAt, 8, "object event");
            if (!ev) return false;
            const uint32_t subtype = Image_ReadU32(ev);
            const uint32_t actions = Image_ReadU32(ev + 4);
            CCode* code = nullptr;
            // Only the first action is read, its code index 32 bytes in; without loaded game code,
            // or with a negative index, the event is still added with null code.
            if (actions > 0) {
                uint32_t actionAt, codeIndex;
                if (!img.U32(uint64_t(entryAt) + 8, &actionAt, "object event action")) return false;
                if (!img.U32(uint64_t(actionAt) + 32, &codeIndex, "object event action")) return false;
                if (compiled && int32_t(codeIndex) >= 0) code = new CCode(int32_t(codeIndex), 0);
            }
            Object_AddEvent(o, int(type), int32_t(subtype), code);
        }
    }
    return true;
}

} // namespace

bool Object_Load(const uint8_t* image, uint32_t imageSize, uint32_t payloadOffset, uint32_t payloadSize,
                 int formatVersion, std::string* error) {
    ImageReader img(image, imageSize);
    auto fail = [&](const std::string& why) {
        if (error) *error = "OBJT: " + why;
        return false;
    };
    if (payloadSize < 4 || !img.InRange(payloadOffset, payloadSize)) return fail("chunk too small");
    const uint32_t count = Image_ReadU32(image + payloadOffset);
    // Each object takes a 4-byte offset after the 4-byte count, so a 12-byte payload holds at most
    // 2; the 64-bit product cannot wrap.
    if (uint64_t(count) * 4 > payloadSize - 4) return fail("the object count does not fit the chunk");
    const bool compiled = Code_GetGameCode().image != nullptr;
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t at = Image_ReadU32(image + payloadOffset + 4 + 4 * i);
        // A zero offset leaves that index empty, so indexes keep their chunk positions.
        if (at == 0) continue;
        auto* o = new CObjectDef(int(i));
        if (!ReadEntry(img, at, formatVersion, o, compiled)) {
            const std::string why = "object " + std::to_string(i) + ": " + img.Error();
            delete o;
            return fail(why);
        }
        Object_Insert(o);
    }
    std::string why;
    // Runs only after every object is inserted, since a parent may have a higher index than its
    // child.
    if (!Object_ResolveParents(&why)) return fail(why);
    Object_SetInternalIndex(Object_CreateInternal());
    return true;
}
