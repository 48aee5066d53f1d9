// RoomNav.cpp: room_goto and its family, game_restart and game_end: each sets the pending room code that the main
// tick acts on after the frame.
#include "runner/RoomNav.h"

#include <memory>

#include "foundation/DebugMessages.h"
#include "gamedata/ChunkCode.h"
#include "runner/MainLoop.h"
#include "runner/RoomLife.h"
#include "runner/RunState.h"
#include "value/Error.h"
#include "vm/Code.h"
#include "vm/Script.h"
#include "world/BuiltinVariables.h"
#include "world/Room.h"

namespace {
bool s_GameEndRunning = false;
} // namespace

void Command_GotoRoom(int room) {
    g_GameVariables.transitionKind = 0;
    if (!Room_Exists(room)) {
        // The room is not recorded: when a script catches the error, no change to a room that does not exist is
        // left pending (the main loop would go on without a room). When the error returns, the run ends.
        Runtime_Error("Unexisting room number: %d", room);
        PendingRoom = ROOM_PENDING_ABORT;
        return;
    }
    PendingRoom = room;
}

void Command_RoomRestart() { Command_GotoRoom(Run_RoomIndex); }

void Command_NextRoom() {
    if (Run_RoomIndex != Room_Last()) {
        Command_GotoRoom(Room_Next(Run_RoomIndex));
        return;
    }
    Runtime_Error("Moving to next room after the last room.");
    PendingRoom = ROOM_PENDING_ABORT;
}

void Command_PreviousRoom() {
    if (Run_RoomIndex != Room_First()) {
        Command_GotoRoom(Room_Previous(Run_RoomIndex));
        return;
    }
    Runtime_Error("Moving to previous room before the first room.");
    PendingRoom = ROOM_PENDING_ABORT;
}

void Command_Restart() {
    PendingRoom = ROOM_PENDING_RESTART;
    DebugMessage_Queue(DEBUG_MESSAGE_GAME_FLOW, "Game restarted");
}

void Command_SetExitCode(int code) { g_RunState.exitCode = code; }

bool Command_EndGameRunning() { return s_GameEndRunning; }

void Command_EndGame() {
    // game_end from inside the game-end code is ignored while that code runs.
    if (s_GameEndRunning) return;
    s_GameEndRunning = true;
    if (Game_GameEndCount() > 0) {
        QBObjectBase* global = Script_GlobalInstance();
        for (int32_t index : Game_GameEndList()) {
            std::unique_ptr<CCode> code(new CCode(index, 0));
            RValue result = RValue_MakeUndefined();
            try {
                Code_Execute(global, global, code.get(), &result, 0);
            } catch (...) {
                RValue_Free(&result);
                Game_MarkGameEndRun();
                s_GameEndRunning = false;
                throw;
            }
            RValue_Free(&result);
        }
        Game_MarkGameEndRun();
    }
    s_GameEndRunning = false;
    PendingRoom = ROOM_PENDING_END;
}
