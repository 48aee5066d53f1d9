// SaveGame.h: saved games: the whole game state written into a buffer (game_save, game_save_buffer) and a buffer
// queued to be restored at the start of the next frame step (game_load, game_load_buffer).
//
// The stream holds, in order: the header block, the globals, the cameras, the rooms (every live room record with its
// instances) and the virtual keys. The camera and virtual-key blocks belong to layers above this one and are reached
// through the hooks below; without a hook an empty block is written (a count of 0) and only an empty block is read.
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

// A block kept by a higher layer. read with apply false only checks that the block reads whole; with apply true it
// replaces the state (it is only called so once the check passed).
struct SaveGameBlockHooks {
    bool (*write)(ValueBuffer* buffer) = nullptr;
    bool (*read)(ValueBuffer* buffer, bool apply) = nullptr;
};
struct SaveGameHooks {
    SaveGameBlockHooks cameras;
    SaveGameBlockHooks virtualKeys;
    // Once the current room is restored, before its instances are registered: the render size from its views or size
    // (Room_UpdateWindowSize).
    void (*updateWindowSize)() = nullptr;
    // After the rooms are in place (the cameras of the restored room's views are looked up again).
    void (*roomsRestored)() = nullptr;
};
extern SaveGameHooks g_SaveGameHooks;

// game_save_buffer: writes the stream at the buffer's position. False when no buffer has the id or an item could not
// be written.
bool Run_SaveGameBuffer(int bufferId);
// game_save: the stream into a new growable buffer, written to the named file in the save area.
bool Run_SaveGame(const char* fileName);
// game_load_buffer: queues the buffer (a later call in the same frame replaces it). False, with a warning, when a
// file load is already queued or no buffer has the id.
bool Run_LoadGameBuffer(int bufferId);
// game_load: reads the file (save area first, then the bundle) into a new buffer and queues it; the buffer is deleted
// after the restore. A missing file gives only the warning.
bool Run_LoadGame(const char* fileName);
// The frame step's first work: restores the queued buffer, if any.
void Run_ProcessQueuedLoad();
// The format version read by the last restore (0 before any).
int32_t SaveGame_GetLastVersion();
// Drops a queued load (game end, tests).
void SaveGame_ClearQueue();

// The driver's core: writes the stream at the buffer's position; restores from the start of a buffer at once (the
// queued load calls it). Restore returns false when it left the state alone (wrong version, damaged data).
bool SaveGame_WriteStream(ValueBuffer* buffer);
bool SaveGame_RestoreStream(IBuffer* buffer);

// The built-ins game_save, game_load, game_save_buffer and game_load_buffer.
void SaveGame_RegisterBuiltins();
// Installs the frame step's queued-load hook and the built-ins' registrar (Game phase).
void SaveGame_Install();
