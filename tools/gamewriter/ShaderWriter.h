// ShaderWriter.h: the game-file tool's writer of the SHDR chunk (the "shader" directive); syntax at the top of
// ShaderWriter.cpp.
#pragma once

#include "gamewriter/GameWriter.h"

// Registers the shader directive and the SHDR writer with the tool's registry.
void ShaderRecords_Register();
