// SaveGame.h: saved games: the whole game state written into a buffer (game_save, game_save_buffer) and a buffer
// queued to be restored at the start of the next frame step (game_load, game_load_buffer).
//
// The stream holds, in order: the header block, the globals, the cameras, the rooms (every live room record with its
// instances) and the virtual keys. The camera and virtual-key blocks belong to layers above this one and are reached
// through the sections a set of subsystems gives (a set without them writes an empty block, a count of 0, and reads
// only an empty block).
//
// A restore reads the whole stream before it changes anything: every block is read into records first (rooms into
// fresh room records outside the instance table), and only when all of them read whole is the game's state replaced.
// A stream of another format version is abandoned silently; a damaged or truncated one is refused with the warning
// "WARNING: Game load failed, saved game data is damaged" on the debug console; a different number of globals is the
// runtime error "Save game format has changed". In each case the game's state is left as it was.
#pragma once

#include <cstdint>
#include <string>

class IBuffer;
class ValueBuffer;

constexpr int32_t SAVE_GAME_VERSION = 852;

// The blocks that the subsystems above the runner keep in the stream, and what a restore tells them, as a set of
// subsystems gives them (SaveGame_SectionsOf). A block's read with apply false only checks that the block reads
// whole; with apply true it replaces the state (it is only called so once the check passed).
struct SaveGameSections {
    bool (*writeCameras)(ValueBuffer* buffer);
    bool (*readCameras)(ValueBuffer* buffer, bool apply);
    bool (*writeVirtualKeys)(ValueBuffer* buffer);
    bool (*readVirtualKeys)(ValueBuffer* buffer, bool apply);
    // Once the current room is in place, before its instances are registered: the render size from its views or
    // size.
    void (*roomRestored)();
    // After the rooms are in place: the cameras of the restored room's views looked up again.
    void (*roomsRestored)();
};

// The sections of a set of subsystems (program/Frame.h): its Camera_WriteSaveBlock, Camera_ReadSaveBlock,
// VirtualKey_WriteSaveBlock, VirtualKey_ReadSaveBlock, Room_UpdateWindowSize and Camera_RoomsRestored.
template <class S>
constexpr SaveGameSections SaveGame_SectionsOf() {
    return SaveGameSections{S::Camera_WriteSaveBlock,    S::Camera_ReadSaveBlock,  S::VirtualKey_WriteSaveBlock,
                            S::VirtualKey_ReadSaveBlock, S::Room_UpdateWindowSize, S::Camera_RoomsRestored};
}

// The block of a subsystem that keeps nothing: a count of 0 (after the format version when versioned); read, only
// such a block is accepted.
bool SaveGame_WriteEmptyBlock(ValueBuffer* buffer, bool versioned);
bool SaveGame_ReadEmptyBlock(ValueBuffer* buffer, bool versioned);

// game_save_buffer: writes the stream at the buffer's position. False when no buffer has the id or an item could not
// be written.
bool Run_SaveGameBuffer(int bufferId, const SaveGameSections& sections);
// game_save: the stream into a new growable buffer, written to the named file in the save area.
bool Run_SaveGame(const char* fileName, const SaveGameSections& sections);
// game_load_buffer: queues the buffer (a later call in the same frame replaces it). False, with a warning, when a
// file load is already queued or no buffer has the id.
bool Run_LoadGameBuffer(int bufferId);
// game_load: reads the file (save area first, then the bundle) into a new buffer and queues it; the buffer is deleted
// after the restore. A missing file gives only the warning.
bool Run_LoadGame(const char* fileName);
// The frame step's first work: restores the queued buffer, if any.
void Run_ProcessQueuedLoad(const SaveGameSections& sections);
// The format version read by the last restore (0 before any).
int32_t SaveGame_GetLastVersion();
// Drops a queued load (game end, tests).
void SaveGame_ClearQueue();

// The driver's core: writes the stream at the buffer's position; restores from the start of a buffer at once (the
// queued load calls it). Restore returns false when it left the state alone (wrong version, damaged data).
bool SaveGame_WriteStream(ValueBuffer* buffer, const SaveGameSections& sections);
bool SaveGame_RestoreStream(IBuffer* buffer, const SaveGameSections& sections);

// The built-ins game_save, game_load, game_save_buffer and game_load_buffer, with the sections of the set S.
template <class S>
void SaveGame_RegisterBuiltins();
// Installs the built-ins' registrar (Game phase).
template <class S>
void SaveGame_Install();

#include "value/ArgGetters.h"
#include "vm/BuiltinFunction.h"
#include "vm/BuiltinRegistrars.h"

template <class S>
void SaveGame_RegisterBuiltins() {
    Function_Add(
        "game_save",
        [](RValue&, CInstance*, CInstance*, int argc, RValue* args) {
            Run_SaveGame(Arg_GetString(args, argc, 0), SaveGame_SectionsOf<S>());
        },
        1, false);
    Function_Add(
        "game_load",
        [](RValue&, CInstance*, CInstance*, int argc, RValue* args) { Run_LoadGame(Arg_GetString(args, argc, 0)); }, 1,
        false);
    Function_Add(
        "game_save_buffer",
        [](RValue&, CInstance*, CInstance*, int argc, RValue* args) {
            Run_SaveGameBuffer(Arg_GetInt32(args, argc, 0), SaveGame_SectionsOf<S>());
        },
        1, false);
    Function_Add(
        "game_load_buffer",
        [](RValue&, CInstance*, CInstance*, int argc, RValue* args) {
            Run_LoadGameBuffer(Arg_GetInt32(args, argc, 0));
        },
        1, false);
}

template <class S>
void SaveGame_Install() {
    Runner_AddRegistrar(RegistrationPhase::Game, SaveGame_RegisterBuiltins<S>);
}
