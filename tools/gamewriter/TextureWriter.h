// TextureWriter.h: the game-file tool's writers of the TXTR and TPAG chunks (the "texturefile", "texture" and
// "tpage" directives) and of the LANG chunk (the "language" directive); syntax at the top of TextureWriter.cpp.
#pragma once

#include <string>

#include "gamewriter/GameWriter.h"

// Registers the texture directives and the TPAG and TXTR writers with the tool's registry (after every other chunk,
// TPAG first).
void TextureRecords_Register();
