// RoomLife.h: rooms' life as the program runs it: the deferred work after each phase of the frame, a room's start
// and end, the switch between rooms, and a game's start and end, each written in its order calling the runner's own
// work (runner/RoomLife.h) and, through a set of subsystems S (program/Frame.h), those above the runner by name.
#pragma once

#include "foundation/Console.h"
#include "foundation/DebugMessages.h"
#include "runner/FrameStep.h"
#include "runner/MainLoop.h"
#include "runner/RoomLife.h"
#include "runner/RunState.h"
#include "value/Error.h"
#include "vm/Profiler.h"
#include "vm/RuntimeError.h"
#include "world/CollisionTree.h"
#include "world/Instance.h"
#include "world/ObjectDef.h"
#include "world/Room.h"
#include "world/WorldServices.h"

// The deferred work of a phase: the runner's lists, then (newer runtime mode) each instance whose depth changed
// placed on its layer, then the particle systems whose depth changed placed again.
template <class S>
void Frame_ProcessDeferred() {
    ProfilerScope profiled(PROFILER_ENGINE, PROF_UPDATE_ACTIVE_LISTS);
    Run_ApplyDeferredLists();
    if (Run_ResortList.count > 0) {
        for (int i = 0; i < Run_ResortList.count; i++) S::Layer_UpdateInstanceDepth(Run_Room, Run_ResortList.items[i]);
        Run_ResortList.Clear();
    }
    S::ParticleSystems_RefreshPendingDepths();
}

// The deferred work, then whether the frame goes on (no room change pending).
template <class S>
bool Frame_DeferredCheck() {
    Frame_ProcessDeferred<S>();
    return PendingRoom == ROOM_PENDING_NONE;
}

// Between a room's start and end events: the deferred work, then the instances destroyed meanwhile removed.
template <class S>
void Room_Tidy(CRoom* room) {
    Frame_ProcessDeferred<S>();
    if (room) room->RemoveDeadInstances();
}

// A room's start (room -1: only the input and effects cleared). The game's start clears the input first and runs
// the game start events before the room's creation code.
template <class S>
void Program_StartRoom(int r, bool gameStart) {
    PendingRoom = ROOM_PENDING_NONE;
    if (gameStart) S::IO_Clear();
    S::Effects_Clear();
    if (r < 0) return;
    bool built = false;
    CRoom* room = Run_EnterRoom(r, &built);
    if (g_NewerRuntimeMode) S::Camera_RoomStart(room);
    // Its layer elements, then the particle systems that were drawn on its layers come back to them.
    S::Room_StartLayerElements(room);
    S::ParticleSystems_RestoreLayerElements();
    S::Room_UpdateWindowSize();

    Run_PlaceRoomInstances(room, built);
    Room_Tidy<S>(Run_Room);
    if (gameStart) {
        Run_GameStartEvents();
        Room_Tidy<S>(Run_Room);
    }
    if (built) Run_RoomCreationCode(Run_Room);
    Run_RoomStartEvents();
    Room_Tidy<S>(Run_Room);
}

// A room's end (the game's end adds the persistent instances' clean-up and the game end events). The room's
// persistent instances go on the carried list for the next room; a persistent room keeps its record.
template <class S>
void Program_EndRoom(bool gameEnd) {
    CRoom* room = Run_Room;
    if (!room) return;
    S::Camera_RoomEnd(room);
    Room_Tidy<S>(room);
    // The room change pending before the end events is the one taken, whatever they or the rest of the room's end
    // ask for.
    struct Restore {
        int32_t value;
        ~Restore() { PendingRoom = value; }
    } restore{PendingRoom};
    PendingRoom = ROOM_PENDING_NONE;
    Run_RoomEndEvents();
    Room_Tidy<S>(room);
    if (gameEnd) {
        Run_GameEndEvents(room);
        Room_Tidy<S>(room);
    }
    PendingRoom = restore.value;

    S::ParticleSystems_DetachFromLayers();
    // Every virtual key is deleted.
    S::VirtualKey_ClearAll();
    Run_UpdateActiveListsNow();

    Run_CarryPersistentInstances(room);
    Room_Tidy<S>(room);
    Run_InstanceListsChanged[0] = Run_InstanceListsChanged[1] = 1;

    if (room->persistent) {
        Run_KeepRoomRecord(room);
        S::Room_EndLayerElements(room);
        CollisionTree_Reset();
    } else {
        S::Room_EndLayerElements(room);
        Run_DropRoomRecord(room);
    }
    Run_ActivatedList.Clear();
}

template <class S>
void Program_SwitchRoom(int room) {
    const char* from = Room_GetName(Run_RoomIndex);
    const char* to = Room_GetName(room);
    DebugMessage_Queue(DEBUG_MESSAGE_GAME_FLOW, "Room switch from %s to %s", from ? from : "", to ? to : "");
    Program_EndRoom<S>(false);
    Program_StartRoom<S>(room, false);
}

// A game's start (and every restart's): the GPU state saved when the game was prepared, the event lists, the
// extensions' initialisation (a failure starts no room), a fresh room table, then the first room (unless a debugger
// is awaited) and the room it asked to go to.
template <class S>
void Program_StartGame() {
    S::GPUState_Pop();
    S::GPUState_Push();
    Object_BuildEventLists();
    if (!S::Extension_Initialise()) return;
    Run_NewRoomTable();
    if (Run_DebuggerWait) return;
    const int first = Room_First();
    PendingRoom = first;
    Program_StartRoom<S>(first, true);
    if (PendingRoom >= 0) Program_SwitchRoom<S>(PendingRoom);
}

// The game's start at the end of the start-up: a game without rooms has nothing to play (its run ends once the
// start-up and its global code are done); else the game starts and the main loop's clocks are set. A game waiting
// for a debugger is paused.
template <class S>
void Program_StartFirstGame() {
    Run_Paused = false;
    if (!Room_Exists(Room_First())) {
        g_RunState.running = false;
        return;
    }
    Program_StartGame<S>();
    Run_EnterMainLoop(MainLoopTiming{S::MainLoop_Now, S::MainLoop_Sleep});
    if (Run_DebuggerWait) {
        Run_Paused = true;
        ReleaseConsole->Output("...Waiting for debugger to connect...\n");
    }
}

// A game's end: the last room's end with the game end events, every room freed, then, unless the extensions'
// finalisation failed, the text state, the graphics state and every voice reset, the collision tree emptied and a
// deeper collection step.
template <class S>
void Program_EndGame() {
    try {
        Program_EndRoom<S>(true);
        Run_FreeGameRooms();
        if (S::Extension_Finalise()) {
            S::Text_Reset();
            S::GPUState_Init();
            S::Audio_StopAll(true);
            CollisionTree_Reset();
            S::GC_Collect(4);
        }
    } catch (const QBQVLException& e) {
        VM_UnhandledException(e);
    }
}
