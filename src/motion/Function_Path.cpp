// Function_Path.cpp: the path built-ins of the resource family (queries, run-time paths, control points and
// geometry) and draw_path. Every built-in finds its path by index; a missing path changes nothing and gives the
// value its row states, except where deleting, duplicating, assigning or appending names it: those are runtime
// errors.
#include "motion/Motion.h"
#include "motion/Path.h"

#include "value/ArgGetters.h"
#include "value/Error.h"
#include "value/RValue.h"
#include "vm/BuiltinFunction.h"

namespace {

// The two instance parameters have no names because no path built-in uses the calling instance.
#define PATH_BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)

// Callers test the pointer for null before using it. The index i is 0 except in path_append, which
// also looks up its second argument.
CPath* PathArg(RValue* args, int argc, int i = 0) { return Path_Get(Arg_GetInt32(args, argc, i)); }

// ---- queries ----

PATH_BUILTIN(F_PathName) { RValue_SetString(&result, Path_GetName(Arg_GetInt32(args, argc, 0))); }
PATH_BUILTIN(F_PathExists) { RValue_SetReal(&result, Path_Exists(Arg_GetInt32(args, argc, 0)) ? 1 : 0); }
PATH_BUILTIN(F_PathGetLength) {
    const CPath* p = PathArg(args, argc);
    RValue_SetReal(&result, p ? double(p->GetLength()) : -1);
}
PATH_BUILTIN(F_PathGetKind) {
    const CPath* p = PathArg(args, argc);
    RValue_SetReal(&result, p ? p->GetKind() : -1);
}
// A missing path gives 0 here, the same answer as an open path, while the number queries around it
// give -1.
PATH_BUILTIN(F_PathGetClosed) {
    const CPath* p = PathArg(args, argc);
    RValue_SetReal(&result, p && p->GetClosed() ? 1 : 0);
}
PATH_BUILTIN(F_PathGetPrecision) {
    const CPath* p = PathArg(args, argc);
    RValue_SetReal(&result, p ? p->GetPrecision() : -1);
}
// The -1 for a missing path stays distinct from the count of a path without points.
PATH_BUILTIN(F_PathGetNumber) {
    const CPath* p = PathArg(args, argc);
    RValue_SetReal(&result, p ? p->GetNumber() : -1);
}

// Field is a pointer to a member of PathPoint, so one body serves x, y and speed, and the
// registration picks the field. The point number goes to GetPoint as given; no range is tested
// here.
template <float PathPoint::*Field>
PATH_BUILTIN(F_PathGetPointField) {
    const CPath* p = PathArg(args, argc);
    const int n = Arg_GetInt32(args, argc, 1);
    RValue_SetReal(&result, p ? double(p->GetPoint(n).*Field) : -1);
}

// Works like the point queries, but reads the field from what GetPosition gives for t, a float
// handed on without clamping.
template <float PathPoint::*Field>
PATH_BUILTIN(F_PathGetPositionField) {
    const CPath* p = PathArg(args, argc);
    const float t = Arg_GetFloat(args, argc, 1);
    RValue_SetReal(&result, p ? double(p->GetPosition(t).*Field) : -1);
}

// ---- settings ----

PATH_BUILTIN(F_PathSetKind) {
    // The setters share one pattern: look up the path, convert the remaining arguments, then act
    // only if the path was found. The conversion therefore takes place even when the path is
    // missing.
    CPath* p = PathArg(args, argc);
    const int kind = Arg_GetInt32(args, argc, 1);
    if (p) p->SetKind(kind);
}
PATH_BUILTIN(F_PathSetClosed) {
    CPath* p = PathArg(args, argc);
    const bool closed = Arg_GetBool(args, argc, 1);
    if (p) p->SetClosed(closed);
}
PATH_BUILTIN(F_PathSetPrecision) {
    CPath* p = PathArg(args, argc);
    const int precision = Arg_GetInt32(args, argc, 1);
    if (p) p->SetPrecision(precision);
}

// ---- run-time paths ----

PATH_BUILTIN(F_PathAdd) { RValue_SetReal(&result, Path_Add()); }

// The existence test comes first so that Path_Duplicate is called only for a path that is there.
// After the report the result is 0, not the -1 of the queries.
PATH_BUILTIN(F_PathDuplicate) {
    const int index = Arg_GetInt32(args, argc, 0);
    if (!Path_Exists(index)) {
        Runtime_Error("Trying to duplicate non-existing path.");
        RValue_SetReal(&result, 0);
        return;
    }
    RValue_SetReal(&result, Path_Duplicate(index));
}

// The target comes first and the source second. Path_Assign judges both indices itself, so a
// failure of either gives the same report, and no result is written.
PATH_BUILTIN(F_PathAssign) {
    const int target = Arg_GetInt32(args, argc, 0), source = Arg_GetInt32(args, argc, 1);
    if (!Path_Assign(target, source)) Runtime_Error("Error assigning a path.");
}

PATH_BUILTIN(F_PathAppend) {
    // Both paths are looked up before either is tested. When both are missing, only the
    // destination is reported, because its test returns first.
    CPath* p = PathArg(args, argc, 0);
    const CPath* other = PathArg(args, argc, 1);
    if (!p) {
        Runtime_Error("Appending to non-existing path.");
        return;
    }
    if (!other) {
        Runtime_Error("Appending a non-existing path.");
        return;
    }
    // Append takes a reference, so both null tests above must come before it. The two arguments
    // may name the same path, and Append then receives the path itself as its source.
    p->Append(*other);
}

// Gives 1 after a deletion and 0 after the report for a missing path.
PATH_BUILTIN(F_PathDelete) {
    const int index = Arg_GetInt32(args, argc, 0);
    if (!Path_Exists(index)) {
        Runtime_Error("Trying to delete non-existing path.");
        RValue_SetReal(&result, 0);
        return;
    }
    Path_Delete(index);
    RValue_SetReal(&result, 1);
}

// ---- control points ----

PATH_BUILTIN(F_PathAddPoint) {
    CPath* p = PathArg(args, argc);
    // Positions are narrowed to float, which holds whole numbers exactly only up to 16,777,216.
    const float x = Arg_GetFloat(args, argc, 1), y = Arg_GetFloat(args, argc, 2), speed = Arg_GetFloat(args, argc, 3);
    if (p) p->AddPoint(x, y, speed);
}
PATH_BUILTIN(F_PathInsertPoint) {
    CPath* p = PathArg(args, argc);
    // The point number takes argument 1, so x, y and speed sit at 2 to 4, one place later than in
    // path_add_point. F_PathChangePoint uses the same layout.
    const int n = Arg_GetInt32(args, argc, 1);
    const float x = Arg_GetFloat(args, argc, 2), y = Arg_GetFloat(args, argc, 3), speed = Arg_GetFloat(args, argc, 4);
    if (p) p->InsertPoint(n, x, y, speed);
}
PATH_BUILTIN(F_PathChangePoint) {
    CPath* p = PathArg(args, argc);
    const int n = Arg_GetInt32(args, argc, 1);
    const float x = Arg_GetFloat(args, argc, 2), y = Arg_GetFloat(args, argc, 3), speed = Arg_GetFloat(args, argc, 4);
    if (p) p->ChangePoint(n, x, y, speed);
}
PATH_BUILTIN(F_PathDeletePoint) {
    CPath* p = PathArg(args, argc);
    const int n = Arg_GetInt32(args, argc, 1);
    if (p) p->DeletePoint(n);
}
PATH_BUILTIN(F_PathClearPoints) {
    // Empties the path but keeps it in the table, so its index stays usable, unlike after
    // path_delete.
    if (CPath* p = PathArg(args, argc)) p->Clear();
}

// ---- geometry ----

PATH_BUILTIN(F_PathReverse) {
    // Reverse, mirror and flip take nothing but the path, so the lookup and the test fit in one
    // condition.
    if (CPath* p = PathArg(args, argc)) p->Reverse();
}
PATH_BUILTIN(F_PathMirror) {
    if (CPath* p = PathArg(args, argc)) p->Mirror();
}
PATH_BUILTIN(F_PathFlip) {
    if (CPath* p = PathArg(args, argc)) p->Flip();
}
PATH_BUILTIN(F_PathRotate) {
    CPath* p = PathArg(args, argc);
    const float angle = Arg_GetFloat(args, argc, 1);
    if (p) p->Rotate(angle);
}
PATH_BUILTIN(F_PathRescale) {
    CPath* p = PathArg(args, argc);
    // The horizontal and vertical factors are separate, so a path can be stretched along one axis
    // alone.
    const float sx = Arg_GetFloat(args, argc, 1), sy = Arg_GetFloat(args, argc, 2);
    if (p) p->Rescale(sx, sy);
}
PATH_BUILTIN(F_PathShift) {
    CPath* p = PathArg(args, argc);
    const float dx = Arg_GetFloat(args, argc, 1), dy = Arg_GetFloat(args, argc, 2);
    if (p) p->Shift(dx, dy);
}

// ---- drawing ----

PATH_BUILTIN(F_DrawPath) {
    const CPath* p = PathArg(args, argc);
    const float x = Arg_GetFloat(args, argc, 1), y = Arg_GetFloat(args, argc, 2);
    const bool absolute = Arg_GetBool(args, argc, 3);
    // Unlike the setters, drawing reports a missing path. The test follows the argument reads, so
    // x, y and absolute are converted first.
    if (!p) {
        Runtime_Error("Trying to drawn non-existing path.");
        return;
    }
    // With absolute set, the given position is ignored: draw_path(p, 100, 50, true) calls Draw(0,
    // 0, true), while false calls Draw(100, 50, false).
    if (absolute)
        p->Draw(0, 0, true);
    else
        p->Draw(x, y, false);
}

#undef PATH_BUILTIN

} // namespace

// path_name and path_get_name are two names for one function. The template arguments tie each
// point and position query to its field, so a swapped pair here would give scripts the wrong
// coordinate without any compile error.
void Path_RegisterFunctions() {
    Function_Add("path_name", F_PathName, 1, false);
    Function_Add("path_exists", F_PathExists, 1, false);
    Function_Add("path_get_name", F_PathName, 1, false);
    Function_Add("path_get_length", F_PathGetLength, 1, false);
    Function_Add("path_get_kind", F_PathGetKind, 1, false);
    Function_Add("path_get_closed", F_PathGetClosed, 1, false);
    Function_Add("path_get_precision", F_PathGetPrecision, 1, false);
    Function_Add("path_get_number", F_PathGetNumber, 1, false);
    Function_Add("path_get_point_x", F_PathGetPointField<&PathPoint::x>, 2, false);
    Function_Add("path_get_point_y", F_PathGetPointField<&PathPoint::y>, 2, false);
    Function_Add("path_get_point_speed", F_PathGetPointField<&PathPoint::speed>, 2, false);
    Function_Add("path_get_x", F_PathGetPositionField<&PathPoint::x>, 2, false);
    Function_Add("path_get_y", F_PathGetPositionField<&PathPoint::y>, 2, false);
    Function_Add("path_get_speed", F_PathGetPositionField<&PathPoint::speed>, 2, false);
    Function_Add("path_set_kind", F_PathSetKind, 2, false);
    Function_Add("path_set_closed", F_PathSetClosed, 2, false);
    Function_Add("path_set_precision", F_PathSetPrecision, 2, false);
    Function_Add("path_add", F_PathAdd, 0, false);
    Function_Add("path_duplicate", F_PathDuplicate, 1, false);
    Function_Add("path_assign", F_PathAssign, 2, false);
    Function_Add("path_append", F_PathAppend, 2, false);
    Function_Add("path_delete", F_PathDelete, 1, false);
    Function_Add("path_add_point", F_PathAddPoint, 4, false);
    Function_Add("path_insert_point", F_PathInsertPoint, 5, false);
    Function_Add("path_change_point", F_PathChangePoint, 5, false);
    Function_Add("path_delete_point", F_PathDeletePoint, 2, false);
    Function_Add("path_clear_points", F_PathClearPoints, 1, false);
    Function_Add("path_reverse", F_PathReverse, 1, false);
    Function_Add("path_mirror", F_PathMirror, 1, false);
    Function_Add("path_flip", F_PathFlip, 1, false);
    Function_Add("path_rotate", F_PathRotate, 2, false);
    Function_Add("path_rescale", F_PathRescale, 3, false);
    Function_Add("path_shift", F_PathShift, 3, false);
}

// Kept apart from Path_RegisterFunctions because draw_path is registered in the graphics phase and
// not with the resource family.
void Path_RegisterDrawFunctions() { Function_Add("draw_path", F_DrawPath, 4, false); }
