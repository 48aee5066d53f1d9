// GameWriter_Header.cpp: the game-file tool's header (GEN8) and options (OPTN) writers.
#include "gamedata/Header.h"
#include "gamewriter/GameWriter.h"

#include <string>

bool GameWriter_GEN8(GameBuild& b) {
    const GameDesc& d = b.desc;
    const size_t start = b.Pos();
    // The fixed part ends where this version's room order starts: older versions stop earlier (44 bytes
    // up to version 7, 100 for 8 and 9, 104, 112, 120, 124, then 128 from version 14 on).
    const uint32_t fixed = Header_FixedSize(int(d.version));
    auto at = [&](uint32_t offset) { return offset < fixed; };
    uint8_t first[4] = {uint8_t(d.debug ? 0 : 1), uint8_t(d.version), 0, 0};
    b.PutBytes(first, 4);
    b.PutStringRef(d.project); // 4: name for the overlay
    if (d.hasConfig)
        b.PutStringRef(d.config); // 8
    else
        b.PutU32(0);
    b.PutU32(d.lastInstance);                // 12
    b.PutU32(d.lastTile);                    // 16
    b.PutU32(d.gameId);                      // 20
    for (int i = 0; i < 4; ++i) b.PutU32(0); // 24
    b.PutStringRef(d.project);               // 40
    if (at(44)) {
        b.PutU32(d.runtime);                     // 44
        for (int i = 0; i < 3; ++i) b.PutU32(0); // 48
        b.PutU32(d.width);                       // 60
        b.PutU32(d.height);                      // 64
        b.PutU32(d.flags);                       // 68
        for (int i = 0; i < 7; ++i) b.PutU32(0); // 72, 76..91, 92..99
    }
    if (at(100)) {
        if (d.hasDisplay)
            b.PutStringRef(d.display); // 100
        else
            b.PutU32(0);
    }
    if (at(104)) {
        b.PutU32(0); // 104: u64 stored
        b.PutU32(0);
    }
    if (at(112)) {
        b.PutU32(0xFFFFFFFFu); // 112: feature flags, all set
        b.PutU32(0xFFFFFFFFu);
    }
    if (at(120)) b.PutU32(d.steamAppId); // 120: Steam application id
    if (at(124)) b.PutU32(d.port);       // 124
    if (b.Pos() - start != fixed) return b.Error(0, "internal: header layout");
    b.PutU32(uint32_t(d.roomOrder.size()));
    for (int32_t r : d.roomOrder) b.PutS32(r);
    if (d.version > 13 && d.runtime > 1) {
        for (int i = 0; i < 10; ++i) b.PutU32(0);
        b.PutF32(d.speed);
    }
    return true;
}

namespace {
// Offsets of the option bits in the older OPTN layout (one s32 per option); -1: no such option there.
int OlderOptionOffset(int bit) {
    static const int kOffsets[32] = {0,  4,   8,   12, 16,  24,  28,  36,  52, 60, 64, 68, 72, 76, 80, 88,
                                     92, 108, 116, -1, 124, 128, 132, 136, -1, -1, -1, -1, -1, -1, -1, -1};
    return kOffsets[bit];
}

bool WriteOlderOptions(GameBuild& b) {
    const GameDesc& d = b.desc;
    const size_t start = b.Pos();
    for (int i = 0; i < 36; ++i) b.PutU32(0); // 0..143
    auto set = [&](int offset, int32_t v) { b.SetU32(start + size_t(offset), uint32_t(v)); };
    for (int bit = 0; bit < 32; ++bit) {
        if (!(d.optionFlags & (1u << bit))) continue;
        const int offset = OlderOptionOffset(bit);
        if (offset < 0)
            return b.Error(0, "option bit " + std::to_string(bit) + " has no place in the older OPTN layout");
        set(offset, 1);
    }
    set(20, 100); // number 1
    set(32, d.windowColour);
    set(40, d.colourDepth);
    set(44, d.resolution);
    set(48, d.frequency);
    set(112, 255); // number 4
    set(140, int32_t(d.constants.size()));
    for (const auto& c : d.constants) {
        b.PutStringRef(c.first);
        b.PutStringRef(c.second);
    }
    return true;
}
} // namespace

bool GameWriter_OPTN(GameBuild& b) {
    const GameDesc& d = b.desc;
    if (d.noOptions) return true; // nothing written: the chunk is left out
    if (d.olderOptions) return WriteOlderOptions(b);
    b.PutU32(0x80000000u); // the newer layout
    b.PutU32(2);
    b.PutU32(d.optionFlags);                // 8
    b.PutU32(0);                            // 12
    b.PutS32(100);                          // 16: number 1
    b.PutS32(d.windowColour);               // 20
    b.PutS32(d.colourDepth);                // 24
    b.PutS32(d.resolution);                 // 28
    b.PutS32(d.frequency);                  // 32
    b.PutS32(0);                            // 36: number 2
    b.PutS32(0);                            // 40: number 3
    b.PutU32(0);                            // 44
    b.PutU32(0);                            // 48
    b.PutU32(0);                            // 52: text
    b.PutS32(255);                          // 56: number 4
    b.PutU32(uint32_t(d.constants.size())); // 60
    for (const auto& c : d.constants) {
        b.PutStringRef(c.first);
        b.PutStringRef(c.second);
    }
    return true;
}
