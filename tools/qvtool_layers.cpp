// qvtool_layers.cpp: the tool writes rooms' "layer" lines through the layer code's record writer.
#include "gamewriter/GameWriterWorld.h"
#include "gamewriter/LayerRecordsWriter.h"

[[maybe_unused]] static const bool s_layerRecordsWriter = (g_GameWriterRoomLayers = LayerRecords_Write, true);
