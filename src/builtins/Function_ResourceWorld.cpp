// Function_ResourceWorld.cpp: the resource family's built-ins for object definitions (query, change, add, delete,
// parents and events) and rooms (settings, views, cameras, adding, duplicating and assigning rooms, instance
// definitions); their two registrars end the file.
#include "builtins/ResourceFamily.h"

#include "foundation/Console.h"
#include "graphics/Camera.h"
#include "runner/RoomLife.h"
#include "value/RefArray.h"
#include "world/ObjectDef.h"
#include "world/Room.h"
#include "world/WorldServices.h"

namespace {

#define RES_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)

// Both helpers read the index from argument 0 and give null when it names nothing. Their callers
// test for that, so a query falls back to a default and a setter does nothing.
CObjectDef* ObjectArg(const RValue* args, int argc) { return Object_Get(Arg_GetInt32(args, argc, 0)); }
CRoom* RoomArg(const RValue* args, int argc) { return Room_Get(Arg_GetInt32(args, argc, 0)); }

// ---- objects ------------------------------------------------------------------------------------------------------

RES_BUILTIN(F_ObjectGetName) { RValue_SetString(&result, Object_GetName(Arg_GetInt32(args, argc, 0))); }
RES_BUILTIN(F_ObjectExists) { result = RValue_MakeReal(Object_Exists(Arg_GetInt32(args, argc, 0)) ? 1 : 0); }

RES_BUILTIN(F_ObjectGetSprite) {
    const CObjectDef* o = ObjectArg(args, argc);
    result = RValue_MakeReal(o ? o->sprite : -1);
}

void FlagResult(RValue& result, const RValue* args, int argc, int32_t flag) {
    const CObjectDef* o = ObjectArg(args, argc);
    // The masked bit is reduced to 1 or 0, so a script never sees the numeric value of the flag.
    result = RValue_MakeReal(o && (o->flags & flag) ? 1 : 0);
}

RES_BUILTIN(F_ObjectGetSolid) { FlagResult(result, args, argc, OBJECT_SOLID); }
RES_BUILTIN(F_ObjectGetVisible) { FlagResult(result, args, argc, OBJECT_VISIBLE); }
RES_BUILTIN(F_ObjectGetPersistent) { FlagResult(result, args, argc, OBJECT_PERSISTENT); }

RES_BUILTIN(F_ObjectGetMask) {
    const CObjectDef* o = ObjectArg(args, argc);
    result = RValue_MakeReal(o ? o->mask : -1);
}

RES_BUILTIN(F_ObjectGetParent) {
    const CObjectDef* o = ObjectArg(args, argc);
    result = RValue_MakeReal(o ? o->parentIndex : -1);
}

RES_BUILTIN(F_ObjectGetPhysics) {
    const CObjectDef* o = ObjectArg(args, argc);
    result = RValue_MakeReal(o && o->usesPhysics ? 1 : 0);
}

// Compares parent links only, so an object is not counted as its own ancestor. With object 5 under
// 3 and 3 under 1, asking about 5 and 1 compares 3 first, steps up, then compares 1 and answers 1.
RES_BUILTIN(F_ObjectIsAncestor) {
    const CObjectDef* o = ObjectArg(args, argc);
    const int ancestor = Arg_GetInt32(args, argc, 1);
    result = RValue_MakeReal(0);
    // Up the parent indices; a link to a missing object ends the chain, and the walk is bounded so that no chain
    // can hold it.
    for (int steps = Object_Count(); o && steps > 0; --steps) {
        // The existence test matters for objects without a parent: their link is an index that
        // names no object, and asking about that same index must not answer 1.
        if (o->parentIndex == ancestor && Object_Exists(ancestor)) {
            result = RValue_MakeReal(1);
            return;
        }
        o = Object_Get(o->parentIndex);
    }
}

// Changes the definition only; no instance is touched here. A missing object is ignored without an
// error, as in the other simple setters.
RES_BUILTIN(F_ObjectSetSprite) {
    const int sprite = Arg_GetInt32(args, argc, 1);
    if (CObjectDef* o = ObjectArg(args, argc)) o->sprite = sprite;
}

void SetFlag(const RValue* args, int argc, int32_t flag) {
    const bool on = Arg_GetBool(args, argc, 1);
    // Only the given bit changes. With flags 101 in binary, turning off 100 leaves 001, and
    // turning on 010 gives 111.
    if (CObjectDef* o = ObjectArg(args, argc)) o->flags = on ? (o->flags | flag) : (o->flags & ~flag);
}

RES_BUILTIN(F_ObjectSetSolid) { SetFlag(args, argc, OBJECT_SOLID); }
RES_BUILTIN(F_ObjectSetVisible) { SetFlag(args, argc, OBJECT_VISIBLE); }
RES_BUILTIN(F_ObjectSetPersistent) { SetFlag(args, argc, OBJECT_PERSISTENT); }

RES_BUILTIN(F_ObjectSetMask) {
    const int mask = Arg_GetInt32(args, argc, 1);
    if (CObjectDef* o = ObjectArg(args, argc)) o->mask = mask;
}

// Checks the new link before making it, then refreshes what depends on the parent chain. Deriving
// the events comes before building the lists, because the lists are made from the derived events.
RES_BUILTIN(F_ObjectSetParent) {
    const int index = Arg_GetInt32(args, argc, 0);
    const int parent = Arg_GetInt32(args, argc, 1);
    CObjectDef* o = Object_Get(index);
    // Naming the object as its own parent, or naming a missing object, returns before any link or
    // list is touched.
    if (parent == index || !o) return;
    // A negative parent index detaches the object, so it is handled before the lookup that would
    // report it as a missing parent.
    if (parent < 0) {
        Object_LinkParent(o, nullptr);
    } else if (CObjectDef* p = Object_Get(parent); !p) {
        Runtime_Error("Setting a non-existing parent.");
    } else if (Object_IsDescendantOf(p, index)) {
        // If object 2 already descends from object 1, making 2 the parent of 1 would close a loop,
        // and walks up the parent links would not end by themselves.
        Runtime_Error("Creating a cycle in the parent relation.");
    } else {
        Object_LinkParent(o, p);
    }
    // The object and its descendants inherit from the chain as it now stands, and the per-event object lists are
    // built after that, so the object takes part in the events it inherits from the next frame on.
    Object_InheritEventsAgain(o);
    Object_BuildEventLists();
}

RES_BUILTIN(F_ObjectAdd) { result = RValue_MakeReal(Object_CreateInternal()); }

RES_BUILTIN(F_ObjectDelete) {
    const int index = Arg_GetInt32(args, argc, 0);
    // Set ahead of the checks, so each refusal below can simply return and the script reads 0.
    result = RValue_MakeReal(0);
    if (!Object_Exists(index)) {
        Runtime_Error("Trying to delete non-existing object.");
        return;
    }
    // The object made after loading is the one the run time's own instances (the camera's, the temporary selves of
    // room and extension code) belong to.
    if (index == Object_InternalIndex()) {
        Runtime_Error("Trying to delete an internal object.");
        return;
    }
    // An instance of the object would keep a pointer to the freed definition (in this room, a kept persistent room
    // or on its way to the next room): refused while any exists.
    if (Run_ObjectHasInstances(index)) {
        Runtime_Error("Trying to delete an object that still has instances.");
        return;
    }
    // Reached only after all three refusals have been passed: the object exists, is not the
    // internal one and has no instances. Keep the deletion behind them.
    Object_Delete(index);
    // The per-event lists and the collision pairs name the object: rebuilt without it.
    Object_BuildEventLists();
    result = RValue_MakeReal(1);
}

RES_BUILTIN(F_ObjectEventClear) {
    const CObjectDef* o = ObjectArg(args, argc);
    const int type = Arg_GetInt32(args, argc, 1);
    const int subtype = Arg_GetInt32(args, argc, 2);
    // The event stays in the object's map; only the per-event object lists are built again.
    if (o && Object_FindOwnEvent(o, type, subtype)) Object_BuildEventLists();
}

// Only writes a message to the debug console; no event is added. The name stays registered, so a
// script that calls it still finds a function.
RES_BUILTIN(F_ObjectEventAdd) { DebugConsole->Output("object_event_add :: deprecated function\n"); }

// ---- rooms --------------------------------------------------------------------------------------------------------

RES_BUILTIN(F_RoomExists) { result = RValue_MakeReal(Room_Exists(Arg_GetInt32(args, argc, 0)) ? 1 : 0); }
RES_BUILTIN(F_RoomGetName) { RValue_SetString(&result, Room_GetName(Arg_GetInt32(args, argc, 0))); }

// The room setters write to the room found by index, which need not be the current one, and ignore
// an index that names no room.
RES_BUILTIN(F_RoomSetWidth) {
    const int w = Arg_GetInt32(args, argc, 1);
    if (CRoom* r = RoomArg(args, argc)) r->width = w;
}

RES_BUILTIN(F_RoomSetHeight) {
    const int h = Arg_GetInt32(args, argc, 1);
    if (CRoom* r = RoomArg(args, argc)) r->height = h;
}

RES_BUILTIN(F_RoomSetCaption) {
    const char* caption = Arg_GetString(args, argc, 1);
    if (CRoom* r = RoomArg(args, argc)) r->caption = caption;
}

RES_BUILTIN(F_RoomSetPersistent) {
    const bool on = Arg_GetBool(args, argc, 1);
    if (CRoom* r = RoomArg(args, argc)) r->persistent = on;
}

RES_BUILTIN(F_RoomSetBackgroundColour) {
    // Read as a signed integer and then reinterpreted, so the 32 bits are kept: -1 becomes
    // 0xFFFFFFFF.
    const uint32_t colour = uint32_t(Arg_GetInt32(args, argc, 1));
    const bool show = Arg_GetBool(args, argc, 2);
    if (CRoom* r = RoomArg(args, argc)) {
        r->colour = colour;
        r->showColour = show;
    }
}

// A room has eight views, numbered 0 to 7. Anything taken from a script has to pass this test
// before it indexes the views array.
bool ViewIndexValid(int v) { return v >= 0 && v < 8; }

// All arguments are read before the checks, and the view is written only when both the room and
// the view index are valid, so a bad call leaves no half-changed view.
RES_BUILTIN(F_RoomSetViewport) {
    const int v = Arg_GetInt32(args, argc, 1);
    const bool visible = Arg_GetBool(args, argc, 2);
    const int x = Arg_GetInt32(args, argc, 3), y = Arg_GetInt32(args, argc, 4);
    const int w = Arg_GetInt32(args, argc, 5), h = Arg_GetInt32(args, argc, 6);
    CRoom* r = RoomArg(args, argc);
    if (!r || !ViewIndexValid(v)) return;
    RoomView& view = r->views[v];
    view.visible = visible;
    view.portX = x;
    view.portY = y;
    view.portWidth = w;
    view.portHeight = h;
}

RES_BUILTIN(F_RoomGetViewport) {
    const int v = Arg_GetInt32(args, argc, 1);
    const CRoom* r = RoomArg(args, argc);
    // Created before the checks, so the script gets an array of five elements even for a missing
    // room or a view such as 8. The order is visible, x, y, width, height, the same as the
    // arguments of F_RoomSetViewport after the view index.
    RefDynamicArrayOfRValue* a = RValue_CreateArray(&result, 5);
    if (!r || !ViewIndexValid(v)) return; // five zeros
    const RoomView& view = r->views[v];
    a->m_elements[0] = RValue_MakeReal(view.visible ? 1 : 0);
    a->m_elements[1] = RValue_MakeReal(view.portX);
    a->m_elements[2] = RValue_MakeReal(view.portY);
    a->m_elements[3] = RValue_MakeReal(view.portWidth);
    a->m_elements[4] = RValue_MakeReal(view.portHeight);
}

// This is the setting of the whole room, stored apart from the visible flag that each view has.
RES_BUILTIN(F_RoomSetViewEnabled) {
    const bool on = Arg_GetBool(args, argc, 1);
    if (CRoom* r = RoomArg(args, argc)) r->viewsEnabled = on;
}

RES_BUILTIN(F_RoomAdd) { result = RValue_MakeReal(Room_Add()); }

RES_BUILTIN(F_RoomDuplicate) {
    const int source = Arg_GetInt32(args, argc, 0);
    // Covers both early returns below: no source room, and no room found under the index of the
    // copy.
    result = RValue_MakeReal(-1);
    const CRoom* src = Room_Get(source);
    if (!src) return;
    const int index = Room_Duplicate(source);
    CRoom* copy = Room_Get(index);
    if (!copy) return;
    // The copy's views get copies of the source views' cameras (newer runtime mode), kept for the rest of the run
    // rather than destroyed with the cameras of the room that made them.
    for (int v = 0; v < 8; ++v) {
        // Whatever id came over with the duplicate is dropped first; otherwise both rooms would
        // use one camera, and moving it for one would move it for the other. The -1 stays in the
        // older mode, without a camera manager, or when there is no camera to clone.
        copy->views[v].cameraId = -1;
        if (!g_NewerRuntimeMode || !g_CameraManager) continue;
        if (CCamera* c = g_CameraManager->CloneCamera(src->views[v].cameraId)) {
            c->madeForView = false;
            // The view refers to its camera by id, not by pointer, so the id of the clone is what
            // gets stored.
            copy->views[v].cameraId = c->id;
        }
    }
    result = RValue_MakeReal(index);
}

// The first argument is the room that is assigned to and the second the room it is assigned from.
// No result is set; failure shows only as the error.
RES_BUILTIN(F_RoomAssign) {
    const int index = Arg_GetInt32(args, argc, 0);
    const int source = Arg_GetInt32(args, argc, 1);
    if (!Room_Assign(index, source)) Runtime_Error("Error assigning a room.");
}

// Adds a record to the room's definition instead of creating an instance here. The arguments run
// room, x, y, object, and a missing room answers -1.
RES_BUILTIN(F_RoomInstanceAdd) {
    const float x = Arg_GetFloat(args, argc, 1), y = Arg_GetFloat(args, argc, 2);
    const int object = Arg_GetInt32(args, argc, 3);
    CRoom* r = RoomArg(args, argc);
    result = RValue_MakeReal(r ? r->AddInstanceRecord(x, y, object) : -1);
}

RES_BUILTIN(F_RoomInstanceClear) {}

// A missing room or a view outside 0 to 7 answers -1, the same value F_RoomDuplicate leaves in a
// view without a camera, so a script cannot tell these cases apart.
RES_BUILTIN(F_RoomGetCamera) {
    const int v = Arg_GetInt32(args, argc, 1);
    const CRoom* r = RoomArg(args, argc);
    result = RValue_MakeReal(r && ViewIndexValid(v) ? r->views[v].cameraId : -1);
}

RES_BUILTIN(F_RoomSetCamera) {
    const int v = Arg_GetInt32(args, argc, 1);
    const int camera = Arg_GetInt32(args, argc, 2);
    CRoom* r = RoomArg(args, argc);
    // The id is stored as given, without being looked up in the camera manager here.
    if (r && ViewIndexValid(v)) r->views[v].cameraId = camera;
}

} // namespace

// The older name object_name and object_get_name share one function. The numbers are the argument
// counts of the script functions, so they must follow any change in the arguments read above.
void Resource_RegisterObjectFunctions() {
    Function_Add("object_name", F_ObjectGetName, 1, false);
    Function_Add("object_exists", F_ObjectExists, 1, false);
    Function_Add("object_get_name", F_ObjectGetName, 1, false);
    Function_Add("object_get_sprite", F_ObjectGetSprite, 1, false);
    Function_Add("object_get_solid", F_ObjectGetSolid, 1, false);
    Function_Add("object_get_visible", F_ObjectGetVisible, 1, false);
    Function_Add("object_get_persistent", F_ObjectGetPersistent, 1, false);
    Function_Add("object_get_mask", F_ObjectGetMask, 1, false);
    Function_Add("object_get_parent", F_ObjectGetParent, 1, false);
    Function_Add("object_get_physics", F_ObjectGetPhysics, 1, false);
    Function_Add("object_is_ancestor", F_ObjectIsAncestor, 2, false);
    Function_Add("object_set_sprite", F_ObjectSetSprite, 2, false);
    Function_Add("object_set_solid", F_ObjectSetSolid, 2, false);
    Function_Add("object_set_visible", F_ObjectSetVisible, 2, false);
    Function_Add("object_set_persistent", F_ObjectSetPersistent, 2, false);
    Function_Add("object_set_mask", F_ObjectSetMask, 2, false);
    Function_Add("object_set_parent", F_ObjectSetParent, 2, false);
    Function_Add("object_add", F_ObjectAdd, 0, false);
    Function_Add("object_delete", F_ObjectDelete, 1, false);
    Function_Add("object_event_clear", F_ObjectEventClear, 3, false);
    Function_Add("object_event_add", F_ObjectEventAdd, 4, false);
}

// Adds the room built-ins under their script names; both spellings of the background colour setter
// lead to the same function.
void Resource_RegisterRoomFunctions() {
    Function_Add("room_exists", F_RoomExists, 1, false);
    Function_Add("room_get_name", F_RoomGetName, 1, false);
    Function_Add("room_set_width", F_RoomSetWidth, 2, false);
    Function_Add("room_set_height", F_RoomSetHeight, 2, false);
    Function_Add("room_set_caption", F_RoomSetCaption, 2, false);
    Function_Add("room_set_persistent", F_RoomSetPersistent, 2, false);
    Function_Add("room_set_background_color", F_RoomSetBackgroundColour, 3, false);
    Function_Add("room_set_background_colour", F_RoomSetBackgroundColour, 3, false);
    // The mode is read once, while registering, so it has to be settled before this runs. In the
    // older mode the viewport names do not exist at all, instead of existing and doing nothing.
    if (g_NewerRuntimeMode) {
        Function_Add("room_set_viewport", F_RoomSetViewport, 7, false);
        Function_Add("room_get_viewport", F_RoomGetViewport, 2, false);
    }
    Function_Add("room_set_view_enabled", F_RoomSetViewEnabled, 2, false);
    Function_Add("room_add", F_RoomAdd, 0, false);
    Function_Add("room_duplicate", F_RoomDuplicate, 1, false);
    Function_Add("room_assign", F_RoomAssign, 2, false);
    Function_Add("room_instance_add", F_RoomInstanceAdd, 4, false);
    Function_Add("room_instance_clear", F_RoomInstanceClear, 1, false);
    // The camera pair follows the same rule as the viewport pair, in line with F_RoomDuplicate,
    // which clones view cameras only in the newer mode.
    if (g_NewerRuntimeMode) {
        Function_Add("room_get_camera", F_RoomGetCamera, 2, false);
        Function_Add("room_set_camera", F_RoomSetCamera, 3, false);
    }
}
