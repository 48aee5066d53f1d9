// Function_MotionPlanning.cpp: the mp_* built-ins of the game family: straight and potential-field steps and paths
// of the calling instance, and the grids with their breadth-first paths.
#include "motion/Motion.h"
#include "motion/MotionPlanning.h"
#include "motion/Path.h"

#include "value/ArgGetters.h"
#include "value/Error.h"
#include "value/ObjectBase.h"
#include "value/RValue.h"
#include "vm/BuiltinFunction.h"
#include "world/Instance.h"
#include "world/ObjectDef.h"

namespace {

// The macro gives only the function head, so a template line can stand before it and each body
// follows it. A built-in that never writes result leaves it as the caller passed it in.
#define MP_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)

// Only instances plan their motion (the VM may hand over another kind of object as self).
CInstance* SelfInstance(CInstance* self) {
    // The kind is read through the object base before self is used as an instance. A null self or
    // another kind of object becomes null, and that null goes on to the planning call.
    const QBObjectBase* obj = reinterpret_cast<const QBObjectBase*>(self);
    return obj && obj->m_kind == OBJECT_KIND_INSTANCE ? self : nullptr;
}

// The path argument of the built-ins that fill a path, read before any other: false (after the report) when it
// names no path; the result is then left as it was.
bool PathArgument(const RValue* args, int argc, int i, int* path) {
    *path = Arg_GetInt32(args, argc, i);
    // The index is stored in *path before this test, so a caller must look at the return value and
    // not at *path.
    if (Path_Exists(*path)) return true;
    Runtime_Error("Trying to assign to a non-existing path.");
    return false;
}

// ---- local planning ----

using StepFn = bool (*)(CInstance*, float, float, float, int, bool);
using PathFn = bool (*)(CInstance*, int, float, float, float, float, int, bool);

// Fits MP_LinearPath, which takes no factor, to the PathFn shape so that F_Path can be built on
// it. The unnamed float is the factor, dropped here.
bool LinearPath(CInstance* inst, int path, float x, float y, float step, float, int obj, bool checkall) {
    return MP_LinearPath(inst, path, x, y, step, obj, checkall);
}

// mp_linear_step and mp_potential_step (x, y, step, checkall: any instance) and their _object forms (x, y, step, obj).
template <StepFn Step, bool Object>
MP_BUILTIN(F_Step) {
    // Argument 3 has two readings, chosen at compile time. mp_linear_step(100, 50, 4, false)
    // passes obj = MP_ANY and checkall = false; mp_linear_step_object(100, 50, 4, obj) passes that
    // obj with checkall = true, and the || keeps argument 3 from being read as a bool as well.
    const float x = Arg_GetFloat(args, argc, 0), y = Arg_GetFloat(args, argc, 1), step = Arg_GetFloat(args, argc, 2);
    const int obj = Object ? Arg_GetInt32(args, argc, 3) : MP_ANY;
    const bool checkall = Object || Arg_GetBool(args, argc, 3);
    RValue_SetReal(&result, Step(SelfInstance(self), x, y, step, obj, checkall) ? 1 : 0);
}

// mp_linear_path (path, x, y, step, checkall) and mp_potential_path (path, x, y, step, factor, checkall), and their
// _object forms with obj in place of checkall.
template <PathFn Make, bool Factor, bool Object>
MP_BUILTIN(F_Path) {
    int path;
    if (!PathArgument(args, argc, 0, &path)) return;
    const float x = Arg_GetFloat(args, argc, 1), y = Arg_GetFloat(args, argc, 2), step = Arg_GetFloat(args, argc, 3);
    // A factor at argument 4 pushes the final argument from 4 to 5. The linear forms have none and
    // pass 1, which LinearPath ignores.
    const int last = Factor ? 5 : 4;
    const float factor = Factor ? Arg_GetFloat(args, argc, 4) : 1;
    const int obj = Object ? Arg_GetInt32(args, argc, last) : MP_ANY;
    const bool checkall = Object || Arg_GetBool(args, argc, last);
    RValue_SetReal(&result, Make(SelfInstance(self), path, x, y, step, factor, obj, checkall) ? 1 : 0);
}

// Hands all four settings on in one call and writes no result.
MP_BUILTIN(F_PotentialSettings) {
    const float maxRotation = Arg_GetFloat(args, argc, 0), rotationStep = Arg_GetFloat(args, argc, 1);
    const float ahead = Arg_GetFloat(args, argc, 2);
    const bool onSpot = Arg_GetBool(args, argc, 3);
    MP_PotentialSettings(maxRotation, rotationStep, ahead, onSpot);
}

// ---- grids ----

MP_BUILTIN(F_GridCreate) {
    int v[6];
    // The arguments are converted in a loop before the call because C++ does not fix the order in
    // which a call's own arguments are evaluated. The result is the new grid's id, or -1 when
    // MPGrid_Create refuses the sizes.
    for (int i = 0; i < 6; ++i) v[i] = Arg_GetInt32(args, argc, i);
    RValue_SetReal(&result, MPGrid_Create(v[0], v[1], v[2], v[3], v[4], v[5]));
}

MP_BUILTIN(F_GridDestroy) { MPGrid_Destroy(Arg_GetInt32(args, argc, 0)); }
MP_BUILTIN(F_GridClearAll) { MPGrid_ClearAll(Arg_GetInt32(args, argc, 0)); }

MP_BUILTIN(F_GridClearCell) {
    const int id = Arg_GetInt32(args, argc, 0), h = Arg_GetInt32(args, argc, 1), v = Arg_GetInt32(args, argc, 2);
    MPGrid_ClearCell(id, h, v);
}

MP_BUILTIN(F_GridAddCell) {
    const int id = Arg_GetInt32(args, argc, 0), h = Arg_GetInt32(args, argc, 1), v = Arg_GetInt32(args, argc, 2);
    MPGrid_AddCell(id, h, v);
}

// A result of -1 means a blocked cell, but also a missing grid or a cell outside it, so a script
// cannot tell these apart by this value.
MP_BUILTIN(F_GridGetCell) {
    const int id = Arg_GetInt32(args, argc, 0), h = Arg_GetInt32(args, argc, 1), v = Arg_GetInt32(args, argc, 2);
    RValue_SetReal(&result, MPGrid_GetCell(id, h, v));
}

// Adding and clearing a rectangle take the same five arguments, so the operation is the template
// parameter. The four numbers after the id are room positions, not cell indices, and the corners
// may come in either order.
template <void (*Op)(int, int, int, int, int)>
MP_BUILTIN(F_GridRectangle) {
    int v[5];
    for (int i = 0; i < 5; ++i) v[i] = Arg_GetInt32(args, argc, i);
    Op(v[0], v[1], v[2], v[3], v[4]);
}

MP_BUILTIN(F_GridAddInstances) {
    const int id = Arg_GetInt32(args, argc, 0), obj = Arg_GetInt32(args, argc, 1);
    const bool precise = Arg_GetBool(args, argc, 2);
    // Without a grid the built-in ends quietly before any instance is looked up.
    if (!MPGrid_Get(id)) return;
    WithIterator it;
    WithIterator_Init(&it, obj, self, other, false);
    for (CInstance* inst = WithIterator_Current(&it); inst; inst = WithIterator_Current(&it)) {
        // The iterator moves on before inst is worked on, so finding the next instance does not
        // depend on what happens to this one.
        WithIterator_Advance(&it);
        // Destroyed and deactivated instances are passed over and block no cells.
        if (!(inst->flags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED))) MPGrid_AddInstances(id, inst, precise);
    }
}

MP_BUILTIN(F_GridPath) {
    int path;
    // The path is argument 1 but is checked before the grid id in argument 0, so a bad path is
    // reported whatever the grid is.
    if (!PathArgument(args, argc, 1, &path)) return;
    const int id = Arg_GetInt32(args, argc, 0);
    int v[4];
    // Arguments 2 to 5 are the start x and y, then the goal x and y, in room positions.
    for (int i = 0; i < 4; ++i) v[i] = Arg_GetInt32(args, argc, 2 + i);
    const bool diagonal = Arg_GetBool(args, argc, 6);
    RValue_SetReal(&result, MPGrid_Path(id, path, v[0], v[1], v[2], v[3], diagonal) ? 1 : 0);
}

MP_BUILTIN(F_GridDraw) { MPGrid_Draw(Arg_GetInt32(args, argc, 0)); }

MP_BUILTIN(F_GridToDSGrid) {
    const int id = Arg_GetInt32(args, argc, 0), ds = Arg_GetInt32(args, argc, 1);
    MPGrid_ToDSGrid(id, ds);
}

#undef MP_BUILTIN

} // namespace

// The number after each function is its argument count and has to agree with the highest index the
// body reads: F_GridPath reads up to index 6, so mp_grid_path has 7. The _object forms keep the
// count of their plain forms because obj takes the place of checkall.
void MotionPlanning_RegisterFunctions() {
    Function_Add("mp_linear_step", F_Step<MP_LinearStep, false>, 4, false);
    Function_Add("mp_linear_step_object", F_Step<MP_LinearStep, true>, 4, false);
    Function_Add("mp_linear_path", F_Path<LinearPath, false, false>, 5, false);
    Function_Add("mp_linear_path_object", F_Path<LinearPath, false, true>, 5, false);
    Function_Add("mp_potential_settings", F_PotentialSettings, 4, false);
    Function_Add("mp_potential_step", F_Step<MP_PotentialStep, false>, 4, false);
    Function_Add("mp_potential_step_object", F_Step<MP_PotentialStep, true>, 4, false);
    Function_Add("mp_potential_path", F_Path<MP_PotentialPath, true, false>, 6, false);
    Function_Add("mp_potential_path_object", F_Path<MP_PotentialPath, true, true>, 6, false);
    Function_Add("mp_grid_create", F_GridCreate, 6, false);
    Function_Add("mp_grid_destroy", F_GridDestroy, 1, false);
    Function_Add("mp_grid_clear_all", F_GridClearAll, 1, false);
    Function_Add("mp_grid_clear_cell", F_GridClearCell, 3, false);
    Function_Add("mp_grid_clear_rectangle", F_GridRectangle<MPGrid_ClearRectangle>, 5, false);
    Function_Add("mp_grid_add_cell", F_GridAddCell, 3, false);
    Function_Add("mp_grid_get_cell", F_GridGetCell, 3, false);
    Function_Add("mp_grid_add_rectangle", F_GridRectangle<MPGrid_AddRectangle>, 5, false);
    Function_Add("mp_grid_add_instances", F_GridAddInstances, 3, false);
    Function_Add("mp_grid_path", F_GridPath, 7, false);
    Function_Add("mp_grid_draw", F_GridDraw, 1, false);
    Function_Add("mp_grid_to_ds_grid", F_GridToDSGrid, 2, false);
}
