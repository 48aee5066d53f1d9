// GameWriter_Header.cpp: the game-file tool's header (GEN8) and options (OPTN) writers.
#include "runner/GameWriter.h"

// Writes the header payload: a 128-byte block whose offsets the trailing comments track, then the
// room order, then, for a runtime above 1, ten zero words and the speed as a 32-bit float. Only
// the layout check can return false.
bool GameWriter_GEN8(GameBuild& b) {
  const GameDesc& d = b.desc;
  const size_t start = b.Pos();
  // Byte 0 is 0 for a debug build and 1 otherwise, byte 1 is the version cut to its low 8 bits,
  // and two zero bytes bring the block to offset 4.
  uint8_t first[4] = {uint8_t(d.debug ? 0 : 1), uint8_t(d.version), 0, 0};
  b.PutBytes(first, 4);
  b.PutStringRef(d.project);                      // 4: name for the overlay
  if (d.hasConfig) b.PutStringRef(d.config);      // 8
  else b.PutU32(0);
  b.PutU32(d.lastInstance);                       // 12
  b.PutU32(d.lastTile);                           // 16
  b.PutU32(d.gameId);                             // 20
  for (int i = 0; i < 4; ++i) b.PutU32(0);        // 24
  b.PutStringRef(d.project);                      // 40
  b.PutU32(d.runtime);                            // 44
  for (int i = 0; i < 3; ++i) b.PutU32(0);        // 48
  b.PutU32(d.width);                              // 60
  b.PutU32(d.height);                             // 64
  b.PutU32(d.flags);                              // 68
  for (int i = 0; i < 7; ++i) b.PutU32(0);        // 72, 76..91, 92..99
  if (d.hasDisplay) b.PutStringRef(d.display);    // 100
  else b.PutU32(0);
  b.PutU32(0);                                    // 104: u64 stored
  b.PutU32(0);
  b.PutU32(0xFFFFFFFFu);                          // 112: feature flags, all set
  b.PutU32(0xFFFFFFFFu);
  b.PutU32(0);                                    // 120: Steam application id
  b.PutU32(d.port);                               // 124
  // Catches a field added, dropped or resized above: the block must end exactly 128 bytes after
  // start, or the header is refused as an internal error instead of being written with shifted
  // offsets.
  if (b.Pos() - start != 128) return b.Error(0, "internal: header layout");
  // The room order is a count followed by one signed 32-bit index per room, in the order given.
  b.PutU32(uint32_t(d.roomOrder.size()));
  for (int32_t r : d.roomOrder) b.PutS32(r);
  if (d.runtime > 1) {
    for (int i = 0; i < 10; ++i) b.PutU32(0);
    b.PutF32(d.speed);
  }
  return true;
}

bool GameWriter_OPTN(GameBuild& b) {
  const GameDesc& d = b.desc;
  b.PutU32(0x80000000u);                          // the newer layout
  b.PutU32(2);
  b.PutU32(d.optionFlags);                        // 8
  b.PutU32(0);                                    // 12
  b.PutS32(100);                                  // 16: number 1
  b.PutS32(d.windowColour);                       // 20
  b.PutS32(d.colourDepth);                        // 24
  b.PutS32(d.resolution);                         // 28
  b.PutS32(d.frequency);                          // 32
  b.PutS32(0);                                    // 36: number 2
  b.PutS32(0);                                    // 40: number 3
  b.PutU32(0);                                    // 44
  b.PutU32(0);                                    // 48
  b.PutU32(0);                                    // 52: text
  b.PutS32(255);                                  // 56: number 4
  // The constants follow as a count and then, for each pair, two string references: the pair's
  // first member, then its second.
  b.PutU32(uint32_t(d.constants.size()));         // 60
  for (const auto& c : d.constants) {
    b.PutStringRef(c.first);
    b.PutStringRef(c.second);
  }
  return true;
}
