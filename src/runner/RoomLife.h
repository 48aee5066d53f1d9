// RoomLife.h: starting and ending the game and its rooms: the run-time room table (persistent rooms keep their
// record), carrying persistent instances from room to room, and the order of the start and end events.
#pragma once

#include <cstdint>

class CRoom;

extern int32_t Run_RoomIndex; // the `room` variable; -1 between games
extern bool Run_DebuggerWait; // start-up asks the game to wait for a debugger

void Run_StartGame();
void Run_EndGameNow(); // the frame loop's game end (Run_EndGame of the main loop calls it)
void SwitchRoom(int room);
void Run_StartRoom(int room, bool gameStart);
void Run_EndRoom(bool gameEnd);
void Run_FreeCarriedInstances();
// Shutdown of a run whose game was not ended (a headless run): the live room records are cleared and freed without
// room or game end events, and the room index is forgotten.
void Run_FreeLiveRooms();
void Run_ResetGameGlobals();
void Run_InitGameGlobals();

// Whether any instance still refers to the object: in the current room (active, deactivated or destroyed but not
// yet removed), in a kept persistent room, or carried into the next room.
bool Run_ObjectHasInstances(int objectIndex);

// The live record of a room index (null when the room has none).
CRoom* Run_RoomRecord(int room);
int Run_RoomTableLength();
// Saved games: the table is set to n entries (existing ones kept, new ones empty) and records are put in place; the
// replaced record is handed back to the caller.
void Run_SetRoomTableLength(int n);
CRoom* Run_SetRoomRecord(int room, CRoom* record);
