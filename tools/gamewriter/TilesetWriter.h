// TilesetWriter.h: the game-file tool's writer of the BGND chunk (the "tileset" directive).
#pragma once

#include "gamewriter/GameWriter.h"

// Appends the BGND payload for the description's tilesets (nothing when it has none).
bool TilesetRecords_Write(GameBuild& b);
// Registers the directive and the chunk writer with the tool's registry (placed before OBJT).
void TilesetRecords_Register();
