// GamepadMapping.h: the gamepad mapping database: lines of the public game-controller mapping format (GUID, name,
// then target:source items) that say which raw button, axis or hat of a plain joystick plays each of 21 standard
// targets.
//
// The database is a list of records, newest first, that grows for the whole run: the mapping text built into the
// program, then "gamecontrollerdb.txt" (save area, else bundle), then the environment variable
// "SDL_GAMECONTROLLERCONFIG", then what scripts add. A lookup by GUID finds the newest record for the platform
// these mappings are written for (Windows, code 0: the built-in lines and the GUIDs of GamepadPad::SetGUID follow
// its DirectInput form), so a later mapping hides an earlier one for the same GUID.
#pragma once

#include <cstdint>
#include <string>

constexpr int GAMEPAD_TARGET_COUNT = 21;
// Target indexes: 0 a, 1 b, 2 x, 3 y, 4 leftshoulder, 5 rightshoulder, 6 lefttrigger, 7 righttrigger, 8 guide,
// 9 start, 10 leftstick, 11 rightstick, 12 dpup, 13 dpdown, 14 dpleft, 15 dpright, 16 leftx, 17 lefty, 18 rightx,
// 19 righty, 20 back.
extern const char* const kGamepadTargetNames[GAMEPAD_TARGET_COUNT];

enum GamepadSourceKind : int32_t {
    GAMEPAD_SOURCE_NONE = 0,
    GAMEPAD_SOURCE_AXIS = 1,
    GAMEPAD_SOURCE_BUTTON = 2,
    GAMEPAD_SOURCE_HAT = 3
};
// Modifier bits of a source: '+' 1, '-' 2, '~' 4 (kept, not applied).
struct GamepadMappingTarget {
    int32_t kind = GAMEPAD_SOURCE_NONE;
    int32_t index = -1;
    int32_t mask = -1;
    int32_t modifiers = 0;
};

// Platform codes of the "platform:" item.
enum : int32_t {
    GAMEPAD_PLATFORM_WINDOWS = 0,
    GAMEPAD_PLATFORM_MACOS = 1,
    GAMEPAD_PLATFORM_ANDROID = 4,
    GAMEPAD_PLATFORM_LINUX = 6
};
constexpr int32_t GAMEPAD_CURRENT_PLATFORM = GAMEPAD_PLATFORM_WINDOWS;

struct GamepadMapping {
    GamepadMapping* next = nullptr;
    std::string guid;
    std::string name;
    int32_t platform = GAMEPAD_CURRENT_PLATFORM;
    bool owned = false; // belongs to the database (never freed by a pad)
    GamepadMappingTarget targets[GAMEPAD_TARGET_COUNT];
};

GamepadMapping* GamepadMapping_Create(const char* guid, const char* name);
// One mapping line: a new record (not in the database), or null when the text has fewer than two commas.
GamepadMapping* GamepadMapping_ParseString(const char* text);
// Parses a source value ("b3", "+a2", "a10~", "h0.4") into a target; an unknown letter logs and leaves the target.
void GamepadMapping_ParseValue(GamepadMappingTarget* target, const char* value);
// Every line of a text (CR and LF end lines, "#" starts a comment) into the database; the number added.
int GamepadMapping_ParseText(const char* text, size_t length);
// A file of the save area, else of the bundle, through GamepadMapping_ParseText; 0 when it is in neither.
int GamepadMapping_LoadFile(const char* name);
// Pushes a record at the head of the database and marks it owned.
void GamepadMapping_Add(GamepadMapping* record);
// The newest record for the current platform whose GUID text matches the 16 bytes' "%02x" text, or null.
GamepadMapping* GamepadMapping_FindByGUID(const uint8_t guid[16]);
GamepadMapping* GamepadMapping_FindByGUIDText(const char* guid);
// The record as one mapping line (targets in target order, a trailing comma, no modifiers).
std::string GamepadMapping_ToString(const GamepadMapping* record);
// Frees a record unless the database owns it.
void GamepadMapping_Release(GamepadMapping* record);
GamepadMapping* GamepadMapping_Head();
int GamepadMapping_Count();

// Builds the database in the start-up order (built-in text, the file, the environment variable); a database
// already built is kept.
void GamepadMapping_BuildDatabase();
// Empties the database (tests).
void GamepadMapping_ClearDatabase();

// The built-in mapping text.
extern const char kGamepadBuiltinMappings[];
