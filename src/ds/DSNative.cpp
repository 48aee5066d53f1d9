// DSNative.cpp: the release-mode grid forms, native grid cell access, and the native map and stack functions.
#include "ds/DSNative.h"

#include "ds/DSGrid.h"
#include "ds/DSMap.h"
#include "ds/DSPools.h"
#include "ds/DSStack.h"
#include "foundation/Console.h"
#include "value/ArgGetters.h"
#include "value/Error.h"
#include "vm/BuiltinFunction.h"
#include "vm/BuiltinRegistrars.h"

namespace {

// The checking forms registered by the grid family, remembered the first time release mode swaps them out.
TRoutine s_checkedGet = nullptr;
// Both stay null until InitDSFastFunctions runs in release mode; a later
// InitDSFastFunctions(false) can put back only a form remembered here.
TRoutine s_checkedSet = nullptr;

// The routine registered under that name, or null when Function_FindBuiltin finds no built-in with
// that name.
TRoutine CurrentRoutine(const char* name) {
    const int index = Function_FindBuiltin(name);
    TRoutine routine = nullptr;
    if (index >= 0) Function_Get(index, nullptr, &routine, nullptr);
    return routine;
}

// A missing trailing argument reads as one shared undefined value, so a three-argument ds_grid_set
// in release mode stores undefined.
const RValue* ArgValue(const RValue* args, int argc, int i) {
    static const RValue undefined = RValue_MakeUndefined();
    return (i < argc) ? &args[i] : &undefined;
}

// The grid and cell of a release-mode access: null (silently) when the id names no grid or the cell lies outside.
CDS_Grid* QuietCell(int32_t id, int32_t x, int32_t y) {
    CDS_Grid* grid = g_DSGridPool.Get(id);
    return (grid && grid->InGrid(x, y)) ? grid : nullptr;
}

// The copy is made before the result's old content is released, so releasing it cannot drop a
// reference that the copy still needs.
void CopyCellInto(RValue* result, const RValue* cell) {
    RValue tmp;
    RValue_CopyInto(&tmp, cell);
    RValue_Free(result);
    *result = tmp;
}

} // namespace

// Release-mode ds_grid_get: a missing grid or an out-of-range cell gives no error or message; the
// result's old content is only released.
void ds_grid_get_release(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const int32_t id = Arg_GetInt32(args, argc, 0);
    const int32_t x = Arg_GetInt32(args, argc, 1);
    const int32_t y = Arg_GetInt32(args, argc, 2);
    CDS_Grid* grid = QuietCell(id, x, y);
    if (!grid) {
        RValue_Free(&result);
        return;
    }
    CopyCellInto(&result, grid->CellUnchecked(x, y));
}

// Release-mode ds_grid_set: an invalid id or cell is ignored silently, and nothing is stored.
void ds_grid_set_release(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    const int32_t id = Arg_GetInt32(args, argc, 0);
    const int32_t x = Arg_GetInt32(args, argc, 1);
    const int32_t y = Arg_GetInt32(args, argc, 2);
    if (CDS_Grid* grid = QuietCell(id, x, y)) grid->SetUnchecked(x, y, *ArgValue(args, argc, 3));
}

// The guards keep a repeated release-mode call from remembering the release forms as the checked
// ones. The first call saves the two checked routines and swaps in the release forms. A second
// call finds the release forms already current and keeps the saved ones. A later call with false
// restores them.
void InitDSFastFunctions(bool releaseMode) {
    if (releaseMode) {
        const TRoutine get = CurrentRoutine("ds_grid_get"), set = CurrentRoutine("ds_grid_set");
        if (!get || !set) return; // the grid family is not registered: nothing to swap
        if (get != ds_grid_get_release) s_checkedGet = get;
        if (set != ds_grid_set_release) s_checkedSet = set;
        Function_Replace("ds_grid_get", ds_grid_get_release);
        Function_Replace("ds_grid_set", ds_grid_set_release);
        return;
    }
    if (s_checkedGet) Function_Replace("ds_grid_get", s_checkedGet);
    if (s_checkedSet) Function_Replace("ds_grid_set", s_checkedSet);
}

// ---- Native grid cells ----------------------------------------------------------------------------------------------

RValue* DS_GridReadCell(RValue* result, int32_t id, int32_t x, int32_t y) {
    // Release mode is read on each call. With checks on, a missing grid raises a runtime error and
    // an out-of-range cell only prints to the console. Either way the result is released and
    // returned.
    CDS_Grid* grid = g_DSGridPool.Get(id);
    if (!Runner_GetReleaseMode()) {
        if (!grid) {
            Runtime_Error("%s", DS_MSG_NO_INDEX);
            RValue_Free(result);
            return result;
        }
        if (!grid->InGrid(x, y)) {
            ReleaseConsole->Output("Grid %d, index out of bounds reading [%d,%d] - size is [%d,%d]\n", id, x, y,
                                   grid->Width(), grid->Height());
            RValue_Free(result);
            return result;
        }
    } else if (!grid || !grid->InGrid(x, y)) {
        RValue_Free(result);
        return result;
    }
    CopyCellInto(result, grid->CellUnchecked(x, y));
    return result;
}

// Uses the same checks as DS_GridReadCell; a rejected write stores nothing.
void DS_GridWriteCell(int32_t id, int32_t x, int32_t y, const RValue* value) {
    CDS_Grid* grid = g_DSGridPool.Get(id);
    if (!Runner_GetReleaseMode()) {
        if (!grid) {
            Runtime_Error("%s", DS_MSG_NO_INDEX);
            return;
        }
        if (!grid->InGrid(x, y)) {
            ReleaseConsole->Output("Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n", id, x, y,
                                   grid->Width(), grid->Height());
            return;
        }
    } else if (!grid || !grid->InGrid(x, y)) {
        return;
    }
    grid->SetUnchecked(x, y, *value);
}

// ---- Native map functions -------------------------------------------------------------------------------------------

bool DS_MapAddPair(int32_t id, const RValue* key, const RValue* value) {
    // The lock covers both the pool lookup and Add. False means either a missing map (reported) or
    // a key already present (not reported).
    DsMutexScope lock;
    CDS_Map* map = g_DSMapPool.Get(id);
    if (!map) {
        Runtime_Error("Data structure with index %d, does not exist", id);
        return false;
    }
    return map->Add(key, value);
}

namespace {

// Takes ownership of key and value: Add stores its own counted copies, so these are released after
// the lock ends. A missing map gives false with no error.
bool QuietAdd(int32_t id, RValue key, RValue value) {
    bool added = false;
    {
        DsMutexScope lock;
        if (CDS_Map* map = g_DSMapPool.Get(id)) added = map->Add(&key, &value);
    }
    RValue_Free(&key);
    RValue_Free(&value);
    return added;
}

RValue Text(const char* text) {
    RValue v = RValue_MakeUndefined();
    RValue_CreateString(&v, text);
    return v;
}

} // namespace

bool DS_ExtMapAddRealKey(int32_t id, double key, double value) {
    return QuietAdd(id, RValue_MakeReal(key), RValue_MakeReal(value));
}

bool DS_ExtMapAddRealKeyString(int32_t id, double key, const char* value) {
    return QuietAdd(id, RValue_MakeReal(key), Text(value));
}

// Copies the caller's value because QuietAdd releases what it receives.
bool DS_ExtMapAddValue(int32_t id, const char* key, const RValue* value) {
    RValue copy;
    RValue_CopyInto(&copy, value);
    return QuietAdd(id, Text(key), copy);
}

bool DS_ExtMapAddInt64(int32_t id, const char* key, int64_t value) {
    return QuietAdd(id, Text(key), RValue_MakeInt64(value));
}

// ---- Native stack functions -----------------------------------------------------------------------------------------

RValue* DS_StackPop(int32_t id) {
    // The returned pointer is static storage, overwritten by the next pop. An empty stack returns
    // the released emptyValue. A missing stack reports an error and returns null.
    static RValue popped = RValue_MakeUndefined();
    static RValue emptyValue = RValue_MakeUndefined();
    CDS_Stack* stack = g_DSStackPool.Get(id);
    if (!stack) {
        Runtime_Error("%s", DS_MSG_NO_INDEX);
        return nullptr;
    }
    if (!stack->Pop(&popped)) {
        RValue_Free(&emptyValue);
        return &emptyValue;
    }
    return &popped;
}

// values[0] is the stack id, and the values to push follow it. With count 3, values[1] is pushed,
// then values[2]. A count below 2 is reported with the same no-index error, and null entries are
// skipped.
void DS_StackPushArgs(int32_t count, RValue** values) {
    const int32_t id = (count >= 1 && values && values[0]) ? Arg_GetInt32(values[0], 1, 0) : -1;
    CDS_Stack* stack = g_DSStackPool.Get(id);
    if (count < 2 || !stack) {
        Runtime_Error("%s", DS_MSG_NO_INDEX);
        return;
    }
    for (int32_t i = 1; i < count; ++i)
        if (values[i]) stack->Push(*values[i]);
}

// ---- qvl_release_mode -----------------------------------------------------------------------------------------------

namespace {

// The cut-off is 0.5: an argument of 1 gives !(false), so release mode is on; 0.4 gives !(true),
// so release mode is off.
void F_QvlReleaseMode(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // Argument 1 turns the checks off (release mode on), 0 turns them back on.
    Runner_SetReleaseMode(!(Arg_GetReal(args, argc, 0) < 0.5));
}

} // namespace

// Registers the built-in only when the name is not found yet, so repeated start-up calls add no
// duplicate.
void DS_RegisterReleaseModeBuiltin() {
    if (Function_FindBuiltin("qvl_release_mode") < 0) Function_Add("qvl_release_mode", F_QvlReleaseMode, 1, false);
}
