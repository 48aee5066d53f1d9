// PhysicsWorld.cpp: the world of a room: construction and copies, the per-frame update, the collision categories,
// binding fixture definitions to instances, the contact stack and the delivery of collision events.
#include "physics/PhysicsWorld.h"

#include <algorithm>
#include <cmath>

#include "foundation/Console.h"
#include "foundation/FrameClock.h"
#include "gamedata/Header.h"
#include "physics/PhysicsUnits.h"
#include "runner/PerformEvent.h"
#include "value/Error.h"
#include "world/ObjectDef.h"
#include "world/Room.h"
#include "world/WorldServices.h"

// ---- construction ---------------------------------------------------------------------------------------------

namespace {

// Runs the Box2D side of a room: it turns fixture definitions into bodies, steps them and carries
// the results back to the instances. BindFixture gives an instance its body and category, and
// ShouldCollide reads the categories when the library asks about a pair. Update keeps a fixed
// order: path bodies, removal of dead bodies, sub-steps, copy back to the instances, events. While
// the library steps, the listener calls only fill the contact stack; DispatchCollisionEvents
// empties it afterwards, and the collision getters answer from the entry being delivered.
std::vector<CPhysicsWorld*> g_Worlds; // every world that exists (a body names its library world only)

} // namespace

// A linear search over the live worlds; the constructor adds a world to the list and the
// destructor takes it out as its last act, so a lookup during teardown still succeeds.
CPhysicsWorld* PhysicsWorld_Of(const b2World* world) {
    for (CPhysicsWorld* w : g_Worlds)
        if (w->world == world) return w;
    return nullptr;
}

// The library world and the particle system keep pointers to this object for their callbacks, so
// it must stay at one address while they live. Gravity starts at 10 along positive y, which is
// down in the room's view.
CPhysicsWorld::CPhysicsWorld(float scale_, int updateSpeed_)
    : world(new b2World(b2Vec2(0, 10))), updateSpeed(updateSpeed_), scale(scale_),
      particles(new CPhysicsParticleSystem(world)) {
    // A group the system deletes by itself (left empty) leaves its slot empty.
    particles->groupGoneContext = this;
    // The slot is emptied, not erased: a slot's index is the id scripts hold, and erasing one
    // would shift the ids of the groups after it.
    particles->groupGone = [](void* context, CPhysicsParticleGroup* g) {
        for (CPhysicsParticleGroup*& slot : static_cast<CPhysicsWorld*>(context)->groupSlots)
            if (slot == g) slot = nullptr;
    };
    contacts.entries.resize(10);
    world->SetContactListener(this);
    world->SetContactFilter(this);
    world->SetDebugDraw(this);
    // The library would otherwise clear the forces at the end of the first sub-step, and the later
    // sub-steps of the frame would run without them.
    world->SetAutoClearForces(false);
    // No debug drawing flag is set at the start, so the library draws nothing until flags are
    // given.
    SetFlags(0);
    g_Worlds.push_back(this);
}

// The order matters: the slots are emptied before the particles go, so a group callback during
// that deletion finds nothing to clear, and the instances and joint records let go of their
// library objects while the body and joint lists can still be walked.
CPhysicsWorld::~CPhysicsWorld() {
    world->SetContactListener(nullptr);
    groupSlots.clear();
    delete particles;
    particles = nullptr;
    // Every instance with a body here loses its physics object (whatever room it is in: a persistent room cleared
    // while another is current has its instances too), and every joint record of this world goes.
    for (b2Body* b = world->GetBodyList(); b;) {
        b2Body* next = b->GetNext();
        CInstance* inst = Physics_BodyInstance(b);
        if (inst && inst->physicsObject) {
            CPhysicsObject* obj = Physics_Object(inst);
            // The object is deleted only when it really holds this body. The body itself is left
            // alone, since deleting the library world frees it with the rest.
            if (obj->body == b) {
                inst->physicsObject = nullptr;
                delete obj;
            }
        }
        b = next;
    }
    for (b2Joint* j = world->GetJointList(); j; j = j->GetNext()) {
        while (CPhysicsJoint* rec = PhysicsJoint_FindByLibraryJoint(j)) {
            // The record lets go of the library joint before it is destroyed, so the joint stays
            // in the list being walked and goes with the world. The inner loop repeats until no
            // record names the joint.
            rec->joint = nullptr;
            PhysicsJoint_Destroy(rec);
        }
    }
    delete world;
    std::erase(g_Worlds, this);
}

// Only settings are carried over: bodies, joints, particles, categories and the paused flag start
// fresh in the new world.
CPhysicsWorld* PhysicsWorld_CreateCopy(const CPhysicsWorld* source) {
    auto* w = new CPhysicsWorld(source->scale, source->updateSpeed);
    w->iterations = source->iterations;
    w->world->SetGravity(source->world->GetGravity());
    return w;
}

CPhysicsWorld* Physics_CurrentWorld() {
    return Run_Room ? static_cast<CPhysicsWorld*>(Run_Room->physicsWorld) : nullptr;
}

int Physics_DefaultUpdateSpeed(const CRoom* room, bool loading) {
    // While the game data is read the frame clock has not been given the header's game speed yet.
    if (loading && g_GameHeader.newerRuntime && g_GameHeader.gameSpeed > 0) return int(g_GameHeader.gameSpeed);
    // The conversion to int drops any fraction, so 59.9 gives 59 steps a second. Outside the newer
    // mode the room's own speed counts, and 30 stands in when there is no room.
    if (g_NewerRuntimeMode) return int(FrameClock_GetSpeed(&g_FrameClock));
    return room ? room->speed : 30;
}

void CPhysicsWorld::SetGravity(float gx, float gy) {
    world->SetGravity(b2Vec2(gx, gy));
    // A sleeping body does not feel gravity, so new gravity must wake the dynamic ones or they
    // would hang where they rest. Zero gravity gives them no reason to move, and they sleep on.
    if (gx == 0 && gy == 0) return;
    for (b2Body* b = world->GetBodyList(); b; b = b->GetNext())
        if (b->GetType() == b2_dynamicBody) b->SetAwake(true);
}

// ---- the update ------------------------------------------------------------------------------------------------

void CPhysicsWorld::Update(float speed, bool paths) {
    if (speed <= 0) return;
    // Paths advance before the pause test, so instances on a path keep moving while the physics is
    // paused; a paused world takes no steps and delivers no events.
    if (paths) UpdatePathBodies();
    if (paused) return;
    RemoveDeadBodies();
    // With 50 steps a second at frame rate 30, n starts at 1.667: one step of 0.02 s, then one of
    // 0.667 x 0.02 = 0.0133 s, together the 1/30 s of the frame. The same count of iterations
    // serves velocity and position.
    Physics_ForEachSubStep(updateSpeed, speed, [this](float dt) {
        world->Step(dt, iterations, iterations);
        particles->Step(dt);
    });
    // Forces applied during a frame act on every sub-step of the next update: cleared once, here.
    world->ClearForces();
    // Positions are written back before the events go out, so collision code sees the instances
    // where this frame's steps left them. Events also have to wait for the steps to end, because
    // the library world is locked against adding or removing bodies while it steps.
    SyncInstances();
    DispatchCollisionEvents();
}

void CPhysicsWorld::UpdatePathBodies() {
    if (!Run_Room) return;
    for (CInstance* inst = Run_Room->active.head; inst;) {
        // The next instance is read before the path event runs, since the event's code can change
        // the list.
        CInstance* next = inst->roomNext;
        if (inst->pathBlock && !(inst->flags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED))) {
            if (inst->AdvancePath()) Event_PerformInstance(inst, inst, EVENT_OTHER, 8);
            // The physics object is looked up after the path event, which may have given the
            // instance a body or taken it away.
            CPhysicsObject* obj = Physics_Object(inst);
            if (obj && obj->body->GetType() != b2_dynamicBody && obj->body->GetWorld() == world &&
                std::isfinite(inst->x) && std::isfinite(inst->y)) {
                // The body must follow the path, or SyncInstances would put the instance back at
                // the body's old place. Dynamic bodies are left to the solver. At scale 0.1 an x
                // of 32 pixels becomes 3.2 metres; the angle is kept.
                obj->body->SetTransform(b2Vec2(inst->x * scale, inst->y * scale), obj->body->GetAngle());
                obj->body->SetAwake(true);
            }
        }
        inst = next;
    }
}

void CPhysicsWorld::RemoveDeadBodies() {
    for (b2Body* b = world->GetBodyList(); b;) {
        // Destroying a body unlinks it from the library's list, so its successor is read first.
        b2Body* next = b->GetNext();
        CInstance* inst = Physics_BodyInstance(b);
        CPhysicsObject* obj = inst ? Physics_Object(inst) : nullptr;
        if (inst && obj && obj->body == b) {
            if (inst->flags & INSTANCE_DESTROYED) {
                PhysicsObject_Destroy(inst);
            } else {
                // This runs before the sub-steps, so the previous position, in metres, is where
                // the body stood at the end of the last update plus any move made since.
                obj->previousX = b->GetPosition().x;
                obj->previousY = b->GetPosition().y;
            }
        }
        b = next;
    }
}

void CPhysicsWorld::SyncInstances() {
    for (b2Body* b = world->GetBodyList(); b; b = b->GetNext()) {
        CInstance* inst = Physics_BodyInstance(b);
        CPhysicsObject* obj = inst ? Physics_Object(inst) : nullptr;
        if (!obj) continue;
        const float a = b->GetAngle();
        float ox = obj->offsetX, oy = obj->offsetY;
        // The offset is stored unrotated in room units and turned by the body's angle here: an
        // offset of (10, 0) at a quarter turn becomes (0, 10), which puts the instance 10 pixels
        // below the body. This undoes the subtraction BindFixture made when it placed the body.
        if (ox != 0 || oy != 0) {
            const float c = cosf(a), s = sinf(a);
            const float rx = ox * c - oy * s, ry = ox * s + oy * c;
            ox = rx;
            oy = ry;
        }
        inst->SetPosition(b->GetPosition().x / scale + ox, b->GetPosition().y / scale + oy);
        inst->SetImageAngle(Physics_BodyToImageAngle(a));
        inst->MarkBoxDirty();
    }
}

// ---- particle groups -------------------------------------------------------------------------------------------

CPhysicsParticleGroup* CPhysicsWorld::GroupSlot(int id) const {
    // The negative test comes first, because a negative id cast to size_t would turn into a huge
    // index.
    return id >= 0 && size_t(id) < groupSlots.size() ? groupSlots[size_t(id)] : nullptr;
}

// Empty slots are filled first, so an id is used again once its group is gone.
int CPhysicsWorld::AddGroupSlot(CPhysicsParticleGroup* g) {
    for (size_t i = 0; i < groupSlots.size(); i++)
        if (!groupSlots[i]) {
            groupSlots[i] = g;
            return int(i);
        }
    const size_t used = groupSlots.size();
    // The new size is always larger than the old, even from nothing: 0, 1, 3, 6, 10, 16. Existing
    // groups keep their index and so their id.
    groupSlots.resize((used * 3 + 3) / 2, nullptr);
    groupSlots[used] = g;
    return int(used);
}

// ---- bodies ----------------------------------------------------------------------------------------------------

void CPhysicsWorld::ForgetFixture(const b2Fixture* fixture) {
    // The entry being delivered has left the stack already; it forgets the fixture too.
    for (int i = 0; i <= contacts.count && i < int(contacts.entries.size()); i++) {
        PhysicsContactEntry& e = contacts.entries[size_t(i)];
        if (e.fixtureA == fixture) e.fixtureA = nullptr;
        if (e.fixtureB == fixture) e.fixtureB = nullptr;
    }
}

void CPhysicsWorld::DestroyBody(CPhysicsObject* object) {
    // The library frees the fixtures along with the body, so the contact stack must drop its
    // pointers first. The body must be set and belong to this world; the object's own record is
    // not deleted here.
    for (b2Fixture* f = object->body->GetFixtureList(); f; f = f->GetNext()) ForgetFixture(f);
    world->DestroyBody(object->body);
    object->body = nullptr;
}

// ---- collision categories --------------------------------------------------------------------------------------

namespace {

// Counts by the same rule as the partner list in AssignCategory, whose comparison of the two
// numbers relies on it: a pair with -1 on the other side is ignored, and a pair of the object with
// itself counts once.
int PartnerCount(int object) {
    int n = 0;
    for (const CollisionPair& p : Object_CollisionPairs()) {
        if (p.first == object && p.second != -1)
            n++;
        else if (p.second == object && p.first != -1)
            n++;
    }
    return n;
}

} // namespace

// Gives the index of the object's category, or -1 when it has no collision partner or all 32 are
// taken. Calling it again for the same object finds the same entry, so the masks are only added
// to.
int CPhysicsWorld::AssignCategory(int object) {
    std::vector<int> partners;
    for (const CollisionPair& p : Object_CollisionPairs()) {
        if (p.first == object && p.second != -1)
            partners.push_back(p.second);
        else if (p.second == object && p.first != -1)
            partners.push_back(p.first);
    }
    if (partners.empty()) return -1;
    // Children whose collision events all come from a parent share the parent's category.
    int owner = object;
    const int own = int(partners.size());
    // Climbs while the parent has as many partners as the object. With 3 partners here, 3 on the
    // parent and 2 on the grandparent, the parent becomes the owner. The bound ends the climb even
    // if the parent links form a circle.
    for (int guard = 0; guard < 10000; guard++) {
        CObjectDef* o = Object_Get(owner);
        if (!o || o->parentIndex < 0 || !Object_Exists(o->parentIndex)) break;
        if (PartnerCount(o->parentIndex) != own) break;
        owner = o->parentIndex;
    }
    int entry = -1;
    // The whole table is searched for the owner before a free entry is taken, so an owner never
    // holds two bits.
    for (int i = 0; i < 32 && entry < 0; i++)
        if (categories[i].object == owner) entry = i;
    for (int i = 0; i < 32 && entry < 0; i++) {
        if (categories[i].object == -1) {
            entry = i;
            // Each entry has its own bit: entry 0 has 1, entry 5 has 32. The table size is
            // therefore tied to the 32 bits of the mask.
            categories[i] = {owner, 1u << i, 0};
        }
    }
    if (entry < 0) {
        Runtime_Error("Unable to assign a collision category for object %s.\nConsider using parenting to reduce "
                      "collision overheads where possible.",
                      Object_GetName(owner));
        return -1;
    }
    for (int p : partners)
        for (PhysicsCategory& e : categories)
            if (e.object == p) {
                // Both masks are set, because Physics_ShouldCollide needs each side to accept the
                // other. A partner that has no entry yet is passed over.
                categories[entry].mask |= e.bit;
                e.mask |= categories[entry].bit;
            }
    return entry;
}

void CPhysicsWorld::RefreshFilters() {
    // The filter reads the categories as they are now: the contacts are only told to ask again.
    for (b2Body* b = world->GetBodyList(); b; b = b->GetNext())
        for (b2Fixture* f = b->GetFixtureList(); f; f = f->GetNext()) f->Refilter();
}

// A fixture whose instance has no category gets zero bits and a zero mask, so it collides only
// through a shared positive group. With bits 1 and 2 and masks 2 and 1, each side accepts the
// other and the pair collides.
bool CPhysicsWorld::ShouldCollide(b2Fixture* a, b2Fixture* b) {
    auto bits = [this](b2Fixture* f, uint32_t* cat, uint32_t* mask) {
        CInstance* inst = Physics_BodyInstance(f->GetBody());
        const CPhysicsObject* obj = inst ? Physics_Object(inst) : nullptr;
        const int c = obj ? obj->category : -1;
        *cat = c >= 0 ? categories[c].bit : 0;
        *mask = c >= 0 ? categories[c].mask : 0;
    };
    uint32_t ca, ma, cb, mb;
    bits(a, &ca, &ma);
    bits(b, &cb, &mb);
    return Physics_ShouldCollide(ca, ma, a->GetFilterData().groupIndex, cb, mb, b->GetFilterData().groupIndex);
}

// ---- binding ---------------------------------------------------------------------------------------------------

namespace {

// The library shape of a definition, moved by (vx, vy) metres; false (with the error) when the library would
// refuse it.
bool BuildShape(const CPhysicsFixture* def, CInstance* inst, float vx, float vy, b2CircleShape* circle,
                b2EdgeShape* edge, b2PolygonShape* polygon, b2ChainShape* chain, b2Shape** out) {
    const char* objectName = Object_GetName(inst->object_index);
    const int n = def->PointCount();
    std::vector<b2Vec2> v(static_cast<size_t>(n));
    for (int i = 0; i < n; i++)
        v[size_t(i)] = b2Vec2(def->points[size_t(2 * i)] + vx, def->points[size_t(2 * i + 1)] + vy);
    // Half the linear slop is the distance under which the library merges polygon points; merging
    // could leave fewer than the three it insists on, so such polygons are refused below.
    const float weld = 0.5f * b2_linearSlop;
    switch (def->shape) {
    case PHYSICS_SHAPE_CIRCLE:
        circle->m_radius = def->radius;
        circle->m_p = b2Vec2(def->centreX + vx, def->centreY + vy);
        *out = circle;
        return true;
    case PHYSICS_SHAPE_EDGE:
        edge->SetTwoSided(v[0], v[1]);
        *out = edge;
        return true;
    case PHYSICS_SHAPE_POLYGON: {
        if (n < 3) {
            Runtime_Error("Too few vertices in polygon shape fixture for %s", objectName);
            return false;
        }
        if (n > b2_maxPolygonVertices) {
            Runtime_Error("Too many vertices (%d, at most %d) in polygon shape fixture for %s", n,
                          b2_maxPolygonVertices, objectName);
            return false;
        }
        for (int i = 0; i < n; i++)
            for (int j = i + 1; j < n; j++)
                if (b2DistanceSquared(v[size_t(i)], v[size_t(j)]) < weld * weld) {
                    Runtime_Error("The polygon shape for fixture %d has two points closer than %g metres (%s)", def->id,
                                  double(weld), objectName);
                    return false;
                }
        // The unmoved points serve as well, since a shift does not change the area. A square of
        // 0.003 metres passes the distance test but is refused here: its area is 0.000009. The
        // absolute value accepts either winding.
        if (fabsf(Physics_DoubleArea(def->points.data(), n)) * 0.5f <= 1e-5f) {
            Runtime_Error("The polygon shape for fixture %d has no area (%s)", def->id, objectName);
            return false;
        }
        polygon->Set(v.data(), n);
        *out = polygon;
        return true;
    }
    case PHYSICS_SHAPE_CHAIN: {
        const int least = def->chainLoop ? 3 : 2;
        if (n < least) {
            Runtime_Error("Too few vertices in chain shape fixture for %s", objectName);
            return false;
        }
        for (int i = 0; i < n; i++) {
            // The last point's neighbour wraps to the first, and that closing edge is tested only
            // for a loop; an open chain may start and end at the same place.
            const int j = i + 1 < n ? i + 1 : 0;
            if ((j != 0 || def->chainLoop) &&
                b2DistanceSquared(v[size_t(i)], v[size_t(j)]) <= b2_linearSlop * b2_linearSlop) {
                Runtime_Error("The chain shape for fixture %d has two neighbouring points closer than %g metres (%s)",
                              def->id, double(b2_linearSlop), objectName);
                return false;
            }
        }
        // An open chain needs a neighbour point before its start and after its end for smooth
        // collisions; its own two end points are given for them.
        if (def->chainLoop)
            chain->CreateLoop(v.data(), n);
        else
            chain->CreateChain(v.data(), n, v[0], v[size_t(n - 1)]);
        *out = chain;
        return true;
    }
    default: Runtime_Error("No fixture shape data present for %s\n", objectName); return false;
    }
}

} // namespace

// Returns the fixture's index on the instance's body, or -1 when refused. The first fixture
// creates the body and the physics object; later ones are added to the body that is there, and
// keepOffset then has no effect.
int CPhysicsWorld::BindFixture(CPhysicsFixture* def, CInstance* inst, float ox, float oy, bool keepOffset) {
    if (def->shape == PHYSICS_SHAPE_NONE) {
        Runtime_Error("No fixture shape data present for %s\n", Object_GetName(inst->object_index));
        return -1;
    }
    if (!Physics_CheckFinite("physics_fixture_bind: the instance's position, angle and the offset",
                             {inst->x, inst->y, inst->image_angle, ox, oy}))
        return -1;
    const int c = AssignCategory(inst->object_index);
    // A positive density makes the body dynamic even if the definition is marked kinematic.
    b2BodyType type = def->density > 0 ? b2_dynamicBody : def->kinematic ? b2_kinematicBody : b2_staticBody;
    const float theta = Physics_ImageAngleToBody(inst->image_angle);
    auto rotate = [theta](float x, float y, float* rx, float* ry) {
        if (x == 0 && y == 0) {
            *rx = *ry = 0;
            return;
        }
        *rx = x * cosf(theta) - y * sinf(theta);
        *ry = x * sinf(theta) + y * cosf(theta);
    };
    b2FixtureDef fd;
    fd.friction = def->friction;
    fd.restitution = def->restitution;
    fd.density = def->density;
    fd.isSensor = def->sensor;
    fd.filter.categoryBits = 0xFFFF; // the world's filter decides, from the categories
    fd.filter.maskBits = 0xFFFF;
    fd.filter.groupIndex = def->group;
    // The shapes can live on the stack because CreateFixture clones the one it is given.
    b2CircleShape circle;
    b2EdgeShape edge;
    b2PolygonShape polygon;
    b2ChainShape chain;

    CPhysicsObject* obj = Physics_Object(inst);
    if (obj && obj->body) {
        // The type can change only while the body carries no fixture; once it has one, further
        // definitions leave it as it is, whatever their density.
        if (!obj->body->GetFixtureList()) obj->body->SetType(type);
        float vx, vy;
        rotate(ox * scale, oy * scale, &vx, &vy);
        b2Shape* shape = nullptr;
        if (!BuildShape(def, inst, vx, vy, &circle, &edge, &polygon, &chain, &shape)) return -1;
        fd.shape = shape;
        // The counter only goes up here, so removing a fixture does not hand its index to another
        // one. It is raised after the shape is accepted, so a refusal uses up no index.
        const int index = obj->nextFixture++;
        obj->fixtures[index] = obj->body->CreateFixture(&fd);
        return index;
    }
    b2BodyDef bd;
    bd.type = type;
    bd.angle = theta;
    bd.linearDamping = def->linearDamping;
    bd.angularDamping = def->angularDamping;
    bd.allowSleep = true;
    bd.awake = def->awake;
    bd.userData.pointer = reinterpret_cast<uintptr_t>(inst);
    float vx = 0, vy = 0;
    // With keepOffset the body is placed away from the instance: an instance at (100, 50),
    // unrotated, with offset (10, 0) and scale 0.1 gets a body at (9, 5) metres, and SyncInstances
    // returns it to 100. Otherwise the body sits at the instance and the shape is moved instead.
    if (keepOffset) {
        float rx, ry;
        rotate(ox, oy, &rx, &ry);
        bd.position = b2Vec2((inst->x - rx) * scale, (inst->y - ry) * scale);
    } else {
        bd.position = b2Vec2(inst->x * scale, inst->y * scale);
        rotate(ox * scale, oy * scale, &vx, &vy);
    }
    b2Shape* shape = nullptr;
    // The shape is checked before anything is created, so a refused definition leaves no body or
    // physics object behind.
    if (!BuildShape(def, inst, vx, vy, &circle, &edge, &polygon, &chain, &shape)) return -1;
    fd.shape = shape;
    obj = new CPhysicsObject();
    obj->body = world->CreateBody(&bd);
    obj->category = c;
    if (keepOffset) {
        obj->offsetX = ox;
        obj->offsetY = oy;
    }
    obj->previousX = bd.position.x;
    obj->previousY = bd.position.y;
    obj->fixtures[0] = obj->body->CreateFixture(&fd);
    obj->nextFixture = 1;
    inst->physicsObject = obj;
    // AssignCategory may have widened the masks of other objects, so the contacts that exist
    // already must be judged again. The instance has its object by now, which is where the filter
    // looks up the category.
    RefreshFilters();
    return 0;
}

// ---- contacts --------------------------------------------------------------------------------------------------

void PhysicsContactStack::Push(b2Contact* contact) {
    b2WorldManifold wm;
    contact->GetWorldManifold(&wm);
    b2Fixture* a = contact->GetFixtureA();
    b2Fixture* b = contact->GetFixtureB();
    for (int i = 0; i < count; i++) {
        PhysicsContactEntry& e = entries[size_t(i)];
        if ((e.fixtureA == a && e.fixtureB == b) || (e.fixtureA == b && e.fixtureB == a)) {
            // Past 8 manifolds the extra ones are dropped with a warning; the pair keeps its entry
            // and its event.
            if (e.count >= PHYSICS_MAX_MANIFOLDS) {
                DebugConsole->Output("WARNING: Too many manifolds in collision\n");
                return;
            }
            e.manifolds[e.count] = *contact->GetManifold();
            e.world[e.count] = wm;
            e.count++;
            return;
        }
    }
    // Growing can move the entries, so no pointer into them may be held across a push. Update
    // finishes stepping before the delivery sets one.
    if (count == int(entries.size())) entries.resize(entries.size() + 10);
    PhysicsContactEntry& e = entries[size_t(count++)];
    e.count = 1;
    e.fixtureA = a;
    e.fixtureB = b;
    e.manifolds[0] = *contact->GetManifold();
    e.world[0] = wm;
}

void CPhysicsWorld::BeginContact(b2Contact* contact) {
    // The library does not solve sensor contacts, so PostSolve never reports them and the start of
    // the touch is their only record. Their manifolds hold no points, so a sensor's event has a
    // point count of 0.
    if (contact->GetFixtureA()->IsSensor() || contact->GetFixtureB()->IsSensor()) contacts.Push(contact);
}

// Called for each solved contact in each sub-step, so a solid pair that stays in touch is recorded
// anew every frame while it is awake.
void CPhysicsWorld::PostSolve(b2Contact* contact, const b2ContactImpulse*) { contacts.Push(contact); }

void CPhysicsWorld::DispatchCollisionEvents() {
    // Clears the pointer on every way out, also when an event leaves by an exception, so the
    // getters cannot read an old entry later.
    struct Delivering {
        PhysicsContactStack& s;
        ~Delivering() { s.delivering = nullptr; }
    } guard{contacts};
    while (contacts.count > 0) {
        // A copy: the events may record nothing (the world is not stepping), but a fixture forgotten by an
        // event's change must not be read through the entry afterwards.
        const int i = --contacts.count;
        // Entries are taken from the top, the last pair recorded first. The entry stays in place
        // at index count while it is delivered, which is why ForgetFixture also looks at that
        // index.
        const PhysicsContactEntry& e = contacts.entries[size_t(i)];
        if (!e.fixtureA || !e.fixtureB) continue;
        CInstance* a = Physics_BodyInstance(e.fixtureA->GetBody());
        CInstance* b = Physics_BodyInstance(e.fixtureB->GetBody());
        if (!a || !b) continue;
        contacts.delivering = &e;
        if (!(a->flags & INSTANCE_DESTROYED) && !(b->flags & INSTANCE_DESTROYED)) {
            // Both object indices are read before either event runs, so a change of object in the
            // first event does not alter which event the second one performs.
            const int objectA = a->object_index, objectB = b->object_index;
            Event_PerformInstance(a, b, EVENT_COLLISION, objectB);
            Event_PerformInstance(b, a, EVENT_COLLISION, objectA);
        }
        contacts.delivering = nullptr;
    }
}

// Maps a point number running across all manifolds to one manifold and the point in it. With
// manifolds of 2 and 1 points, n = 2 gives slot 1, point 0, and n = 3 is refused. It also fails
// outside a delivery or for an instance that is not in the pair.
bool CPhysicsWorld::FindPoint(CInstance* inst, int n, int* slot, int* point) const {
    const PhysicsContactEntry* e = contacts.delivering;
    if (!e || n < 0) return false;
    const bool mine = (e->fixtureA && Physics_BodyInstance(e->fixtureA->GetBody()) == inst) ||
                      (e->fixtureB && Physics_BodyInstance(e->fixtureB->GetBody()) == inst);
    if (!mine) return false;
    int s = 0;
    for (int k = 0; k < e->count; k++) {
        const int c = e->manifolds[k].pointCount;
        if (n < s + c) {
            *slot = k;
            *point = n - s;
            return true;
        }
        s += c;
    }
    return false;
}

int CPhysicsWorld::GetCollisionPointCount(CInstance* inst) const {
    const PhysicsContactEntry* e = contacts.delivering;
    if (!e) return 0;
    const bool mine = (e->fixtureA && Physics_BodyInstance(e->fixtureA->GetBody()) == inst) ||
                      (e->fixtureB && Physics_BodyInstance(e->fixtureB->GetBody()) == inst);
    if (!mine) return 0;
    int n = 0;
    // Adds the points of all recorded manifolds, so a touch seen in two sub-steps counts its
    // points twice.
    for (int k = 0; k < e->count; k++) n += e->manifolds[k].pointCount;
    return n;
}

// The point is divided by the scale to give room units: 3.2 metres at scale 0.1 is 32 pixels. On
// false, x and y are left untouched.
bool CPhysicsWorld::GetCollisionPoint(CInstance* inst, int n, float* x, float* y) const {
    int slot, point;
    if (!FindPoint(inst, n, &slot, &point)) return false;
    *x = contacts.delivering->world[slot].points[point].x / scale;
    *y = contacts.delivering->world[slot].points[point].y / scale;
    return true;
}

// A normal is a direction, so it is not scaled. It runs from the contact's first fixture to its
// second and is the same for both instances, whichever asks. The points of one manifold share it.
bool CPhysicsWorld::GetCollisionNormal(CInstance* inst, int n, float* x, float* y) const {
    int slot, point;
    if (!FindPoint(inst, n, &slot, &point)) return false;
    *x = contacts.delivering->world[slot].normal.x;
    *y = contacts.delivering->world[slot].normal.y;
    return true;
}

// ---- the engine's stand-ins for the library's assertions -------------------------------------------------------

bool Physics_CheckFinite(const char* context, std::initializer_list<float> values) {
    // Stops at the first bad value, so a call raises at most one error; an empty list passes.
    for (float v : values)
        if (!std::isfinite(v)) {
            Runtime_Error("%s: a value is not a finite number", context);
            return false;
        }
    return true;
}
