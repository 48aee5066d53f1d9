// GlobalBuiltins.cpp: getters and setters of the global built-in variables (arguments, value constants, room and
// game, score, input, the current event, errors, time, directories, views and backgrounds) and their registration.
//
// Global getters and setters ignore the target they are given.
#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/Console.h"
#include "foundation/FileLayer.h"
#include "foundation/FrameClock.h"
#include "foundation/Hooks.h"
#include "foundation/Path.h"
#include "foundation/Timing.h"
#include "platform/Time.h"
#include "value/ArgGetters.h"
#include "value/Convert.h"
#include "value/Error.h"
#include "value/RefArray.h"
#include "vm/RuntimeError.h"
#include "vm/VM.h"
#include "world/BuiltinVariables.h"
#include "world/Instance.h"
#include "world/ObjectDef.h"
#include "world/Room.h"
#include "world/WorldServices.h"

// Backs the game-wide names of a script with small functions in the table's getter and setter
// form. A read takes its value from the running script's arguments, the current room, the clock or
// g_GameVariables; a write converts the value first and then stores it if there is a place for it.
// Without a current room the room, view and background writes are dropped, while most of their
// reads give -1. Nothing here can be reached by name until Variable_RegisterGlobalList has
// appended the entries, and the order of those calls fixes the ids.
int32_t g_AnimationEventData = -1;
bool g_ViewMatricesChanged = false;
GameVariableState g_GameVariables;

// The captions are counted references held in raw pointers, so they are released before the
// assignment, which would merely overwrite the pointers and lose the counts. The fresh
// GameVariableState then brings back the initial values written in the struct, such as lives -1
// and health 100.
void GameVariables_Reset() {
    RefString_ReleaseToNull(g_GameVariables.captionScore);
    RefString_ReleaseToNull(g_GameVariables.captionLives);
    RefString_ReleaseToNull(g_GameVariables.captionHealth);
    g_GameVariables = GameVariableState{};
}

namespace {

std::string s_WorkingDirectory;
// Kept apart from the text because an empty text is also a valid outcome: a path without a folder
// part leaves the text empty and still counts as handled.
bool s_WorkingDirectoryMade = false;

// The shared conversion of the numeric setters; font_texture_page_size is the exception and takes
// its value through an argument getter.
inline double R(const RValue* v) { return Variable_ValueReal(v); }
// Releases what the result held before overwriting it, so a string or array left there does not
// leak. The result must therefore be an initialised value on entry. The constant true lets a
// getter return this call directly.
inline bool Ret(RValue* r, double d) {
    RValue_Free(r);
    *r = RValue_MakeReal(d);
    return true;
}
inline bool RetString(RValue* r, const char* text) {
    RValue_SetString(r, text);
    return true;
}
// Rounds before comparing, with halves going to even: 0.5 becomes 0 and is off, 0.51 becomes 1 and
// is on. NaN and values outside the 32-bit range round to 0, so they are off as well.
inline bool OneOrMore(const RValue* v) { return Variable_RoundInt(R(v)) >= 1; }
// Sends a bad index to 0, not to the nearest end: with a count of 8, both -1 and 9 give 0.
// VARIABLE_NO_INDEX is negative, so an access without an index also means element 0.
inline int Clamp(int index, int count) { return (index < 0 || index >= count) ? 0 : index; }

// ---- arguments of the running script ----
// argument0 .. argument15: one getter and setter each, made from the number.
template <int N>
bool GetArgN(QBObjectBase*, int index, RValue* r) {
    RValue_Free(r);
    // N counts from 0, so with two arguments given argument0 and argument1 pass and argument2 does
    // not. An access with an index reads inside the argument's own value, as in argument0[3], and
    // RValue_GetIndexed then decides the answer.
    if (VM_CurrentArgCount > N && VM_CurrentArgs) {
        if (index == VARIABLE_NO_INDEX)
            RValue_Copy(r, &VM_CurrentArgs[N]);
        else
            return RValue_GetIndexed(r, &VM_CurrentArgs[N], nullptr, index, false, false);
    }
    return true; // undefined beyond the arguments given
}
template <int N>
bool SetArgN(QBObjectBase*, int index, const RValue* v) {
    // Only the call's own arguments: the argument area ends at the count.
    if (VM_CurrentArgCount > N && VM_CurrentArgs) RValue_SetIndexed(&VM_CurrentArgs[N], v, nullptr, index);
    // A write to an argument that was not given is dropped and still answers true, so the script
    // carries on without an error.
    return true;
}
bool GetArgument(QBObjectBase*, int index, RValue* r) {
    // Stricter than the numbered forms: an index at or above the count is an error, not undefined.
    // Reading argument without an index fails here too, because VARIABLE_NO_INDEX is negative.
    if (index < 0 || index >= VM_CurrentArgCount || !VM_CurrentArgs) {
        Runtime_Error("illegal access of argument, argument is not provided to script");
        RValue_Free(r);
        return false;
    }
    RValue_Free(r);
    RValue_Copy(r, &VM_CurrentArgs[index]);
    return true;
}
bool SetArgument(QBObjectBase*, int index, const RValue* v) {
    // Writing does not report a bad index as reading does. Anything outside 0 to 15, a missing
    // index included, lands on argument 0. An index such as 7 with three arguments given stays 7
    // and is then dropped by the count test.
    index = Clamp(index, 16);
    if (index < VM_CurrentArgCount && VM_CurrentArgs) RValue_Copy(&VM_CurrentArgs[index], v);
    return true;
}
bool GetArgumentCount(QBObjectBase*, int, RValue* r) { return Ret(r, VM_CurrentArgCount); }
// The code being run has no relative flag to read: false.
bool GetArgumentRelative(QBObjectBase*, int, RValue* r) { return Ret(r, 0); }

// ---- value constants ----
bool GetUndefined(QBObjectBase*, int, RValue* r) {
    RValue_Free(r);
    *r = RValue_MakeUndefined();
    return true;
}
bool GetNaN(QBObjectBase*, int, RValue* r) {
    RValue_Free(r);
    // A quiet NaN with the sign bit set, written out as bits so that the result has the same
    // pattern on every platform. It is copied with memcpy because reading an integer's storage
    // through a double pointer would be undefined behaviour.
    uint64_t bits = 0xFFF8000000000000ull;
    double d;
    std::memcpy(&d, &bits, 8);
    *r = RValue_MakeReal(d);
    return true;
}
bool GetInfinity(QBObjectBase*, int, RValue* r) { return Ret(r, std::numeric_limits<double>::infinity()); }
bool GetPointerNull(QBObjectBase*, int, RValue* r) {
    RValue_Free(r);
    *r = RValue_MakePtr(nullptr);
    return true;
}
bool GetPointerInvalid(QBObjectBase*, int, RValue* r) {
    RValue_Free(r);
    *r = RValue_MakePtr(nullptr);
    // The value is made as a pointer first so that its kind is right, then the payload is
    // overwritten with all bits set. That keeps pointer_invalid distinct from pointer_null, whose
    // payload is zero.
    r->v64 = -1;
    return true;
}
bool GetDebugMode(QBObjectBase*, int, RValue* r) { return Ret(r, g_GameVariables.debugMode ? 1 : 0); }

// ---- room and game ----
// room: the runner defines it (the room running and the room change); the stand-in keeps the index here.
bool GetRoom(QBObjectBase*, int, RValue* r) { return Ret(r, g_GameVariables.standInRoom); }
bool SetRoom(QBObjectBase*, int, const RValue* v) {
    g_GameVariables.standInRoom = Variable_RoundInt(R(v));
    // Choosing a room also clears the transition, so a kind chosen earlier does not carry over to
    // the next change.
    g_GameVariables.transitionKind = 0;
    return true;
}
bool GetRoomFirst(QBObjectBase*, int, RValue* r) { return Ret(r, Room_First()); }
bool GetRoomLast(QBObjectBase*, int, RValue* r) { return Ret(r, Room_Last()); }
bool GetRoomWidth(QBObjectBase*, int, RValue* r) { return Ret(r, Run_Room ? Run_Room->width : -1); }
bool SetRoomWidth(QBObjectBase*, int, const RValue* v) {
    // Converted before the room is looked at, so whatever the conversion does with an unsuitable
    // value happens with or without a room. Only the store depends on Run_Room.
    const int32_t w = Variable_RoundInt(R(v));
    if (Run_Room) Run_Room->width = w;
    return true;
}
bool GetRoomHeight(QBObjectBase*, int, RValue* r) { return Ret(r, Run_Room ? Run_Room->height : -1); }
bool SetRoomHeight(QBObjectBase*, int, const RValue* v) {
    const int32_t h = Variable_RoundInt(R(v));
    if (Run_Room) Run_Room->height = h;
    return true;
}
// room_speed: the room's own speed; in the newer runtime mode, the frame clock's target speed.
bool GetRoomSpeed(QBObjectBase*, int, RValue* r) {
    // In this mode the speed belongs to the frame clock and not to the room, so it can be read
    // when no room is current and is not -1 then.
    if (g_NewerRuntimeMode) return Ret(r, FrameClock_GetSpeed(&g_FrameClock));
    return Ret(r, Run_Room ? Run_Room->speed : -1);
}
bool SetRoomSpeed(QBObjectBase*, int, const RValue* v) {
    const double d = R(v);
    // The test uses the rounded value: 0.5 rounds to 0 and is refused, and so are negative numbers
    // and NaN, which rounds to 0. Nothing has been stored yet when the error is raised, so the old
    // speed stays in force.
    if (Variable_RoundInt(d) < 1) {
        Runtime_Error("Trying to set the room speed to a value <= 0.");
        return false;
    }
    if (g_NewerRuntimeMode) {
        // The clock receives the value unrounded, so a speed such as 59.94 keeps its fraction
        // here. The room's field is an integer and would hold 59.
        FrameClock_SetSpeed(&g_FrameClock, d);
    } else if (Run_Room) { // without a room there is nothing to store into
        Run_Room->speed = Variable_TruncInt(d);
    }
    return true;
}
bool GetRoomPersistent(QBObjectBase*, int, RValue* r) { return Ret(r, Run_Room ? (Run_Room->persistent ? 1 : 0) : -1); }
bool SetRoomPersistent(QBObjectBase*, int, const RValue* v) {
    // Evaluated outside the room test for the same reason as the width: the conversion runs even
    // when there is nowhere to store the flag.
    const bool on = OneOrMore(v);
    if (Run_Room) Run_Room->persistent = on;
    return true;
}
bool GetRoomCaption(QBObjectBase*, int, RValue* r) { return RetString(r, Run_Room ? Run_Room->caption.c_str() : ""); }
bool SetRoomCaption(QBObjectBase*, int, const RValue* v) {
    // Without a room the value is not even looked at, unlike the numeric room setters, which
    // convert first.
    if (!Run_Room) return true;
    const char* t = RValue_StringText(v);
    // RValue_StringText can give null, and assigning a null pointer to a std::string is undefined,
    // so such a value empties the caption instead.
    Run_Room->caption = t ? t : "";
    return true;
}
bool GetTransitionKind(QBObjectBase*, int, RValue* r) { return Ret(r, g_GameVariables.transitionKind); }
bool SetTransitionKind(QBObjectBase*, int, const RValue* v) {
    g_GameVariables.transitionKind = Variable_RoundInt(R(v));
    DebugConsole->Output(
        "BUG: Room transitions don't function well - setting to 0 - look at Variable_BuiltIn SV_TransitionKind() .\n");
    // The value just stored does not last: every write ends with the kind at 0, so later reads
    // give 0 whatever was assigned.
    g_GameVariables.transitionKind = 0;
    return true;
}
bool GetZero(QBObjectBase*, int, RValue* r) { return Ret(r, 0); }
// Accepts a write and discards it. Registering this differs from registering no setter, since a
// null setter makes Variable_BuiltIn_Set raise an error.
bool SetNothing(QBObjectBase*, int, const RValue*) { return true; }

bool GetInstanceCount(QBObjectBase*, int, RValue* r) { return Ret(r, Run_Room ? Run_Room->active.count : -1); }
bool GetInstanceId(QBObjectBase*, int index, RValue* r) {
    // The index counts instances in the active list of the room. An access without an index is
    // negative and gives -4, as does an index at or past the count.
    if (!Run_Room || index < 0 || index >= Run_Room->active.count) return Ret(r, -4);
    CInstance* inst = Run_Room->active.head;
    // Walks the linked list from its head, so index 0 costs nothing and index 500 takes 500 steps;
    // a script that reads every index pays the square of the count. The null test ends the walk
    // early if the list is shorter than its count.
    for (int i = 0; i < index && inst; ++i) inst = inst->roomNext;
    return Ret(r, inst ? inst->id : -4);
}
bool GetGameId(QBObjectBase*, int, RValue* r) { return Ret(r, g_GameVariables.gameId); }
bool GetDisplayName(QBObjectBase*, int, RValue* r) { return RetString(r, g_GameVariables.displayName.c_str()); }
bool GetProjectName(QBObjectBase*, int, RValue* r) { return RetString(r, g_GameVariables.projectName.c_str()); }
// -1: the stand-in of application_surface (the graphics core defines it) and of the event variables (below).
bool GetMinusOneGlobal(QBObjectBase*, int, RValue* r) { return Ret(r, -1); }
// Answers a 64-bit integer value and not a real, so it does not go through Ret and has to free the
// result itself.
bool GetFontPageSize(QBObjectBase*, int, RValue* r) {
    RValue_Free(r);
    *r = RValue_MakeInt64(g_GameVariables.fontTexturePageSize);
    return true;
}
bool SetFontPageSize(QBObjectBase*, int, const RValue* v) {
    // The field is 64 bits wide, but the value comes in through a 32-bit getter, so a written size
    // stays within the 32-bit range.
    g_GameVariables.fontTexturePageSize = Arg_GetInt32(v, 1, 0);
    return true;
}
// fps and fps_real: the runner defines them; the stand-in counts no frames. (GetZero above.)

// ---- score, lives, health, captions ----
bool GetScore(QBObjectBase*, int, RValue* r) { return Ret(r, g_GameVariables.score); }
bool SetScore(QBObjectBase*, int, const RValue* v) {
    // Scores are whole numbers, rounded with halves to even: 10.5 is kept as 10 and 11.5 as 12. A
    // value beyond the 32-bit range is kept as 0.
    g_GameVariables.score = Variable_RoundInt(R(v));
    return true;
}
// lives and health: the runner defines their setters (running out performs an event for every instance); the
// stand-ins only keep the value.
bool GetLives(QBObjectBase*, int, RValue* r) { return Ret(r, g_GameVariables.lives); }
bool SetLives(QBObjectBase*, int, const RValue* v) {
    g_GameVariables.lives = Variable_RoundInt(R(v));
    return true;
}
bool GetHealth(QBObjectBase*, int, RValue* r) { return Ret(r, g_GameVariables.health); }
bool SetHealth(QBObjectBase*, int, const RValue* v) {
    // Stored as a double without rounding, so health can hold fractions such as 99.5, unlike score
    // and lives.
    g_GameVariables.health = R(v);
    return true;
}
// Writes a getter and setter pair for one bool of g_GameVariables. The third parameter is a
// statement run after the store, and (void)0 fills it where nothing more is needed.
#define FLAG_VAR(name, field, extra)                                                                                   \
    bool Get_##name(QBObjectBase*, int, RValue* r) { return Ret(r, g_GameVariables.field ? 1 : 0); }                   \
    bool Set_##name(QBObjectBase*, int, const RValue* v) {                                                             \
        g_GameVariables.field = OneOrMore(v);                                                                          \
        extra;                                                                                                         \
        return true;                                                                                                   \
    }
// The extra statement records that the script assigned show_score at all. It is set even when the
// value written is false, so an untouched default can be told from a deliberate choice.
FLAG_VAR(show_score, showScore, g_GameVariables.showScoreAssigned = true)
FLAG_VAR(show_lives, showLives, (void)0)
FLAG_VAR(show_health, showHealth, (void)0)
#undef FLAG_VAR
#define CAPTION_VAR(name, field)                                                                                       \
    bool Get_##name(QBObjectBase*, int, RValue* r) {                                                                   \
        if (g_GameVariables.field)                                                                                     \
            RValue_SetStringRecord(r, g_GameVariables.field);                                                          \
        else                                                                                                           \
            RValue_SetString(r, "");                                                                                   \
        return true;                                                                                                   \
    }                                                                                                                  \
    bool Set_##name(QBObjectBase*, int, const RValue* v) {                                                             \
        if (RValue_Kind(v) != VALUE_STRING) return true; /* only a string is a caption */                              \
        RefString* rec = v->pRefString ? v->pRefString : RefString_Create("");                                         \
        if (v->pRefString) RefString_IncRef(rec);                                                                      \
        RefString_ReleaseToNull(g_GameVariables.field);                                                                \
        g_GameVariables.field = rec;                                                                                   \
        return true;                                                                                                   \
    }
CAPTION_VAR(caption_score, captionScore)
CAPTION_VAR(caption_lives, captionLives)
CAPTION_VAR(caption_health, captionHealth)
#undef CAPTION_VAR

// ---- errors ----
bool GetErrorOccurred(QBObjectBase*, int, RValue* r) { return Ret(r, g_ErrorOccurred ? 1 : 0); }
bool SetErrorOccurred(QBObjectBase*, int, const RValue* v) {
    // Compares the real directly and does not use OneOrMore, so the edges differ: exactly 0.5 is
    // true here, and a huge value such as 1e12 is true instead of rounding to 0. NaN fails the
    // comparison and gives false.
    g_ErrorOccurred = R(v) >= 0.5;
    return true;
}
bool GetErrorLast(QBObjectBase*, int, RValue* r) { return RetString(r, g_ErrorLast.c_str()); }
bool SetErrorLast(QBObjectBase*, int, const RValue* v) {
    // A null text leaves the previous message in place; an empty string does replace it.
    if (const char* t = RValue_StringText(v)) g_ErrorLast = t; // only a string is an error text
    return true;
}

// ---- input of device 0: the input code defines these; the stand-ins keep a small record here ----
bool GetMouseButton(QBObjectBase*, int, RValue* r) { return Ret(r, g_GameVariables.mouseButton); }
bool SetMouseButton(QBObjectBase*, int, const RValue* v) {
    const int b = Variable_RoundInt(R(v));
    // Values outside 1 to 3 are ignored and the earlier button stays, so a script cannot reset the
    // variable to 0 by assigning 0.
    if (b >= 1 && b <= 3) g_GameVariables.mouseButton = b;
    return true;
}
bool GetMouseLastButton(QBObjectBase*, int, RValue* r) { return Ret(r, g_GameVariables.mouseLastButton); }
bool SetMouseLastButton(QBObjectBase*, int, const RValue* v) {
    const int b = Variable_RoundInt(R(v));
    if (b >= 1 && b <= 3) g_GameVariables.mouseLastButton = b;
    return true;
}
bool GetKeyboardKey(QBObjectBase*, int, RValue* r) { return Ret(r, g_GameVariables.keyboardKey); }
bool SetKeyboardKey(QBObjectBase*, int, const RValue* v) {
    const int k = Variable_RoundInt(R(v));
    // Out-of-range codes are ignored, not clamped: writing 300 leaves the old key. Writing 0 is
    // accepted, unlike for the mouse buttons.
    if (k >= 0 && k <= 255) g_GameVariables.keyboardKey = k;
    return true;
}
bool GetKeyboardLastKey(QBObjectBase*, int, RValue* r) { return Ret(r, g_GameVariables.keyboardLastKey); }
bool SetKeyboardLastKey(QBObjectBase*, int, const RValue* v) {
    // No range test here, so any rounded number is kept, including ones keyboard_key would refuse.
    g_GameVariables.keyboardLastKey = Variable_RoundInt(R(v));
    return true;
}
bool GetKeyboardLastChar(QBObjectBase*, int, RValue* r) {
    return Variable_ReturnCharacter(r, g_GameVariables.keyboardLastChar);
}
bool SetKeyboardLastChar(QBObjectBase*, int, const RValue* v) {
    // Stores one byte, so "A" is kept as 65. Empty text stores its terminator, 0, which reads back
    // as empty text. A null text keeps the old character.
    if (const char* t = RValue_StringText(v)) g_GameVariables.keyboardLastChar = uint8_t(t[0]);
    return true;
}
bool GetKeyboardString(QBObjectBase*, int, RValue* r) { return RetString(r, g_GameVariables.keyboardString.c_str()); }
bool SetKeyboardString(QBObjectBase*, int, const RValue* v) {
    const char* t = RValue_StringText(v);
    // Kept to at most 1024 bytes, counted in bytes and not in characters. A value without text
    // empties the string, where error_last would have kept its old one.
    g_GameVariables.keyboardString = t ? std::string(t).substr(0, 1024) : std::string();
    return true;
}
bool GetCursorSprite(QBObjectBase*, int, RValue* r) { return Ret(r, g_GameVariables.cursorSprite); }
bool SetCursorSprite(QBObjectBase*, int, const RValue* v) {
    g_GameVariables.cursorSprite = Variable_RoundInt(R(v));
    return true;
}

// ---- the current event: the runner defines event_type, event_number, event_object and event_action; the stand-in
// performs none (GetMinusOneGlobal above) ----

// ---- time ----
// current_time: whole milliseconds of the process clock.
bool GetCurrentTime(QBObjectBase*, int, RValue* r) { return Ret(r, double(Timing_Time() / 1000)); }
// current_year .. current_second: the date family defines them (its clock, local or UTC); the stand-in reads the
// platform's clock in UTC.
template <int K>
bool GetDateField(QBObjectBase*, int, RValue* r) {
    // Each read asks the clock again, so the fields a script reads one after another belong to
    // slightly different moments; an hour and a minute read around a full hour may not match.
    std::tm tm{};
    // A failed conversion may have filled some fields, so the struct is zeroed again. The reads
    // are then fixed values: year 1900, month 1 and day 0.
    if (!PlatformTime_ToFields(PlatformTime_Now(), false, &tm)) tm = std::tm{};
    return Ret(r, Variable_DateField(tm, K));
}

// ---- directories (program_directory: the runner defines it, the executable's folder; the stand-in is empty) ----
bool GetWorkingDirectory(QBObjectBase*, int, RValue* r) {
    Variable_DirWithSlash(r, s_WorkingDirectory);
    return true;
}
bool GetNoDirectory(QBObjectBase*, int, RValue* r) {
    // The empty text still passes through the slash helper, so the variable reads as a single
    // backslash and not as an empty string.
    Variable_DirWithSlash(r, std::string());
    return true;
}
bool GetTempDirectory(QBObjectBase*, int, RValue* r) {
    // Variable_FolderText has already put a '/' at the end of a non-empty folder, so the second
    // helper finds a separator and appends no backslash.
    Variable_DirWithSlash(r, Variable_FolderText(File_GetTempDirectoryCopy()));
    return true;
}
bool GetSaveId(QBObjectBase*, int, RValue* r) {
    Variable_DirWithSlash(r, Variable_FolderText(FileLayer_GetSaveDirectory()));
    return true;
}

// ---- views and backgrounds of the current room ----
void MarkMatrices();
// Null means no current room, and callers must test for it. With a room the index always lands on
// one of the eight views, so view_xview without an index, or view_xview[12], is view 0.
RoomView* View(int index) { return Run_Room ? &Run_Room->views[Clamp(index, 8)] : nullptr; }
// Follows the same rule as View for the eight backgrounds: null without a room, and element 0 for
// a missing or bad index.
RoomBackground* Background(int index) { return Run_Room ? &Run_Room->backgrounds[Clamp(index, 8)] : nullptr; }

// Values are narrowed to float, so a written 0.1 reads back as about 0.100000001. The setter
// raises the matrices flag on every write, even when the number is unchanged or there is no room
// to store it in.
#define VIEW_FLOAT(name, field)                                                                                        \
    bool Get_##name(QBObjectBase*, int i, RValue* r) { return Ret(r, View(i) ? double(View(i)->field) : -1.0); }       \
    bool Set_##name(QBObjectBase*, int i, const RValue* v) {                                                           \
        if (RoomView* w = View(i)) w->field = float(R(v));                                                             \
        MarkMatrices();                                                                                                \
        return true;                                                                                                   \
    }
// The last parameter says whether a write puts the view matrices out of date. It is a constant at
// each use below, so the test costs nothing at run time.
#define VIEW_INT(name, field, matrices)                                                                                \
    bool Get_##name(QBObjectBase*, int i, RValue* r) { return Ret(r, View(i) ? double(View(i)->field) : -1.0); }       \
    bool Set_##name(QBObjectBase*, int i, const RValue* v) {                                                           \
        const int32_t n = Variable_RoundInt(R(v));                                                                     \
        if (RoomView* w = View(i)) w->field = n;                                                                       \
        if (matrices) MarkMatrices();                                                                                  \
        return true;                                                                                                   \
    }
// The view rectangle, its angle and the port mark the matrices. The borders, the speeds, the
// followed object, the surface and the camera id do not, so a new view field needs a decision on
// which kind it is.
VIEW_FLOAT(view_xview, x)
VIEW_FLOAT(view_yview, y)
VIEW_FLOAT(view_wview, width)
VIEW_FLOAT(view_hview, height)
VIEW_FLOAT(view_angle, angle)
VIEW_INT(view_xport, portX, true)
VIEW_INT(view_yport, portY, true)
VIEW_INT(view_wport, portWidth, true)
VIEW_INT(view_hport, portHeight, true)
VIEW_INT(view_hborder, borderX, false)
VIEW_INT(view_vborder, borderY, false)
VIEW_INT(view_hspeed, hspeed, false)
VIEW_INT(view_vspeed, vspeed, false)
VIEW_INT(view_object, object, false)
VIEW_INT(view_surface_id, surfaceId, false)
VIEW_INT(view_camera, cameraId, false)
#undef VIEW_FLOAT
#undef VIEW_INT
bool Get_view_visible(QBObjectBase*, int i, RValue* r) { return Ret(r, View(i) ? (View(i)->visible ? 1 : 0) : -1); }
bool Set_view_visible(QBObjectBase*, int i, const RValue* v) {
    // Visibility does not raise the matrices flag, since turning a view on or off moves neither
    // its place nor its port.
    const bool on = OneOrMore(v);
    if (RoomView* w = View(i)) w->visible = on;
    return true;
}
bool Get_view_enabled(QBObjectBase*, int, RValue* r) {
    // A switch of the whole room and not of one view, so the index is ignored. The three possible
    // answers are 1, 0 and, without a room, -1.
    return Ret(r, Run_Room ? (Run_Room->viewsEnabled ? 1 : 0) : -1);
}
bool Set_view_enabled(QBObjectBase*, int, const RValue* v) {
    const bool on = OneOrMore(v);
    if (Run_Room) Run_Room->viewsEnabled = on;
    return true;
}

// Like VIEW_FLOAT but without the matrices flag, because a background's place is not part of a
// view.
#define BG_FLOAT(name, field)                                                                                          \
    bool Get_##name(QBObjectBase*, int i, RValue* r) {                                                                 \
        return Ret(r, Background(i) ? double(Background(i)->field) : -1.0);                                            \
    }                                                                                                                  \
    bool Set_##name(QBObjectBase*, int i, const RValue* v) {                                                           \
        if (RoomBackground* b = Background(i)) b->field = float(R(v));                                                 \
        return true;                                                                                                   \
    }
// A read has three outcomes: 1, 0, or -1 when there is no room. A script that tests the result for
// truth should keep the -1 in mind.
#define BG_FLAG(name, field)                                                                                           \
    bool Get_##name(QBObjectBase*, int i, RValue* r) {                                                                 \
        return Ret(r, Background(i) ? (Background(i)->field ? 1 : 0) : -1);                                            \
    }                                                                                                                  \
    bool Set_##name(QBObjectBase*, int i, const RValue* v) {                                                           \
        const bool on = OneOrMore(v);                                                                                  \
        if (RoomBackground* b = Background(i)) b->field = on;                                                          \
        return true;                                                                                                   \
    }
// Each line defines a Get_ and a Set_ function, which the registration at the end uses under those
// pasted names; searching for the full function name does not lead here.
BG_FLOAT(background_x, x)
BG_FLOAT(background_y, y)
BG_FLOAT(background_hspeed, hspeed)
BG_FLOAT(background_vspeed, vspeed)
BG_FLOAT(background_xscale, xscale)
BG_FLOAT(background_yscale, yscale)
BG_FLOAT(background_alpha, alpha)
BG_FLAG(background_visible, visible)
BG_FLAG(background_foreground, foreground)
BG_FLAG(background_htiled, htiled)
BG_FLAG(background_vtiled, vtiled)
#undef BG_FLOAT
#undef BG_FLAG
bool Get_background_index(QBObjectBase*, int i, RValue* r) { return Ret(r, Background(i) ? Background(i)->index : -1); }
bool Set_background_index(QBObjectBase*, int i, const RValue* v) {
    const int32_t n = Variable_RoundInt(R(v));
    if (RoomBackground* b = Background(i)) b->index = n;
    return true;
}
bool Get_background_blend(QBObjectBase*, int i, RValue* r) {
    // The colour is stored unsigned but read as a signed number, so that a written value comes
    // back as it was given: -1 is stored as 0xFFFFFFFF and reads as -1, not as 4294967295.
    return Ret(r, Background(i) ? double(int32_t(Background(i)->blend)) : -1.0);
}
bool Set_background_blend(QBObjectBase*, int i, const RValue* v) {
    const int32_t n = Variable_RoundInt(R(v));
    if (RoomBackground* b = Background(i)) b->blend = uint32_t(n);
    return true;
}
// Answers 0 and not -1 when the size is unknown: without a room, without an installed hook, or
// when the hook reports failure for the background's index.
bool BackgroundSize(int i, bool height, RValue* r) {
    RoomBackground* b = Background(i);
    int w = 0, h = 0;
    // The order matters: the background must exist before its index is read, and the hook must be
    // ready before it is called.
    if (!b || !QV_HOOK_READY(g_WorldResources.backgroundGetSize) ||
        !g_WorldResources.backgroundGetSize(b->index, &w, &h))
        return Ret(r, 0);
    // One query fetches both sizes and the flag picks one, so reading width and height from a
    // script makes two queries.
    return Ret(r, height ? h : w);
}
bool Get_background_width(QBObjectBase*, int i, RValue* r) { return BackgroundSize(i, false, r); }
bool Get_background_height(QBObjectBase*, int i, RValue* r) { return BackgroundSize(i, true, r); }
bool Get_background_colour(QBObjectBase*, int, RValue* r) { return Ret(r, Run_Room ? double(Run_Room->colour) : -1.0); }
bool Set_background_colour(QBObjectBase*, int, const RValue* v) {
    const int32_t n = Variable_RoundInt(R(v));
    // The cast carries the bits over unchanged, so a negative number is stored as a large unsigned
    // one.
    if (Run_Room) Run_Room->colour = uint32_t(n);
    return true;
}
bool Get_background_showcolour(QBObjectBase*, int, RValue* r) {
    return Ret(r, Run_Room ? (Run_Room->showColour ? 1 : 0) : -1);
}
bool Set_background_showcolour(QBObjectBase*, int, const RValue* v) {
    const bool on = OneOrMore(v);
    if (Run_Room) Run_Room->showColour = on;
    return true;
}
// view_current: the graphics core defines it (the view being drawn); the stand-in draws none (GetZero above).
void MarkMatrices() { g_ViewMatricesChanged = true; }

} // namespace

// ---- the owners' helpers ----------------------------------------------------------------------------------------

bool Variable_ReturnReal(RValue* result, double value) { return Ret(result, value); }

bool Variable_ReturnCharacter(RValue* result, uint32_t c) {
    // UTF-8 has no encoding for the surrogates D800 to DFFF or for anything above 10FFFF, so these
    // become U+FFFD before the length is chosen.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD; // no character: the replacement character
    // Room for the longest form, four bytes, and a terminator. Zero filling means the shorter
    // forms are terminated without further work, and character 0 gives empty text.
    char buf[5] = {};
    if (c < 0x80) {
        buf[0] = char(c);
    } else if (c < 0x800) {
        // Two bytes, with the top five bits in the first and the low six in the second: E9 becomes
        // C3 A9.
        buf[0] = char(0xC0 | (c >> 6));
        buf[1] = char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // Three bytes carry 4, 6 and 6 bits. For 20AC the parts are 2, 2 and 2C, which gives E2 82
        // AC.
        buf[0] = char(0xE0 | (c >> 12));
        buf[1] = char(0x80 | ((c >> 6) & 0x3F));
        buf[2] = char(0x80 | (c & 0x3F));
    } else {
        // Four bytes carry 3, 6, 6 and 6 bits. For 1F600 the parts are 0, 1F, 18 and 0, which
        // gives F0 9F 98 80.
        buf[0] = char(0xF0 | ((c >> 18) & 0x07));
        buf[1] = char(0x80 | ((c >> 12) & 0x3F));
        buf[2] = char(0x80 | ((c >> 6) & 0x3F));
        buf[3] = char(0x80 | (c & 0x3F));
    }
    RValue_SetString(result, buf);
    return true;
}

int Variable_DateField(const std::tm& t, int field) {
    // std::tm counts years from 1900 and months from 0, so these two need an offset: tm_year 124
    // and tm_mon 0 read as 2024 and 1. The weekday stays as it is, 0 for Sunday to 6 for Saturday.
    // Any field number outside 0 to 5 gives the seconds.
    switch (field) {
    case 0: return t.tm_year + 1900;
    case 1: return t.tm_mon + 1;
    case 2: return t.tm_mday;
    case 3: return t.tm_wday;
    case 4: return t.tm_hour;
    case 5: return t.tm_min;
    default: return t.tm_sec;
    }
}

std::string Variable_FolderText(std::string folder) {
    // The empty test comes first because back() on an empty string is undefined. "saves" becomes
    // "saves/", and "saves/" is left alone.
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

// ---- working directory ----------------------------------------------------------------------------------------

void Variable_InitWorkingDirectory(const char* path) {
    // A null path returns before the flag is set, so a later call with a real path can still do
    // the work.
    if (s_WorkingDirectoryMade || !path) return;
    s_WorkingDirectoryMade = true;
    // The backslash is looked for only when the path has no '/' at all.
    const char* sep = std::strrchr(path, '/');
    if (!sep) sep = std::strrchr(path, '\\');
    if (!sep || sep == path) {
        s_WorkingDirectory.clear();
        return;
    }
    // The + 1 keeps the separator: "/data/demo/game.bin" gives "/data/demo/".
    // Variable_DirWithSlash then has nothing to append when the variable is read.
    s_WorkingDirectory.assign(path, size_t(sep - path) + 1);
    const char* line = "#########################################################################\n";
    SilentConsole->Output("%s", line);
    // The path is passed as an argument and not as the format, so a percent sign in a folder name
    // is printed as it is.
    SilentConsole->Output("####!!!!$$$$$$ pwd - %s\n", s_WorkingDirectory.c_str());
    SilentConsole->Output("%s", line);
}

const std::string& Variable_WorkingDirectory() { return s_WorkingDirectory; }

void Variable_ResetWorkingDirectory() {
    s_WorkingDirectory.clear();
    // Clearing the text alone would not be enough: with the flag still set, the next
    // Variable_InitWorkingDirectory would return at once and leave the directory empty.
    s_WorkingDirectoryMade = false;
}

void Variable_DirWithSlash(RValue* result, const std::string& text) {
    // The '\0' stands in for the last character of an empty text, which has none. It matches
    // neither separator, so empty text comes out as a single backslash.
    const char last = text.empty() ? '\0' : text.back();
    if (last == '/' || last == '\\')
        RValue_SetString(result, text.c_str());
    else
        RValue_SetString(result, (text + "\\").c_str());
}

// ---- registration ---------------------------------------------------------------------------------------------

void Variable_RegisterGlobalList() {
    // Every call appends one entry and the id is its position, so inserting or moving a line
    // shifts the ids of all entries after it. The first line here receives the boundary id, as the
    // instance list has just ended.
    auto add = Variable_BuiltIn_Add;
    add("argument_relative", GetArgumentRelative, nullptr);
    // Variable_BuiltIn_InstallVM looks up argument and argument0 by name and hands their ids to
    // the interpreter, so the table must be filled before that call; a name it does not find
    // becomes id 0.
    add("argument", GetArgument, SetArgument);
    add("argument0", GetArgN<0>, SetArgN<0>);
    add("argument1", GetArgN<1>, SetArgN<1>);
    add("argument2", GetArgN<2>, SetArgN<2>);
    add("argument3", GetArgN<3>, SetArgN<3>);
    add("argument4", GetArgN<4>, SetArgN<4>);
    add("argument5", GetArgN<5>, SetArgN<5>);
    add("argument6", GetArgN<6>, SetArgN<6>);
    add("argument7", GetArgN<7>, SetArgN<7>);
    add("argument8", GetArgN<8>, SetArgN<8>);
    add("argument9", GetArgN<9>, SetArgN<9>);
    add("argument10", GetArgN<10>, SetArgN<10>);
    add("argument11", GetArgN<11>, SetArgN<11>);
    add("argument12", GetArgN<12>, SetArgN<12>);
    add("argument13", GetArgN<13>, SetArgN<13>);
    add("argument14", GetArgN<14>, SetArgN<14>);
    add("argument15", GetArgN<15>, SetArgN<15>);
    add("argument_count", GetArgumentCount, nullptr);
    add("debug_mode", GetDebugMode, nullptr);
    add("pointer_invalid", GetPointerInvalid, nullptr);
    add("pointer_null", GetPointerNull, nullptr);
    add("undefined", GetUndefined, nullptr);
    add("NaN", GetNaN, nullptr);
    add("infinity", GetInfinity, nullptr);
    // A registrar can later swap the getter and setter of a name in place, keeping its id.
    // Variable_BuiltIn_Define changes existing entries only, so a name must stay in this list even
    // when its value is kept elsewhere.
    add("room", GetRoom, SetRoom);
    add("room_first", GetRoomFirst, nullptr);
    add("room_last", GetRoomLast, nullptr);
    add("transition_kind", GetTransitionKind, SetTransitionKind);
    // Reads as 0 and ignores writes, so scripts that assign it run on without the read-only error.
    add("transition_steps", GetZero, SetNothing);
    add("score", GetScore, SetScore);
    add("lives", GetLives, SetLives);
    add("health", GetHealth, SetHealth);
    add("game_id", GetGameId, nullptr);
    add("game_display_name", GetDisplayName, nullptr);
    add("game_project_name", GetProjectName, nullptr);
    add("game_save_id", GetSaveId, nullptr);
    add("working_directory", GetWorkingDirectory, nullptr);
    add("temp_directory", GetTempDirectory, nullptr);
    add("program_directory", GetNoDirectory, nullptr);
    add("instance_count", GetInstanceCount, nullptr);
    add("instance_id", GetInstanceId, nullptr);
    add("room_width", GetRoomWidth, SetRoomWidth);
    add("room_height", GetRoomHeight, SetRoomHeight);
    add("room_caption", GetRoomCaption, SetRoomCaption);
    add("room_speed", GetRoomSpeed, SetRoomSpeed);
    add("room_persistent", GetRoomPersistent, SetRoomPersistent);
    // Both spellings have entries and ids of their own that share the same functions. Redefining
    // one spelling does not change the other, so a registrar has to define both.
    add("background_color", Get_background_colour, Set_background_colour);
    add("background_showcolor", Get_background_showcolour, Set_background_showcolour);
    add("background_colour", Get_background_colour, Set_background_colour);
    add("background_showcolour", Get_background_showcolour, Set_background_showcolour);
    add("background_visible", Get_background_visible, Set_background_visible);
    add("background_foreground", Get_background_foreground, Set_background_foreground);
    add("background_index", Get_background_index, Set_background_index);
    add("background_x", Get_background_x, Set_background_x);
    add("background_y", Get_background_y, Set_background_y);
    // No setter: the size comes from the background resource, and a write raises the table's
    // read-only error.
    add("background_width", Get_background_width, nullptr);
    add("background_height", Get_background_height, nullptr);
    add("background_htiled", Get_background_htiled, Set_background_htiled);
    add("background_vtiled", Get_background_vtiled, Set_background_vtiled);
    add("background_xscale", Get_background_xscale, Set_background_xscale);
    add("background_yscale", Get_background_yscale, Set_background_yscale);
    add("background_hspeed", Get_background_hspeed, Set_background_hspeed);
    add("background_vspeed", Get_background_vspeed, Set_background_vspeed);
    add("background_blend", Get_background_blend, Set_background_blend);
    add("background_alpha", Get_background_alpha, Set_background_alpha);
    add("view_enabled", Get_view_enabled, Set_view_enabled);
    add("view_current", GetZero, nullptr);
    add("view_visible", Get_view_visible, Set_view_visible);
    add("view_xview", Get_view_xview, Set_view_xview);
    add("view_yview", Get_view_yview, Set_view_yview);
    add("view_wview", Get_view_wview, Set_view_wview);
    add("view_hview", Get_view_hview, Set_view_hview);
    add("view_xport", Get_view_xport, Set_view_xport);
    add("view_yport", Get_view_yport, Set_view_yport);
    add("view_wport", Get_view_wport, Set_view_wport);
    add("view_hport", Get_view_hport, Set_view_hport);
    add("view_angle", Get_view_angle, Set_view_angle);
    add("view_hborder", Get_view_hborder, Set_view_hborder);
    add("view_vborder", Get_view_vborder, Set_view_vborder);
    add("view_hspeed", Get_view_hspeed, Set_view_hspeed);
    add("view_vspeed", Get_view_vspeed, Set_view_vspeed);
    add("view_object", Get_view_object, Set_view_object);
    add("view_surface_id", Get_view_surface_id, Set_view_surface_id);
    add("view_camera", Get_view_camera, Set_view_camera);
    add("mouse_x", GetZero, nullptr);
    add("mouse_y", GetZero, nullptr);
    add("mouse_button", GetMouseButton, SetMouseButton);
    add("mouse_lastbutton", GetMouseLastButton, SetMouseLastButton);
    add("keyboard_key", GetKeyboardKey, SetKeyboardKey);
    add("keyboard_lastkey", GetKeyboardLastKey, SetKeyboardLastKey);
    add("keyboard_lastchar", GetKeyboardLastChar, SetKeyboardLastChar);
    add("keyboard_string", GetKeyboardString, SetKeyboardString);
    add("cursor_sprite", GetCursorSprite, SetCursorSprite);
    add("show_score", Get_show_score, Set_show_score);
    add("show_lives", Get_show_lives, Set_show_lives);
    add("show_health", Get_show_health, Set_show_health);
    add("caption_score", Get_caption_score, Set_caption_score);
    add("caption_lives", Get_caption_lives, Set_caption_lives);
    add("caption_health", Get_caption_health, Set_caption_health);
    add("fps", GetZero, nullptr);
    add("fps_real", GetZero, nullptr);
    add("current_time", GetCurrentTime, nullptr);
    // The template argument is the field number of Variable_DateField, so the order 0 to 6 must
    // match the cases there.
    add("current_year", GetDateField<0>, nullptr);
    add("current_month", GetDateField<1>, nullptr);
    add("current_day", GetDateField<2>, nullptr);
    add("current_weekday", GetDateField<3>, nullptr);
    add("current_hour", GetDateField<4>, nullptr);
    add("current_minute", GetDateField<5>, nullptr);
    add("current_second", GetDateField<6>, nullptr);
    add("event_type", GetMinusOneGlobal, nullptr);
    add("event_number", GetMinusOneGlobal, nullptr);
    add("event_object", GetMinusOneGlobal, nullptr);
    add("event_action", GetMinusOneGlobal, nullptr);
    add("error_occurred", GetErrorOccurred, SetErrorOccurred);
    add("error_last", GetErrorLast, SetErrorLast);
    add("application_surface", GetMinusOneGlobal, nullptr);
    add("font_texture_page_size", GetFontPageSize, SetFontPageSize);
}
