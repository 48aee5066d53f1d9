// LayerRecordsWriter.h: the game-file tool's writer of ROOM layer records; the syntax of a room's "layer" lines
// is at the top of LayerRecordsWriter.cpp. The tool installs it as g_GameWriterRoomLayers.
#pragma once

#include <cstdint>

#include <string>
#include <utility>
#include <vector>

class GameBuild;

// Appends the records of the lines (line number, text) and stores the layer list's file offset; false (with the
// build's error set) on a mistake in a line.
bool LayerRecords_Write(GameBuild& b, const std::vector<std::pair<int, std::string>>& lines, uint32_t* listOffset);
