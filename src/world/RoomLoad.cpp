// RoomLoad.cpp: the ROOM chunk reader and the room order of the header chunk.
//
// Entry layout: 56 bytes before format version 6; from 6 on the physics block follows (to byte 88); the entry's
// own layout version (flags bits 16 to 31) adds the layer data offset (2 and later) and the legacy sequence list
// (3 and later).
#include <memory>

#include "foundation/Hooks.h"
#include "vm/Code.h"
#include "vm/CodeImageReader.h"
#include "world/Instance.h"
#include "world/Room.h"
#include "world/WorldChunks.h"
#include "world/WorldServices.h"

namespace {

// Owns the creation code of the loaded rooms; each room keeps only a raw pointer into it. The
// vector may grow freely, since the pointers lead to the CCode objects and not to its slots.
std::vector<std::unique_ptr<CCode>> s_roomCode;

// Copies the bytes because a float in the image need not be aligned.
float F32(const uint8_t* p) {
    float f;
    std::memcpy(&f, p, 4);
    return f;
}

// A stored float as an int: NaN gives 0 and values outside the int range the nearest end (a damaged file
// must not make the conversion undefined).
int32_t F32ToInt(const uint8_t* p) {
    const float f = F32(p);
    if (!(f == f)) return 0;
    // The float constant rounds to 2147483648, one past INT32_MAX, so this test catches exactly
    // the values too large to convert. The next lower float, 2147483520, still fits.
    if (f >= 2147483647.0f) return INT32_MAX;
    if (f <= -2147483648.0f) return INT32_MIN;
    return int32_t(f);
}

// A count-prefixed list of record offsets; each record `recordSize` bytes inside the image. Null when a check
// fails (the reader's error says which).
bool ReadList(ImageReader& img, uint32_t listAt, uint32_t recordSize, const char* what,
              std::vector<const uint8_t*>* out) {
    out->clear();
    // A zero offset means an empty list, not an error. The output is cleared first, so a caller
    // can reuse one vector for several lists.
    if (listAt == 0) return true;
    uint32_t count;
    if (!img.U32(listAt, &count, what)) return false;
    // Checks the whole offset table at once, so the loop can read entries directly. The product is
    // 64-bit because a count of 0x40000000 times 4 would wrap to 0 in 32 bits and pass.
    if (!img.Ptr(uint64_t(listAt) + 4, uint64_t(count) * 4, what)) return false;
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t* rec = img.Ptr(Image_ReadU32(img.Base() + listAt + 4 + 4 * i), recordSize, what);
        if (!rec) return false;
        // The pointers lead into the image and are not copies, so they are good only while the
        // image is.
        out->push_back(rec);
    }
    return true;
}

bool LoadEntry(ImageReader& img, uint32_t at, int version, CRoom* room) {
    // The entry is checked twice: its full size depends on the flags at byte 36, so the first 56
    // bytes must be known to be readable before that size can be worked out.
    const uint8_t* e = img.Ptr(at, 56, "room entry");
    if (!e) return false;
    const uint32_t flags = Image_ReadU32(e + 36);
    const uint32_t layout = flags >> 16;
    // With format version 6 or later and layout 3 the size is 88 + 4 + 4 = 96, which puts the
    // layer offset at 88 and the sequence offset at 92. Before version 6 the layout number is
    // ignored.
    uint32_t entrySize = version >= 6 ? 88 : 56;
    if (version >= 6 && layout >= 2) entrySize += 4;
    if (version >= 6 && layout >= 3) entrySize += 4;
    e = img.Ptr(at, entrySize, "room entry");
    if (!e) return false;

    // Must precede the new contents block, because Reset drops the one the room holds.
    room->Reset();
    room->contents = std::make_shared<RoomContents>();
    room->ownsContents = false; // the template's records, shared by the rooms made from it
    const char* name = img.String(Image_ReadU32(e), "room name");
    const char* caption = img.String(Image_ReadU32(e + 4), "room caption");
    // One test covers both string reads, as the reader remembers a failure.
    if (!img.Ok()) return false;
    room->name = name ? name : "";
    room->caption = caption ? caption : "";
    room->width = int32_t(Image_ReadU32(e + 8));
    room->height = int32_t(Image_ReadU32(e + 12));
    room->speed = int32_t(Image_ReadU32(e + 16));
    room->contents->speed = room->speed;
    room->persistent = Image_ReadU32(e + 20) != 0;
    room->colour = Image_ReadU32(e + 24);
    room->showColour = Image_ReadU32(e + 28) != 0;
    if (Code_GetGameCode().image) {
        room->creationCodeText.clear();
        const int32_t code = int32_t(Image_ReadU32(e + 32));
        room->creationCode = nullptr;
        // A negative index means the room has no creation code, and the pointer stays null.
        if (code >= 0) {
            s_roomCode.emplace_back(new CCode(code, 0));
            room->creationCode = s_roomCode.back().get();
        }
    }
    room->viewsEnabled = (flags & 1) != 0;
    room->clearDisplayBuffer = (flags & 2) != 0;
    // This bit works the other way round from the two above: set, it turns clearing off. Flags of
    // 1 give views on, no display buffer clearing and view background clearing on.
    room->clearViewBackground = (flags & 4) == 0;

    if (version >= 6) {
        room->physicsEnabled = Image_ReadU32(e + 56) != 0;
        // Gravity is cut to a whole number, so a stored 9.8 becomes 9. Gravity and scale are read
        // before the physics world, which is created from them.
        room->gravityX = F32ToInt(e + 76);
        room->gravityY = F32ToInt(e + 80);
        room->pixelsToMetres = F32(e + 84);
        if (room->physicsEnabled && QV_HOOK_READY(g_WorldPhysics.createWorld))
            room->physicsWorld = g_WorldPhysics.createWorld(room, room->pixelsToMetres, room->gravityX, room->gravityY);
    }

    std::vector<const uint8_t*> recs;
    if (!ReadList(img, Image_ReadU32(e + 40), 40, "room background", &recs)) return false;
    // A room has eight background slots. Further records are checked by ReadList but not used, and
    // slots without a record keep the defaults from Reset.
    for (size_t i = 0; i < recs.size() && i < 8; i++) {
        const uint8_t* b = recs[i];
        RoomBackground& s = room->backgrounds[i];
        s.visible = Image_ReadU32(b) != 0;
        s.foreground = Image_ReadU32(b + 4) != 0;
        s.index = int32_t(Image_ReadU32(b + 8));
        s.x = float(int32_t(Image_ReadU32(b + 12)));
        s.y = float(int32_t(Image_ReadU32(b + 16)));
        s.htiled = Image_ReadU32(b + 20) != 0;
        s.vtiled = Image_ReadU32(b + 24) != 0;
        s.hspeed = float(int32_t(Image_ReadU32(b + 28)));
        s.vspeed = float(int32_t(Image_ReadU32(b + 32)));
        s.blend = 0xFFFFFF;
        s.alpha = 1;
        int bw = 0, bh = 0;
        // A nonzero last field stretches the background to the room: 640 pixels of room over a
        // 320-pixel image gives xscale 2. If the size is unknown or not positive, the scale of 1
        // from Reset stays.
        if (Image_ReadU32(b + 36) && QV_HOOK_READY(g_WorldResources.backgroundGetSize) &&
            g_WorldResources.backgroundGetSize(s.index, &bw, &bh)) {
            if (bw > 0) s.xscale = float(room->width) / float(bw);
            if (bh > 0) s.yscale = float(room->height) / float(bh);
        }
    }
    if (!ReadList(img, Image_ReadU32(e + 44), 56, "room view", &recs)) return false;
    for (size_t i = 0; i < recs.size() && i < 8; i++) {
        const uint8_t* v = recs[i];
        RoomView& s = room->views[i];
        // View records hold whole numbers only. The surface and camera ids are not part of the
        // record and stay as they are.
        auto I = [&](int off) { return int32_t(Image_ReadU32(v + off)); };
        s.visible = I(0) != 0;
        s.x = float(I(4));
        s.y = float(I(8));
        s.width = float(I(12));
        s.height = float(I(16));
        s.portX = I(20);
        s.portY = I(24);
        s.portWidth = I(28);
        s.portHeight = I(32);
        s.borderX = I(36);
        s.borderY = I(40);
        s.hspeed = I(44);
        s.vspeed = I(48);
        s.object = I(52);
        s.angle = 0;
    }
    if (!ReadList(img, Image_ReadU32(e + 48), 48, "room instance", &recs)) return false;
    for (const uint8_t* r : recs) {
        RoomInstanceRecord rec;
        // The struct matches the stored record byte for byte, so its field order must not change;
        // the static_assert in Room.h guards only its size.
        std::memcpy(&rec, r, sizeof rec);
        // The record's code indices become positions in the code table, where room start finds them.
        rec.creationCode = Code_AddCode(rec.creationCode, 0);
        rec.preCreateCode = Code_AddCode(rec.preCreateCode, 0);
        room->contents->instances.push_back(rec);
    }
    if (!ReadList(img, Image_ReadU32(e + 52), 48, "room tile", &recs)) return false;
    for (const uint8_t* r : recs) {
        RoomTileRecord rec;
        std::memcpy(&rec, r, sizeof rec);
        // Tiles stay as records here. CopyFrom turns them into RoomTile entries when it builds a
        // room with instances.
        room->contents->tiles.push_back(rec);
    }
    if (version >= 6 && layout >= 2) {
        const uint32_t layers = Image_ReadU32(e + 88);
        // Unlike the lists above, a zero or out-of-range offset does not fail the room; it just
        // leaves it without layer data.
        room->layerData = layers && img.InRange(layers, 4) ? img.Base() + layers : nullptr;
        if (room->layerData && QV_HOOK_READY(g_WorldLayers.buildFromData))
            g_WorldLayers.buildFromData(room, room->layerData, img.Base());
    }
    if (version >= 6 && layout >= 3) {
        const uint32_t seq = Image_ReadU32(e + 92);
        // Follows the same rule as the layer data, and runs after the layers have been built.
        room->sequenceData = seq && img.InRange(seq, 4) ? img.Base() + seq : nullptr;
        if (room->sequenceData && QV_HOOK_READY(g_WorldLayers.addSequences))
            g_WorldLayers.addSequences(room, room->sequenceData, img.Base());
    }
    return true;
}

} // namespace

// Stops at the first bad entry. That room is deleted, but rooms appended before it stay in the
// table. The error text is optional and may be null.
bool Room_Load(const uint8_t* image, uint32_t imageSize, uint32_t payloadOffset, uint32_t payloadSize,
               int formatVersion, std::string* error) {
    ImageReader img(image, imageSize);
    auto fail = [&](const std::string& why) {
        if (error) *error = "ROOM: " + why;
        return false;
    };
    if (payloadSize < 4 || !img.InRange(payloadOffset, payloadSize)) return fail("chunk too small");
    const uint32_t count = Image_ReadU32(image + payloadOffset);
    // The subtraction cannot wrap, because a payload under 4 bytes was refused above.
    if (uint64_t(count) * 4 > payloadSize - 4) return fail("the room count does not fit the chunk");
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t at = Image_ReadU32(image + payloadOffset + 4 + 4 * i);
        if (at == 0) {
            // A missing room still takes a table slot, so the rooms after it keep their index.
            Room_Append(nullptr, nullptr);
            continue;
        }
        auto* room = new CRoom();
        if (!LoadEntry(img, at, formatVersion, room)) {
            const std::string why = "room " + std::to_string(i) + ": " + img.Error();
            // The destructor runs Clear, so instances and a physics world made for the half-read
            // entry are released too.
            delete room;
            return fail(why);
        }
        const std::string name = room->name;
        Room_Append(room, name.c_str());
    }
    return true;
}

// Gives the byte offset of the order count within the header, which moves as the header grows: 100
// for versions 8 and 9, 128 from 14 on.
uint32_t Room_OrderOffset(int v) {
    if (v <= 7) return 44;
    if (v <= 9) return 100;
    if (v == 10) return 104;
    if (v == 11) return 112;
    if (v == 12) return 120;
    if (v == 13) return 124;
    return 128;
}

bool Room_LoadOrder(const uint8_t* header, uint32_t headerSize, int formatVersion, std::string* error) {
    const uint32_t at = Room_OrderOffset(formatVersion);
    uint32_t count = 0;
    // The comma expression reads the count only once its 4 bytes are known to be there. With the
    // count at 128 and a header of 140 bytes, 8 bytes remain, enough for two rooms.
    if (headerSize < at + 4 || (std::memcpy(&count, header + at, 4), uint64_t(count) * 4 > headerSize - at - 4)) {
        if (error) *error = "GEN8: the room order does not fit the header";
        return false;
    }
    std::vector<int32_t> order(count);
    // Skipped for an empty order, where data() may be null.
    if (count) std::memcpy(order.data(), header + at + 4, size_t(count) * 4);
    // Entries are stored as read, without a check against the room table; Room_Get returns null
    // for an index outside it.
    Room_SetOrder(order);
    return true;
}

// Leaves the creationCode pointers of loaded rooms, and of rooms copied from them, dangling, so no
// room may run its creation code afterwards.
void WorldChunks_FreeCode() { s_roomCode.clear(); }
