// InstanceCommandsFunctions.cpp: the built-ins over the instance, collision and motion cores, and the room and game
// commands (room_goto and its family, game_end, game_restart, zip_unzip).
#include <string>
#include <vector>

#include "runner/InstanceCommands.h"
#include "runner/RoomLife.h"
#include "runner/RoomNav.h"
#include "runner/Startup.h"
#include "value/ArgGetters.h"
#include "value/Error.h"
#include "vm/BuiltinFunction.h"
#include "world/Instance.h"
#include "world/ObjectDef.h"
#include "world/Room.h"

namespace {

// instance_create_depth, instance_create_layer, instance_destroy, instance_exists, instance_number, place_meeting and
// position_meeting live with the built-in families above the runner (they follow the selector rules there). A name
// already in the table keeps its first routine.
void Add(const char* name, TRoutine routine, int argc) {
    if (Function_FindBuiltin(name) < 0) Function_Add(name, routine, argc, false);
}

#define QV_FN(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)

constexpr double NOONE = -4;

CInstance* SelfInstance(CInstance* self) {
    auto* obj = reinterpret_cast<QBObjectBase*>(self);
    return obj && obj->m_kind == OBJECT_KIND_INSTANCE ? self : nullptr;
}

void SetInstanceResult(RValue& result, const CInstance* inst) { result = RValue_MakeReal(inst ? inst->id : NOONE); }

float F(const RValue* a, int n, int i) { return Arg_GetFloat(a, n, i); }
int I(const RValue* a, int n, int i) { return Arg_GetInt32(a, n, i); }

// ---- rooms and the game ----

QV_FN(F_RoomGoto) { Command_GotoRoom(I(args, argc, 0)); }
QV_FN(F_RoomGotoNext) { Command_NextRoom(); }
QV_FN(F_RoomGotoPrevious) { Command_PreviousRoom(); }
QV_FN(F_RoomRestart) { Command_RoomRestart(); }
QV_FN(F_GameRestart) { Command_Restart(); }
// The exit code is taken first, in every case; while the game-end code runs, a game_end in it changes only the exit
// code (the list runs once and the end is already asked for).
QV_FN(F_GameEnd) {
    if (argc > 0) Command_SetExitCode(I(args, argc, 0));
    if (Command_EndGameRunning()) return;
    Command_EndGame();
}
QV_FN(F_ZipUnzip) {
    const char* archive = Arg_GetString(args, argc, 0);
    const char* target = Arg_GetString(args, argc, 1);
    result = RValue_MakeReal(Command_Unzip(archive, target, nullptr));
}

// ---- instances ----

QV_FN(F_InstanceCreate) {
    SetInstanceResult(result, Command_Create(I(args, argc, 2), F(args, argc, 0), F(args, argc, 1)));
}
QV_FN(F_InstanceNearest) {
    SetInstanceResult(result, Command_InstanceNearest(F(args, argc, 0), F(args, argc, 1), I(args, argc, 2)));
}
QV_FN(F_InstanceFurthest) {
    SetInstanceResult(result, Command_InstanceFurthest(F(args, argc, 0), F(args, argc, 1), I(args, argc, 2)));
}
QV_FN(F_InstanceChange) { Command_Change(SelfInstance(self), I(args, argc, 0), Arg_GetBool(args, argc, 1)); }
QV_FN(F_PositionChange) {
    Command_PositionChange(F(args, argc, 0), F(args, argc, 1), I(args, argc, 2), Arg_GetBool(args, argc, 3));
}
QV_FN(F_PositionDestroy) { Command_PositionDestroy(F(args, argc, 0), F(args, argc, 1)); }

// ---- collision queries ----

QV_FN(F_CollisionPoint) {
    SetInstanceResult(result,
                      Command_CollisionPoint(SelfInstance(self), F(args, argc, 0), F(args, argc, 1), I(args, argc, 2),
                                             Arg_GetBool(args, argc, 3), Arg_GetBool(args, argc, 4), nullptr));
}
QV_FN(F_CollisionRectangle) {
    SetInstanceResult(result,
                      Command_CollisionRectangle(SelfInstance(self), F(args, argc, 0), F(args, argc, 1),
                                                 F(args, argc, 2), F(args, argc, 3), I(args, argc, 4),
                                                 Arg_GetBool(args, argc, 5), Arg_GetBool(args, argc, 6), nullptr));
}
QV_FN(F_CollisionLine) {
    SetInstanceResult(result, Command_CollisionLine(SelfInstance(self), F(args, argc, 0), F(args, argc, 1),
                                                    F(args, argc, 2), F(args, argc, 3), I(args, argc, 4),
                                                    Arg_GetBool(args, argc, 5), Arg_GetBool(args, argc, 6), nullptr));
}
QV_FN(F_CollisionEllipse) {
    SetInstanceResult(result,
                      Command_CollisionEllipse(SelfInstance(self), F(args, argc, 0), F(args, argc, 1), F(args, argc, 2),
                                               F(args, argc, 3), I(args, argc, 4), Arg_GetBool(args, argc, 5),
                                               Arg_GetBool(args, argc, 6), nullptr));
}
QV_FN(F_CollisionCircle) {
    const float x = F(args, argc, 0), y = F(args, argc, 1), r = F(args, argc, 2);
    SetInstanceResult(result,
                      Command_CollisionEllipse(SelfInstance(self), x - r, y - r, x + r, y + r, I(args, argc, 3),
                                               Arg_GetBool(args, argc, 4), Arg_GetBool(args, argc, 5), nullptr));
}
QV_FN(F_InstancePlace) {
    SetInstanceResult(result, Command_InstancePlace(SelfInstance(self), F(args, argc, 0), F(args, argc, 1),
                                                    I(args, argc, 2), nullptr));
}
QV_FN(F_InstancePosition) {
    SetInstanceResult(result, Command_InstancePosition(F(args, argc, 0), F(args, argc, 1), I(args, argc, 2), nullptr));
}
// The yes/no queries answer with the reals 1 and 0; only position_meeting gives a value of kind bool.
double Truth(bool b) { return b ? 1 : 0; }

// The object is read only when exactly three arguments are passed; otherwise every instance counts.
QV_FN(F_PlaceEmpty) {
    result = RValue_MakeReal(Truth(
        Command_PlaceEmpty(SelfInstance(self), F(args, argc, 0), F(args, argc, 1), argc == 3 ? I(args, argc, 2) : -3)));
}
QV_FN(F_PlaceFree) {
    result = RValue_MakeReal(Truth(Command_PlaceFree(SelfInstance(self), F(args, argc, 0), F(args, argc, 1))));
}

QV_FN(F_PositionEmpty) {
    result = RValue_MakeReal(Truth(!Command_PositionMeeting(F(args, argc, 0), F(args, argc, 1), -3)));
}

// ---- motion ----
// None of these writes a result: the caller's preset stays.

QV_FN(F_MoveContactSolid) { Command_MoveContact(SelfInstance(self), F(args, argc, 0), F(args, argc, 1), false); }
QV_FN(F_MoveContactAll) { Command_MoveContact(SelfInstance(self), F(args, argc, 0), F(args, argc, 1), true); }
QV_FN(F_MoveOutsideSolid) { Command_MoveOutside(SelfInstance(self), F(args, argc, 0), F(args, argc, 1), false); }
QV_FN(F_MoveOutsideAll) { Command_MoveOutside(SelfInstance(self), F(args, argc, 0), F(args, argc, 1), true); }
QV_FN(F_MoveBounceSolid) { Command_MoveBounce(SelfInstance(self), Arg_GetBool(args, argc, 0), false); }
QV_FN(F_MoveBounceAll) { Command_MoveBounce(SelfInstance(self), Arg_GetBool(args, argc, 0), true); }
QV_FN(F_MoveTowardsPoint) {
    Command_MoveTowardsPoint(SelfInstance(self), F(args, argc, 0), F(args, argc, 1), F(args, argc, 2));
}
QV_FN(F_MoveSnap) { Command_MoveSnap(SelfInstance(self), F(args, argc, 0), F(args, argc, 1)); }

void RegisterGameFunctions() {
    Add("room_goto", F_RoomGoto, 1);
    Add("room_goto_next", F_RoomGotoNext, 0);
    Add("room_goto_previous", F_RoomGotoPrevious, 0);
    Add("room_restart", F_RoomRestart, 0);
    Add("game_restart", F_GameRestart, 0);
    Add("game_end", F_GameEnd, -1);
}

void RegisterInteractionFunctions() {
    Add("instance_create", F_InstanceCreate, 3);
    Add("instance_nearest", F_InstanceNearest, 3);
    Add("instance_furthest", F_InstanceFurthest, 3);
    Add("instance_change", F_InstanceChange, 2);
    Add("instance_place", F_InstancePlace, 3);
    Add("instance_position", F_InstancePosition, 3);
    Add("position_change", F_PositionChange, 4);
    Add("position_destroy", F_PositionDestroy, 2);
    Add("position_empty", F_PositionEmpty, 2);
    // Any count: the call refuses a count other than a fixed one, and the three-argument form (x, y, obj) is part
    // of place_empty as much as the two-argument one.
    Add("place_empty", F_PlaceEmpty, 2);
    Add("place_free", F_PlaceFree, 2);
    Add("collision_point", F_CollisionPoint, 5);
    Add("collision_rectangle", F_CollisionRectangle, 7);
    Add("collision_line", F_CollisionLine, 7);
    Add("collision_circle", F_CollisionCircle, 6);
    Add("collision_ellipse", F_CollisionEllipse, 7);
    Add("move_contact_solid", F_MoveContactSolid, 2);
    Add("move_contact_all", F_MoveContactAll, 2);
    Add("move_outside_solid", F_MoveOutsideSolid, 2);
    Add("move_outside_all", F_MoveOutsideAll, 2);
    Add("move_bounce_solid", F_MoveBounceSolid, 1);
    Add("move_bounce_all", F_MoveBounceAll, 1);
    Add("move_towards_point", F_MoveTowardsPoint, 3);
    Add("move_snap", F_MoveSnap, 2);
}

} // namespace

void Runner_RegisterZipFunction() { Add("zip_unzip", F_ZipUnzip, 2); }

void RoomNav_Install() {
    Runner_AddRegistrar(RegistrationPhase::Game, RegisterGameFunctions);
    Runner_AddRegistrar(RegistrationPhase::Quib, Runner_RegisterZipFunction);
}

void InstanceCommands_Install() { Runner_AddRegistrar(RegistrationPhase::Interaction, RegisterInteractionFunctions); }
