// RoomNav.h: room navigation and game commands (room_goto and its family, game_restart, game_end) and zip_unzip.
// None of the room and game commands acts at once: they set PendingRoom, which the main tick acts on.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

void Command_GotoRoom(int room);
void Command_RoomRestart();
void Command_NextRoom();
void Command_PreviousRoom();
void Command_Restart();
void Command_EndGame();
// The exit code game_end asks for (0 unless given).
void Command_SetExitCode(int code);
// Whether the game-end code is running (game_end is ignored meanwhile, its exit code too).
bool Command_EndGameRunning();

// Extracts the archive into targetFolder inside the save area. Entry names are listed as "folder/name" (at most
// namesCapacity of them). Returns the number of entries in the archive; entries whose names would leave the target
// folder are refused (listed, not written); extraction stops at the first read error.
int Command_Unzip(const char* archivePath, const char* targetFolder, std::vector<std::string>* names);

// Whether an archive entry name stays inside the folder it is extracted to.
bool Unzip_EntryNameIsSafe(const char* name);

// Registers zip_unzip when no family registered it yet. The file family calls it in its place among the file names;
// the runner's own registrar of the last phase adds it where that family is not part of the program.
void Runner_RegisterZipFunction();

void RoomNav_Install();
