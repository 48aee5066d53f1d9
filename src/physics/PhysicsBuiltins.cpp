// PhysicsBuiltins.cpp: the physics built-ins (world, fixture definitions, bodies, joints, debug drawing) and their
// registrar in the "Physics.." phase (the particle built-ins are in PhysicsParticleBuiltins.cpp).
#include <cmath>

#include "physics/PhysicsUnits.h"
#include "physics/PhysicsWorld.h"
#include "value/ArgGetters.h"
#include "value/Error.h"
#include "value/RValue.h"
#include "vm/BuiltinFunction.h"
#include "world/ObjectDef.h"
#include "world/Room.h"

namespace {

// Gives each built-in the signature that Function_Add registers: the answer goes into result, self
// is the calling instance, and script arguments arrive in args with their number in argc.
// Arguments are read through the Arg_ getters by index. Lengths and positions in the room are
// mostly given in pixels and multiplied by the world's scale, in metres a pixel, before they reach
// the physics library.
#define PHYSICS_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)

// These messages are shared by several built-ins, which pass them through a "%s" format so that
// the text itself is never read as a format string.
const char* const kNoWorld = "The current room does not have a physics world representation";
const char* const kNoRoom = "No room is available to create a physics world for";
const char* const kNoObject = "The instance does not have an associated physics representation";
const char* const kNoFixture = "The physics fixture does not exist";
const char* const kNoBindWorld = "Cannot bind a fixture if no physics world exists for the current room";
// The 8 matches the library's usual limit on the vertices of one polygon. F_PhysicsFixtureAddPoint
// reports this text when a fixture that already has a shape turns a point down.
const char* const kBadPoint =
    "The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points";
const char* const kNoJoint = "A joint does not exist";

// Short form of the float getter for the many argument lists below. Note the order: args and argc
// first, then the argument's index counted from 0.
float F(RValue* args, int argc, int i) { return Arg_GetFloat(args, argc, i); }

// The calling instance's body in the current world; null with the error reported.
CPhysicsObject* SelfObject(CInstance* self, bool needWorld, CPhysicsWorld** world = nullptr) {
    // The missing body is tested before the missing world, so a caller with neither gets the
    // message about the instance. A null self, as from code run outside an instance, counts as
    // having no body.
    CPhysicsObject* obj = self ? Physics_Object(self) : nullptr;
    if (!obj) {
        Runtime_Error("%s", kNoObject);
        return nullptr;
    }
    CPhysicsWorld* w = Physics_CurrentWorld();
    if (needWorld && !w) {
        Runtime_Error("%s", kNoWorld);
        return nullptr;
    }
    // Written only on success. With needWorld false it may be set to null, so callers that go on
    // to use the world pass true.
    if (world) *world = w;
    return obj;
}

// Looks up the fixture definition whose id is the first script argument. A null return means the
// error has already been reported, so callers just return without adding a second message.
CPhysicsFixture* FindFixture(RValue* args, int argc) {
    CPhysicsFixture* f = PhysicsFixture_Find(Arg_GetInt32(args, argc, 0));
    if (!f) Runtime_Error("%s", kNoFixture);
    return f;
}

// The definition named by the first argument and the current room's world; false with the error reported.
bool FixtureInWorld(RValue* args, int argc, CPhysicsFixture** f, CPhysicsWorld** w) {
    *f = FindFixture(args, argc);
    if (!*f) return false;
    *w = Physics_CurrentWorld();
    // Needed by the shape setters because they convert pixels to metres with the world's scale. So
    // a shape with dimensions can only be set once the room has a world, while settings such as
    // friction or density need none.
    if (!*w) {
        Runtime_Error("%s", kNoWorld);
        return false;
    }
    return true;
}

// ---- world ----

PHYSICS_BUILTIN(F_PhysicsWorldCreate) {
    // Creates the room's world, or re-tunes the one it has. The room is checked first because both
    // the default update speed and the place where the world is stored come from it.
    if (!Run_Room) {
        Runtime_Error("%s", kNoRoom);
        return;
    }
    const float scale = F(args, argc, 0);
    // Written as !(scale > 0) rather than scale <= 0 so that a NaN is refused too: each comparison
    // with NaN is false. Infinity passes the first test and is caught by the second. A typical
    // value is 0.1, which makes 32 pixels 3.2 metres.
    if (!(scale > 0) || !std::isfinite(scale)) {
        Runtime_Error("physics_world_create: the scale (%g metres a pixel) must be a number above 0", double(scale));
        return;
    }
    const int speed = Physics_DefaultUpdateSpeed(Run_Room, false);
    // A second call in the same room keeps the existing world, with its bodies and joints, and
    // changes only its scale and update speed. Shapes converted earlier are not converted again
    // here, so their size in metres stays what the old scale gave.
    if (CPhysicsWorld* w = Physics_CurrentWorld()) {
        w->scale = scale;
        w->updateSpeed = speed;
    } else {
        Run_Room->physicsWorld = new CPhysicsWorld(scale, speed);
    }
}

// The room's world for the setters that configure it, or null with the error reported. It tells a
// missing room apart from a room without a world, which the plain Physics_CurrentWorld test in
// other built-ins does not.
CPhysicsWorld* RoomWorld() {
    if (!Run_Room) {
        Runtime_Error("%s", kNoRoom);
        return nullptr;
    }
    CPhysicsWorld* w = Physics_CurrentWorld();
    if (!w) Runtime_Error("%s", kNoWorld);
    return w;
}

// Gravity is passed on as given, without the pixel scale. Both components must be finite, or the
// world keeps the gravity it had.
PHYSICS_BUILTIN(F_PhysicsWorldGravity) {
    if (CPhysicsWorld* w = RoomWorld()) {
        const float gx = F(args, argc, 0), gy = F(args, argc, 1);
        if (Physics_CheckFinite("physics_world_gravity", {gx, gy})) w->SetGravity(gx, gy);
    }
}

// Replaces the speed that F_PhysicsWorldCreate took from the room. Calling physics_world_create
// again sets it back to the room's default, so a script must set its own speed after creating the
// world.
PHYSICS_BUILTIN(F_PhysicsWorldUpdateSpeed) {
    if (CPhysicsWorld* w = RoomWorld()) w->updateSpeed = Arg_GetInt32(args, argc, 0);
}

PHYSICS_BUILTIN(F_PhysicsWorldUpdateIterations) {
    if (CPhysicsWorld* w = RoomWorld()) w->iterations = Arg_GetInt32(args, argc, 0);
}

// The message carries the script function's name in front of the shared text, unlike the other
// world functions.
PHYSICS_BUILTIN(F_PhysicsPauseEnable) {
    CPhysicsWorld* w = Physics_CurrentWorld();
    if (!w) {
        Runtime_Error("physics_pause_enable() %s", kNoWorld);
        return;
    }
    w->paused = Arg_GetBool(args, argc, 0);
}

// The argument is passed on as an integer and DrawDebug decides what it selects; nothing is
// filtered here.
PHYSICS_BUILTIN(F_PhysicsWorldDrawDebug) {
    CPhysicsWorld* w = Physics_CurrentWorld();
    if (!w) {
        Runtime_Error("%s", kNoWorld);
        return;
    }
    w->DrawDebug(Arg_GetInt32(args, argc, 0));
}

PHYSICS_BUILTIN(F_PhysicsDrawDebug) {
    CPhysicsWorld* w = Physics_CurrentWorld();
    if (!w) {
        Runtime_Error("%s", kNoWorld);
        return;
    }
    // The factor turns metres back into pixels, the inverse of the scale: at 0.1 metres a pixel it
    // is 10 pixels a metre. An instance without a body draws nothing and gets no error, since only
    // the missing world is reported.
    if (CPhysicsObject* obj = self ? Physics_Object(self) : nullptr) obj->DrawDebug(1.0f / w->scale);
}

// ---- fixture definitions ----

PHYSICS_BUILTIN(F_PhysicsFixtureCreate) { result = RValue_MakeReal(PhysicsFixture_Create()->id); }

// Builds a setter out of a body expression that may use f, v, args and argc. With check true,
// argument 1 is read into v and must be finite before the body runs. With check false, v is 0 and
// is not meant to be used: the body reads its own argument, or none, as for setters that take only
// the fixture id.
#define FIXTURE_SETTER(fname, script, check, body)                                                                     \
    PHYSICS_BUILTIN(fname) {                                                                                           \
        CPhysicsFixture* f = FindFixture(args, argc);                                                                  \
        if (!f) return;                                                                                                \
        const float v = check ? F(args, argc, 1) : 0.0f;                                                               \
        if (check && !Physics_CheckFinite(script, {v})) return;                                                        \
        body;                                                                                                          \
    }

// Kinematic can only be switched on; there is no argument to turn it off. Among the setters that
// follow, a negative friction is stored as 0, so -0.5 becomes 0, and the collision group is cut to
// the 16 bits of the library's group index, so 40000 becomes -25536.
FIXTURE_SETTER(F_PhysicsFixtureSetKinematic, "physics_fixture_set_kinematic", false, f->kinematic = true)
FIXTURE_SETTER(F_PhysicsFixtureSetAwake, "physics_fixture_set_awake", false, f->awake = Arg_GetBool(args, argc, 1))
FIXTURE_SETTER(F_PhysicsFixtureSetRestitution, "physics_fixture_set_restitution", true, f->restitution = v)
FIXTURE_SETTER(F_PhysicsFixtureSetFriction, "physics_fixture_set_friction", true, f->friction = v < 0 ? 0 : v)
FIXTURE_SETTER(F_PhysicsFixtureSetCollisionGroup, "physics_fixture_set_collision_group", false,
               f->group = int16_t(Arg_GetInt32(args, argc, 1)))
FIXTURE_SETTER(F_PhysicsFixtureSetSensor, "physics_fixture_set_sensor", false, f->sensor = Arg_GetBool(args, argc, 1))
FIXTURE_SETTER(F_PhysicsFixtureSetLinearDamping, "physics_fixture_set_linear_damping", true, f->linearDamping = v)
FIXTURE_SETTER(F_PhysicsFixtureSetAngularDamping, "physics_fixture_set_angular_damping", true, f->angularDamping = v)
FIXTURE_SETTER(F_PhysicsFixtureSetPolygonShape, "physics_fixture_set_polygon_shape", false, f->SetPolygonShape())
FIXTURE_SETTER(F_PhysicsFixtureSetChainShape, "physics_fixture_set_chain_shape", false,
               f->SetChainShape(Arg_GetBool(args, argc, 1)))

PHYSICS_BUILTIN(F_PhysicsFixtureSetDensity) {
    CPhysicsFixture* f = FindFixture(args, argc);
    if (!f) return;
    const float v = F(args, argc, 1);
    // The library refuses a negative density.
    if (!Physics_CheckFinite("physics_fixture_set_density", {v})) return;
    if (v < 0) {
        Runtime_Error("physics_fixture_set_density: the density (%g) is below 0", double(v));
        return;
    }
    f->density = v;
}

PHYSICS_BUILTIN(F_PhysicsFixtureSetCircleShape) {
    CPhysicsFixture* f;
    CPhysicsWorld* w;
    if (!FixtureInWorld(args, argc, &f, &w)) return;
    // The radius goes from pixels to metres before it is checked, so a value that overflows in the
    // multiplication is stopped as well. With a scale of 0.1, a radius of 16 pixels is stored as
    // 1.6 metres.
    const float r = F(args, argc, 1) * w->scale;
    if (!Physics_CheckFinite("physics_fixture_set_circle_shape", {r})) return;
    if (!(r > 0)) {
        // Reads the argument again because r is already in metres; the message shows the number
        // the script passed.
        Runtime_Error("physics_fixture_set_circle_shape: the radius (%g) must be above 0", double(F(args, argc, 1)));
        return;
    }
    f->SetCircleShape(r);
}

PHYSICS_BUILTIN(F_PhysicsFixtureSetBoxShape) {
    CPhysicsFixture* f;
    CPhysicsWorld* w;
    if (!FixtureInWorld(args, argc, &f, &w)) return;
    // The arguments are half sizes, measured from the centre: 16 and 8 at a scale of 0.1 give 1.6
    // and 0.8 metres, a box 3.2 metres wide and 1.6 metres high.
    const float hw = F(args, argc, 1) * w->scale, hh = F(args, argc, 2) * w->scale;
    if (!Physics_CheckFinite("physics_fixture_set_box_shape", {hw, hh})) return;
    // A box with no area is refused by the library (its mass cannot be computed).
    if (!(hw * hh * 4 > 1e-5f) || hw <= 0) {
        Runtime_Error("physics_fixture_set_box_shape: the half width and half height (%g, %g) must be above 0 and "
                      "give the box an area",
                      double(F(args, argc, 1)), double(F(args, argc, 2)));
        return;
    }
    f->SetBoxShape(hw, hh);
}

PHYSICS_BUILTIN(F_PhysicsFixtureSetEdgeShape) {
    CPhysicsFixture* f;
    CPhysicsWorld* w;
    if (!FixtureInWorld(args, argc, &f, &w)) return;
    const float s = w->scale;
    const float x1 = F(args, argc, 1) * s, y1 = F(args, argc, 2) * s, x2 = F(args, argc, 3) * s,
                y2 = F(args, argc, 4) * s;
    if (!Physics_CheckFinite("physics_fixture_set_edge_shape", {x1, y1, x2, y2})) return;
    // The library cannot collide an edge without length.
    if ((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1) <= b2_linearSlop * b2_linearSlop) {
        Runtime_Error("physics_fixture_set_edge_shape: the two ends must lie apart (at least %g metres)",
                      double(b2_linearSlop));
        return;
    }
    f->SetEdgeShape(x1, y1, x2, y2);
}

// Adds one corner in pixels to a definition. The shape must have been chosen first with one of the
// shape setters, since points are added to that shape.
PHYSICS_BUILTIN(F_PhysicsFixtureAddPoint) {
    CPhysicsFixture* f;
    CPhysicsWorld* w;
    if (!FixtureInWorld(args, argc, &f, &w)) return;
    const float x = F(args, argc, 1) * w->scale, y = F(args, argc, 2) * w->scale;
    if (!Physics_CheckFinite("physics_fixture_add_point", {x, y})) return;
    // Handled apart so that a definition without a shape gets only the message from AddPoint.
    // Falling through to the test below could add the polygon message, which would not fit the
    // cause.
    if (f->shape == PHYSICS_SHAPE_NONE) {
        f->AddPoint(x, y); // reports the missing shape
        return;
    }
    if (!f->AddPoint(x, y)) Runtime_Error("%s", kBadPoint);
}

// Attaches the definition to each instance that the second argument selects and returns the value
// BindFixture gave for the last one bound, or -1 when nothing was bound. The offsets go through as
// given, without scaling here. self stands in for other as well, because this helper is not given
// the other instance.
int BindFixtureCheck(CInstance* self, RValue* args, int argc, float ox, float oy) {
    CPhysicsFixture* f = PhysicsFixture_Find(Arg_GetInt32(args, argc, 0));
    if (!f) {
        Runtime_Error("%s", kNoFixture);
        return -1;
    }
    CPhysicsWorld* w = Physics_CurrentWorld();
    if (!w) {
        Runtime_Error("%s", kNoBindWorld);
        return -1;
    }
    int last = -1;
    WithIterator it;
    WithIterator_Init(&it, Arg_GetInt32(args, argc, 1), self, self, false);
    for (CInstance* inst; (inst = WithIterator_Current(&it)); WithIterator_Advance(&it)) {
        // The iterator can still hand out instances that are destroyed or deactivated, so they are
        // passed over here; the other instance loops do the same.
        if (inst->flags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)) continue;
        CPhysicsObject* obj = Physics_Object(inst);
        // A body belongs to the one library world that created it, so it cannot take part in this
        // one. The error is reported for that instance only and the loop goes on with the rest,
        // leaving last unchanged.
        if (obj && obj->body && obj->body->GetWorld() != w->world) {
            Runtime_Error("%s", kNoObject);
            continue;
        }
        last = w->BindFixture(f, inst, ox, oy, false);
    }
    return last;
}

// Binding without offsets is the extended form with 0, 0, so both share one path and return the
// same kind of value.
PHYSICS_BUILTIN(F_PhysicsFixtureBind) { result = RValue_MakeReal(BindFixtureCheck(self, args, argc, 0, 0)); }

PHYSICS_BUILTIN(F_PhysicsFixtureBindExt) {
    const float ox = F(args, argc, 2), oy = F(args, argc, 3);
    result = RValue_MakeReal(BindFixtureCheck(self, args, argc, ox, oy));
}

PHYSICS_BUILTIN(F_PhysicsFixtureDelete) { PhysicsFixture_Delete(Arg_GetInt32(args, argc, 0)); }

// ---- bodies ----

#define BODY_VECTOR(fname, script, method)                                                                             \
    PHYSICS_BUILTIN(fname) {                                                                                           \
        CPhysicsWorld* w;                                                                                              \
        CPhysicsObject* obj = SelfObject(self, true, &w);                                                              \
        if (!obj) return;                                                                                              \
        const float px = F(args, argc, 0) * w->scale, py = F(args, argc, 1) * w->scale;                                \
        const float vx = F(args, argc, 2), vy = F(args, argc, 3);                                                      \
        if (Physics_CheckFinite(script, {px, py, vx, vy})) obj->method(px, py, vx, vy);                                \
    }

// In these four the point of action is scaled to metres but the force or impulse is not. At a
// scale of 0.1, arguments 100, 50, 0, 20 act at (10, 5) metres with the vector (0, 20). All four
// numbers must be finite, or nothing is applied.
BODY_VECTOR(F_PhysicsApplyForce, "physics_apply_force", ApplyForce)
BODY_VECTOR(F_PhysicsApplyImpulse, "physics_apply_impulse", ApplyImpulse)
BODY_VECTOR(F_PhysicsApplyLocalForce, "physics_apply_local_force", ApplyLocalForce)
BODY_VECTOR(F_PhysicsApplyLocalImpulse, "physics_apply_local_impulse", ApplyLocalImpulse)

PHYSICS_BUILTIN(F_PhysicsApplyAngularImpulse) {
    CPhysicsObject* obj = SelfObject(self, true);
    const float v = F(args, argc, 0);
    if (obj && Physics_CheckFinite("physics_apply_angular_impulse", {v})) obj->ApplyAngularImpulse(v);
}

PHYSICS_BUILTIN(F_PhysicsApplyTorque) {
    // Passes false for needWorld, so a missing current world is no error here; the body alone is
    // enough.
    CPhysicsObject* obj = SelfObject(self, false);
    const float v = F(args, argc, 0);
    if (obj && Physics_CheckFinite("physics_apply_torque", {v})) obj->ApplyTorque(v);
}

PHYSICS_BUILTIN(F_PhysicsMassProperties) {
    CPhysicsWorld* w;
    CPhysicsObject* obj = SelfObject(self, true, &w);
    if (!obj) return;
    // Only the centre of mass is a position and gets scaled. The mass and the rotational inertia
    // are passed on in the library's units.
    const float m = F(args, argc, 0), cx = F(args, argc, 1) * w->scale, cy = F(args, argc, 2) * w->scale,
                i = F(args, argc, 3);
    if (Physics_CheckFinite("physics_mass_properties", {m, cx, cy, i})) obj->SetMassData(m, cx, cy, i);
}

// The argument is the index of a fixture on the calling instance's body, not the id of a
// definition. Without a body the result stays -1.
#define BODY_GET(fname, method)                                                                                        \
    PHYSICS_BUILTIN(fname) {                                                                                           \
        result = RValue_MakeReal(-1);                                                                                  \
        if (CPhysicsObject* obj = SelfObject(self, false))                                                             \
            result = RValue_MakeReal(obj->method(Arg_GetInt32(args, argc, 0)));                                        \
    }
BODY_GET(F_PhysicsGetDensity, GetDensity)
BODY_GET(F_PhysicsGetFriction, GetFriction)
BODY_GET(F_PhysicsGetRestitution, GetRestitution)

PHYSICS_BUILTIN(F_PhysicsSetDensity) {
    result = RValue_MakeReal(0);
    CPhysicsObject* obj = SelfObject(self, false);
    if (!obj) return;
    const float v = F(args, argc, 1);
    if (!Physics_CheckFinite("physics_set_density", {v})) return;
    if (v < 0) {
        Runtime_Error("physics_set_density: the density (%g) is below 0", double(v));
        return;
    }
    obj->SetDensity(Arg_GetInt32(args, argc, 0), v);
}

PHYSICS_BUILTIN(F_PhysicsSetFriction) {
    result = RValue_MakeReal(0);
    CPhysicsObject* obj = SelfObject(self, false);
    const float v = F(args, argc, 1);
    // A friction below 0 is raised to 0, the same rule as for the definition's setter, so -1 and 0
    // act alike.
    if (obj && Physics_CheckFinite("physics_set_friction", {v}))
        obj->SetFriction(Arg_GetInt32(args, argc, 0), v < 0 ? 0 : v);
}

PHYSICS_BUILTIN(F_PhysicsSetRestitution) {
    result = RValue_MakeReal(0);
    CPhysicsObject* obj = SelfObject(self, false);
    const float v = F(args, argc, 1);
    if (obj && Physics_CheckFinite("physics_set_restitution", {v})) obj->SetRestitution(Arg_GetInt32(args, argc, 0), v);
}

// Removes the fixture with the given index from each selected instance that has a body. The result
// tells about the last such instance only: 1 if its fixture was removed, 0 if not, and -1 when no
// selected instance had a body.
PHYSICS_BUILTIN(F_PhysicsRemoveFixture) {
    result = RValue_MakeReal(-1);
    CPhysicsWorld* w = Physics_CurrentWorld();
    if (!w) {
        Runtime_Error("%s", kNoBindWorld);
        return;
    }
    const int index = Arg_GetInt32(args, argc, 1);
    WithIterator it;
    WithIterator_Init(&it, Arg_GetInt32(args, argc, 0), self, other, false);
    for (CInstance* inst; (inst = WithIterator_Current(&it)); WithIterator_Advance(&it)) {
        if (inst->flags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)) continue;
        if (CPhysicsObject* obj = Physics_Object(inst)) result = RValue_MakeReal(obj->RemoveFixture(index) ? 1 : 0);
    }
}

// Asks whether the calling instance would touch the target if it stood at the given place and
// angle. Nothing is moved and the world is not stepped: only the transform used in the test is
// made up, while the target's bodies are taken where they are.
PHYSICS_BUILTIN(F_PhysicsTestOverlap) {
    result = RValue_MakeReal(0);
    CPhysicsObject* obj = self ? Physics_Object(self) : nullptr;
    if (!obj) {
        Runtime_Error("%s", kNoObject);
        return;
    }
    int target = Arg_GetInt32(args, argc, 3);
    // Turns the self keyword into the concrete instance id before the iterator sees it.
    if (target == -1) target = self->id;
    CPhysicsWorld* w = Physics_CurrentWorld();
    if (!w) {
        Runtime_Error("%s", kNoWorld);
        return;
    }
    const float x = F(args, argc, 0) * w->scale, y = F(args, argc, 1) * w->scale;
    const float angle = Physics_DegreesToRadians(F(args, argc, 2));
    if (!Physics_CheckFinite("physics_test_overlap", {x, y, angle})) return;
    // The assumed position in metres and the angle in radians, in place of the calling body's own
    // transform.
    const b2Transform xf(b2Vec2(x, y), b2Rot(angle));
    WithIterator it;
    WithIterator_Init(&it, target, self, other, false);
    for (CInstance* inst; (inst = WithIterator_Current(&it)); WithIterator_Advance(&it)) {
        if (inst->flags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)) continue;
        CPhysicsObject* o = Physics_Object(inst);
        if (!o) continue;
        // Tries each pair of fixtures of the two bodies and stops at the first overlap, since one
        // hit settles the answer. With 3 fixtures against 2 that is at most 6 tests for a target.
        for (b2Fixture* fa = obj->body->GetFixtureList(); fa; fa = fa->GetNext())
            for (b2Fixture* fb = o->body->GetFixtureList(); fb; fb = fb->GetNext())
                if (b2TestOverlap(fa->GetShape(), 0, fb->GetShape(), 0, xf, o->body->GetTransform())) {
                    result = RValue_MakeReal(1);
                    return;
                }
    }
}

// ---- joints ----

CInstance* ResolveInstance(int v, CInstance* self, CInstance* other) {
    if (v == -1) return self;
    if (v == -2) return other;
    if (v < 0) return nullptr;
    if (v < 100000) {
        CObjectDef* o = Object_Get(v);
        return o && o->allInstances.first ? o->allInstances.first->instance : nullptr;
    }
    return Instance_FindById(v);
}

// The two bodies of a joint (the first two arguments) in the current world; false with the error reported.
bool JointBodies(const char* name, CInstance* self, CInstance* other, int argc, RValue* args, b2Body** a, b2Body** b,
                 CPhysicsWorld** world) {
    const int va = Arg_GetInt32(args, argc, 0), vb = Arg_GetInt32(args, argc, 1);
    CInstance* ia = ResolveInstance(va, self, other);
    if (!ia) {
        Runtime_Error("Unable to find instance: %d", va);
        return false;
    }
    CInstance* ib = ResolveInstance(vb, self, other);
    if (!ib) {
        Runtime_Error("Unable to find instance: %d", vb);
        return false;
    }
    CPhysicsWorld* w = Physics_CurrentWorld();
    CPhysicsObject* oa = Physics_Object(ia);
    CPhysicsObject* ob = Physics_Object(ib);
    // The tests run from left to right, so neither w nor a physics object is used before it is
    // known to exist. Both bodies must belong to the current world, because the library cannot
    // join bodies across worlds.
    const bool inWorld = oa && ob && w && oa->body->GetWorld() == w->world && ob->body->GetWorld() == w->world;
    if (!inWorld) {
        // One failed test covers two causes; a missing world is named first because no instance
        // could pass without it.
        if (w)
            Runtime_Error("%s: An instance does not have an associated physics representation", name);
        else
            Runtime_Error("%s", kNoWorld);
        return false;
    }
    // The library asserts that a joint's bodies differ. This also catches two arguments that
    // resolve to the same instance, such as the same object index given twice, which both times
    // yields that object's first instance.
    if (oa->body == ob->body) {
        Runtime_Error("%s: a joint needs two different instances' bodies", name);
        return false;
    }
    *a = oa->body;
    *b = ob->body;
    *world = w;
    return true;
}

// Opening of each joint constructor. It presets the result to -1, so any later early return means
// failure, and declares A, B, w and s in the function's own scope. It may itself return, so it
// must stand before any other work. The cast of s to void keeps the compiler quiet where no length
// is converted, as for gears.
#define JOINT_START(name)                                                                                              \
    result = RValue_MakeReal(-1);                                                                                      \
    b2Body *A, *B;                                                                                                     \
    CPhysicsWorld* w;                                                                                                  \
    if (!JointBodies(name, self, other, argc, args, &A, &B, &w)) return;                                               \
    const float s = w->scale;                                                                                          \
    (void)s

PHYSICS_BUILTIN(F_PhysicsJointDistanceCreate) {
    JOINT_START("physics_joint_distance_create");
    const b2Vec2 p1(F(args, argc, 2) * s, F(args, argc, 3) * s), p2(F(args, argc, 4) * s, F(args, argc, 5) * s);
    if (!Physics_CheckFinite("physics_joint_distance_create", {p1.x, p1.y, p2.x, p2.y})) return;
    b2DistanceJointDef d;
    // Initialize takes the anchors as world points and uses their present distance as the joint's
    // fixed length. Anchors at (0, 0) and (30, 40) pixels with a scale of 0.1 give a length of 5
    // metres.
    d.Initialize(A, B, p1, p2);
    d.collideConnected = Arg_GetBool(args, argc, 6);
    result = RValue_MakeReal(w->CreateJoint(d, PHYSICS_JOINT_DISTANCE));
}

PHYSICS_BUILTIN(F_PhysicsJointRopeCreate) {
    JOINT_START("physics_rope_distance_create");
    const b2Vec2 p1(F(args, argc, 2) * s, F(args, argc, 3) * s), p2(F(args, argc, 4) * s, F(args, argc, 5) * s);
    const float maxLength = F(args, argc, 6) * s;
    if (!Physics_CheckFinite("physics_joint_rope_create", {p1.x, p1.y, p2.x, p2.y, maxLength})) return;
    b2DistanceJointDef d;
    d.bodyA = A;
    d.bodyB = B;
    // The anchors are stored relative to their bodies, so they turn and move with them. Initialize
    // is not used here because it would take the length from the anchors' present distance, while
    // the rope gets its own.
    d.localAnchorA = A->GetLocalPoint(p1);
    d.localAnchorB = B->GetLocalPoint(p2);
    // A rope is a distance joint with room to move: from 0 to maxLength it is slack, and at
    // maxLength it pulls. The zero stiffness and damping leave out the spring, so length has no
    // pull of its own.
    d.maxLength = maxLength;
    d.minLength = 0;
    d.length = maxLength;
    d.stiffness = 0;
    d.damping = 0;
    d.collideConnected = Arg_GetBool(args, argc, 7);
    result = RValue_MakeReal(w->CreateJoint(d, PHYSICS_JOINT_ROPE));
}

PHYSICS_BUILTIN(F_PhysicsJointRevoluteCreate) {
    JOINT_START("physics_joint_revolute_create");
    // One anchor in pixels serves both bodies, since a revolute joint pins them at a common point.
    const b2Vec2 p(F(args, argc, 2) * s, F(args, argc, 3) * s);
    b2RevoluteJointDef d;
    // The limits come in degrees and the library wants radians. Motor torque and speed are passed
    // on as given.
    d.lowerAngle = Physics_DegreesToRadians(F(args, argc, 4));
    d.upperAngle = Physics_DegreesToRadians(F(args, argc, 5));
    d.enableLimit = Arg_GetBool(args, argc, 6);
    d.maxMotorTorque = F(args, argc, 7);
    d.motorSpeed = F(args, argc, 8);
    d.enableMotor = Arg_GetBool(args, argc, 9);
    d.collideConnected = Arg_GetBool(args, argc, 10);
    if (!Physics_CheckFinite("physics_joint_revolute_create",
                             {p.x, p.y, d.lowerAngle, d.upperAngle, d.maxMotorTorque, d.motorSpeed}))
        return;
    const float lower = d.lowerAngle, upper = d.upperAngle;
    d.Initialize(A, B, p);
    d.lowerAngle = lower;
    d.upperAngle = upper;
    result = RValue_MakeReal(w->CreateJoint(d, PHYSICS_JOINT_REVOLUTE));
}

PHYSICS_BUILTIN(F_PhysicsJointPrismaticCreate) {
    JOINT_START("physics_joint_prismatic_create");
    // The anchor is a position and is scaled; the axis is only a direction, so scaling it would
    // change nothing useful.
    const b2Vec2 p(F(args, argc, 2) * s, F(args, argc, 3) * s), axis(F(args, argc, 4), F(args, argc, 5));
    b2PrismaticJointDef d;
    d.Initialize(A, B, p, axis);
    // The limits are distances along the axis, so they are scaled, unlike the motor's force and
    // speed. With a scale of 0.1, limits of -50 and 50 pixels allow 5 metres of travel each way.
    d.lowerTranslation = F(args, argc, 6) * s;
    d.upperTranslation = F(args, argc, 7) * s;
    d.enableLimit = Arg_GetBool(args, argc, 8);
    d.maxMotorForce = F(args, argc, 9);
    d.motorSpeed = F(args, argc, 10);
    d.enableMotor = Arg_GetBool(args, argc, 11);
    d.collideConnected = Arg_GetBool(args, argc, 12);
    if (!Physics_CheckFinite("physics_joint_prismatic_create", {p.x, p.y, axis.x, axis.y, d.lowerTranslation,
                                                                d.upperTranslation, d.maxMotorForce, d.motorSpeed}))
        return;
    result = RValue_MakeReal(w->CreateJoint(d, PHYSICS_JOINT_PRISMATIC));
}

PHYSICS_BUILTIN(F_PhysicsJointPulleyCreate) {
    JOINT_START("physics_joint_pulley_create");
    // The fixed points the rope hangs from are in room pixels, whereas arguments 6 to 9 are in
    // metres. Mixing the two up shifts the anchors by the scale.
    const b2Vec2 g1(F(args, argc, 2) * s, F(args, argc, 3) * s), g2(F(args, argc, 4) * s, F(args, argc, 5) * s);
    // The body anchors: local points in metres as given, placed on their bodies.
    const b2Vec2 a1 = A->GetWorldPoint(b2Vec2(F(args, argc, 6), F(args, argc, 7)));
    const b2Vec2 a2 = B->GetWorldPoint(b2Vec2(F(args, argc, 8), F(args, argc, 9)));
    const float ratio = F(args, argc, 10);
    if (!Physics_CheckFinite("physics_joint_pulley_create", {g1.x, g1.y, g2.x, g2.y, a1.x, a1.y, a2.x, a2.y, ratio}))
        return;
    // The library asserts this same bound. The ratio weighs the second side of the rope: length A
    // plus ratio times length B stays constant, so with a ratio of 2, one metre gained on B costs
    // two on A.
    if (!(ratio > b2_epsilon)) {
        Runtime_Error("physics_joint_pulley_create: the ratio (%g) must be above 0", double(ratio));
        return;
    }
    b2PulleyJointDef d;
    d.Initialize(A, B, g1, g2, a1, a2, ratio);
    d.collideConnected = Arg_GetBool(args, argc, 11);
    result = RValue_MakeReal(w->CreateJoint(d, PHYSICS_JOINT_PULLEY));
}

PHYSICS_BUILTIN(F_PhysicsJointWheelCreate) {
    JOINT_START("physics_joint_wheel_create");
    const b2Vec2 p(F(args, argc, 2) * s, F(args, argc, 3) * s), axis(F(args, argc, 4), F(args, argc, 5));
    b2WheelJointDef d;
    d.Initialize(A, B, p, axis);
    d.enableMotor = Arg_GetBool(args, argc, 6);
    d.maxMotorTorque = F(args, argc, 7);
    d.motorSpeed = F(args, argc, 8);
    // Frequency and damping ratio are not fields of this definition; they are kept until the joint
    // exists and its record can take them.
    const float frequency = F(args, argc, 9), ratio = F(args, argc, 10);
    d.collideConnected = Arg_GetBool(args, argc, 11);
    if (!Physics_CheckFinite("physics_joint_wheel_create",
                             {p.x, p.y, axis.x, axis.y, d.maxMotorTorque, d.motorSpeed, frequency, ratio}))
        return;
    // The order matters: the joint has to exist before the record can be found, and the two values
    // have to be stored before ApplySpring puts them to use.
    const int id = w->CreateJoint(d, PHYSICS_JOINT_WHEEL);
    CPhysicsJoint* rec = PhysicsJoint_Find(id);
    rec->frequency = frequency;
    rec->dampingRatio = ratio;
    rec->ApplySpring();
    result = RValue_MakeReal(id);
}

PHYSICS_BUILTIN(F_PhysicsJointWeldCreate) {
    JOINT_START("physics_joint_weld_create");
    const b2Vec2 p(F(args, argc, 2) * s, F(args, argc, 3) * s);
    const float reference = F(args, argc, 4), frequency = F(args, argc, 5), ratio = F(args, argc, 6);
    if (!Physics_CheckFinite("physics_joint_weld_create", {p.x, p.y, reference, frequency, ratio})) return;
    b2WeldJointDef d;
    d.Initialize(A, B, p);
    // Must follow Initialize, which sets the reference angle from the bodies' present angles and
    // would overwrite the script's. The sign is flipped, so 90 degrees given becomes about -1.57
    // radians.
    d.referenceAngle = -Physics_DegreesToRadians(reference);
    d.collideConnected = Arg_GetBool(args, argc, 7);
    // Same sequence as for the wheel joint: create, store the spring values on the record, then
    // apply them.
    const int id = w->CreateJoint(d, PHYSICS_JOINT_WELD);
    CPhysicsJoint* rec = PhysicsJoint_Find(id);
    rec->frequency = frequency;
    rec->dampingRatio = ratio;
    rec->ApplySpring();
    result = RValue_MakeReal(id);
}

PHYSICS_BUILTIN(F_PhysicsJointFrictionCreate) {
    JOINT_START("physics_joint_friction_create");
    const b2Vec2 p(F(args, argc, 2) * s, F(args, argc, 3) * s);
    b2FrictionJointDef d;
    d.Initialize(A, B, p);
    d.maxForce = F(args, argc, 4);
    d.maxTorque = F(args, argc, 5);
    d.collideConnected = Arg_GetBool(args, argc, 6);
    if (!Physics_CheckFinite("physics_joint_friction_create", {p.x, p.y, d.maxForce, d.maxTorque})) return;
    // Both values are upper limits on a magnitude, so a negative one has no meaning. 0 is accepted
    // and simply means no resistance of that kind.
    if (d.maxForce < 0 || d.maxTorque < 0) {
        Runtime_Error("physics_joint_friction_create: the maximum force (%g) and torque (%g) must not be below 0",
                      double(d.maxForce), double(d.maxTorque));
        return;
    }
    result = RValue_MakeReal(w->CreateJoint(d, PHYSICS_JOINT_FRICTION));
}

PHYSICS_BUILTIN(F_PhysicsJointGearCreate) {
    JOINT_START("physics_joint_gear_create");
    // Arguments 2 and 3 are ids of existing joints, so these have to be created before the gear
    // that links them.
    CPhysicsJoint* j1 = PhysicsJoint_Find(Arg_GetInt32(args, argc, 2));
    CPhysicsJoint* j2 = PhysicsJoint_Find(Arg_GetInt32(args, argc, 3));
    if (!j1 || !j2) {
        Runtime_Error("%s", kNoJoint);
        return;
    }
    // The library can gear only joints with a single angle or a single travel to measure, which
    // revolute and prismatic joints have. For other kinds the function ends with the preset -1 and
    // no error message.
    auto gearable = [](const CPhysicsJoint* j) {
        return j->kind == PHYSICS_JOINT_REVOLUTE || j->kind == PHYSICS_JOINT_PRISMATIC;
    };
    if (!gearable(j1) || !gearable(j2)) return;
    const float ratio = F(args, argc, 4);
    if (!Physics_CheckFinite("physics_joint_gear_create", {ratio})) return;
    b2GearJointDef d;
    d.bodyA = A;
    d.bodyB = B;
    d.joint1 = j1->joint;
    d.joint2 = j2->joint;
    d.ratio = ratio;
    d.collideConnected = false;
    const int id = w->CreateJoint(d, PHYSICS_JOINT_GEAR);
    CPhysicsJoint* rec = PhysicsJoint_Find(id);
    // The record remembers which two joints the gear refers to. The gear holds pointers to them,
    // and the library requires the gear to be destroyed before either one.
    rec->gearJoint1 = j1->joint;
    rec->gearJoint2 = j2->joint;
    result = RValue_MakeReal(id);
}

// The joint counterpart of FindFixture: the id is the first argument, and null means the error has
// already been reported.
CPhysicsJoint* FindJoint(RValue* args, int argc) {
    CPhysicsJoint* j = PhysicsJoint_Find(Arg_GetInt32(args, argc, 0));
    if (!j) Runtime_Error("%s", kNoJoint);
    return j;
}

// The second argument chooses which value to read and is interpreted by GetValue. An unknown joint
// gives 0, which can also be a genuine reading.
PHYSICS_BUILTIN(F_PhysicsJointGetValue) {
    result = RValue_MakeReal(0);
    if (CPhysicsJoint* j = FindJoint(args, argc)) result = RValue_MakeReal(j->GetValue(Arg_GetInt32(args, argc, 1)));
}

PHYSICS_BUILTIN(F_PhysicsJointSetValue) {
    if (CPhysicsJoint* j = FindJoint(args, argc)) j->SetValue(Arg_GetInt32(args, argc, 1), F(args, argc, 2));
}

PHYSICS_BUILTIN(F_PhysicsJointEnableMotor) {
    if (CPhysicsJoint* j = FindJoint(args, argc)) j->EnableMotor(Arg_GetBool(args, argc, 1));
}

// Unlike the functions above, this one needs a current world, because deletion is done by the
// world and not by the joint's record. The id is passed on without a lookup here.
PHYSICS_BUILTIN(F_PhysicsJointDelete) {
    CPhysicsWorld* w = Physics_CurrentWorld();
    if (!w) {
        Runtime_Error("%s", kNoWorld);
        return;
    }
    w->DeleteJoint(Arg_GetInt32(args, argc, 0));
}

} // namespace

// Links each script name to its function and the number of arguments it takes. The number must
// cover the highest index the function reads: the prismatic joint reads arguments 0 to 12 and is
// listed with 13. When a built-in gains or loses an argument, change the number here too.
void InitPhysicsFunctions() {
    Function_Add("physics_world_create", F_PhysicsWorldCreate, 1);
    Function_Add("physics_world_gravity", F_PhysicsWorldGravity, 2);
    Function_Add("physics_world_update_speed", F_PhysicsWorldUpdateSpeed, 1);
    Function_Add("physics_world_update_iterations", F_PhysicsWorldUpdateIterations, 1);
    Function_Add("physics_world_draw_debug", F_PhysicsWorldDrawDebug, 1);
    Function_Add("physics_pause_enable", F_PhysicsPauseEnable, 1);
    Function_Add("physics_fixture_create", F_PhysicsFixtureCreate, 0);
    Function_Add("physics_fixture_set_kinematic", F_PhysicsFixtureSetKinematic, 1);
    Function_Add("physics_fixture_set_awake", F_PhysicsFixtureSetAwake, 2);
    Function_Add("physics_fixture_set_density", F_PhysicsFixtureSetDensity, 2);
    Function_Add("physics_fixture_set_restitution", F_PhysicsFixtureSetRestitution, 2);
    Function_Add("physics_fixture_set_friction", F_PhysicsFixtureSetFriction, 2);
    Function_Add("physics_fixture_set_collision_group", F_PhysicsFixtureSetCollisionGroup, 2);
    Function_Add("physics_fixture_set_sensor", F_PhysicsFixtureSetSensor, 2);
    Function_Add("physics_fixture_set_linear_damping", F_PhysicsFixtureSetLinearDamping, 2);
    Function_Add("physics_fixture_set_angular_damping", F_PhysicsFixtureSetAngularDamping, 2);
    Function_Add("physics_fixture_set_circle_shape", F_PhysicsFixtureSetCircleShape, 2);
    Function_Add("physics_fixture_set_box_shape", F_PhysicsFixtureSetBoxShape, 3);
    Function_Add("physics_fixture_set_edge_shape", F_PhysicsFixtureSetEdgeShape, 5);
    Function_Add("physics_fixture_set_polygon_shape", F_PhysicsFixtureSetPolygonShape, 1);
    Function_Add("physics_fixture_set_chain_shape", F_PhysicsFixtureSetChainShape, 2);
    Function_Add("physics_fixture_add_point", F_PhysicsFixtureAddPoint, 3);
    Function_Add("physics_fixture_bind", F_PhysicsFixtureBind, 2);
    Function_Add("physics_fixture_bind_ext", F_PhysicsFixtureBindExt, 4);
    Function_Add("physics_fixture_delete", F_PhysicsFixtureDelete, 1);
    Function_Add("physics_apply_force", F_PhysicsApplyForce, 4);
    Function_Add("physics_apply_impulse", F_PhysicsApplyImpulse, 4);
    Function_Add("physics_apply_angular_impulse", F_PhysicsApplyAngularImpulse, 1);
    Function_Add("physics_apply_local_force", F_PhysicsApplyLocalForce, 4);
    Function_Add("physics_apply_local_impulse", F_PhysicsApplyLocalImpulse, 4);
    Function_Add("physics_apply_torque", F_PhysicsApplyTorque, 1);
    Function_Add("physics_mass_properties", F_PhysicsMassProperties, 4);
    Function_Add("physics_draw_debug", F_PhysicsDrawDebug, 0);
    Function_Add("physics_test_overlap", F_PhysicsTestOverlap, 4);
    Function_Add("physics_remove_fixture", F_PhysicsRemoveFixture, 2);
    Function_Add("physics_get_friction", F_PhysicsGetFriction, 1);
    Function_Add("physics_get_density", F_PhysicsGetDensity, 1);
    Function_Add("physics_get_restitution", F_PhysicsGetRestitution, 1);
    Function_Add("physics_set_friction", F_PhysicsSetFriction, 2);
    Function_Add("physics_set_density", F_PhysicsSetDensity, 2);
    Function_Add("physics_set_restitution", F_PhysicsSetRestitution, 2);
    Function_Add("physics_joint_distance_create", F_PhysicsJointDistanceCreate, 7);
    Function_Add("physics_joint_rope_create", F_PhysicsJointRopeCreate, 8);
    Function_Add("physics_joint_revolute_create", F_PhysicsJointRevoluteCreate, 11);
    Function_Add("physics_joint_prismatic_create", F_PhysicsJointPrismaticCreate, 13);
    Function_Add("physics_joint_pulley_create", F_PhysicsJointPulleyCreate, 12);
    Function_Add("physics_joint_wheel_create", F_PhysicsJointWheelCreate, 12);
    Function_Add("physics_joint_gear_create", F_PhysicsJointGearCreate, 5);
    Function_Add("physics_joint_weld_create", F_PhysicsJointWeldCreate, 8);
    Function_Add("physics_joint_friction_create", F_PhysicsJointFrictionCreate, 7);
    Function_Add("physics_joint_enable_motor", F_PhysicsJointEnableMotor, 2);
    Function_Add("physics_joint_get_value", F_PhysicsJointGetValue, 2);
    Function_Add("physics_joint_set_value", F_PhysicsJointSetValue, 3);
    Function_Add("physics_joint_delete", F_PhysicsJointDelete, 1);
    // The particle built-ins are registered from here, so a single call to this function sets up
    // both groups.
    InitPhysicsParticleFunctions();
}
