// InstanceVariables.cpp: getters and setters of the instance built-in variables (position, motion, image, box,
// flags, depth, layer, alarms, path and timeline state) and their registration in table order.
//
// The dispatch (Variable_BuiltIn_Get/Set) hands these only game instances. Setters take a real from the value;
// integer variables round halves to even, truncated ones cut toward zero, and the flag rules are written beside
// each variable.
#include <cmath>
#include <cstddef>

#include "foundation/Async.h"
#include "value/ArgGetters.h"
#include "value/Convert.h"
#include "world/BuiltinVariables.h"
#include "world/CollisionTree.h"
#include "world/Instance.h"
#include "world/ObjectDef.h"
#include "world/Room.h"
#include "world/WorldServices.h"

namespace {

// The cast is unchecked and relies on the dispatch handing over game instances. The Real and
// StoreReal functions, which can be given other objects, go through Instance_Of first.
inline CInstance* I(QBObjectBase* o) { return static_cast<CInstance*>(o); }
inline double R(const RValue* v) { return Variable_ValueReal(v); }
// Returns true in every case so that a getter can be a single return statement. Integers and flags
// leave as reals too.
inline bool Ret(RValue* r, double d) {
    *r = RValue_MakeReal(d);
    return true;
}

// The rounding of the single-precision flag and index variables: the real narrowed to a float, then rounded.
int32_t RoundSingle(const RValue* v) { return Variable_RoundInt(double(float(R(v)))); }
// Any whole number but 0 switches the flag on, negative ones included: -1 and 0.6 are on, 0.4 is
// off.
bool NonZeroFlag(const RValue* v) { return RoundSingle(v) != 0; }
// Unlike NonZeroFlag this takes negative values as off, and it rounds the real without narrowing
// it to a float first: 0.6 is on, -1 is off.
bool OneOrMoreFlag(const RValue* v) { return Variable_RoundInt(R(v)) >= 1; }
// Changes the given bit alone. Flags whose change has to reach the collision tree need more than
// this; see SetSolid.
void SetFlag(CInstance* inst, uint32_t bit, bool on) {
    if (on)
        inst->flags |= bit;
    else
        inst->flags &= ~bit;
}

// For the setters only. The getters look at pathBlock directly, so that reading a variable does
// not call for a block.
InstancePathBlock* Block(CInstance* inst) { return inst->EnsurePathBlock(); }

// ---- position and motion ----
bool GetX(QBObjectBase* o, int, RValue* r) { return Ret(r, I(o)->x); }
// Goes through SetPosition rather than storing the field, because a move has to mark the bounding
// box and the collision tree. Writing the value x already has does nothing, unless the instance
// has a skeleton.
bool SetX(QBObjectBase* o, int, const RValue* v) {
    I(o)->SetPosition(float(R(v)), I(o)->y);
    return true;
}
bool GetY(QBObjectBase* o, int, RValue* r) { return Ret(r, I(o)->y); }
// As SetX, with x passed back unchanged; each of the two writes is a move of its own.
bool SetY(QBObjectBase* o, int, const RValue* v) {
    I(o)->SetPosition(I(o)->x, float(R(v)));
    return true;
}

// The same as real numbers, for the interpreter (Variable_BuiltIn_SetRealAccess): false for an object that is no
// instance.
bool RealX(QBObjectBase* o, double* d) {
    // The comma expression stores the number and yields true. For an object that is no instance
    // the && stops before it, and *d is left untouched.
    const CInstance* i = Instance_Of(o);
    return i && (*d = i->x, true);
}
// Takes an object already known to be an instance: the cast has no check. StoreRealX makes that
// check before calling it, and the registration below also hands it over on its own for x.
void PlaceX(QBObjectBase* o, float v) { I(o)->SetPosition(v, I(o)->y); }
bool StoreRealX(QBObjectBase* o, double v) {
    // The double is narrowed to the field's single precision, so a stored 0.1 reads back as about
    // 0.100000001.
    CInstance* i = Instance_Of(o);
    return i && (PlaceX(i, float(v)), true);
}
bool RealY(QBObjectBase* o, double* d) {
    // Leaves *d untouched on failure, as RealX does, so a caller must look at the result before
    // using the number.
    const CInstance* i = Instance_Of(o);
    return i && (*d = i->y, true);
}
// The counterpart of PlaceX, with the same need for a checked object.
void PlaceY(QBObjectBase* o, float v) { I(o)->SetPosition(I(o)->x, v); }
bool StoreRealY(QBObjectBase* o, double v) {
    CInstance* i = Instance_Of(o);
    return i && (PlaceY(i, float(v)), true);
}

// A float field of the instance: its getter and setter, and the interpreter's in-place read and store. NOTE follows
// every store (the interpreter's through Place_ too).
#define FLOAT_FIELD_NOTED(name, field, NOTE)                                                                           \
    [[maybe_unused]] void Place_##name(QBObjectBase* o, float v) {                                                     \
        I(o)->field = v;                                                                                               \
        NOTE                                                                                                           \
    }                                                                                                                  \
    bool Get_##name(QBObjectBase* o, int, RValue* r) { return Ret(r, I(o)->field); }                                   \
    bool Set_##name(QBObjectBase* o, int, const RValue* v) {                                                           \
        Place_##name(o, float(R(v)));                                                                                  \
        return true;                                                                                                   \
    }                                                                                                                  \
    bool Real_##name(QBObjectBase* o, double* d) {                                                                     \
        const CInstance* i = Instance_Of(o);                                                                           \
        return i && (*d = i->field, true);                                                                             \
    }                                                                                                                  \
    bool StoreReal_##name(QBObjectBase* o, double v) {                                                                 \
        CInstance* i = Instance_Of(o);                                                                                 \
        return i && (Place_##name(i, float(v)), true);                                                                 \
    }
// An empty NOTE makes the store plain: the field is written and nothing else happens.
#define FLOAT_FIELD(name, field) FLOAT_FIELD_NOTED(name, field, )
// Only fields whose change leaves the box, the collision tree and the other motion fields as they
// are belong in this group. A field that needs a follow-up takes a NOTE or a setter method
// instead.
FLOAT_FIELD(xprevious, xprevious)
FLOAT_FIELD(yprevious, yprevious)
FLOAT_FIELD(xstart, xstart)
FLOAT_FIELD(ystart, ystart)
FLOAT_FIELD(gravity_direction, gravity_direction)
FLOAT_FIELD(image_speed, image_speed)
#undef FLOAT_FIELD
// The float fields that give an instance motion: every store notes it for the motion walk (CInstance::NoteMayMove),
// the interpreter's in-place one too (through Place_).
FLOAT_FIELD_NOTED(friction, friction, I(o)->NoteMayMove();)
FLOAT_FIELD_NOTED(gravity, gravity, I(o)->NoteMayMove();)
#undef FLOAT_FIELD_NOTED

#define MOTION_FIELD(name, field, setter)                                                                              \
    bool Get_##name(QBObjectBase* o, int, RValue* r) { return Ret(r, I(o)->field); }                                   \
    bool Set_##name(QBObjectBase* o, int, const RValue* v) {                                                           \
        I(o)->setter(float(R(v)));                                                                                     \
        return true;                                                                                                   \
    }
MOTION_FIELD(hspeed, hspeed, SetHSpeed)
MOTION_FIELD(vspeed, vspeed, SetVSpeed)
MOTION_FIELD(direction, direction, SetDirection)
MOTION_FIELD(speed, speed, SetSpeed)
MOTION_FIELD(image_xscale, image_xscale, SetImageXScale)
MOTION_FIELD(image_yscale, image_yscale, SetImageYScale)
MOTION_FIELD(image_angle, image_angle, SetImageAngle)
#undef MOTION_FIELD

// ---- identity and flags ----
bool GetInTree(QBObjectBase* o, int, RValue* r) { return Ret(r, (I(o)->flags & INSTANCE_IN_TREE) ? 1 : 0); }
bool GetObjectIndex(QBObjectBase* o, int, RValue* r) { return Ret(r, I(o)->object_index); }
// An object whose class name is "Object" answers -1, and its id field is not read, so the cast to
// an instance is not used for it.
bool GetId(QBObjectBase* o, int, RValue* r) {
    const char* cls = o->m_className;
    // The null test has to come first, since a string_view must not be built from a null pointer.
    const bool plainObject = cls && std::string_view(cls) == "Object";
    return Ret(r, plainObject ? -1 : I(o)->id);
}

// An index outside the range does not fail but falls back to alarm 0, so alarm[-1] and
// alarm[INSTANCE_ALARM_COUNT] both read alarm[0].
bool GetAlarm(QBObjectBase* o, int index, RValue* r) {
    if (index < 0 || index >= INSTANCE_ALARM_COUNT) index = 0;
    return Ret(r, I(o)->GetAlarm(index));
}
// The same fallback as in GetAlarm applies to writes: a store with an index out of range changes
// alarm 0.
bool SetAlarm(QBObjectBase* o, int index, const RValue* v) {
    if (index < 0 || index >= INSTANCE_ALARM_COUNT) index = 0;
    // Cut toward zero, not rounded: 2.9 sets 2, and -0.5 sets 0.
    I(o)->SetAlarm(index, Variable_TruncInt(R(v)));
    return true;
}

bool GetSolid(QBObjectBase* o, int, RValue* r) { return Ret(r, (I(o)->flags & INSTANCE_SOLID) ? 1 : 0); }
// Being solid is one of several reasons for an instance to be in the collision tree, so switching
// it on marks the instance for the tree, while switching it off takes it out only if no other
// reason remains.
bool SetSolid(QBObjectBase* o, int, const RValue* v) {
    CInstance* inst = I(o);
    if (NonZeroFlag(v)) {
        // Done even when the instance is solid already, so the box is computed again on its next
        // read.
        inst->flags |= INSTANCE_SOLID | INSTANCE_BBOX_DIRTY;
        CollisionTree_MarkDirty(inst);
        return true;
    }
    inst->flags &= ~INSTANCE_SOLID;
    // An object with either of these flags keeps its instances in the tree whether solid or not.
    // An instance with no object has nothing that keeps it, apart from the global switch tested
    // next.
    const bool objectKeeps = inst->object && (inst->object->flags & (OBJECT_COLLISION_EVENTS | OBJECT_TREE_KEEP));
    if (!g_CollisionTreeKeepAll && !objectKeeps) CollisionTree_Remove(inst);
    return true;
}
bool GetVisible(QBObjectBase* o, int, RValue* r) { return Ret(r, (I(o)->flags & INSTANCE_VISIBLE) ? 1 : 0); }
// Only the flag changes; the instance keeps its place in the room's lists.
bool SetVisible(QBObjectBase* o, int, const RValue* v) {
    SetFlag(I(o), INSTANCE_VISIBLE, NonZeroFlag(v));
    return true;
}
bool GetPersistent(QBObjectBase* o, int, RValue* r) { return Ret(r, (I(o)->flags & INSTANCE_PERSISTENT) ? 1 : 0); }
// Sets the flag and nothing more; no list is touched at the moment of the write.
bool SetPersistent(QBObjectBase* o, int, const RValue* v) {
    SetFlag(I(o), INSTANCE_PERSISTENT, NonZeroFlag(v));
    return true;
}

bool GetDepth(QBObjectBase* o, int, RValue* r) { return Ret(r, I(o)->depth); }
// The new depth can be read at once, but the room's list is not reordered here. The instance is
// noted in Run_ResortList, and its sortedDepth, which the list is ordered by, keeps the old value
// until InstanceList_InsertByDepth or InstanceList_ReinsertByDepth copies the new one. A walk of
// the list in progress is therefore not disturbed by the write.
bool SetDepth(QBObjectBase* o, int, const RValue* v) {
    CInstance* inst = I(o);
    const float d = float(R(v));
    // Besides saving work this keeps the drawing order: putting the instance back at the same
    // depth would move it behind all others of that depth.
    if (d == inst->depth) return true;
    inst->depth = d;
    Run_ResortList.AppendOnce(inst);
    return true;
}

// ---- bounding box ----
IBox& Box(QBObjectBase* o) {
    // The box is computed on demand. Moves, scaling and mask changes only mark it, so several
    // changes in a row cost one computation at the next read. Code that reads bbox directly has to
    // make the same test first.
    CInstance* inst = I(o);
    if (inst->flags & INSTANCE_BBOX_DIRTY) inst->ComputeBoundingBox(true);
    return inst->bbox;
}
// Although a getter, this can write to the instance, because Box may bring the stored box up to
// date. The same holds for the other three sides.
bool GetBBoxLeft(QBObjectBase* o, int, RValue* r) { return Ret(r, Box(o).left); }
bool GetBBoxRight(QBObjectBase* o, int, RValue* r) { return Ret(r, Box(o).right); }
bool GetBBoxTop(QBObjectBase* o, int, RValue* r) { return Ret(r, Box(o).top); }
bool GetBBoxBottom(QBObjectBase* o, int, RValue* r) { return Ret(r, Box(o).bottom); }

// ---- sprite and image ----
bool GetSpriteIndex(QBObjectBase* o, int, RValue* r) { return Ret(r, I(o)->sprite_index); }
// CInstance::SetSpriteIndex does the rest: it ignores the sprite already set, and sends
// image_index back to 0 when the new sprite has too few frames for it.
bool SetSpriteIndex(QBObjectBase* o, int, const RValue* v) {
    I(o)->SetSpriteIndex(RValue_ToInt32(v));
    return true;
}
bool GetImageIndex(QBObjectBase* o, int, RValue* r) { return Ret(r, I(o)->GetImageIndex()); }
// The frame is stored without comparing it to the sprite's number of frames; that comparison is
// made when the sprite changes.
bool SetImageIndex(QBObjectBase* o, int, const RValue* v) {
    I(o)->image_index = float(R(v));
    return true;
}
// Combines two fields: -1 stands for an animated instance, any other answer is the frame at which
// an instance with image_speed 0 is held.
bool GetImageSingle(QBObjectBase* o, int, RValue* r) {
    CInstance* inst = I(o);
    return Ret(r, inst->image_speed != 0 ? -1.0 : double(inst->GetImageIndex()));
}
bool SetImageSingle(QBObjectBase* o, int, const RValue* v) {
    CInstance* inst = I(o);
    const double d = R(v);
    // Writing 3 holds the instance at frame 3. Writing -1 afterwards sets the speed to 1 and
    // leaves image_index alone, so the animation goes on from frame 3.
    if (d < 0) {
        inst->image_speed = 1.0f;
    } else {
        inst->image_speed = 0;
        inst->image_index = float(d);
    }
    return true;
}
// Gives 0 when the instance has no valid sprite.
bool GetImageNumber(QBObjectBase* o, int, RValue* r) { return Ret(r, I(o)->GetImageNumber()); }

// sprite_width and sprite_height: the sprite code defines them (the sprite's own size); the stand-in takes the extent
// of the sprite's box.
bool SpriteSize(int sprite, int* w, int* h) {
    // On failure w and h are not set, so callers must test the result before reading them. The
    // box's right and bottom edges are inclusive, hence the 1 added below: a right edge of 31
    // makes a width of 32.
    WorldSprite s;
    if (!World_SpriteGet(sprite, &s)) return false;
    *w = s.right + 1;
    *h = s.bottom + 1;
    return true;
}
bool GetSpriteWidth(QBObjectBase* o, int, RValue* r) {
    int w, h;
    // The sign of the scale is kept: a width of 32 with an image_xscale of -2 reads as -64. The
    // image angle plays no part, and a missing sprite gives 0.
    return Ret(r, SpriteSize(I(o)->sprite_index, &w, &h) ? double(w) * I(o)->image_xscale : 0.0);
}
bool GetSpriteHeight(QBObjectBase* o, int, RValue* r) {
    int w, h;
    // Uses image_yscale alone, so the two sizes scale independently of each other.
    return Ret(r, SpriteSize(I(o)->sprite_index, &w, &h) ? double(h) * I(o)->image_yscale : 0.0);
}
// The sprite's origin, scaled like the width: an origin of 16 with an image_xscale of 1.5 reads as
// 24.
bool GetSpriteXOffset(QBObjectBase* o, int, RValue* r) {
    WorldSprite s;
    return Ret(r, World_SpriteGet(I(o)->sprite_index, &s) ? double(s.originX) * I(o)->image_xscale : 0.0);
}
bool GetSpriteYOffset(QBObjectBase* o, int, RValue* r) {
    WorldSprite s;
    // Kept as a real, so a scaled offset can have a fraction.
    return Ret(r, World_SpriteGet(I(o)->sprite_index, &s) ? double(s.originY) * I(o)->image_yscale : 0.0);
}

bool GetImageAlpha(QBObjectBase* o, int, RValue* r) { return Ret(r, I(o)->image_alpha); }
// The value is not limited to 0 to 1. UpdateSimpleDraw follows the store because it has to see the
// new alpha; here it runs even when the value is the same.
bool SetImageAlpha(QBObjectBase* o, int, const RValue* v) {
    I(o)->image_alpha = float(R(v));
    I(o)->UpdateSimpleDraw();
    return true;
}
bool GetImageBlend(QBObjectBase* o, int, RValue* r) { return Ret(r, I(o)->image_blend); }
bool SetImageBlend(QBObjectBase* o, int, const RValue* v) {
    // Read as an unsigned 32-bit number by the argument getter, not by the rounding helpers that
    // the other integer variables use.
    I(o)->image_blend = Arg_GetUint32(v, 1, 0);
    I(o)->UpdateSimpleDraw();
    return true;
}
bool GetMaskIndex(QBObjectBase* o, int, RValue* r) { return Ret(r, I(o)->mask_index); }
// The index is rounded as a float. The method then marks the box and the collision tree, but only
// if the mask really changes.
bool SetMaskIndex(QBObjectBase* o, int, const RValue* v) {
    I(o)->SetMaskIndex(RoundSingle(v));
    return true;
}

// ---- path and timeline ----
#define BLOCK_READ(name, field, dflt)                                                                                  \
    bool Get_##name(QBObjectBase* o, int, RValue* r) {                                                                 \
        const InstancePathBlock* b = I(o)->pathBlock;                                                                  \
        return Ret(r, b ? double(b->field) : double(dflt));                                                            \
    }
// An instance without a block reads the default given as the last argument: -1 for an index,
// meaning none, and also for the timeline's position and speed. Adding a field here takes such a
// default.
BLOCK_READ(path_index, pathIndex, -1)
BLOCK_READ(path_position, pathPosition, 0)
BLOCK_READ(path_positionprevious, pathPositionPrevious, 0)
BLOCK_READ(path_speed, pathSpeed, 0)
BLOCK_READ(path_scale, pathScale, 0)
BLOCK_READ(path_orientation, pathOrientation, 0)
BLOCK_READ(path_endaction, pathEndAction, 0)
BLOCK_READ(timeline_index, timelineIndex, -1)
BLOCK_READ(timeline_position, timelinePosition, -1)
BLOCK_READ(timeline_speed, timelineSpeed, -1)
#undef BLOCK_READ

bool Set_path_position(QBObjectBase* o, int, const RValue* v) {
    // Limited to 0 to 1 by the method: 1.4 is stored as 1. The instance does not move now;
    // AdvancePath works on from the new position.
    I(o)->SetPathPosition(float(R(v)));
    return true;
}
bool Set_path_positionprevious(QBObjectBase* o, int, const RValue* v) {
    // Limited in the same way as path_position, and independent of it: setting one does not change
    // the other.
    I(o)->SetPathPositionPrevious(float(R(v)));
    return true;
}
bool Set_path_speed(QBObjectBase* o, int, const RValue* v) {
    // The sign gives the sense of travel, so writing a negative speed turns the instance round
    // where it is on the path, and 0 holds it there with the path still set.
    Block(I(o))->pathSpeed = float(R(v));
    return true;
}
bool Set_path_scale(QBObjectBase* o, int, const RValue* v) {
    // The origin stays where it is, so the path grows or shrinks around the place of its first
    // point.
    Block(I(o))->pathScale = float(R(v));
    return true;
}
bool Set_path_orientation(QBObjectBase* o, int, const RValue* v) {
    // In degrees; the path code converts it on each use. The path turns around the place of its
    // first point.
    Block(I(o))->pathOrientation = float(R(v));
    return true;
}
bool Set_path_endaction(QBObjectBase* o, int, const RValue* v) {
    // AdvancePath reads it when the path reaches an end: 0 stops, 1 restarts, 2 continues from
    // there, 3 reverses. Any other number is accepted here and ends the path at position 1.
    Block(I(o))->pathEndAction = RoundSingle(v);
    return true;
}
bool Set_timeline_index(QBObjectBase* o, int, const RValue* v) {
    // Choosing a timeline does not start it: whether it runs is a flag of the instance, set
    // through timeline_running.
    Block(I(o))->timelineIndex = RoundSingle(v);
    return true;
}
bool Set_timeline_position(QBObjectBase* o, int, const RValue* v) {
    // Stored as given, without a limit, and timelinePrevious is not changed with it.
    Block(I(o))->timelinePosition = float(R(v));
    return true;
}
bool Set_timeline_speed(QBObjectBase* o, int, const RValue* v) {
    // Kept in the block as a float, with no connection to path_speed.
    Block(I(o))->timelineSpeed = float(R(v));
    return true;
}
// Unlike the timeline's index, position and speed, this is a bit in the instance's flags, so it
// has a value even when the instance has no block.
bool GetTimelineRunning(QBObjectBase* o, int, RValue* r) {
    return Ret(r, (I(o)->flags & INSTANCE_TIMELINE_RUNNING) ? 1 : 0);
}
bool SetTimelineRunning(QBObjectBase* o, int, const RValue* v) {
    // The rule differs from that of visible, solid and persistent: -1 switches those on but this
    // one off.
    SetFlag(I(o), INSTANCE_TIMELINE_RUNNING, OneOrMoreFlag(v));
    return true;
}
bool GetTimelineLoop(QBObjectBase* o, int, RValue* r) { return Ret(r, (I(o)->flags & INSTANCE_TIMELINE_LOOP) ? 1 : 0); }
// Follows the same rule as timeline_running: from 1 up, after rounding, is on.
bool SetTimelineLoop(QBObjectBase* o, int, const RValue* v) {
    SetFlag(I(o), INSTANCE_TIMELINE_LOOP, OneOrMoreFlag(v));
    return true;
}

// ---- game-wide values in the instance range: delta_time (the runner), event_data (the program: a gesture's or a
// sequence's map) and display_aa (the graphics core) are defined by their owners; the stand-ins have no time, no map
// (but the skeleton animation event's) and no antialiasing. ----
bool GetAsyncLoad(QBObjectBase*, int, RValue* r) { return Ret(r, double(async_load)); }
// Does not look at the object, so the answer is the same for all instances.
bool GetMinusOneInstance(QBObjectBase*, int, RValue* r) { return Ret(r, -1); }
bool GetEventData(QBObjectBase*, int, RValue* r) {
    // Index 0 is a valid map, so the test is for negative numbers, and all of those read as
    // exactly -1.
    return Ret(r, g_AnimationEventData >= 0 ? double(g_AnimationEventData) : -1.0);
}
// Shared by each variable that has nothing behind it here; the object is not used.
bool GetZeroInstance(QBObjectBase*, int, RValue* r) { return Ret(r, 0); }
bool GetWebGL(QBObjectBase*, int, RValue* r) { return Ret(r, 1); }

// ---- layer and sequences ----
// layer: the layer code defines it (the instance's layer, moved between the room's layers); the stand-in has no
// layers: it reads -1 and keeps the id written.
bool SetLayer(QBObjectBase* o, int, const RValue* v) {
    // Cut toward zero: 2.9 stores 2. The id goes into the field, but the getter registered for
    // layer does not read it.
    I(o)->layer = Variable_TruncInt(R(v));
    return true;
}
bool GetInSequence(QBObjectBase* o, int, RValue* r) { return Ret(r, (I(o)->flags & INSTANCE_IN_SEQUENCE) ? 1 : 0); }
bool GetSequenceInstance(QBObjectBase* o, int, RValue* r) {
    // The pointer is untyped, and a cast from void* makes no adjustment, so whatever sets this
    // field must store the address of the QBObjectBase part. With no sequence the answer is
    // undefined, not a number.
    void* s = I(o)->sequenceInstance;
    *r = s ? RValue_MakeObject(static_cast<QBObjectBase*>(s)) : RValue_MakeUndefined();
    return true;
}

// ---- physics: the physics code defines the phy_ variables; the stand-ins have no body: they read 0 and writes are
// dropped. ----
bool SetPhysicsStandIn(QBObjectBase*, int, const RValue*) { return true; }

} // namespace

// Works in two passes: first each name gets its getter and setter, then some of those names get
// the direct access for reals. The order of the first pass is the order of the table, so a new
// variable in the middle shifts the ones after it.
void Variable_RegisterInstanceList() {
    auto add = Variable_BuiltIn_Add;
    add("x", GetX, SetX);
    add("y", GetY, SetY);
    add("xprevious", Get_xprevious, Set_xprevious);
    add("yprevious", Get_yprevious, Set_yprevious);
    add("xstart", Get_xstart, Set_xstart);
    add("ystart", Get_ystart, Set_ystart);
    add("hspeed", Get_hspeed, Set_hspeed);
    add("vspeed", Get_vspeed, Set_vspeed);
    add("direction", Get_direction, Set_direction);
    add("speed", Get_speed, Set_speed);
    add("friction", Get_friction, Set_friction);
    add("gravity", Get_gravity, Set_gravity);
    add("gravity_direction", Get_gravity_direction, Set_gravity_direction);
    // A null setter means the variable has no function for writing; this holds for each null
    // below.
    add("in_collision_tree", GetInTree, nullptr);
    add("object_index", GetObjectIndex, nullptr);
    add("id", GetId, nullptr);
    add("alarm", GetAlarm, SetAlarm);
    add("solid", GetSolid, SetSolid);
    add("visible", GetVisible, SetVisible);
    add("persistent", GetPersistent, SetPersistent);
    add("depth", GetDepth, SetDepth);
    add("bbox_left", GetBBoxLeft, nullptr);
    add("bbox_right", GetBBoxRight, nullptr);
    add("bbox_top", GetBBoxTop, nullptr);
    add("bbox_bottom", GetBBoxBottom, nullptr);
    add("sprite_index", GetSpriteIndex, SetSpriteIndex);
    add("image_index", GetImageIndex, SetImageIndex);
    add("image_single", GetImageSingle, SetImageSingle);
    add("image_number", GetImageNumber, nullptr);
    add("sprite_width", GetSpriteWidth, nullptr);
    add("sprite_height", GetSpriteHeight, nullptr);
    add("sprite_xoffset", GetSpriteXOffset, nullptr);
    add("sprite_yoffset", GetSpriteYOffset, nullptr);
    add("image_xscale", Get_image_xscale, Set_image_xscale);
    add("image_yscale", Get_image_yscale, Set_image_yscale);
    add("image_angle", Get_image_angle, Set_image_angle);
    add("image_alpha", GetImageAlpha, SetImageAlpha);
    add("image_blend", GetImageBlend, SetImageBlend);
    add("image_speed", Get_image_speed, Set_image_speed);
    add("mask_index", GetMaskIndex, SetMaskIndex);
    // Has no setter because a path is begun through StartPath, which also checks it and sets its
    // starting position, speed and origin.
    add("path_index", Get_path_index, nullptr);
    add("path_position", Get_path_position, Set_path_position);
    add("path_positionprevious", Get_path_positionprevious, Set_path_positionprevious);
    add("path_speed", Get_path_speed, Set_path_speed);
    add("path_scale", Get_path_scale, Set_path_scale);
    add("path_orientation", Get_path_orientation, Set_path_orientation);
    add("path_endaction", Get_path_endaction, Set_path_endaction);
    add("timeline_index", Get_timeline_index, Set_timeline_index);
    add("timeline_position", Get_timeline_position, Set_timeline_position);
    add("timeline_speed", Get_timeline_speed, Set_timeline_speed);
    add("timeline_running", GetTimelineRunning, SetTimelineRunning);
    add("timeline_loop", GetTimelineLoop, SetTimelineLoop);
    add("async_load", GetAsyncLoad, nullptr);
    add("event_data", GetEventData, nullptr);
    // These accept a write and report success, yet still read 0 afterwards, so a program that sets
    // them runs on.
    for (const char* name :
         {"phy_rotation", "phy_position_x", "phy_position_y", "phy_angular_velocity", "phy_linear_velocity_x",
          "phy_linear_velocity_y", "phy_speed_x", "phy_speed_y", "phy_angular_damping", "phy_linear_damping",
          "phy_bullet", "phy_fixed_rotation", "phy_active"})
        add(name, GetZeroInstance, SetPhysicsStandIn);
    // These get no setter at all, unlike the group above.
    for (const char* name :
         {"phy_mass", "phy_inertia", "phy_com_x", "phy_com_y", "phy_speed", "phy_dynamic", "phy_kinematic",
          "phy_sleeping", "phy_position_xprevious", "phy_position_yprevious", "phy_collision_points", "phy_collision_x",
          "phy_collision_y", "phy_col_normal_x", "phy_col_normal_y"})
        add(name, GetZeroInstance, nullptr);
    add("display_aa", GetZeroInstance, nullptr);
    add("delta_time", GetZeroInstance, nullptr);
    add("webgl_enabled", GetWebGL, nullptr);
    // Reads -1 even after a write, since the getter does not look at the field SetLayer fills.
    add("layer", GetMinusOneInstance, SetLayer);
    add("in_sequence", GetInSequence, nullptr);
    add("sequence_instance", GetSequenceInstance, nullptr);
    // The variables an instance keeps as numbers, read and stored by the interpreter as reals in one step.
    // Each reader reads one float field and nothing else: its offset goes with it (the class has a virtual table, so
    // offsetof is only conditionally supported; the compilers this builds with give the field's offset). Each writer
    // stores the float there and does nothing more, but those of x and y, which move the instance (SetPosition), and
    // those of friction and gravity, which note that it may move (CInstance::NoteMayMove).
    const auto real = [](const char* name, bool (*get)(QBObjectBase*, double*), bool (*set)(QBObjectBase*, double),
                         int field, void (*setInstance)(QBObjectBase*, float) = nullptr) {
        // hspeed, vspeed, speed and direction get no such access: a store to one of them has to
        // rederive the others, which a plain write at an offset would leave out.
        Variable_BuiltIn_SetRealAccess(name, get, set, field, setInstance);
    };
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    // PlaceX is passed along because a bare store would move the instance without marking its box
    // or the collision tree.
    real("x", RealX, StoreRealX, int(offsetof(CInstance, x)), PlaceX);
    real("y", RealY, StoreRealY, int(offsetof(CInstance, y)), PlaceY);
    real("xprevious", Real_xprevious, StoreReal_xprevious, int(offsetof(CInstance, xprevious)));
    real("yprevious", Real_yprevious, StoreReal_yprevious, int(offsetof(CInstance, yprevious)));
    real("xstart", Real_xstart, StoreReal_xstart, int(offsetof(CInstance, xstart)));
    real("ystart", Real_ystart, StoreReal_ystart, int(offsetof(CInstance, ystart)));
    // Without Place_friction the store would not be noted for the motion walk.
    real("friction", Real_friction, StoreReal_friction, int(offsetof(CInstance, friction)), Place_friction);
    real("gravity", Real_gravity, StoreReal_gravity, int(offsetof(CInstance, gravity)), Place_gravity);
    // Needs no note: ApplyFrictionGravity reads the direction only when gravity is not 0, and
    // writing gravity makes the note.
    real("gravity_direction", Real_gravity_direction, StoreReal_gravity_direction,
         int(offsetof(CInstance, gravity_direction)));
    real("image_speed", Real_image_speed, StoreReal_image_speed, int(offsetof(CInstance, image_speed)));
#pragma GCC diagnostic pop
}
