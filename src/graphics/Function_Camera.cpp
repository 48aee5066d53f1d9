// Function_Camera.cpp: the camera_* built-ins over the camera manager, and the view_* built-ins over the current
// room's view records.
#include "graphics/GraphicsWiring.h"

#include "graphics/Camera.h"
#include "graphics/GraphicsCore.h"
#include "value/ArgGetters.h"
#include "value/Convert.h"
#include "value/Error.h"
#include "value/ObjectBase.h"
#include "value/RefArray.h"
#include "vm/BuiltinFunction.h"
#include "vm/BuiltinRegistrars.h"
#include "world/BuiltinVariables.h"
#include "world/Room.h"

#include <cstring>

namespace {

// The camera named by the first argument; null (the result left at -1) when there is none.
CCamera* CameraArg(RValue& result, int argc, RValue* args) {
    // Set before the lookup, so a caller that gets null can simply return. Setters do not write
    // the result again and so return -1 on success too; getters overwrite it.
    RValue_SetReal(&result, -1);
    // A missing manager is treated like an unknown id, so callers need only one null check, and a
    // camera that is not null proves that the manager exists.
    return g_CameraManager ? g_CameraManager->GetCamera(Arg_GetInt32(args, argc, 0)) : nullptr;
}

// The fixed argument count of most camera built-ins; a different count is an error named after the built-in.
bool CountIs(const char* name, int argc, int wanted) {
    // Callers test this before CameraArg, so after a wrong count the result is still as the caller
    // left it, not -1.
    if (argc == wanted) return true;
    Runtime_Error("%s() - wrong number of arguments", name);
    return false;
}

bool IsFunctionObject(const RValue* v) {
    // Being an object is not enough: the pointer must be set and the object's kind must be the
    // script reference one, or an ordinary struct would pass as a callback.
    return RValue_Kind(v) == VALUE_OBJECT && v->pObj && v->pObj->m_kind == OBJECT_KIND_SCRIPTREF;
}

// Accepts script indexes (numbers and booleans) and methods; anything else is reported (and, with errors only
// logged, stored all the same).
void ValidateScriptRef(const RValue* v, const char* name) {
    const uint32_t k = RValue_Kind(v);
    if (k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL || IsFunctionObject(v)) return;
    // There is no return value, so SetScript cannot tell that the check failed and goes on to
    // store the value.
    Runtime_Error("%s :: invalid script reference", name);
}

void ReturnMatrix(RValue& result, const Matrix44& m) {
    // The result becomes a new array of 16 reals, so a script that edits it does not change the
    // camera.
    RefDynamicArrayOfRValue* a = RValue_CreateArray(&result, 16);
    for (int i = 0; i < 16; ++i) *a->Element(i) = RValue_MakeReal(m.m[i]);
}

// The 16 numbers of an array argument; false after the error when there is no array of 16.
bool MatrixArg(const char* name, int argc, RValue* args, int index, Matrix44* out) {
    const RValue* v = Arg_Value(args, argc, index);
    // Each failure is reported here under the built-in's own name, so callers only have to return.
    // The null checks come before m_length is read.
    if (!v || RValue_Kind(v) != VALUE_ARRAY || !v->pArray) {
        Runtime_Error("%s() - array invalid (has it been created properly?)", name);
        return false;
    }
    RefDynamicArrayOfRValue* a = v->pArray;
    if (a->m_length != 16) {
        Runtime_Error("%s() - must be 16 entries in array", name);
        return false;
    }
    // Elements are converted one by one to reals and narrowed to float, the precision the camera's
    // matrices use.
    for (int i = 0; i < 16; ++i) out->m[i] = float(RValue_ToReal(a->Element(i)));
    return true;
}

// ---- cameras ----

void F_CameraCreate(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
    // This -1 is what the script sees when it passes arguments or when there is no camera manager.
    RValue_SetReal(&result, -1);
    if (argc != 0) {
        Runtime_Error("camera_create() - doesn't take any arguments");
        return;
    }
    if (!g_CameraManager) return;
    CCamera* c = g_CameraManager->NewCamera();
    RValue_SetReal(&result, c->id);
}

void F_CameraCreateView(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(&result, -1);
    // Only x, y, width and height are required; each later argument has its own default below, so
    // a script may stop after any of them.
    if (argc < 4) {
        Runtime_Error("camera_create_view() - must have at least 4 arguments");
        return;
    }
    if (!g_CameraManager) return;
    // The camera is created only after the count and the manager have been checked, so a refused
    // call leaves no unused camera behind.
    CCamera* c = g_CameraManager->NewCamera();
    c->viewX = Arg_GetFloat(args, argc, 0);
    c->viewY = Arg_GetFloat(args, argc, 1);
    c->viewWidth = Arg_GetFloat(args, argc, 2);
    c->viewHeight = Arg_GetFloat(args, argc, 3);
    // The optional values depend on argc alone: angle and borders default to 0, target and both
    // speeds to -1. A call with five arguments sets the angle and leaves the target at -1.
    c->angle = argc > 4 ? Arg_GetFloat(args, argc, 4) : 0.0f;
    c->target = argc > 5 ? Arg_GetInt32(args, argc, 5) : -1;
    c->speedX = argc > 6 ? Arg_GetFloat(args, argc, 6) : -1.0f;
    c->speedY = argc > 7 ? Arg_GetFloat(args, argc, 7) : -1.0f;
    c->borderX = argc > 8 ? Arg_GetFloat(args, argc, 8) : 0.0f;
    c->borderY = argc > 9 ? Arg_GetFloat(args, argc, 9) : 0.0f;
    // The builder takes the centre of the view, not its corner: a view at (100, 50) of 640 x 480
    // is centred on (420, 290). The matrices are built at once here, where the later setters only
    // mark them as out of date.
    c->BuildOrthoView(c->viewX + c->viewWidth / 2, c->viewY + c->viewHeight / 2);
    RValue_SetReal(&result, c->id);
}

void F_CameraDestroy(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!CountIs("camera_destroy", argc, 1)) return;
    if (CCamera* c = CameraArg(result, argc, args)) {
        // Must be found out before DestroyCamera: afterwards c no longer refers to a live camera
        // and the comparison would mean nothing.
        const bool wasActive = g_CameraManager->GetActiveCamera() == c;
        g_CameraManager->DestroyCamera(c->id);
        // Stops the manager from still naming the destroyed camera as active. Destroying any other
        // camera leaves the active one alone.
        if (wasActive) g_CameraManager->SetActiveCamera(-1);
    }
}

void F_CameraApply(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!CountIs("camera_apply", argc, 1)) return;
    if (CCamera* c = CameraArg(result, argc, args)) c->Apply();
}

void F_CameraGetActive(RValue& result, CInstance*, CInstance*, int, RValue*) {
    const CCamera* c = g_CameraManager ? g_CameraManager->GetActiveCamera() : nullptr;
    // No active camera and no manager both read as -1.
    RValue_SetReal(&result, c ? c->id : -1);
}

void F_CameraGetDefault(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // The stored id is looked up again instead of being returned directly, so a default whose
    // camera has since been destroyed reads as -1.
    const CCamera* c = g_CameraManager ? g_CameraManager->GetCamera(g_CameraManager->defaultCameraId) : nullptr;
    RValue_SetReal(&result, c ? c->id : -1);
}

void F_CameraSetDefault(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Only the id of an existing camera is stored; an unknown id leaves the default as it was.
    if (CCamera* c = CameraArg(result, argc, args)) g_CameraManager->defaultCameraId = c->id;
}

void F_CameraSetViewMat(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!CountIs("camera_set_view_mat", argc, 2)) return;
    CCamera* c = CameraArg(result, argc, args);
    Matrix44 m;
    // The camera is tested first, so an unknown camera returns quietly, without a complaint about
    // the array. After either failure no matrix has been changed.
    if (!c || !MatrixArg("camera_set_view_mat", argc, args, 1, &m)) return;
    // A rebuild left pending by a position, size or angle change is done now. Done later, it would
    // replace the matrix that is about to be set.
    if (c->viewDirty) c->RebuildView();
    c->SetViewMat(m);
}

void F_CameraSetProjMat(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!CountIs("camera_set_proj_mat", argc, 2)) return;
    CCamera* c = CameraArg(result, argc, args);
    Matrix44 m;
    if (!c || !MatrixArg("camera_set_proj_mat", argc, args, 1, &m)) return;
    // The rebuild covers the view and the projection, so here too it has to come before the new
    // matrix is stored.
    if (c->viewDirty) c->RebuildView();
    c->SetProjMat(m);
}

// The member pointer picks one of the camera's three callback fields at compile time, so the
// update, begin and end setters share this code and differ only in field and name.
template <RValue CCamera::*Slot>
void SetScript(RValue& result, int argc, RValue* args, const char* name) {
    // With exactly two arguments present, the value read below exists, which the dereference of v
    // relies on.
    if (!CountIs(name, argc, 2)) return;
    CCamera* c = CameraArg(result, argc, args);
    if (!c) return;
    const RValue* v = Arg_Value(args, argc, 1);
    ValidateScriptRef(v, name);
    // The value goes in through the camera's own method rather than by assigning the field. It is
    // reached even after a failed check when errors are only logged.
    c->StoreScript(&(c->*Slot), *v);
}

template <RValue CCamera::*Slot>
void GetScript(RValue& result, int argc, RValue* args, const char* name) {
    if (!CountIs(name, argc, 1)) return;
    // Overwrites the -1 left by CameraArg with the stored value, be it a script index or a method.
    if (CCamera* c = CameraArg(result, argc, args)) RValue_Copy(&result, &(c->*Slot));
}

void F_CameraSetUpdateScript(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    SetScript<&CCamera::updateScript>(r, argc, args, "camera_set_update_script");
}
void F_CameraSetBeginScript(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    SetScript<&CCamera::beginScript>(r, argc, args, "camera_set_begin_script");
}
void F_CameraSetEndScript(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    SetScript<&CCamera::endScript>(r, argc, args, "camera_set_end_script");
}
void F_CameraGetUpdateScript(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    GetScript<&CCamera::updateScript>(r, argc, args, "camera_get_update_script");
}
void F_CameraGetBeginScript(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    GetScript<&CCamera::beginScript>(r, argc, args, "camera_get_begin_script");
}
void F_CameraGetEndScript(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    GetScript<&CCamera::endScript>(r, argc, args, "camera_get_end_script");
}

void F_CameraSetViewPos(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!CountIs("camera_set_view_pos", argc, 3)) return;
    if (CCamera* c = CameraArg(result, argc, args)) {
        c->viewX = Arg_GetFloat(args, argc, 1);
        c->viewY = Arg_GetFloat(args, argc, 2);
        // Only marks the matrices as out of date. They are rebuilt when next needed, so setting
        // position, size and angle in a row costs one rebuild instead of three.
        c->viewDirty = true;
    }
}

void F_CameraSetViewSize(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!CountIs("camera_set_view_size", argc, 3)) return;
    if (CCamera* c = CameraArg(result, argc, args)) {
        c->viewWidth = Arg_GetFloat(args, argc, 1);
        c->viewHeight = Arg_GetFloat(args, argc, 2);
        // Width and height feed the matrices, so this marks them just as a move does.
        c->viewDirty = true;
    }
}

void F_CameraSetViewSpeed(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!CountIs("camera_set_view_speed", argc, 3)) return;
    if (CCamera* c = CameraArg(result, argc, args)) {
        // Speed is not an input of the matrices, so viewDirty stays as it is; the same goes for
        // the borders and the target.
        c->speedX = Arg_GetFloat(args, argc, 1);
        c->speedY = Arg_GetFloat(args, argc, 2);
    }
}

void F_CameraSetViewBorder(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!CountIs("camera_set_view_border", argc, 3)) return;
    if (CCamera* c = CameraArg(result, argc, args)) {
        c->borderX = Arg_GetFloat(args, argc, 1);
        c->borderY = Arg_GetFloat(args, argc, 2);
    }
}

void F_CameraSetViewAngle(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!CountIs("camera_set_view_angle", argc, 2)) return;
    if (CCamera* c = CameraArg(result, argc, args)) {
        c->angle = Arg_GetFloat(args, argc, 1);
        // The angle turns the view matrix, so a rebuild is needed before that matrix is read or
        // replaced.
        c->viewDirty = true;
    }
}

void F_CameraSetViewTarget(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!CountIs("camera_set_view_target", argc, 2)) return;
    // The number is stored without looking up what it refers to; -1 is the value
    // camera_create_view uses when no target is given.
    if (CCamera* c = CameraArg(result, argc, args)) c->target = Arg_GetInt32(args, argc, 1);
}

void F_CameraGetViewMat(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!CountIs("camera_get_view_mat", argc, 1)) return;
    if (CCamera* c = CameraArg(result, argc, args)) {
        // Without this a script that moves the camera and reads the matrix straight away would get
        // the matrix from before the move.
        if (c->viewDirty) c->RebuildView();
        ReturnMatrix(result, c->view);
    }
}

void F_CameraGetProjMat(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!CountIs("camera_get_proj_mat", argc, 1)) return;
    if (CCamera* c = CameraArg(result, argc, args)) {
        // One flag serves both matrices, so a pending size change is applied to the projection
        // here.
        if (c->viewDirty) c->RebuildView();
        // The matrix the back end receives: y flipped (the rows' second column negated).
        Matrix44 p = c->projection;
        // Touches elements 1, 5, 9 and 13. The work is done on the copy p, so the camera's own
        // projection keeps its sign and repeated reads return the same values.
        for (int r = 0; r < 4; ++r) p.m[r * 4 + 1] = -p.m[r * 4 + 1];
        ReturnMatrix(result, p);
    }
}

// Serves the float fields only; the target is an int32 and has its own getter below.
template <float CCamera::*Field>
void GetField(RValue& result, int argc, RValue* args, const char* name) {
    if (!CountIs(name, argc, 1)) return;
    // The fields are written directly by the setters, so no rebuild is needed to read them. A
    // speed of -1 looks the same as the -1 of an unknown camera.
    if (CCamera* c = CameraArg(result, argc, args)) RValue_SetReal(&result, c->*Field);
}

// Expands to a whole function definition, so its uses take no semicolon. The script name is passed
// along for the argument count error.
#define CAMERA_GETTER(fn, field, name)                                                                                 \
    void fn(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {                                               \
        GetField<&CCamera::field>(r, argc, args, name);                                                                \
    }
CAMERA_GETTER(F_CameraGetViewX, viewX, "camera_get_view_x")
CAMERA_GETTER(F_CameraGetViewY, viewY, "camera_get_view_y")
CAMERA_GETTER(F_CameraGetViewWidth, viewWidth, "camera_get_view_width")
CAMERA_GETTER(F_CameraGetViewHeight, viewHeight, "camera_get_view_height")
CAMERA_GETTER(F_CameraGetViewSpeedX, speedX, "camera_get_view_speed_x")
CAMERA_GETTER(F_CameraGetViewSpeedY, speedY, "camera_get_view_speed_y")
CAMERA_GETTER(F_CameraGetViewBorderX, borderX, "camera_get_view_border_x")
CAMERA_GETTER(F_CameraGetViewBorderY, borderY, "camera_get_view_border_y")
CAMERA_GETTER(F_CameraGetViewAngle, angle, "camera_get_view_angle")
#undef CAMERA_GETTER

void F_CameraGetViewTarget(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!CountIs("camera_get_view_target", argc, 1)) return;
    if (CCamera* c = CameraArg(result, argc, args)) RValue_SetReal(&result, c->target);
}

// ---- views of the current room ----

RoomView* ViewArg(int argc, RValue* args) {
    // The views belong to the current room, so without one there is nothing to point at and
    // callers answer -1.
    if (!Run_Room) return nullptr;
    const int32_t i = Arg_GetInt32(args, argc, 0);
    // The cast turns negative numbers into huge ones, so one comparison catches both ends: -1 and
    // 8 both select view 0 instead of reading outside the eight views.
    return &Run_Room->views[unsigned(i) < 8u ? i : 0];
}

// The field is a template argument, so one body serves the camera, port and surface getters.
template <int32_t RoomView::*Field>
void ViewGet(RValue& result, int argc, RValue* args) {
    const RoomView* v = ViewArg(argc, args);
    // -1 stands for "no room". A field that holds -1 itself reads the same.
    RValue_SetReal(&result, v ? double(v->*Field) : -1.0);
}

// Port tells at compile time whether the field is part of the view's port rectangle; the camera
// and surface setters pass false.
template <int32_t RoomView::*Field, bool Port>
void ViewSet(RValue& result, int argc, RValue* args) {
    // Set once and not changed again, so the setter returns -1 whether or not a value was stored.
    RValue_SetReal(&result, -1);
    RoomView* v = ViewArg(argc, args);
    if (!v) return;
    // The script's real is rounded to a whole number because the view fields are int32.
    v->*Field = Variable_RoundInt(Arg_GetReal(args, argc, 1));
    // A changed port rectangle makes the renderer's matrices stale; a changed camera or surface id
    // does not raise the mark here.
    if (Port) GR_MarkMatricesDirty();
}

void F_ViewGetCamera(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    ViewGet<&RoomView::cameraId>(r, argc, args);
}
void F_ViewGetXport(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    ViewGet<&RoomView::portX>(r, argc, args);
}
void F_ViewGetYport(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    ViewGet<&RoomView::portY>(r, argc, args);
}
void F_ViewGetWport(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    ViewGet<&RoomView::portWidth>(r, argc, args);
}
void F_ViewGetHport(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    ViewGet<&RoomView::portHeight>(r, argc, args);
}
void F_ViewGetSurfaceId(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    ViewGet<&RoomView::surfaceId>(r, argc, args);
}

void F_ViewGetVisible(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const RoomView* v = ViewArg(argc, args);
    // Three answers are possible: 1 visible, 0 hidden, -1 when there is no current room.
    RValue_SetReal(&result, v ? (v->visible ? 1.0 : 0.0) : -1.0);
}

void F_ViewSetCamera(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    ViewSet<&RoomView::cameraId, false>(r, argc, args);
}
void F_ViewSetXport(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    ViewSet<&RoomView::portX, true>(r, argc, args);
}
void F_ViewSetYport(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    ViewSet<&RoomView::portY, true>(r, argc, args);
}
void F_ViewSetWport(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    ViewSet<&RoomView::portWidth, true>(r, argc, args);
}
void F_ViewSetHport(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    ViewSet<&RoomView::portHeight, true>(r, argc, args);
}
void F_ViewSetSurfaceId(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    ViewSet<&RoomView::surfaceId, false>(r, argc, args);
}

void F_ViewSetVisible(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(&result, -1);
    // The number is rounded first and then compared, so only whole values of 1 or more show the
    // view: 0.3 rounds to 0 and hides it, and so does any negative number.
    if (RoomView* v = ViewArg(argc, args)) v->visible = Variable_RoundInt(Arg_GetReal(args, argc, 1)) > 0.5;
}

void RegisterCameraFunctions() {
    Function_Add("camera_create", F_CameraCreate, 0, false);
    // Registered with 4, the fewest arguments the handler accepts; it looks at argc itself and
    // reads up to ten.
    Function_Add("camera_create_view", F_CameraCreateView, 4, false);
    Function_Add("camera_destroy", F_CameraDestroy, 1, false);
    Function_Add("camera_apply", F_CameraApply, 1, false);
    Function_Add("camera_get_active", F_CameraGetActive, 0, false);
    Function_Add("camera_get_default", F_CameraGetDefault, 0, false);
    Function_Add("camera_set_default", F_CameraSetDefault, 1, false);
    Function_Add("camera_set_view_mat", F_CameraSetViewMat, 2, false);
    Function_Add("camera_set_proj_mat", F_CameraSetProjMat, 2, false);
    Function_Add("camera_set_update_script", F_CameraSetUpdateScript, 2, false);
    Function_Add("camera_set_begin_script", F_CameraSetBeginScript, 2, false);
    Function_Add("camera_set_end_script", F_CameraSetEndScript, 2, false);
    Function_Add("camera_set_view_pos", F_CameraSetViewPos, 3, false);
    Function_Add("camera_set_view_size", F_CameraSetViewSize, 3, false);
    Function_Add("camera_set_view_speed", F_CameraSetViewSpeed, 3, false);
    Function_Add("camera_set_view_border", F_CameraSetViewBorder, 3, false);
    Function_Add("camera_set_view_angle", F_CameraSetViewAngle, 2, false);
    Function_Add("camera_set_view_target", F_CameraSetViewTarget, 2, false);
    Function_Add("camera_get_view_mat", F_CameraGetViewMat, 1, false);
    Function_Add("camera_get_proj_mat", F_CameraGetProjMat, 1, false);
    Function_Add("camera_get_update_script", F_CameraGetUpdateScript, 1, false);
    Function_Add("camera_get_begin_script", F_CameraGetBeginScript, 1, false);
    Function_Add("camera_get_end_script", F_CameraGetEndScript, 1, false);
    Function_Add("camera_get_view_x", F_CameraGetViewX, 1, false);
    Function_Add("camera_get_view_y", F_CameraGetViewY, 1, false);
    Function_Add("camera_get_view_width", F_CameraGetViewWidth, 1, false);
    Function_Add("camera_get_view_height", F_CameraGetViewHeight, 1, false);
    Function_Add("camera_get_view_speed_x", F_CameraGetViewSpeedX, 1, false);
    Function_Add("camera_get_view_speed_y", F_CameraGetViewSpeedY, 1, false);
    Function_Add("camera_get_view_border_x", F_CameraGetViewBorderX, 1, false);
    Function_Add("camera_get_view_border_y", F_CameraGetViewBorderY, 1, false);
    Function_Add("camera_get_view_angle", F_CameraGetViewAngle, 1, false);
    Function_Add("camera_get_view_target", F_CameraGetViewTarget, 1, false);
    // The view functions do not go through CountIs; their handlers read the arguments straight
    // away.
    Function_Add("view_get_camera", F_ViewGetCamera, 1, false);
    Function_Add("view_get_visible", F_ViewGetVisible, 1, false);
    Function_Add("view_get_xport", F_ViewGetXport, 1, false);
    Function_Add("view_get_yport", F_ViewGetYport, 1, false);
    Function_Add("view_get_wport", F_ViewGetWport, 1, false);
    Function_Add("view_get_hport", F_ViewGetHport, 1, false);
    Function_Add("view_get_surface_id", F_ViewGetSurfaceId, 1, false);
    Function_Add("view_set_camera", F_ViewSetCamera, 2, false);
    Function_Add("view_set_visible", F_ViewSetVisible, 2, false);
    Function_Add("view_set_xport", F_ViewSetXport, 2, false);
    Function_Add("view_set_yport", F_ViewSetYport, 2, false);
    Function_Add("view_set_wport", F_ViewSetWport, 2, false);
    Function_Add("view_set_hport", F_ViewSetHport, 2, false);
    Function_Add("view_set_surface_id", F_ViewSetSurfaceId, 2, false);
}

} // namespace

// Hands the registration function over for the graphics phase; the table itself is filled when
// that function runs.
void Camera_InstallBuiltins() { Runner_AddRegistrar(RegistrationPhase::Graphic, RegisterCameraFunctions); }
