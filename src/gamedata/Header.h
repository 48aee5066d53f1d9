// Header.h: the game header (GEN8, or the older GEN7 and GENL): the pre-read before the window exists
// and the full read by the chunk dispatcher.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct GameHeader {
    const uint8_t* payload = nullptr; // the header chunk inside the image
    int version = 0;                  // byte 1
    bool debuggerDisabled = true;     // byte 0 (0: built for the debugger)
    std::string configName = "Default";
    std::string projectName;
    std::string displayName = "Made with Quarvelin: Studio";
    uint32_t gameId = 0;
    uint32_t reserved4[4] = {};
    uint32_t lastInstanceId = 0;
    uint32_t lastTileId = 0;
    uint32_t windowWidth = 0;
    uint32_t windowHeight = 0;
    uint32_t flags = 0;
    uint32_t stored72 = 0;
    uint8_t stored76[16] = {};
    uint64_t stored104 = 0;
    uint64_t featureFlags = ~0ull;
    uint32_t steamAppId = 0;
    uint32_t debuggerPort = 6502;
    bool noDll = false;           // flags 0x1000 (never cleared in the process)
    bool scriptExtras = false;    // flags 0x8000
    bool newerCodeLayout = false; // version above 14
    bool newerRuntime = false;    // u32 at 44 above 1
    int dataVersion = 800;        // 700 once a GEN7/GENL header is dispatched
    std::vector<int32_t> roomOrder;
    float gameSpeed = 0.0f; // newer runtime mode, version above 13
    bool hasGameSpeed = false;
};

extern GameHeader g_GameHeader;
// "-inawindow": the full-screen bit reads as 0.
extern bool g_Header_InAWindow;

// Offset of the room order in a header of this version.
int Header_RoomOrderOffset(int version);
// Bytes of a header of this version before its room order.
uint32_t Header_FixedSize(int version);

// The pre-pass read (validated image).
void Header_PreRead(const uint8_t* payload, uint32_t size);
// The dispatcher's read: GEN8_Load (payload, size, image) -> true.
bool GEN8_Load(const uint8_t* payload, uint32_t size, const uint8_t* image);
