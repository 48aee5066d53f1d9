// RoomLife.h: the runner's part of starting and ending the game and its rooms (program/RoomLife.h holds the order,
// with the subsystems above the runner): the run-time room table (persistent rooms keep their record), carrying
// persistent instances from room to room, and the start and end events.
#pragma once

#include <cstdint>

class CRoom;

extern int32_t Run_RoomIndex; // the `room` variable; -1 between games
extern bool Run_DebuggerWait; // start-up asks the game to wait for a debugger

// A room's start: its record entered again (a persistent room's instances back in the object lists, the id table,
// the layers and the collision tree) or built from the room's definition; *built tells which. The room becomes the
// current one and is returned.
CRoom* Run_EnterRoom(int room, bool* built);
// The carried persistent instances placed in the room (one whose id the room kept hands its state over), then, in a
// room just built, its instances' pre-create, create and creation code. The carried list is empty afterwards.
void Run_PlaceRoomInstances(CRoom* room, bool built);
// The start events of every instance (a room change asked for meanwhile does not stop them), the room's creation
// code (given a room just built).
void Run_GameStartEvents();
void Run_RoomCreationCode(CRoom* room);
void Run_RoomStartEvents();
// The room end events; at a game's end the persistent instances' clean-up and the game end events.
void Run_RoomEndEvents();
void Run_GameEndEvents(CRoom* room);
// At a room's end: the physics bodies gone, the persistent instances put on the carried list (and out of a
// persistent room's record).
void Run_CarryPersistentInstances(CRoom* room);
// A persistent room's record kept for its return: its instances out of the object lists, the layers, the id table
// and the collision tree. A room that is not persistent: its record cleared and deleted, no room current.
void Run_KeepRoomRecord(CRoom* room);
void Run_DropRoomRecord(CRoom* room);
// A game's start: a fresh room table of the game's room count, the carried instances of a last game freed.
void Run_NewRoomTable();
// A game's end: the carried instances and every live room record freed, no room current, the room index -1.
void Run_FreeGameRooms();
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
