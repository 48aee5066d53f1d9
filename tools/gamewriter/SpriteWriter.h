// SpriteWriter.h: the game-file tool's writer of the SPRT chunk (the "sprite" and "spritemask" directives).
#pragma once

#include "gamewriter/GameWriter.h"

// Appends the SPRT payload for the description's sprites (nothing when it has none).
bool SpriteRecords_Write(GameBuild& b);
// Registers the directives and the chunk writer with the tool's registry (placed before OBJT).
void SpriteRecords_Register();
