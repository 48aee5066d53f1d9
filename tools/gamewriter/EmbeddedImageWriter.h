// EmbeddedImageWriter.h: the game-file tool's writer of the EMBI chunk (the "embeddedimage" directive).
#pragma once

#include "gamewriter/GameWriter.h"

// Appends the EMBI payload for the description's embedded images (nothing when it has none).
bool EmbeddedImages_Write(GameBuild& b);
// Registers the directive and the chunk writer with the tool's registry (placed before OBJT).
void EmbeddedImages_Register();
