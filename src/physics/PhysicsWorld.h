// PhysicsWorld.h: the physics world of a room over Box2D: the world (CPhysicsWorld) with its collision categories
// and contact stack, the fixture definitions scripts build (CPhysicsFixture, by id), an instance's body
// (CPhysicsObject), the joints (CPhysicsJoint, by id) and the debug drawing.
//
// A room that uses physics owns one world; once a frame, in the motion phase, PhysicsWorld_Update removes the bodies
// of destroyed instances, steps the library world in fixed sub-steps, writes every body's position and angle back
// to its instance and delivers the collision events recorded by the contact listener. Main thread only.
//
// Box2D is built with its assertions on (a failed check aborts), and it has no handler to replace them: every value
// that would fail one (a polygon of no area, too many points, a lower limit above the upper, a joint of a body with
// itself, a number that is not finite) is refused before it reaches the library, with a runtime error.
#pragma once

#include <box2d/box2d.h>

#include <cstdint>
#include <unordered_map>
#include <initializer_list>
#include <vector>

#include "physics/PhysicsParticles.h"
#include "world/Instance.h"

class CRoom;
class CPhysicsWorld;

// ---- fixture definitions ----

enum PhysicsShapeKind : int {
    PHYSICS_SHAPE_NONE = -1,
    PHYSICS_SHAPE_CIRCLE = 0,
    PHYSICS_SHAPE_EDGE = 1,
    PHYSICS_SHAPE_POLYGON = 2,
    PHYSICS_SHAPE_CHAIN = 3
};

class CPhysicsFixture {
public:
    int id = 0;
    int shape = PHYSICS_SHAPE_NONE;
    float radius = 0;               // circle (metres)
    float centreX = 0, centreY = 0; // circle centre (metres)
    std::vector<float> points;      // polygon, chain or the two ends of an edge: x, y pairs, metres
    int pointCapacity = 0;          // polygon: 8; chain: grows 8, 12, 18, ...
    bool chainLoop = false;
    float density = 0, friction = 0.2f, restitution = 0;
    bool sensor = false;
    int16_t group = 0;
    float linearDamping = 0, angularDamping = 0;
    bool awake = true, kinematic = false;

    void SetCircleShape(float radius);
    void SetBoxShape(float halfWidth, float halfHeight);
    void SetEdgeShape(float x1, float y1, float x2, float y2);
    void SetPolygonShape();
    void SetChainShape(bool loop);
    // False when refused (see the built-in); a missing shape is a runtime error.
    bool AddPoint(float x, float y);
    int PointCount() const { return int(points.size() / 2); }
};

CPhysicsFixture* PhysicsFixture_Create();
CPhysicsFixture* PhysicsFixture_Find(int id);
bool PhysicsFixture_Delete(int id);
void PhysicsFixtures_FreeMap();

// ---- an instance's body ----

class CPhysicsObject {
public:
    b2Body* body = nullptr;
    float offsetX = 0, offsetY = 0;     // room units, the body's unrotated frame
    float previousX = 0, previousY = 0; // metres
    int category = -1;
    int nextFixture = 0;
    std::unordered_map<int, b2Fixture*> fixtures;

    bool RemoveFixture(int index);
    b2Fixture* Fixture(int index) const;
    float GetDensity(int index) const;
    float GetFriction(int index) const;
    float GetRestitution(int index) const;
    void SetDensity(int index, float d);
    void SetFriction(int index, float f);
    void SetRestitution(int index, float r);
    void ApplyForce(float px, float py, float fx, float fy);
    void ApplyImpulse(float px, float py, float ix, float iy);
    void ApplyLocalForce(float px, float py, float fx, float fy);
    void ApplyLocalImpulse(float px, float py, float ix, float iy);
    void ApplyAngularImpulse(float impulse);
    void ApplyTorque(float torque);
    // False (with a runtime error) when the library would refuse the inertia.
    bool SetMassData(float mass, float cx, float cy, float inertia);
    void SetPosition(float x, float y);
    void SetRotation(float degrees);
    void SetLinearVelocity(float vx, float vy);
    void SetAngularVelocity(float degrees);
    void DrawDebug(float factor);
};

// Releases an instance's physics object: its joints, its body (in the body's own world) and the record.
void PhysicsObject_Destroy(CInstance* inst);

// ---- joints ----

enum PhysicsJointKind : int {
    PHYSICS_JOINT_REVOLUTE = 1,
    PHYSICS_JOINT_PRISMATIC = 2,
    PHYSICS_JOINT_DISTANCE = 3,
    PHYSICS_JOINT_PULLEY = 4,
    PHYSICS_JOINT_GEAR = 6,
    PHYSICS_JOINT_WHEEL = 7,
    PHYSICS_JOINT_WELD = 8,
    PHYSICS_JOINT_FRICTION = 9,
    PHYSICS_JOINT_ROPE = 10
};

class CPhysicsJoint {
public:
    CPhysicsWorld* world = nullptr;
    b2Joint* joint = nullptr;
    int id = 0;
    int kind = 0;
    // The spring of distance, wheel and weld joints as scripts give it (the library takes stiffness and damping).
    float frequency = 0, dampingRatio = 0;
    // A gear joint's two joints (it must go before either of them does).
    b2Joint* gearJoint1 = nullptr;
    b2Joint* gearJoint2 = nullptr;

    float GetValue(int selector) const;
    void SetValue(int selector, float value);
    void EnableMotor(bool on);
    void ApplySpring();
};

CPhysicsJoint* PhysicsJoint_Find(int id);
CPhysicsJoint* PhysicsJoint_FindByLibraryJoint(const b2Joint* joint);
void PhysicsJoints_FreeMap();
// Deletes a joint's record and the joint (gear joints over it first).
void PhysicsJoint_Destroy(CPhysicsJoint* record);

// ---- the contact stack ----

constexpr int PHYSICS_MAX_MANIFOLDS = 8;

struct PhysicsContactEntry {
    int count = 0;
    b2Fixture* fixtureA = nullptr;
    b2Fixture* fixtureB = nullptr;
    b2Manifold manifolds[PHYSICS_MAX_MANIFOLDS];
    b2WorldManifold world[PHYSICS_MAX_MANIFOLDS];
};

struct PhysicsContactStack {
    std::vector<PhysicsContactEntry> entries; // capacity grows by 10
    int count = 0;
    const PhysicsContactEntry* delivering = nullptr;
    void Push(b2Contact* contact);
};

// ---- the world ----

struct PhysicsCategory {
    int object = -1;
    uint32_t bit = 0;
    uint32_t mask = 0;
};

class CPhysicsWorld : public b2ContactListener, public b2ContactFilter, public b2Draw {
public:
    CPhysicsWorld(float scale, int updateSpeed);
    ~CPhysicsWorld() override;
    CPhysicsWorld(const CPhysicsWorld&) = delete;
    CPhysicsWorld& operator=(const CPhysicsWorld&) = delete;

    PhysicsContactStack contacts;
    b2World* world;
    int updateSpeed;
    int iterations = 10;
    float scale;
    bool paused = false;
    PhysicsCategory categories[32];
    // The particles, the group definition being filled and the group slots (a slot's index is the id scripts
    // hold; null: an empty slot).
    CPhysicsParticleSystem* particles;
    ParticleGroupDef groupDef;
    std::vector<CPhysicsParticleGroup*> groupSlots;

    // The slot of a group id, null when the id is outside the slots or its slot is empty.
    CPhysicsParticleGroup* GroupSlot(int id) const;
    // Puts a group into the first empty slot (the slots grow to (capacity x 3 + 3) / 2 when full); its id.
    int AddGroupSlot(CPhysicsParticleGroup* g);
    // The particle part of the debug drawing: an outline of each particle in its colour.
    void DrawParticlesDebug();

    void SetGravity(float gx, float gy);
    void Update(float speed, bool paths);
    void UpdatePathBodies();
    void RemoveDeadBodies();
    void SyncInstances();
    void DispatchCollisionEvents();
    void DestroyBody(CPhysicsObject* object);
    void ForgetFixture(const b2Fixture* fixture);

    int BindFixture(CPhysicsFixture* def, CInstance* inst, float ox, float oy, bool keepOffset);
    int AssignCategory(int object);
    void RefreshFilters();

    int CreateJoint(const b2JointDef& def, int kind);
    bool DeleteJoint(int id);

    int GetCollisionPointCount(CInstance* inst) const;
    bool GetCollisionPoint(CInstance* inst, int n, float* x, float* y) const;
    bool GetCollisionNormal(CInstance* inst, int n, float* x, float* y) const;

    // Debug drawing: the script's flags (phy_debug_render_*).
    void DrawDebug(int scriptFlags);

    // b2ContactListener
    void BeginContact(b2Contact* contact) override;
    void PostSolve(b2Contact* contact, const b2ContactImpulse* impulse) override;
    // b2ContactFilter: the 32-bit categories of the instances' objects, the fixtures' groups.
    bool ShouldCollide(b2Fixture* a, b2Fixture* b) override;
    // b2Draw, in room units and the current draw colour.
    void DrawPolygon(const b2Vec2* vertices, int32 count, const b2Color& colour) override;
    void DrawSolidPolygon(const b2Vec2* vertices, int32 count, const b2Color& colour) override;
    void DrawCircle(const b2Vec2& centre, float radius, const b2Color& colour) override;
    void DrawSolidCircle(const b2Vec2& centre, float radius, const b2Vec2& axis, const b2Color& colour) override;
    void DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& colour) override;
    void DrawTransform(const b2Transform& xf) override;
    void DrawPoint(const b2Vec2& p, float size, const b2Color& colour) override;

private:
    bool FindPoint(CInstance* inst, int n, int* slot, int* point) const;
};

// A world with the source's update speed, iterations, scale and gravity, and nothing in it.
CPhysicsWorld* PhysicsWorld_CreateCopy(const CPhysicsWorld* source);
// The engine's world around a library world, null when none is.
CPhysicsWorld* PhysicsWorld_Of(const b2World* world);
// The world of the current room, null when there is no room or it has none.
CPhysicsWorld* Physics_CurrentWorld();
// The update speed a new world gets: the game speed in the newer runtime mode (the header's while the game data is
// being read), else the room's speed.
int Physics_DefaultUpdateSpeed(const CRoom* room, bool loading);
// The instance's physics object, null when it has none.
inline CPhysicsObject* Physics_Object(const CInstance* inst) {
    return static_cast<CPhysicsObject*>(inst->physicsObject);
}
// The instance of a body (its user data).
inline CInstance* Physics_BodyInstance(b2Body* body) {
    return reinterpret_cast<CInstance*>(body->GetUserData().pointer);
}
// The library colour packed as the draw colour takes it (each component x 256, low 8 bits; red lowest).
uint32_t Physics_LibraryColour(const b2Color& c);

// The engine's own checks that stand for the library's assertions: false with the runtime error
// "<what> <context>" when a value would fail one.
bool Physics_CheckFinite(const char* context, std::initializer_list<float> values);

// Plugs the physics world into the runner and the world layer, and registers the built-ins in "Physics..".
void Physics_Install();
// The motion phase of a frame whose room has a physics world: the world steps at the speed given (true: the
// instances' own motion and the collision phase are the world's).
bool Physics_FrameStep(CRoom* room, float speed, bool anyPath);
void InitPhysicsFunctions();
// The physics_particle_* built-ins (registered by InitPhysicsFunctions after the others).
void InitPhysicsParticleFunctions();
// Defines the 28 phy_ instance variables (phy_rotation to phy_col_normal_y) in the built-in variable table.
void Physics_RegisterVariables();
