// GameData.h: the game data file: reading it, validating it, the pre-pass and the chunk dispatcher.
//
// A game is one file: "FORM", a u32 container size (the file size minus 8), then chunks of
// {four-letter tag, u32 payload size, payload}; references inside payloads are u32 offsets from the
// start of the file. The image stays in memory for the whole run: readers keep pointers into it.
//
// Order of use (the runner's start-up sequence calls these through its hooks, GameData_InstallRunnerHooks):
//   GameData_LoadFile(path)   checks the file (a regular file, its size, the container's header), then reads it
//                             whole, and "options.ini" beside it
//   Runner_PreloadChunks()    validates the whole file (GameData_Validate), then pre-reads STRG, VARI,
//                             the header (registering the built-ins) and the CODE list
//   LoadGameData()            hands every chunk, in file order, to its reader
// Any failure leaves a one-line description in GameData_LastError(); the start-up hooks print it as
// "Error on load: <problem>" and end the process with exit code 1.
//
// Chunk readers of other layers: GameData_RegisterChunkReader("SPRT", Sprite_LoadChunk). A tag the
// runner lists (see GameValidate.cpp's table) but for which no reader is registered is passed over.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class IniFile;

typedef bool (*TChunkReader)(const uint8_t* payload, uint32_t size, const uint8_t* image);
// Registers (or replaces) the reader of a tag; the tag becomes known to the validator.
void GameData_RegisterChunkReader(const char* tag, TChunkReader reader);
// Tables that chunks fill are emptied at the start of each dispatch, in registration order
// (sprites, backgrounds, paths, scripts, fonts, timelines, objects, rooms, then the options).
void GameData_AddResetHook(void (*reset)());
// Tables that keep pointers into the image are freed first by GameData_Free, in registration order (the timelines).
void GameData_AddFreeHook(void (*release)());

// The image.
const uint8_t* GameData_Image();
uint32_t GameData_ImageSize();
const std::string& GameData_Path();
// The "options.ini" beside the game (null when none was found).
IniFile* GameData_OptionsIni();

// What GameData_LoadFile made of the file; GameData_LastError() says why when it was not loaded.
enum class GameFileStatus {
    Loaded,
    Unreadable, // not to be had: missing, not a regular file, not readable, larger than a game or the memory can be
    Refused,    // read far enough to tell it is no game file: too short, not "FORM", a container size not the file's
};
// Reads "options.ini" beside the game and the debug side file, then the game file: what the path names and its size
// are checked, then its first 8 bytes (the container's header), and only a file that passes is read whole. Nothing
// waits on a FIFO or reads a device, and no more memory is taken than the file's size.
GameFileStatus GameData_LoadFile(const std::string& path);
// Takes an image already in memory (tests, the tool's checks).
void GameData_SetImage(std::vector<uint8_t> bytes, const std::string& path = std::string());
// The pre-pass: validation, then STRG, VARI, header (built-ins registered), CODE list.
bool Runner_PreloadChunks();
// The dispatcher over the current image: "LoadGameData()\n", then every chunk in file order.
bool LoadGameData();
bool Runner_LoadChunks(const uint8_t* image, uint32_t size);
// The whole load of an image in memory: set, pre-pass, dispatch. For tests and the fuzz target.
bool GameData_LoadFromMemory(std::vector<uint8_t> bytes);
// Frees the image and forgets every table pointing into it.
void GameData_Free();
// Why the last load failed ("" when it did not).
const std::string& GameData_LastError();

// The built-in registration the header's pre-read runs (the runner's InitQVLFunctions wherever the runner's start-up
// is linked in; null: none); tests replace it.
extern void (*g_GameData_RegisterBuiltins)();
// The script library's part of a load: one table, filled by the library when the program wires itself up
// (Script_InstallStdLib).
struct GameDataScriptLibrary {
    // Builds the script standard objects: the header's read calls it when the option flags have bit 15 (object
    // semantics) set, after the global object exists.
    void (*buildObjects)() = nullptr;
    // Run once the dispatcher has read every chunk of a load it completed (the script "resource" object).
    void (*afterChunks)() = nullptr;
};
extern GameDataScriptLibrary g_GameDataScriptLibrary;
// When set, the pre-read prints nothing and the dispatcher's "Process Chunk" lines stay silent
// (the fuzz target).
extern bool g_GameData_Quiet;

// Prints "Error on load: <problem>" and ends the process with exit code 1.
[[noreturn]] void GameData_FailLoad();
