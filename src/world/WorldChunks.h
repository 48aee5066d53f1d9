// WorldChunks.h: the readers of the OBJT and ROOM chunks and of the room order in the header chunk.
//
// The game-data loader calls them with the whole file image and the chunk's payload position; every offset they
// follow is checked against the image. A reader that refuses its chunk returns false with a one-line reason.
#pragma once

#include <cstdint>
#include <string>

// Fills the object table from an OBJT payload, resolves parents (a parent cycle is refused) and makes the internal
// object. formatVersion: the header's version byte, which selects the entry layout.
bool Object_Load(const uint8_t* image, uint32_t imageSize, uint32_t payloadOffset, uint32_t payloadSize,
                 int formatVersion, std::string* error);

// Fills the room table from a ROOM payload.
bool Room_Load(const uint8_t* image, uint32_t imageSize, uint32_t payloadOffset, uint32_t payloadSize,
               int formatVersion, std::string* error);

// Reads the room order from the header chunk's payload (its place depends on the format version).
bool Room_LoadOrder(const uint8_t* header, uint32_t headerSize, int formatVersion, std::string* error);
// Where the room order's count sits in the header payload for a format version (its entries follow).
uint32_t Room_OrderOffset(int formatVersion);

// The loader's chunk-reader form (payload, size, image); a refusal leaves its reason in CodeImage_LoadError.
bool OBJT_Load(const uint8_t* payload, uint32_t size, const uint8_t* image);
bool ROOM_Load(const uint8_t* payload, uint32_t size, const uint8_t* image);
// Takes the header fields the world needs from the image's header chunk: the last instance and tile ids (the id
// counters), the newer runtime mode; returns the format version (0 without a header).
int WorldChunks_ReadHeader(const uint8_t* image, uint32_t size);

// Sprite-index bit 0x80000000 of the OBJT entries, gathered for the debug overlay.
extern uint32_t g_ObjectDebugFlags;

// Fills the instance entries of the interpreter's world table (VM_World): with-loop gathering, instances by id,
// the first instance of a selector, instance ids and object names. The chunk readers install it when a game
// loads; the entries for variables are left to the variable code.
void World_InstallVMInterface();

// Frees the code objects that the readers made (room creation codes); the object events free their own.
void WorldChunks_FreeCode();
