// qvtool_graphics.cpp: the tool writes "texturegroup" directives as the TGIN chunk (syntax at the top of
// tools/gamewriter/TextureGroupWriter.cpp).
#include "gamewriter/TextureGroupWriter.h"

[[maybe_unused]] static const bool s_textureGroupsWriter = (TextureGroups_Register(), true);
