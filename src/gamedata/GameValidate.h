// GameValidate.h: the structural check of a game data file, shared by the loader and the game-file tool.
//
// Every offset, count, length and occurrence chain the readers will follow is checked before any reader
// runs: the container ("FORM", its size equal to the file size minus 8), every chunk inside the file,
// known chunk tags only, and for the header, options, string, code, variable, function, script,
// global-initialisation and game-end chunks every reference they hold. Variable and function chains
// must visit distinct operand words of the right instructions inside the code. The first problem is
// described in one line.
#pragma once

#include <cstdint>
#include <string>

// True when the image is well formed; otherwise false and a one-line description in *error.
bool GameData_Validate(const uint8_t* image, uint32_t size, std::string* error);

// The container's check alone, on a file's first bytes (head holds min(fileSize, 8) of them) and its size: all that
// can be known of a file before it is read whole. Its descriptions are the validator's.
bool GameData_ValidateContainer(const uint8_t* head, uint64_t fileSize, std::string* error);

// Chunk tags the runner knows (readers registered or listed as passed over). Other layers add theirs
// with GameData_RegisterChunkReader (GameData.h), which makes them known too.
bool GameData_IsKnownTag(const char tag[4]);
