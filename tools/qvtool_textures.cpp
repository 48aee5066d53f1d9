// qvtool_textures.cpp: the tool writes "texturefile", "texture" and "tpage" directives as the TXTR and TPAG chunks
// (syntax at the top of tools/gamewriter/TextureWriter.cpp).
#include "gamewriter/TextureWriter.h"

[[maybe_unused]] static const bool s_textureRecordsWriter = (TextureRecords_Register(), true);
