// qvtool_tilesets.cpp: the tool writes "tileset" directives as the BGND chunk (syntax at the top of
// tools/gamewriter/TilesetWriter.cpp).
#include "gamewriter/TilesetWriter.h"

[[maybe_unused]] static const bool s_tilesetRecordsWriter = (TilesetRecords_Register(), true);
