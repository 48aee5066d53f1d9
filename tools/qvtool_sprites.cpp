// qvtool_sprites.cpp: the tool writes "sprite" and "spritemask" directives as the SPRT chunk (syntax at the top
// of tools/gamewriter/SpriteWriter.cpp).
#include "gamewriter/SpriteWriter.h"

[[maybe_unused]] static const bool s_spriteRecordsWriter = (SpriteRecords_Register(), true);
