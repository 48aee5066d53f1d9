// Header.cpp: reading the game header.
#include "gamedata/Header.h"

#include "foundation/Hooks.h"
#include "gamedata/GameData.h"
#include "value/Collector.h"
#include "vm/CodeImageReader.h"
#include "vm/VM.h"
#include "vm/VMWorld.h"
#include "world/Instance.h"

#include <cstring>

GameHeader g_GameHeader;
bool g_Header_InAWindow = false;

int Header_RoomOrderOffset(int version) {
    if (version <= 7) return 44;
    if (version <= 9) return 100;
    if (version == 10) return 104;
    if (version == 11) return 112;
    if (version == 12) return 120;
    if (version == 13) return 124;
    return 128;
}

uint32_t Header_FixedSize(int version) { return uint32_t(Header_RoomOrderOffset(version)); }

namespace {
const char* Text(uint32_t off) {
    ImageReader r = CodeImage_Reader();
    return r.String(off, "header string");
}
uint32_t U32(const uint8_t* p, uint32_t off) { return Image_ReadU32(p + off); }
} // namespace

void Header_PreRead(const uint8_t* p, uint32_t size) {
    GameHeader& h = g_GameHeader;
    if (size < 48) return;
    h.payload = p;
    h.version = p[1];
    h.debuggerDisabled = p[0] != 0;
    const char* config = Text(U32(p, 8));
    h.configName = config ? config : "Default";
    const char* project = Text(U32(p, 40));
    h.projectName = project ? project : "";
    h.gameId = U32(p, 20);
    if (h.version > 7 && size >= 72 && (U32(p, 68) & 0x1000)) h.noDll = true;
    if (h.version > 9 && size >= 104) {
        const char* display = Text(U32(p, 100));
        if (display) h.displayName = display;
    }
    if (h.version > 10 && size >= 112) std::memcpy(&h.stored104, p + 104, 8);
    h.featureFlags = ~0ull;
    if (h.version >= 12 && size >= 120) std::memcpy(&h.featureFlags, p + 112, 8);
    if (h.version > 12 && size >= 124) h.steamAppId = U32(p, 120);
    if (h.version > 13 && size >= 128) h.debuggerPort = U32(p, 124);
    if (h.version > 7 && size >= 72) {
        h.windowWidth = U32(p, 60);
        h.windowHeight = U32(p, 64);
        h.flags = U32(p, 68);
        if (g_Header_InAWindow) h.flags &= ~1u;
        h.scriptExtras = (h.flags & 0x8000) != 0;
    }
    h.dataVersion = 800;
    h.newerCodeLayout = h.version > 14;
    h.newerRuntime = U32(p, 44) > 1;
}

bool GEN8_Load(const uint8_t* p, uint32_t size, const uint8_t* /*image*/) {
    GameHeader& h = g_GameHeader;
    if (size < 48) return true;
    h.payload = p;
    h.version = p[1];
    h.gameId = U32(p, 20);
    for (int i = 0; i < 4; ++i) h.reserved4[i] = U32(p, 24 + 4 * uint32_t(i));
    h.lastInstanceId = U32(p, 12);
    h.lastTileId = U32(p, 16);
    if (h.version > 7 && size >= 92) {
        h.windowWidth = U32(p, 60);
        h.windowHeight = U32(p, 64);
        h.flags = U32(p, 68);
        if (g_Header_InAWindow) h.flags &= ~1u;
        h.stored72 = U32(p, 72);
        std::memcpy(h.stored76, p + 76, 16);
    }
    // Bit 15 of the option flags: every instance made from now on exposes the built-in variables as properties.
    g_InstanceBuiltinProperties = h.version > 7 && size >= 72 && (U32(p, 68) & 0x8000u) != 0;
    // The same bit is the object-semantics flag the interpreter and the object runtime read (native TypeErrors thrown
    // as objects, "arguments" in the locals, unset values refused on store)...
    VM_ObjectSemantics = g_InstanceBuiltinProperties;
    VM_TargetsChanged(); // what the interpreter kept for stores in place was kept under the semantics before
    // ...and the collector's: only then does the sweep run a dead struct's "dispose" before its contents go to the
    // GC thread.
    g_GCObjectSemantics = g_InstanceBuiltinProperties;
    g_GCFinalisersAllowed = true;
    // ...and builds the script standard objects.
    if (g_InstanceBuiltinProperties && QV_HOOK_READY(g_GameDataScriptLibrary.buildObjects))
        g_GameDataScriptLibrary.buildObjects();
    // The validator made sure the room order (and the game speed after it) lie inside the chunk.
    uint32_t r = uint32_t(Header_RoomOrderOffset(h.version));
    h.roomOrder.clear();
    if (uint64_t(r) + 4 <= size) {
        uint32_t n = U32(p, r);
        if (uint64_t(n) * 4 <= size - r - 4)
            for (uint32_t i = 0; i < n; ++i) h.roomOrder.push_back(int32_t(U32(p, r + 4 + 4 * i)));
        uint64_t speedAt = uint64_t(r) + 4 + uint64_t(n) * 4 + 40;
        h.hasGameSpeed = false;
        if (h.version > 13 && h.newerRuntime && speedAt + 4 <= size) {
            std::memcpy(&h.gameSpeed, p + speedAt, 4);
            h.hasGameSpeed = true;
        }
    }
    return true;
}
