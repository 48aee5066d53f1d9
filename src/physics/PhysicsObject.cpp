// PhysicsObject.cpp: fixture definitions and their table, and the operations on an instance's body.
#include "physics/PhysicsWorld.h"

#include <cmath>
#include <map>

#include "physics/PhysicsUnits.h"
#include "value/Error.h"

// ---- fixture definitions ---------------------------------------------------------------------------------------

namespace {

// Keeps the table of fixture definitions, which owns them and finds them by id, and carries out
// the operations on an instance's Box2D body. A definition is created, given a shape by one of the
// shape setters and, if it is a polygon or chain, filled point by point through AddPoint. The
// CPhysicsObject methods forward to the body, or to one of its fixtures looked up by index in the
// object's own map. Teardown runs in a fixed order: joints, body, then the object itself.
std::map<int, CPhysicsFixture*> g_Fixtures;
int g_FixtureCounter = 0; // ids are never reused

} // namespace

CPhysicsFixture* PhysicsFixture_Create() {
    auto* f = new CPhysicsFixture();
    f->id = ++g_FixtureCounter;
    g_Fixtures[f->id] = f;
    return f;
}

CPhysicsFixture* PhysicsFixture_Find(int id) {
    auto it = g_Fixtures.find(id);
    return it == g_Fixtures.end() ? nullptr : it->second;
}

bool PhysicsFixture_Delete(int id) {
    auto it = g_Fixtures.find(id);
    if (it == g_Fixtures.end()) return false;
    // The table owns the definition, so a pointer got earlier from PhysicsFixture_Find dangles
    // after this.
    delete it->second;
    g_Fixtures.erase(it);
    return true;
}

void PhysicsFixtures_FreeMap() {
    // The id counter is left alone: after definitions 1 to 3 are freed here, the next one created
    // gets id 4.
    for (auto& [id, f] : g_Fixtures) delete f;
    g_Fixtures.clear();
}

void CPhysicsFixture::SetCircleShape(float r) {
    points.clear();
    shape = PHYSICS_SHAPE_CIRCLE;
    radius = r;
    centreX = centreY = 0;
}

void CPhysicsFixture::SetBoxShape(float hw, float hh) {
    // A box centred on the origin, its corners clockwise in the room's view.
    shape = PHYSICS_SHAPE_POLYGON;
    // Stored as x, y pairs: hw 2 and hh 1 give (-2,-1), (2,-1), (2,1), (-2,1), a box 4 wide and 2
    // high.
    points = {-hw, -hh, hw, -hh, hw, hh, -hw, hh};
    pointCapacity = 8;
}

void CPhysicsFixture::SetEdgeShape(float x1, float y1, float x2, float y2) {
    shape = PHYSICS_SHAPE_EDGE;
    points = {x1, y1, x2, y2};
}

void CPhysicsFixture::SetPolygonShape() {
    shape = PHYSICS_SHAPE_POLYGON;
    points.clear();
    pointCapacity = 8;
}

void CPhysicsFixture::SetChainShape(bool loop) {
    shape = PHYSICS_SHAPE_CHAIN;
    points.clear();
    pointCapacity = 8;
    chainLoop = loop;
}

bool CPhysicsFixture::AddPoint(float x, float y) {
    switch (shape) {
    case PHYSICS_SHAPE_NONE:
        Runtime_Error("physics_fixture_add_point called without shape having been set");
        return false;
    case PHYSICS_SHAPE_POLYGON:
        // A point past the library's vertex limit is turned down before it is stored, with false
        // but no error message.
        if (PointCount() >= b2_maxPolygonVertices) return false;
        points.push_back(x);
        points.push_back(y);
        if (!Physics_IsConvex(points.data(), PointCount())) {
            Runtime_Error("ERROR: The polygon shape for fixture %d is concave or ordered anti-clockwise", id);
            return false;
        }
        return true;
    case PHYSICS_SHAPE_CHAIN:
        // Grows by half when full: 8 becomes 12, then 18.
        if (PointCount() >= pointCapacity) pointCapacity = PointCount() * 3 / 2;
        points.push_back(x);
        points.push_back(y);
        return true;
    default: return false;
    }
}

// ---- bodies ----------------------------------------------------------------------------------------------------

void PhysicsObject_Destroy(CInstance* inst) {
    CPhysicsObject* obj = Physics_Object(inst);
    if (!obj) return;
    // Unhooked before the teardown, so the instance no longer leads to an object that is being
    // taken apart.
    inst->physicsObject = nullptr;
    if (obj->body) {
        // Joints first (through their records), then the body, in the world it lives in.
        while (b2JointEdge* edge = obj->body->GetJointList()) {
            // Destroying a joint unlinks its edge from the body, so the loop reads the list head
            // afresh on each pass and ends when none is left.
            CPhysicsJoint* rec = PhysicsJoint_FindByLibraryJoint(edge->joint);
            if (rec) {
                PhysicsJoint_Destroy(rec);
            } else {
                obj->body->GetWorld()->DestroyJoint(edge->joint);
            }
        }
        if (CPhysicsWorld* w = PhysicsWorld_Of(obj->body->GetWorld()))
            w->DestroyBody(obj);
        else
            obj->body->GetWorld()->DestroyBody(obj->body);
    }
    delete obj;
}

// Null for an unknown index; the getters below then return 0 and the setters do nothing.
b2Fixture* CPhysicsObject::Fixture(int index) const {
    auto it = fixtures.find(index);
    return it == fixtures.end() ? nullptr : it->second;
}

bool CPhysicsObject::RemoveFixture(int index) {
    b2Fixture* f = Fixture(index);
    if (!f) return false;
    // Must come before DestroyFixture, which frees the fixture and leaves f dangling.
    if (CPhysicsWorld* w = Physics_CurrentWorld()) w->ForgetFixture(f);
    body->DestroyFixture(f);
    fixtures.erase(index);
    return true;
}

float CPhysicsObject::GetDensity(int index) const {
    b2Fixture* f = Fixture(index);
    return f ? f->GetDensity() : 0;
}

float CPhysicsObject::GetFriction(int index) const {
    b2Fixture* f = Fixture(index);
    return f ? f->GetFriction() : 0;
}

float CPhysicsObject::GetRestitution(int index) const {
    b2Fixture* f = Fixture(index);
    return f ? f->GetRestitution() : 0;
}

void CPhysicsObject::SetDensity(int index, float d) {
    if (b2Fixture* f = Fixture(index)) {
        f->SetDensity(d);
        // Box2D does not update the body's mass when a density changes, so it is recomputed here;
        // this also replaces values set through SetMassData.
        body->ResetMassData();
    }
}

void CPhysicsObject::SetFriction(int index, float v) {
    if (b2Fixture* f = Fixture(index)) f->SetFriction(v);
}

void CPhysicsObject::SetRestitution(int index, float v) {
    if (b2Fixture* f = Fixture(index)) f->SetRestitution(v);
}

void CPhysicsObject::ApplyForce(float px, float py, float fx, float fy) {
    body->ApplyForce(b2Vec2(fx, fy), b2Vec2(px, py), true);
}

void CPhysicsObject::ApplyImpulse(float px, float py, float ix, float iy) {
    body->ApplyLinearImpulse(b2Vec2(ix, iy), b2Vec2(px, py), true);
}

void CPhysicsObject::ApplyLocalForce(float px, float py, float fx, float fy) {
    // The force is only rotated, the point rotated and moved: on a body at (10,0) turned by 90
    // degrees, local (1,0) is (0,1) as a force and (10,1) as a point.
    body->ApplyForce(body->GetWorldVector(b2Vec2(fx, fy)), body->GetWorldPoint(b2Vec2(px, py)), true);
}

void CPhysicsObject::ApplyLocalImpulse(float px, float py, float ix, float iy) {
    body->ApplyLinearImpulse(body->GetWorldVector(b2Vec2(ix, iy)), body->GetWorldPoint(b2Vec2(px, py)), true);
}

void CPhysicsObject::ApplyAngularImpulse(float impulse) { body->ApplyAngularImpulse(impulse, true); }

void CPhysicsObject::ApplyTorque(float torque) { body->ApplyTorque(torque, true); }

bool CPhysicsObject::SetMassData(float mass, float cx, float cy, float inertia) {
    // The library takes the inertia about the body's origin and refuses one that leaves nothing about the centre.
    const float m = mass > 0 ? mass : 1.0f;
    // With mass 2 and centre (3,0) the limit is 2 x 9 = 18: an inertia of 18 is refused, 19 leaves
    // 1 about the centre. Other body types skip the test, as Box2D ignores mass data for them.
    if (body->GetType() == b2_dynamicBody && inertia > 0 && !body->IsFixedRotation() &&
        !(inertia - m * (cx * cx + cy * cy) > 0)) {
        Runtime_Error("physics_mass_properties: the inertia %g must be greater than mass x the squared distance of "
                      "the centre (%g)",
                      double(inertia), double(m * (cx * cx + cy * cy)));
        return false;
    }
    b2MassData md;
    md.mass = mass;
    md.center = b2Vec2(cx, cy);
    md.I = inertia;
    body->SetMassData(&md);
    return true;
}

void CPhysicsObject::SetPosition(float x, float y) {
    body->SetTransform(b2Vec2(x, y), body->GetAngle());
    body->SetAwake(true);
}

void CPhysicsObject::SetRotation(float degrees) {
    body->SetTransform(body->GetPosition(), Physics_DegreesToRadians(degrees));
    body->SetAwake(true);
}

void CPhysicsObject::SetLinearVelocity(float vx, float vy) {
    // A static body cannot move, so a non-zero velocity first makes it kinematic; a zero velocity
    // leaves it static. SetAngularVelocity makes no such change and skips static bodies.
    if ((vx != 0 || vy != 0) && body->GetType() == b2_staticBody) body->SetType(b2_kinematicBody);
    if (body->GetType() != b2_staticBody) body->SetLinearVelocity(b2Vec2(vx, vy));
    body->SetAwake(true);
}

void CPhysicsObject::SetAngularVelocity(float degrees) {
    if (body->GetType() != b2_staticBody) body->SetAngularVelocity(Physics_DegreesToRadians(degrees));
    body->SetAwake(true);
}
