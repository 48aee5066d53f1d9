// BuiltinVariables.h: the built-in variable table: the variables the runtime provides (x, speed, room, score, ...),
// each a name with a getter and, when writable, a setter; and the state of the game-wide ones this layer keeps.
//
// A variable's id is its index in the table. Entries below the boundary are instance variables (their getter and
// setter act on the instance given), entries from the boundary up are global variables (they ignore the target).
// Ids 0 to 9,999 are reserved for built-in variables; only ids below the count have an entry.
//
// Getter: (target, array index, result) -> true; overwrites the result. Setter: (target, array index, value) ->
// true, or false after reporting an error. The array index is VARIABLE_NO_INDEX for an access without one.
#pragma once

#include <cstdint>
#include <string>

#include "value/RValue.h"

class CInstance;

constexpr int BUILTIN_VARIABLE_CAPACITY = 500;
constexpr int BUILTIN_VARIABLE_ID_LIMIT = 10000; // ids below are built-in variables
constexpr int32_t VARIABLE_NO_INDEX = static_cast<int32_t>(0x80000000u);

typedef bool (*BuiltinVariableGetter)(QBObjectBase* target, int index, RValue* result);
typedef bool (*BuiltinVariableSetter)(QBObjectBase* target, int index, const RValue* value);

struct BuiltinVariable {
    char* name;
    BuiltinVariableGetter getter;
    BuiltinVariableSetter setter;
    uint8_t hasSetter;
};

// ---- the table ----
// Empties the table and registers the instance list, the global list (recording the boundary) and the platform list.
void Variable_BuiltIn_Init();
// Appends an entry; at the capacity shows "INTERNAL ERROR: Adding too many variables" and adds nothing.
void Variable_BuiltIn_Add(const char* name, BuiltinVariableGetter getter, BuiltinVariableSetter setter);
int Variable_BuiltIn_Find(const char* name); // exact, case-sensitive; -1 when none
// Gives the entry `name` (of an instance variable the instance keeps as a number) its reader and writer as a real
// number, the interpreter's one-step access (VMWorld: builtinReals): each must do what the entry's getter gives and its
// setter does with a real, return false for an object that is no instance, and raise no error. Nothing when no entry
// has the name. `field` (above 0): the byte offset in the instance of the float get reads and nothing else, which set
// narrows the value to and stores there, doing nothing more unless `setInstance` is given: then set narrows the value
// and does only what setInstance does with it (the interpreter then reads the field and stores through setInstance, or
// at the field, itself); 0: none.
void Variable_BuiltIn_SetRealAccess(const char* name, bool (*get)(QBObjectBase* obj, double* out),
                                    bool (*set)(QBObjectBase* obj, double value), int field = 0,
                                    void (*setInstance)(QBObjectBase* inst, float value) = nullptr);
const char* Variable_BuiltIn_GetName(int id); // "<unknown built-in variable>" for ids without an entry
void Variable_BuiltIn_Free();
int Variable_BuiltIn_Count();
int Variable_BuiltIn_Boundary();
const BuiltinVariable* Variable_BuiltIn_Entry(int id); // null for ids without an entry
// The id of the property an instance variable's name stands for on an object that is no instance (a struct's field
// `x` is an ordinary property under the name's slot id): -1 for a global variable's id, an id without an entry and a
// name never made a property name. Kept between calls while the name map stays as it was.
int Variable_BuiltIn_MemberSlotId(int id);

// Calls the getter or setter of `id` on the target. Ids without an entry (from the count to 9,999, and negative
// ones) are refused: false, the result left unset. A write to a read-only entry reports
// "unable to set built in variable %s\n" and answers false.
bool Variable_BuiltIn_Get(QBObjectBase* target, int id, int index, RValue* result);
bool Variable_BuiltIn_Set(QBObjectBase* target, int id, int index, const RValue* value);

// A built-in variable's getter and setter in the built-in function form, for accessor properties: the getter
// routine reads the variable of self into the result (undefined when it cannot be read), the setter routine
// writes its first argument. Null for an id without an entry, and the setter for a read-only variable.
typedef void (*BuiltinVariableRoutine)(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
BuiltinVariableRoutine Variable_BuiltIn_GetterRoutine(int id);
BuiltinVariableRoutine Variable_BuiltIn_SetterRoutine(int id);

// The registrar of the platform list (os_type, os_device, os_version, os_browser, browser_width, browser_height),
// installed by the system-information built-ins; without one those six names read as stand-ins (os_type the Linux
// constant 6, os_device 0, os_version 0, os_browser -1, browser_width and browser_height -1).
extern void (*g_BuiltinPlatformRegistrar)();
// The registrar of the 28 phy_ instance variables (phy_rotation to phy_col_normal_y, in the instance list's order),
// installed by the physics code; without one they read 0 and take writes without effect.
extern void (*g_BuiltinPhysicsRegistrar)();

// ---- value conversions of the setters ----
// Nearest 32-bit integer, halves to even; NaN and values outside the signed 32-bit range give 0.
int32_t Variable_RoundInt(double d);
// Cut toward zero; NaN and values outside the range give 0.
int32_t Variable_TruncInt(double d);
// The real a setter takes from a value (the payload of a number, else the general conversion).
double Variable_ValueReal(const RValue* v);

// ---- game-wide state read and written by the global variables ----
// What the frame loop, the event dispatch, input and the graphics core own is reached through these hooks; a null
// hook selects the stand-in written beside it.
struct BuiltinVariableServices {
    // `room`: the current room index (stand-in: -1) and the room change command (stand-in: records the index in
    // the stand-in current room index).
    int (*roomIndex)();
    void (*gotoRoom)(int room);
    // The other event performed for every instance (lives and health running out). Stand-in: nothing.
    void (*performAll)(int type, int subtype);
    // The event being performed: type, number, object index, action. Stand-in: -1 for each.
    void (*currentEvent)(int* type, int* number, int* object, int* action);
    // The frame clock's target speed in the newer runtime mode. Stand-in: the game speed kept here.
    double (*frameClockGetSpeed)();
    void (*frameClockSetSpeed)(double speed);
    // Input of device 0. Stand-in: a small record kept here.
    double (*mouseRoomX)();
    double (*mouseRoomY)();
    // async_load, event_data (map ids, -1 none; g_AnimationEventData comes first), delta_time (microseconds), fps,
    // fps_real, display_aa.
    double (*asyncLoad)();
    double (*eventData)();
    double (*deltaTime)();
    double (*fps)();
    double (*fpsReal)();
    double (*displayAA)();
    // Directories: the executable's folder, the temporary folder, the save folder. Stand-in: "".
    std::string (*programDirectory)();
    std::string (*tempDirectory)();
    std::string (*saveDirectory)();
    // The application surface id. Stand-in: -1.
    double (*applicationSurface)();
    // The layer code: whether a room has a layer with the id, and whether it is dynamic (stand-in: no layers).
    bool (*layerExists)(int layerId, bool* dynamic);
    // Sprite width and height for sprite_width/sprite_height (the world's sprite service gives the rest).
    bool (*spriteSize)(int sprite, int* width, int* height);
    // The local calendar time (year since 1900, month 0-11, day, weekday, hour, minute, second). Stand-in: the
    // platform's clock in UTC.
    void (*dateNow)(int fields[7]);
    // The current time in microseconds (current_time). Stand-in: a steady clock.
    int64_t (*timeMicros)();
    // The relative flag of the code being run (argument_relative). Stand-in: false.
    bool (*codeRelative)();
    // The view being drawn (view_current; stand-in 0) and the graphics core's view matrices out of date.
    double (*viewCurrent)();
    void (*markMatricesDirty)();
};
extern BuiltinVariableServices g_BuiltinVariableServices;
// The map of the skeleton animation event being delivered (-1 none): event_data reads it before its service.
extern int32_t g_AnimationEventData;

// The keyboard and mouse variables of device 0, kept by the input layer; each null hook selects the stand-in field of
// GameVariableState below. The setters get the value rounded to an integer (keyboard_lastchar: the first byte of
// its text; keyboard_string: the text, null for a value that is none) and check its range themselves.
struct BuiltinInputVariables {
    int (*getMouseButton)() = nullptr;
    void (*setMouseButton)(int button) = nullptr;
    int (*getMouseLastButton)() = nullptr;
    void (*setMouseLastButton)(int button) = nullptr;
    int (*getKeyboardKey)() = nullptr;
    void (*setKeyboardKey)(int key) = nullptr;
    int (*getLastKey)() = nullptr;
    void (*setLastKey)(int key) = nullptr;
    uint32_t (*getLastChar)() = nullptr;
    void (*setLastChar)(uint8_t byte) = nullptr;
    const char* (*getString)() = nullptr;
    void (*setString)(const char* text) = nullptr;
};
extern BuiltinInputVariables g_BuiltinInputVariables;

// State of the game that the global variables keep here (the frame loop reads and resets it at game start).
struct GameVariableState {
    int32_t score = 0;
    int32_t lives = -1;
    double health = 100.0;
    bool showScore = true, showLives = false, showHealth = false;
    bool showScoreAssigned = false;
    RefString* captionScore = nullptr;
    RefString* captionLives = nullptr;
    RefString* captionHealth = nullptr;
    int32_t cursorSprite = -1;
    int32_t transitionKind = 0;
    int32_t gameId = 0;
    std::string displayName = "Made with Quarvelin: Studio";
    std::string projectName;
    bool debugMode = false; // debug_mode: bit 0 of the header's first word is clear
    int64_t fontTexturePageSize = 2048;
    double gameSpeed = 30; // the stand-in frame clock speed
    // Stand-in input of device 0.
    int32_t mouseButton = 0, mouseLastButton = 0, keyboardKey = 0, keyboardLastKey = 0;
    uint32_t keyboardLastChar = 0;
    std::string keyboardString;
    int32_t standInRoom = -1;
};
extern GameVariableState g_GameVariables;
// Releases the caption strings and sets every field back to its start value.
void GameVariables_Reset();

// The working directory text: made once from the game file's path (the part up to its last '/', else its last
// '\\'); a second call does nothing. Empty until then.
void Variable_InitWorkingDirectory(const char* gameFilePath);
const std::string& Variable_WorkingDirectory();
void Variable_ResetWorkingDirectory(); // for a new game (and tests)
// Sets result to the text with a '\\' appended unless it already ends in '/' or '\\'.
void Variable_DirWithSlash(RValue* result, const std::string& text);

// Registers the two lists (called by Variable_BuiltIn_Init, in this order).
void Variable_RegisterInstanceList();
void Variable_RegisterGlobalList();

// Installs the table in the interpreter's world table and the variable-name registry's built-in lookup.
void Variable_BuiltIn_InstallVM();
