// TextureGroupWriter.h: the game-file tool's writer of the TGIN chunk (the "texturegroup" directive).
#pragma once

#include "gamewriter/GameWriter.h"

// Appends the TGIN payload for the description's texture groups (nothing when it has none).
bool TextureGroups_Write(GameBuild& b);
// Registers the directive and the chunk writer with the tool's registry (placed before OBJT).
void TextureGroups_Register();
