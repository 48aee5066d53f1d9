// qvtool_graphics.cpp: the tool writes "texturegroup" directives as the TGIN chunk and "embeddedimage" directives as
// the EMBI chunk (syntax at the top of tools/gamewriter/TextureGroupWriter.cpp and EmbeddedImageWriter.cpp).
#include "gamewriter/EmbeddedImageWriter.h"
#include "gamewriter/TextureGroupWriter.h"

[[maybe_unused]] static const bool s_textureGroupsWriter = (TextureGroups_Register(), true);
[[maybe_unused]] static const bool s_embeddedImagesWriter = (EmbeddedImages_Register(), true);
