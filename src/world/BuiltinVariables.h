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
#include <ctime>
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

// ---- value conversions of the setters ----
// Nearest 32-bit integer, halves to even; NaN and values outside the signed 32-bit range give 0.
int32_t Variable_RoundInt(double d);
// Cut toward zero; NaN and values outside the range give 0.
int32_t Variable_TruncInt(double d);
// The real a setter takes from a value (the payload of a number, else the general conversion).
double Variable_ValueReal(const RValue* v);

// ---- variables kept by the folders above ----
// A variable whose value is the data of a folder above the world (the runner's room and events, input, the graphics
// core, layers, sprites, the date family, the system information, physics) is defined by that folder: its registrar,
// added once when the program wires itself up, runs each time the table is filled, after the lists below, and gives
// each of its names its getter and setter (Variable_BuiltIn_Define). The lists give every such name its place (its
// id, inside the instance range for the instance variables) and a stand-in, what the world alone reads: the stand-in
// written beside each in the lists (the world's own tests run with it).
using BuiltinVariableRegistrar = void (*)();
// Adds a registrar; the same registrar added twice is kept once. Registrars run in the order they were added.
void Variable_BuiltIn_AddRegistrar(BuiltinVariableRegistrar registrar);
// Forgets every registrar (tests).
void Variable_BuiltIn_ClearRegistrars();
// Gives the entry `name` its getter and setter (no setter: read-only), in its place. False, and nothing changes, when
// no entry has the name.
bool Variable_BuiltIn_Define(const char* name, BuiltinVariableGetter getter, BuiltinVariableSetter setter);
// Sets result to the real number (what a getter answers); true.
bool Variable_ReturnReal(RValue* result, double value);
// Sets result to the character as UTF-8 text (keyboard_lastchar); a value that is no character gives U+FFFD.
bool Variable_ReturnCharacter(RValue* result, uint32_t character);
// The field of current_year (0), current_month (1), current_day, current_weekday, current_hour, current_minute,
// current_second (6) in a calendar time: the year in full, the month from 1.
int Variable_DateField(const std::tm& time, int field);
// A folder's text as the directory variables give it: ending in '/' (the variables would otherwise append a '\\',
// which is no separator here); empty stays empty.
std::string Variable_FolderText(std::string folder);

// The map of the skeleton animation event being delivered (-1 none): event_data reads it before its owner's map.
extern int32_t g_AnimationEventData;
// Set when a view's place or port was changed through its variables: the graphics core's matrices are out of date
// (it clears the flag when it brings them up to date).
extern bool g_ViewMatricesChanged;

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
    // Input of device 0 while no input code defines its variables.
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
