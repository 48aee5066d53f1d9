// PhysicsInstall.cpp: the phy_ instance variables over an instance's body, and the places where the physics world
// plugs into the world layer (worlds made with rooms, bodies with instances) and the frame loop (the motion phase).
#include <cmath>

#include "foundation/FrameClock.h"
#include "physics/PhysicsUnits.h"
#include "physics/PhysicsWorld.h"
#include "runner/Startup.h"
#include "value/Error.h"
#include "vm/BuiltinRegistrars.h"
#include "world/BuiltinVariables.h"
#include "world/ObjectDef.h"
#include "world/Room.h"
#include "world/WorldServices.h"

namespace {

// Exposes physics bodies to scripts as instance variables and hands the world layer its hooks. A
// getter or setter finds the instance's CPhysicsObject, takes the current world's scale where
// lengths are involved, and converts between room units or degrees and the library's own units.
// The hooks create, copy and destroy worlds behind void pointers and build a body from a fixture
// description. Physics_Install must run before rooms or instances need those hooks; it also hands
// over the function that defines the variables.
CInstance* I(QBObjectBase* o) { return static_cast<CInstance*>(o); }

bool Real(RValue* r, double d) {
    *r = RValue_MakeReal(d);
    // Returns true so that the getter macros can end with this call, storing the number and
    // reporting success in one expression.
    return true;
}

bool Undefined(RValue* r) {
    *r = RValue_MakeUndefined();
    // Success as well: reading a physics variable on an instance without physics gives undefined
    // and raises no error here.
    return true;
}

// The steps a second that speeds in pixels per step are measured by.
float StepRate() {
    // The speed getters divide by this rate and the speed setters multiply by it, so both must use
    // the same one or a value written would read back changed. At a scale of 0.1 and 60 steps a
    // second, phy_speed_x = 2 sets a velocity of 2 * 0.1 * 60 = 12, and the getter gives 12 / 0.1
    // / 60 = 2 again.
    if (g_NewerRuntimeMode) return float(FrameClock_GetSpeed(&g_FrameClock));
    // With no current room, 30 stands in, so there is still a rate to divide by.
    return Run_Room ? float(Run_Room->speed) : 30.0f;
}

// ---- getters ----

#define BODY_GETTER(name, expr)                                                                                        \
    bool name(QBObjectBase* o, int, RValue* r) {                                                                       \
        CPhysicsObject* obj = Physics_Object(I(o));                                                                    \
        if (!obj) return Undefined(r);                                                                                 \
        b2Body* b = obj->body;                                                                                         \
        return Real(r, (expr));                                                                                        \
    }
#define WORLD_GETTER(name, expr)                                                                                       \
    bool name(QBObjectBase* o, int, RValue* r) {                                                                       \
        CPhysicsObject* obj = Physics_Object(I(o));                                                                    \
        CPhysicsWorld* w = Physics_CurrentWorld();                                                                     \
        if (!obj || !w) return Undefined(r);                                                                           \
        b2Body* b = obj->body;                                                                                         \
        const float s = w->scale;                                                                                      \
        (void)b;                                                                                                       \
        return Real(r, (expr));                                                                                        \
    }

BODY_GETTER(GetActive, b->IsEnabled() ? 1 : 0)
BODY_GETTER(GetSleeping, b->IsAwake() ? 0 : 1)
BODY_GETTER(GetBullet, b->IsBullet() ? 1 : 0)
BODY_GETTER(GetFixedRotation, b->IsFixedRotation() ? 1 : 0)
BODY_GETTER(GetDynamic, b->GetType() == b2_dynamicBody ? 1 : 0)
BODY_GETTER(GetKinematic, b->GetType() == b2_kinematicBody ? 1 : 0)
BODY_GETTER(GetRotation, Physics_RadiansToDegrees(b->GetAngle()))
BODY_GETTER(GetAngularVelocity, Physics_RadiansToDegrees(b->GetAngularVelocity()))
BODY_GETTER(GetAngularDamping, b->GetAngularDamping())
BODY_GETTER(GetLinearDamping, b->GetLinearDamping())
BODY_GETTER(GetMass, b->GetMass())
BODY_GETTER(GetInertia, b->GetInertia())
WORLD_GETTER(GetPositionX, b->GetPosition().x / s)
WORLD_GETTER(GetPositionY, b->GetPosition().y / s)
WORLD_GETTER(GetPositionXPrevious, obj->previousX / s)
WORLD_GETTER(GetPositionYPrevious, obj->previousY / s)
WORLD_GETTER(GetComX, b->GetWorldCenter().x / s)
WORLD_GETTER(GetComY, b->GetWorldCenter().y / s)
WORLD_GETTER(GetLinearVelocityX, b->GetLinearVelocity().x / s)
WORLD_GETTER(GetLinearVelocityY, b->GetLinearVelocity().y / s)
WORLD_GETTER(GetSpeedX, b->GetLinearVelocity().x / s / StepRate())
WORLD_GETTER(GetSpeedY, b->GetLinearVelocity().y / s / StepRate())
WORLD_GETTER(GetSpeed, sqrtf(powf(b->GetLinearVelocity().x / s / StepRate(), 2) +
                             powf(b->GetLinearVelocity().y / s / StepRate(), 2)))

bool GetCollisionPoints(QBObjectBase* o, int, RValue* r) {
    CPhysicsWorld* w = Physics_CurrentWorld();
    if (!w) return Undefined(r);
    // Asks the world and not the body, so an instance without a physics object is not turned away
    // here, unlike in the macro getters.
    return Real(r, w->GetCollisionPointCount(I(o)));
}

// The contact variables: an index beyond the points leaves the result as the caller set it.
template <bool Normal, int Axis>
bool GetContact(QBObjectBase* o, int index, RValue* r) {
    CPhysicsWorld* w = Physics_CurrentWorld();
    if (!w) return Undefined(r);
    float x, y;
    // Reading the variable without an index means the first point, number 0.
    const int n = index == VARIABLE_NO_INDEX ? 0 : index;
    // Both template arguments are fixed at compile time, so one body serves four variables: Normal
    // picks the query and Axis picks which of its two results is returned.
    const bool found = Normal ? w->GetCollisionNormal(I(o), n, &x, &y) : w->GetCollisionPoint(I(o), n, &x, &y);
    // x and y have no starting value, so they may be read only when the query reports that it
    // found the point.
    if (found) *r = RValue_MakeReal(Axis == 0 ? x : y);
    return true;
}

// ---- setters ----

// The room check (no room: nothing, and no report) and the object check; null when the setter stops.
CPhysicsObject* SetterObject(QBObjectBase* o, bool roomCheck, bool* stop, CPhysicsWorld** world = nullptr) {
    *stop = true;
    // Asked for by the setters that use the world's scale. Passing this check proves that a
    // current world exists, so their actions can use w without a test of their own; the setters
    // that skip it must not touch w.
    if (roomCheck) {
        if (!Run_Room) return nullptr;
        // A room without a physics world is reported, unlike the case of no room at all, which
        // ends quietly just above.
        if (!Physics_CurrentWorld()) {
            Runtime_Error("Can not set any physics properties as physics has not been in this room.");
            return nullptr;
        }
    }
    CPhysicsObject* obj = Physics_Object(I(o));
    if (!obj) {
        // Reported for both sorts of setter, since without a physics object there is no body to
        // write to.
        Runtime_Error("Can not set the physics property for object \"%s\", as physics have not been enabled for "
                      "this object.",
                      Object_GetName(I(o)->object_index));
        return nullptr;
    }
    // Filled in even when the room check was skipped, in which case it can be null.
    if (world) *world = Physics_CurrentWorld();
    *stop = false;
    return obj;
}

// Answers the setter's result: true when it did its work or stopped without a report.
#define SETTER(name, variable, roomCheck, action)                                                                      \
    bool name(QBObjectBase* o, int, const RValue* v) {                                                                 \
        bool stop;                                                                                                     \
        CPhysicsWorld* w = nullptr;                                                                                    \
        CPhysicsObject* obj = SetterObject(o, roomCheck, &stop, &w);                                                   \
        if (!obj) return roomCheck && !Run_Room;                                                                       \
        const float value = float(Variable_ValueReal(v));                                                              \
        if (!Physics_CheckFinite(variable, {value})) return false;                                                     \
        b2Body* b = obj->body;                                                                                         \
        action;                                                                                                        \
        (void)w;                                                                                                       \
        (void)b;                                                                                                       \
        return true;                                                                                                   \
    }

// The macro runs in a fixed order: find the object, narrow the value to float, refuse it if the
// finite check fails, then act, so a refused value leaves the body as it was. Switches count as on
// above 0.5. The x and y setters change one axis and pass the body's present value for the other,
// because the library takes both together. Pass true for the room check whenever the action uses
// w.
SETTER(SetActive, "phy_active", false, b->SetEnabled(value > 0.5f))
SETTER(SetBullet, "phy_bullet", false, b->SetBullet(value > 0.5f))
SETTER(SetFixedRotation, "phy_fixed_rotation", false, b->SetFixedRotation(value > 0.5f))
SETTER(SetRotation, "phy_rotation", false, obj->SetRotation(value))
SETTER(SetAngularVelocity, "phy_angular_velocity", false, obj->SetAngularVelocity(value))
SETTER(SetAngularDamping, "phy_angular_damping", false, b->SetAngularDamping(value))
SETTER(SetLinearDamping, "phy_linear_damping", false, b->SetLinearDamping(value))
SETTER(SetLinearVelocityX, "phy_linear_velocity_x", true,
       obj->SetLinearVelocity(value * w->scale, b->GetLinearVelocity().y))
SETTER(SetLinearVelocityY, "phy_linear_velocity_y", true,
       obj->SetLinearVelocity(b->GetLinearVelocity().x, value * w->scale))
SETTER(SetSpeedX, "phy_speed_x", true, obj->SetLinearVelocity(value * w->scale * StepRate(), b->GetLinearVelocity().y))
SETTER(SetSpeedY, "phy_speed_y", true, obj->SetLinearVelocity(b->GetLinearVelocity().x, value * w->scale * StepRate()))
SETTER(SetPositionX, "phy_position_x", true, obj->SetPosition(value * w->scale, b->GetPosition().y))
SETTER(SetPositionY, "phy_position_y", true, obj->SetPosition(b->GetPosition().x, value * w->scale))

// ---- the world layer's and the frame loop's hooks ----

void CreateBody(CInstance* inst, CRoom* room, const PhysicsFixtureDesc& desc) {
    auto* world = static_cast<CPhysicsWorld*>(room->physicsWorld);
    // A room without physics is normal here: the instance simply gets no body.
    if (!world) return;
    // The fixture is a temporary carrier for the description. It is filled, bound to the instance
    // and deleted by its id at the end, so it must not be used after that.
    CPhysicsFixture* f = PhysicsFixture_Create();
    const float scale = world->scale;
    float ox = 0, oy = 0;
    if (desc.circle) {
        // The radius is scaled to library units here, while the offsets are handed to BindFixture
        // as they come.
        f->SetCircleShape(desc.radius * scale);
        ox = desc.offsetX;
        oy = desc.offsetY;
    } else {
        f->SetPolygonShape();
        // The points are a flat list of x and y values, so the loop runs over twice the count: 4
        // points are 8 numbers, and at a scale of 0.1 a corner at (32, 16) is stored as 3.2 and
        // 1.6.
        for (int i = 0; i < 2 * desc.pointCount; ++i) f->points.push_back(desc.points[i] * scale);
    }
    f->density = desc.density;
    f->restitution = desc.restitution;
    f->friction = desc.friction;
    f->linearDamping = desc.linearDamping;
    f->angularDamping = desc.angularDamping;
    // The group is narrowed to 16 bits, so it has to fit between -32768 and 32767.
    f->group = int16_t(desc.collisionGroup);
    f->sensor = desc.sensor;
    f->awake = desc.awake;
    f->kinematic = desc.kinematic;
    world->BindFixture(f, inst, ox, oy, true);
    PhysicsFixture_Delete(f->id);
}

// The result leaves as a void pointer because the room stores it that way. Whoever holds it gives
// it back through DestroyWorld, and the casts in this file rely on it really being a
// CPhysicsWorld.
void* CreateWorld(CRoom* room, float scale, int gx, int gy) {
    auto* w = new CPhysicsWorld(scale, Physics_DefaultUpdateSpeed(room, true));
    w->SetGravity(float(gx), float(gy));
    return w;
}

void* CopyWorld(const void* source) { return PhysicsWorld_CreateCopy(static_cast<const CPhysicsWorld*>(source)); }

// The cast back is needed for the destructor to run, as deleting a void pointer would not call it.
// Null is harmless here, since delete ignores it.
void DestroyWorld(void* world) { delete static_cast<CPhysicsWorld*>(world); }

} // namespace

bool Physics_FrameStep(CRoom* room, float speed, bool anyPath) {
    // There is no null check, so the caller must pass a room that has a physics world.
    static_cast<CPhysicsWorld*>(room->physicsWorld)->Update(speed, anyPath);
    return true;
}

void Physics_RegisterVariables() {
    auto define = Variable_BuiltIn_Define;
    define("phy_rotation", GetRotation, SetRotation);
    // Position is read and written in room units: at a scale of 0.1, writing 64 moves the body to
    // 6.4 and leaves its y alone.
    define("phy_position_x", GetPositionX, SetPositionX);
    define("phy_position_y", GetPositionY, SetPositionY);
    define("phy_angular_velocity", GetAngularVelocity, SetAngularVelocity);
    define("phy_linear_velocity_x", GetLinearVelocityX, SetLinearVelocityX);
    define("phy_linear_velocity_y", GetLinearVelocityY, SetLinearVelocityY);
    define("phy_speed_x", GetSpeedX, SetSpeedX);
    define("phy_speed_y", GetSpeedY, SetSpeedY);
    define("phy_angular_damping", GetAngularDamping, SetAngularDamping);
    define("phy_linear_damping", GetLinearDamping, SetLinearDamping);
    define("phy_bullet", GetBullet, SetBullet);
    define("phy_fixed_rotation", GetFixedRotation, SetFixedRotation);
    define("phy_active", GetActive, SetActive);
    // From here on the variables have no setter, being worked out from the body, its fixtures or
    // its contacts. A new writable variable needs both functions.
    define("phy_mass", GetMass, nullptr);
    define("phy_inertia", GetInertia, nullptr);
    define("phy_com_x", GetComX, nullptr);
    define("phy_com_y", GetComY, nullptr);
    define("phy_speed", GetSpeed, nullptr);
    define("phy_dynamic", GetDynamic, nullptr);
    define("phy_kinematic", GetKinematic, nullptr);
    define("phy_sleeping", GetSleeping, nullptr);
    define("phy_position_xprevious", GetPositionXPrevious, nullptr);
    define("phy_position_yprevious", GetPositionYPrevious, nullptr);
    define("phy_collision_points", GetCollisionPoints, nullptr);
    define("phy_collision_x", GetContact<false, 0>, nullptr);
    define("phy_collision_y", GetContact<false, 1>, nullptr);
    define("phy_col_normal_x", GetContact<true, 0>, nullptr);
    define("phy_col_normal_y", GetContact<true, 1>, nullptr);
}

void Physics_Install() {
    g_WorldPhysics.createBody = CreateBody;
    g_WorldPhysics.destroyBody = PhysicsObject_Destroy;
    g_WorldPhysics.createWorld = CreateWorld;
    g_WorldPhysics.copyWorld = CopyWorld;
    g_WorldPhysics.destroyWorld = DestroyWorld;
    // The function itself is handed over and not called, so the variables are defined when the
    // registrar is run.
    Variable_BuiltIn_AddRegistrar(Physics_RegisterVariables);
    Runner_AddRegistrar(RegistrationPhase::Physics, InitPhysicsFunctions);
}
