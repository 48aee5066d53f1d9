// DSNative.h: the release-mode forms of ds_grid_get and ds_grid_set, grid cell access for native code that follows
// the same switch, and the remaining native access functions for maps and stacks.
//
// Release mode (qvl_release_mode(1), Runner_SetReleaseMode(true)) swaps the registered ds_grid_get and ds_grid_set
// for forms that skip the id check's report and the out-of-bounds console line: they still refuse a grid id that
// names no grid or a cell outside the grid (undefined is read, nothing is written), silently, so a script mistake
// in release mode never reads or writes outside a grid. Leaving release mode puts the checking forms back.
#pragma once

#include <cstdint>

#include "value/RValue.h"

class CInstance;

// The release-mode handler: true installs the release forms, false the checking ones (the ones registered by the
// grid family, remembered when release mode was first entered).
void InitDSFastFunctions(bool releaseMode);
// The release forms (built-in signature).
void ds_grid_get_release(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void ds_grid_set_release(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// A copy of cell (x, y) of grid id into *result (its old content released first). With checks on (not release mode):
// a missing grid reports "Data structure with index does not exist.", a cell outside prints "Grid %d, index out of
// bounds reading [%d,%d] - size is [%d,%d]\n" on the release console; both leave the result undefined. In release
// mode the same cases leave the result undefined without a word. Returns result.
RValue* DS_GridReadCell(RValue* result, int32_t id, int32_t x, int32_t y);
// Stores a copy of the value into cell (x, y), with the same checks ("... writing ..."); nothing is written when
// they fail.
void DS_GridWriteCell(int32_t id, int32_t x, int32_t y, const RValue* value);

// Under "DsMutex": adds key -> value to a live map; true when the key was new. A map id that names no map reports
// "Data structure with index %d, does not exist" with the id and gives false.
bool DS_MapAddPair(int32_t id, const RValue* key, const RValue* value);
// Under "DsMutex", quiet for an id that names no map (false): adds key -> value; true when the key was new.
bool DS_ExtMapAddRealKey(int32_t id, double key, double value);
bool DS_ExtMapAddRealKeyString(int32_t id, double key, const char* value);
bool DS_ExtMapAddValue(int32_t id, const char* key, const RValue* value);
bool DS_ExtMapAddInt64(int32_t id, const char* key, int64_t value);

// Pops the top of a live stack. The pointer addresses the popped value (valid until the next DS_StackPop) or, for
// an empty stack, one shared undefined value; null after the missing-structure report.
RValue* DS_StackPop(int32_t id);
// values[0] holds the stack id; values 1 .. count - 1 are pushed in order. Fewer than two values, or an id that names
// no stack, reports "Data structure with index does not exist." and pushes nothing.
void DS_StackPushArgs(int32_t count, RValue** values);

// Registers qvl_release_mode when no family registered it (the built-in that switches release mode).
void DS_RegisterReleaseModeBuiltin();
