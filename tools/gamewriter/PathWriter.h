// PathWriter.h: the game-file tool's writer of the PATH chunk (the "path" directive); syntax at the top of
// PathWriter.cpp.
#pragma once

#include "gamewriter/GameWriter.h"

// Registers the path directive and the PATH writer with the tool's registry.
void PathRecords_Register();
