// Function_DSGrid.cpp: the ds_grid_* built-ins. Each validates its grid id ("Data structure with index does not
// exist."), reads its arguments, calls one operation of CDS_Grid and shapes the result. Coordinates are read as
// 32-bit integers, disk centres and radii as reals. A cell outside the grid is never an error: single-cell reads and
// writes print a line on the release console and change nothing; rectangles and disks are clipped.
#include "value/ArgGetters.h"
#include "value/Error.h"
#include "value/RValue.h"
#include "vm/BuiltinFunction.h"
#include "ds/DSGrid.h"
#include "ds/DSPools.h"
#include "ds/DSStackCommon.h"
#include "ds/DSStackFamily.h"
#include "foundation/Console.h"
#include "value/GC.h"

namespace {

// Replaces the result with a copy of *v, going through a local so that the old result is released
// last. The local is not freed here: its content passes to the result by the plain assignment, and
// freeing it as well would release the same content twice.
void SetCopy(RValue& result, const RValue* v) {
    RValue copy;
    // Copying before the release matters when v's content is kept alive only by the result itself;
    // the other order would read released memory.
    RValue_CopyInto(&copy, v);
    RValue_Free(&result);
    result = copy;
}

// Width and height are read and checked before anything is created, so a refused size makes no
// grid and leaves the result as the caller preset it. On success the new grid's id is returned as
// a real.
void F_GridCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const int32_t w = Arg_GetInt32(args, argc, 0);
    const int32_t h = Arg_GetInt32(args, argc, 1);
    if (!CDS_Grid::SizeAllowed(w, h)) {
        // The cast makes the argument match %lld whatever integer type the constant has.
        Runtime_Error("ds_grid_create: a grid of %d x %d cells cannot be made (each size must be 0 or more, and at "
                      "most %lld cells in all)",
                      w, h, static_cast<long long>(DS_GRID_MAX_CELLS));
        return;
    }
    RValue_SetReal(&result, DS_GridCreate(w, h));
}

// The lookup serves as the validity test and fills in the id; the pointer itself is not kept,
// because destruction goes by type and id. After this call a grid pointer obtained earlier for the
// same id must not be used.
void F_GridDestroy(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    int32_t id = -1;
    if (!DS_ArgGrid(args, argc, 0, &id)) return;
    DS_DestroyId(ds_type_grid, id); // the slot is emptied, then the grid destroyed and freed
}

// Argument 0 is the destination and argument 1 the source. Both ids are resolved before Assign
// runs, so a bad source id leaves the destination as it was.
void F_GridCopy(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    CDS_Grid* g = DS_ArgGrid(args, argc, 0);
    if (!g) return;
    CDS_Grid* source = DS_ArgGrid(args, argc, 1);
    if (!source) return;
    g->Assign(*source);
}

void F_GridResize(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    CDS_Grid* g = DS_ArgGrid(args, argc, 0);
    if (!g) return;
    const int32_t w = Arg_GetInt32(args, argc, 1);
    const int32_t h = Arg_GetInt32(args, argc, 2);
    g->Resize(w, h);
}

// The result is made a real 0 before the lookup, so a bad id yields 0 rather than the preset
// value. With the kind already set to real, storing the width needs just the number field.
void F_GridWidth(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(&result, 0.0);
    CDS_Grid* g = DS_ArgGrid(args, argc, 0);
    if (g) result.val = g->Width();
}

// Follows the same order as F_GridWidth: 0 first, then the height if the id names a grid.
void F_GridHeight(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(&result, 0.0);
    CDS_Grid* g = DS_ArgGrid(args, argc, 0);
    if (g) result.val = g->Height();
}

// The value pointer is dereferenced without a test, because an argument the script left out still
// reads as an undefined value.
void F_GridClear(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    CDS_Grid* g = DS_ArgGrid(args, argc, 0);
    if (g) g->Clear(*Arg_Value(args, argc, 1));
}

// ds_grid_set, ds_grid_set_pre, ds_grid_set_post: the validating forms.
enum class SetForm { Plain, Pre, Post };
// Shared body of the three set built-ins, which differ in what they return. If the cell holds 5
// and 6 is written, Post returns 5, Pre returns 6 and Plain leaves the result untouched. A bad id
// or a cell outside the grid also leaves the result untouched in all three forms.
void GridSet(SetForm form, RValue& result, int argc, RValue* args) {
    int32_t id = -1;
    CDS_Grid* g = DS_ArgGrid(args, argc, 0, &id);
    if (!g) return;
    const int32_t x = Arg_GetInt32(args, argc, 1);
    const int32_t y = Arg_GetInt32(args, argc, 2);
    // This test is the precondition of both CellUnchecked and SetUnchecked below, so it has to
    // stay ahead of them.
    if (!g->InGrid(x, y)) {
        ReleaseConsole->Output("Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n", id, x, y, g->Width(),
                               g->Height());
        return;
    }
    const RValue& value = *Arg_Value(args, argc, 3);
    // The old value has to be copied out before the write replaces it; after SetUnchecked it can
    // no longer be read from the cell.
    if (form == SetForm::Post) SetCopy(result, g->CellUnchecked(x, y));
    g->SetUnchecked(x, y, value);
    // The copy is taken from the argument, not read back from the cell.
    if (form == SetForm::Pre) SetCopy(result, &value);
}
// These adapters give each form the signature that Function_Add registers, with the two instance
// parameters ignored.
void F_GridSet(RValue& r, CInstance*, CInstance*, int argc, RValue* args) { GridSet(SetForm::Plain, r, argc, args); }
void F_GridSetPre(RValue& r, CInstance*, CInstance*, int argc, RValue* args) { GridSet(SetForm::Pre, r, argc, args); }
void F_GridSetPost(RValue& r, CInstance*, CInstance*, int argc, RValue* args) { GridSet(SetForm::Post, r, argc, args); }

// Adds to or multiplies one cell. Unlike GridSet, it makes no bounds test of its own: the id
// travels with the coordinates into SetChecked, and the result is not available to this helper, so
// the script gets back the preset value.
void GridCellOp(int32_t op, int argc, RValue* args) {
    int32_t id = -1;
    CDS_Grid* g = DS_ArgGrid(args, argc, 0, &id);
    if (!g) return;
    const int32_t x = Arg_GetInt32(args, argc, 1);
    const int32_t y = Arg_GetInt32(args, argc, 2);
    g->SetChecked(id, op, x, y, *Arg_Value(args, argc, 3));
}
void F_GridAdd(RValue&, CInstance*, CInstance*, int argc, RValue* args) { GridCellOp(DS_GRID_ADD, argc, args); }
void F_GridMultiply(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    GridCellOp(DS_GRID_MULTIPLY, argc, args);
}

// Arguments 1 to 4 are the two corners and argument 5 is the operand. The corners are handed on
// exactly as read, neither ordered nor clipped here; that is left to RegionOp.
void GridRegionOp(int32_t op, int argc, RValue* args) {
    CDS_Grid* g = DS_ArgGrid(args, argc, 0);
    if (!g) return;
    const int32_t x1 = Arg_GetInt32(args, argc, 1);
    const int32_t y1 = Arg_GetInt32(args, argc, 2);
    const int32_t x2 = Arg_GetInt32(args, argc, 3);
    const int32_t y2 = Arg_GetInt32(args, argc, 4);
    g->RegionOp(op, x1, y1, x2, y2, *Arg_Value(args, argc, 5));
}
void F_GridSetRegion(RValue&, CInstance*, CInstance*, int argc, RValue* args) { GridRegionOp(DS_GRID_SET, argc, args); }
void F_GridAddRegion(RValue&, CInstance*, CInstance*, int argc, RValue* args) { GridRegionOp(DS_GRID_ADD, argc, args); }
void F_GridMultiplyRegion(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    GridRegionOp(DS_GRID_MULTIPLY, argc, args);
}

// Centre and radius stay reals all the way to DiskOp, so a centre of 2.5 arrives as 2.5 instead of
// being turned into a whole cell number first. The operand is argument 4, one place earlier than
// for a rectangle, since a disk takes three numbers.
void GridDiskOp(int32_t op, int argc, RValue* args) {
    CDS_Grid* g = DS_ArgGrid(args, argc, 0);
    if (!g) return;
    const double xm = Arg_GetReal(args, argc, 1);
    const double ym = Arg_GetReal(args, argc, 2);
    const double r = Arg_GetReal(args, argc, 3);
    g->DiskOp(op, xm, ym, r, *Arg_Value(args, argc, 4));
}
void F_GridSetDisk(RValue&, CInstance*, CInstance*, int argc, RValue* args) { GridDiskOp(DS_GRID_SET, argc, args); }
void F_GridAddDisk(RValue&, CInstance*, CInstance*, int argc, RValue* args) { GridDiskOp(DS_GRID_ADD, argc, args); }
void F_GridMultiplyDisk(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    GridDiskOp(DS_GRID_MULTIPLY, argc, args);
}

// Applies op to a destination grid (argument 0) from a rectangle of a source grid (argument 1).
// Arguments 2 to 5 are the rectangle's corners and 6 and 7 the position passed with it. Both grids
// must resolve before RegionFromGrid is called, so a bad source id changes nothing.
void GridRegionFromGrid(int32_t op, int argc, RValue* args) {
    // These two conversions discard their values; what remains is the effect of the conversion
    // itself. All eight arguments are therefore converted in order before either id is looked up,
    // whereas the other helpers look up the grid first. Dropping the calls or moving the lookups
    // up would change which problem is met first.
    Arg_GetInt32(args, argc, 0);
    Arg_GetInt32(args, argc, 1);
    const int32_t x1 = Arg_GetInt32(args, argc, 2);
    const int32_t y1 = Arg_GetInt32(args, argc, 3);
    const int32_t x2 = Arg_GetInt32(args, argc, 4);
    const int32_t y2 = Arg_GetInt32(args, argc, 5);
    const int32_t xpos = Arg_GetInt32(args, argc, 6);
    const int32_t ypos = Arg_GetInt32(args, argc, 7);
    CDS_Grid* g = DS_ArgGrid(args, argc, 0);
    if (!g) return;
    CDS_Grid* source = DS_ArgGrid(args, argc, 1);
    if (!source) return;
    g->RegionFromGrid(op, *source, x1, y1, x2, y2, xpos, ypos);
}
void F_GridSetGridRegion(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    GridRegionFromGrid(DS_GRID_SET, argc, args);
}
void F_GridAddGridRegion(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    GridRegionFromGrid(DS_GRID_ADD, argc, args);
}
void F_GridMultiplyGridRegion(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    GridRegionFromGrid(DS_GRID_MULTIPLY, argc, args);
}

// Returns a copy of the cell, so the script's value does not depend on the cell staying unchanged
// afterwards.
void F_GridGet(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    int32_t id = -1;
    CDS_Grid* g = DS_ArgGrid(args, argc, 0, &id);
    if (!g) return;
    const int32_t x = Arg_GetInt32(args, argc, 1);
    const int32_t y = Arg_GetInt32(args, argc, 2);
    if (!g->InGrid(x, y)) {
        ReleaseConsole->Output("Grid %d, index out of bounds reading [%d,%d] - size is [%d,%d]\n", id, x, y, g->Width(),
                               g->Height());
        // Unlike a write outside the grid, a read outside it releases what the result held, so
        // preset content is not handed back as if it were the cell.
        RValue_Free(&result);
        return;
    }
    SetCopy(result, g->CellUnchecked(x, y));
}

// Rectangle statistics and searches: (id, x1, y1, x2, y2[, value]).
CDS_Grid* RectArgs(int argc, RValue* args, int32_t* r) {
    // The caller's array is filled only when the grid resolves; on nullptr it stays uninitialised,
    // so callers must test the pointer before using the numbers.
    CDS_Grid* g = DS_ArgGrid(args, argc, 0);
    if (!g) return nullptr;
    // Argument 0 is the id, hence the shift by one: r[0] to r[3] take x1, y1, x2, y2 from
    // arguments 1 to 4.
    for (int i = 0; i < 4; ++i) r[i] = Arg_GetInt32(args, argc, i + 1);
    return g;
}
// The counterpart of RectArgs for disks: d receives centre x, centre y and radius from arguments 1
// to 3, and is likewise unset when nullptr is returned.
CDS_Grid* DiskArgs(int argc, RValue* args, double* d) {
    CDS_Grid* g = DS_ArgGrid(args, argc, 0);
    if (!g) return nullptr;
    for (int i = 0; i < 3; ++i) d[i] = Arg_GetReal(args, argc, i + 1);
    return g;
}

using RectStat = void (CDS_Grid::*)(int32_t, int32_t, int32_t, int32_t, RValue*) const;
using DiskStat = void (CDS_Grid::*)(double, double, double, RValue*) const;
// The statistic is chosen by member pointer, so the argument handling exists once for sum, max,
// min and mean. The method writes the result itself; with a bad id it is not called and the result
// stays preset.
void RectStatistic(RectStat stat, RValue& result, int argc, RValue* args) {
    int32_t r[4];
    if (CDS_Grid* g = RectArgs(argc, args, r)) (g->*stat)(r[0], r[1], r[2], r[3], &result);
}
void DiskStatistic(DiskStat stat, RValue& result, int argc, RValue* args) {
    double d[3];
    if (CDS_Grid* g = DiskArgs(argc, args, d)) (g->*stat)(d[0], d[1], d[2], &result);
}
void F_GridGetSum(RValue& r, CInstance*, CInstance*, int n, RValue* a) { RectStatistic(&CDS_Grid::GetSum, r, n, a); }
void F_GridGetMax(RValue& r, CInstance*, CInstance*, int n, RValue* a) { RectStatistic(&CDS_Grid::GetMax, r, n, a); }
void F_GridGetMin(RValue& r, CInstance*, CInstance*, int n, RValue* a) { RectStatistic(&CDS_Grid::GetMin, r, n, a); }
void F_GridGetMean(RValue& r, CInstance*, CInstance*, int n, RValue* a) { RectStatistic(&CDS_Grid::GetMean, r, n, a); }
void F_GridGetDiskSum(RValue& r, CInstance*, CInstance*, int n, RValue* a) {
    DiskStatistic(&CDS_Grid::GetDiskSum, r, n, a);
}
void F_GridGetDiskMax(RValue& r, CInstance*, CInstance*, int n, RValue* a) {
    DiskStatistic(&CDS_Grid::GetDiskMax, r, n, a);
}
void F_GridGetDiskMin(RValue& r, CInstance*, CInstance*, int n, RValue* a) {
    DiskStatistic(&CDS_Grid::GetDiskMin, r, n, a);
}
void F_GridGetDiskMean(RValue& r, CInstance*, CInstance*, int n, RValue* a) {
    DiskStatistic(&CDS_Grid::GetDiskMean, r, n, a);
}

// What a value search answers: whether it found, the x, or the y.
enum class Answer { Exists, X, Y };
// Turns one search outcome into the answer asked for. A match at (3, 7) gives 1 for Exists, 3 for
// X and 7 for Y; no match gives 0, -1 and -1.
void Answered(RValue& result, Answer answer, bool found, int32_t x, int32_t y) {
    switch (answer) {
    case Answer::Exists: RValue_SetReal(&result, found ? 1.0 : 0.0); break;
    case Answer::X: RValue_SetReal(&result, found ? x : -1); break;
    case Answer::Y: RValue_SetReal(&result, found ? y : -1); break;
    }
}
// Each built-in runs the search anew, so a script that asks for existence, x and y searches three
// times. A bad id returns early and leaves the result preset, which differs from the -1 of an
// unsuccessful search.
void RectSearch(Answer answer, RValue& result, int argc, RValue* args) {
    int32_t r[4];
    CDS_Grid* g = RectArgs(argc, args, r);
    if (!g) return;
    int32_t x = -1, y = -1;
    const bool found = g->ValueFind(r[0], r[1], r[2], r[3], *Arg_Value(args, argc, 5), &x, &y);
    Answered(result, answer, found, x, y);
}
// The value sought is argument 4 here, against 5 in RectSearch, because the disk takes three
// numbers before it.
void DiskSearch(Answer answer, RValue& result, int argc, RValue* args) {
    double d[3];
    CDS_Grid* g = DiskArgs(argc, args, d);
    if (!g) return;
    int32_t x = -1, y = -1;
    const bool found = g->ValueDiskFind(d[0], d[1], d[2], *Arg_Value(args, argc, 4), &x, &y);
    Answered(result, answer, found, x, y);
}
void F_GridValueExists(RValue& r, CInstance*, CInstance*, int n, RValue* a) { RectSearch(Answer::Exists, r, n, a); }
void F_GridValueX(RValue& r, CInstance*, CInstance*, int n, RValue* a) { RectSearch(Answer::X, r, n, a); }
void F_GridValueY(RValue& r, CInstance*, CInstance*, int n, RValue* a) { RectSearch(Answer::Y, r, n, a); }
void F_GridValueDiskExists(RValue& r, CInstance*, CInstance*, int n, RValue* a) { DiskSearch(Answer::Exists, r, n, a); }
void F_GridValueDiskX(RValue& r, CInstance*, CInstance*, int n, RValue* a) { DiskSearch(Answer::X, r, n, a); }
void F_GridValueDiskY(RValue& r, CInstance*, CInstance*, int n, RValue* a) { DiskSearch(Answer::Y, r, n, a); }

void F_GridShuffle(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (CDS_Grid* g = DS_ArgGrid(args, argc, 0)) g->Shuffle();
}

// The text is complete before the old result is released, and its length is passed explicitly
// rather than found from a terminator.
void F_GridWrite(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    CDS_Grid* g = DS_ArgGrid(args, argc, 0);
    if (!g) return;
    const std::string text = g->WriteToString();
    RValue_Free(&result);
    RValue_CreateStringLen(&result, text.data(), text.size());
}

// Fills an existing grid from text; the result is not touched, so it does not tell the script
// whether the text was accepted.
void F_GridRead(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    CDS_Grid* g = DS_ArgGrid(args, argc, 0);
    if (!g) return;
    const std::string text = Arg_GetString(args, argc, 1);
    // The third argument is optional, and argc is tested first so that it is converted only when
    // passed. 1 selects the legacy value layout; 0, a negative number or no argument keeps the
    // layout given by the text's version.
    const bool legacy = argc > 2 && Arg_GetInt32(args, argc, 2) > 0;
    g->ReadFromString(text.c_str(), legacy);
}

// The script's flag becomes a direction: true passes 1 to Sort and false passes -1.
void F_GridSort(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    CDS_Grid* g = DS_ArgGrid(args, argc, 0);
    if (!g) return;
    const int32_t column = Arg_GetInt32(args, argc, 1);
    const bool ascending = Arg_GetBool(args, argc, 2);
    g->Sort(column, ascending ? 1 : -1);
}

} // namespace

// Each count covers the id and all the arguments the built-in reads: a region set takes the id,
// four corners and a value, so 6. ds_grid_read is the exception. A count changed here must agree
// with the argument indexes used in the function.
void InitDSGridFunctions() {
    DS_RegisterGridStackHooks();
    Function_Add("ds_grid_create", F_GridCreate, 2, false);
    Function_Add("ds_grid_destroy", F_GridDestroy, 1, false);
    Function_Add("ds_grid_copy", F_GridCopy, 2, false);
    Function_Add("ds_grid_resize", F_GridResize, 3, false);
    Function_Add("ds_grid_width", F_GridWidth, 1, false);
    Function_Add("ds_grid_height", F_GridHeight, 1, false);
    Function_Add("ds_grid_clear", F_GridClear, 2, false);
    Function_Add("ds_grid_set", F_GridSet, 4, false);
    Function_Add("ds_grid_set_pre", F_GridSetPre, 4, false);
    Function_Add("ds_grid_set_post", F_GridSetPost, 4, false);
    Function_Add("ds_grid_add", F_GridAdd, 4, false);
    Function_Add("ds_grid_multiply", F_GridMultiply, 4, false);
    Function_Add("ds_grid_set_region", F_GridSetRegion, 6, false);
    Function_Add("ds_grid_add_region", F_GridAddRegion, 6, false);
    Function_Add("ds_grid_multiply_region", F_GridMultiplyRegion, 6, false);
    Function_Add("ds_grid_set_disk", F_GridSetDisk, 5, false);
    Function_Add("ds_grid_add_disk", F_GridAddDisk, 5, false);
    Function_Add("ds_grid_multiply_disk", F_GridMultiplyDisk, 5, false);
    Function_Add("ds_grid_set_grid_region", F_GridSetGridRegion, 8, false);
    Function_Add("ds_grid_add_grid_region", F_GridAddGridRegion, 8, false);
    Function_Add("ds_grid_multiply_grid_region", F_GridMultiplyGridRegion, 8, false);
    Function_Add("ds_grid_get", F_GridGet, 3, false);
    Function_Add("ds_grid_get_sum", F_GridGetSum, 5, false);
    Function_Add("ds_grid_get_max", F_GridGetMax, 5, false);
    Function_Add("ds_grid_get_min", F_GridGetMin, 5, false);
    Function_Add("ds_grid_get_mean", F_GridGetMean, 5, false);
    Function_Add("ds_grid_get_disk_sum", F_GridGetDiskSum, 4, false);
    Function_Add("ds_grid_get_disk_max", F_GridGetDiskMax, 4, false);
    Function_Add("ds_grid_get_disk_min", F_GridGetDiskMin, 4, false);
    Function_Add("ds_grid_get_disk_mean", F_GridGetDiskMean, 4, false);
    Function_Add("ds_grid_value_exists", F_GridValueExists, 6, false);
    Function_Add("ds_grid_value_x", F_GridValueX, 6, false);
    Function_Add("ds_grid_value_y", F_GridValueY, 6, false);
    Function_Add("ds_grid_value_disk_exists", F_GridValueDiskExists, 5, false);
    Function_Add("ds_grid_value_disk_x", F_GridValueDiskX, 5, false);
    Function_Add("ds_grid_value_disk_y", F_GridValueDiskY, 5, false);
    Function_Add("ds_grid_shuffle", F_GridShuffle, 1, false);
    Function_Add("ds_grid_write", F_GridWrite, 1, false);
    // Registered with 2 for the id and text, although F_GridRead also looks at an optional third
    // argument, the legacy flag.
    Function_Add("ds_grid_read", F_GridRead, 2, false);
    Function_Add("ds_grid_sort", F_GridSort, 3, false);
}
