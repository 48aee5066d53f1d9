// PhysicsParticles.h: the particle system of a physics world: liquid and soft-body particles that move with the
// world's sub-steps and push against its bodies.
//
// Storage is flat (one array per field, index = particle index, 0 to count - 1). A group is a contiguous index range
// [first, end) with its own flags and transform; particles created on their own belong to no group. Removal marks
// particles (the zombie flag) and the next step compacts the arrays in one pass, keeping the order: every group's
// range stays contiguous, pairs and triangles are renumbered, and a group left empty goes away. Joining two groups
// rotates the arrays so that the second range follows the first.
//
// Groups fill their shape on a square lattice in the group's own frame, through the origin, at a spacing of
// 0.75 x the particle diameter (1.5 x the radius): the counts a shape gives follow from that spacing alone.
//
// The solver (PhysicsParticleSolver.cpp) runs once per world sub-step after the bodies moved: neighbours through a
// sorted grid of cells one diameter wide (no pass over all pairs), contacts with every fixture shape kind (circle,
// polygon, edge, chain) with push-back impulses onto the bodies, then the behaviours the flags name, and a swept
// test against the fixtures so that no particle passes through a wall in one step. Main thread only. Once the
// system has reached its size a step allocates nothing: every scratch array keeps its capacity.
#pragma once

#include <box2d/box2d.h>

#include <cstdint>
#include <vector>

// Particle flags.
enum : uint32_t {
    PARTICLE_WATER = 0,
    PARTICLE_ZOMBIE = 1u << 1,
    PARTICLE_WALL = 1u << 2,
    PARTICLE_SPRING = 1u << 3,
    PARTICLE_ELASTIC = 1u << 4,
    PARTICLE_VISCOUS = 1u << 5,
    PARTICLE_POWDER = 1u << 6,
    PARTICLE_TENSILE = 1u << 7,
    PARTICLE_COLOUR_MIXING = 1u << 8,
    PARTICLE_DESTRUCTION_LISTENER = 1u << 9,
    PARTICLE_BARRIER = 1u << 10,
    PARTICLE_STATIC_PRESSURE = 1u << 11,
    PARTICLE_REACTIVE = 1u << 12,
    PARTICLE_REPULSIVE = 1u << 13,
};
// Group flags.
enum : uint32_t {
    PARTICLE_GROUP_SOLID = 1u << 0,
    PARTICLE_GROUP_RIGID = 1u << 1,
};

// The most particles a system holds whatever its maximum count says (a request beyond it is refused).
constexpr int PARTICLE_HARD_LIMIT = 1 << 20;

struct ParticleColour {
    uint8_t r = 0, g = 0, b = 0, a = 0;
};

// A shape particles fill or are removed from: a circle around the origin or a convex polygon (a box is one).
struct ParticleShape {
    enum Kind { NONE, CIRCLE, POLYGON } kind = NONE;
    float radius = 0;
    int count = 0; // polygon: the vertices as given (at most 8)
    b2Vec2 vertices[8];
    // The polygon's convex hull, clockwise in a y-down view, built by Finish; false when it has no area.
    int hullCount = 0;
    b2Vec2 hull[8];
    bool Finish();
    bool Contains(b2Vec2 p) const;
    void Bounds(b2Vec2* lower, b2Vec2* upper) const;
};

// What a group is made from: the shape lies in the group's frame (position and angle).
struct ParticleGroupDef {
    uint32_t flags = 0;
    uint32_t groupFlags = 0;
    b2Vec2 position{0, 0};
    float angle = 0;
    b2Vec2 linearVelocity{0, 0};
    float angularVelocity = 0;
    ParticleColour colour;
    float strength = 1;
    int64_t userData = 0;
    ParticleShape shape;
};

class CPhysicsParticleSystem;

class CPhysicsParticleGroup {
public:
    int first = 0, end = 0; // the index range [first, end)
    uint32_t groupFlags = 0;
    float strength = 1;
    int64_t userData = 0;
    // The group's frame: where it was made, moved along for a rigid group.
    b2Vec2 position{0, 0};
    float angle = 0;
    // A rigid group's velocity, from the last step.
    b2Vec2 rigidVelocity{0, 0};
    float rigidAngularVelocity = 0;
    bool removed = false; // emptied or deleted: goes at the next compaction

    int Count() const { return end - first; }
};

// A spring between two particles (rest length in metres) and a triangle of elastic particles (its rest shape
// relative to the triangle's centre).
struct ParticlePair {
    int a, b;
    float rest;
    float strength;
};
struct ParticleTriad {
    int a, b, c;
    b2Vec2 pa, pb, pc;
    float strength;
};

class CPhysicsParticleSystem {
public:
    explicit CPhysicsParticleSystem(b2World* world);
    ~CPhysicsParticleSystem();
    CPhysicsParticleSystem(const CPhysicsParticleSystem&) = delete;
    CPhysicsParticleSystem& operator=(const CPhysicsParticleSystem&) = delete;

    // ---- settings ----
    float radius = 0.5f;  // metres
    float density = 1.0f; // mass per square metre
    float gravityScale = 1.0f;
    float damping = 1.0f; // damping of the approach speed in contacts (0 to 1)
    int maxCount = 0;     // 0: no limit but PARTICLE_HARD_LIMIT

    // Strengths of the behaviours (tuned for 60 steps a second; they scale with the step). pressureStrength sets how
    // hard a crowded liquid particle pushes its neighbours away; an overlapping pair of static-pressure particles
    // moves apart by 0.4 x pressureStrength + staticPressureStrength of its overlap in a step.
    float pressureStrength = 0.5f;
    float viscousStrength = 0.25f;
    float springStrength = 0.25f;
    float elasticStrength = 0.25f;
    float powderStrength = 0.5f;
    float tensileStrength = 0.2f;
    float colourMixingStrength = 0.5f;
    float repulsiveStrength = 1.0f;
    float staticPressureStrength = 0.2f;
    float ejectionStrength = 0.5f;

    float Diameter() const { return 2 * radius; }
    // The lattice spacing of group shapes: 0.75 x the diameter.
    float Spacing() const { return 1.5f * radius; }
    float ParticleMass() const { return density * Spacing() * Spacing(); }
    // The count no creation goes beyond.
    int Capacity() const;

    // ---- particles ----
    int count = 0;
    std::vector<uint32_t> flags;
    std::vector<b2Vec2> position;
    std::vector<b2Vec2> velocity;
    std::vector<ParticleColour> colour;
    std::vector<int64_t> userData;
    std::vector<CPhysicsParticleGroup*> group;  // null: no group
    std::vector<b2Vec2> rest;                   // a rigid group's particle in the group's frame
    std::vector<CPhysicsParticleGroup*> groups; // every group, in index order of their ranges
    std::vector<ParticlePair> pairs;
    std::vector<ParticleTriad> triads;
    // Whether a particle flag other than water is present (the passes that cannot apply are skipped).
    uint32_t allFlags = 0;

    // One particle; its index, or -1 when the system is full.
    int CreateParticle(uint32_t particleFlags, b2Vec2 p, b2Vec2 v, ParticleColour c, int64_t user);
    // A group filling the definition's shape; null when the shape holds no lattice point. *refused is set when the
    // lattice would exceed what the system may hold (nothing is created then).
    CPhysicsParticleGroup* CreateGroup(const ParticleGroupDef& def, bool* refused);
    // Marks a particle for removal at the next step (an index outside the system does nothing).
    void DestroyParticle(int index);
    // Marks every particle whose centre lies inside the shape placed at `at` (no rotation); the count marked.
    int DestroyInShape(const ParticleShape& shape, b2Vec2 at);
    // Marks the group's particles and the group for removal.
    void DestroyGroup(CPhysicsParticleGroup* g);
    // Joins b into a (b's particles move to follow a's range; b goes away).
    void JoinGroups(CPhysicsParticleGroup* a, CPhysicsParticleGroup* b);
    void SetFlags(int index, uint32_t newFlags);
    void SetGroupFlags(CPhysicsParticleGroup* g, uint32_t newFlags);
    bool HasGroup(const CPhysicsParticleGroup* g) const;

    // Group properties (metres, radians, seconds).
    float GroupMass(const CPhysicsParticleGroup* g) const;
    float GroupInertia(const CPhysicsParticleGroup* g) const;
    b2Vec2 GroupCentre(const CPhysicsParticleGroup* g) const;
    b2Vec2 GroupVelocity(const CPhysicsParticleGroup* g) const;
    float GroupAngularVelocity(const CPhysicsParticleGroup* g) const;

    // Removes the marked particles and the groups left empty (groupGone is told of each before it is deleted).
    void RemoveMarked();
    // One solver step of dt seconds (PhysicsParticleSolver.cpp); the removal comes first.
    void Step(float dt);
    // Called for each group the system deletes (the world empties the slot that holds it).
    void (*groupGone)(void* context, CPhysicsParticleGroup* g) = nullptr;
    void* groupGoneContext = nullptr;

    // Frees every particle and group (without callbacks).
    void Clear();

    // For tests and the benchmark: whether the last step grew any scratch array.
    bool grewLastStep = false;

private:
    friend struct ParticleSolver;
    b2World* m_world;
    int m_pendingRemoval = 0;

    void Permute(const std::vector<int>& newIndex);
    void RefreshAllFlags();

public:
    // Solver scratch (PhysicsParticleSolver.cpp), kept between steps so that a step allocates nothing.
    // A pair of particles within a diameter. flags: the particle flags either side has, with the CONTACT_* bits
    // that the passes would otherwise work out again from the groups in each.
    struct Contact {
        Contact() {} // left unset: the search fills a contact in place before it knows whether it keeps it
        int a, b;    // particle indices, a before b in the grid order
        int sa, sb;  // their places in the grid order
        float distance;
        b2Vec2 normal; // from a to b
        uint32_t flags;
    };
    enum : uint32_t {
        CONTACT_PARTICLE_FLAGS = (PARTICLE_REPULSIVE << 1) - 1, // the particle flags a contact keeps
        CONTACT_EJECT = 1u << 29,      // particles of two groups, one of them solid: pushed out of the solid one
        CONTACT_LIQUID = 1u << 30,     // two liquid particles that meet as a liquid (pressure, pressed closer)
        CONTACT_SAME_RIGID = 1u << 31, // two particles of one rigid group: nothing moves them apart
    };
    // What the contact passes read and write of a pair: b's place in the grid order with the ROW_* bits above
    // it, a's place, the normal, the speed the pair may reach in this step and the impulse so far. A pair that
    // nothing can move has no row.
    struct PairRow {
        PairRow() {} // left unset: sizing the rows for a step writes nothing; the preparation fills those it keeps
        PairRow(uint32_t row, uint32_t at, float x, float y, float speed, float total)
            : b(row), a(at), nx(x), ny(y), target(speed), impulse(total) {}
        uint32_t b, a;
        float nx, ny;
        float target;
        float impulse;
    };
    enum : uint32_t {
        ROW_INDEX_BITS = 20,
        ROW_INDEX = (1u << ROW_INDEX_BITS) - 1,
        ROW_MOVES_A = 1u << 20,
        ROW_MOVES_B = 1u << 21,
        ROW_A_BELOW = 1u << 22,
        ROW_B_BELOW = 1u << 23,
        ROW_POWDER = 1u << 24,
        ROW_LIQUID = 1u << 25, // two liquid particles
    };
    struct BodyContact {
        int index;
        int slot; // the particle's place in the grid order
        b2Body* body;
        b2Fixture* fixture;
        b2Vec2 normal; // from the body towards the particle
        b2Vec2 point;
        float mass;     // the particle's effective mass against the body
        float distance; // from the surface (metres)
        float approach;
        float impulse, tangentImpulse;
    };
    struct Proxy {
        uint64_t key;
        int index;
    };
    std::vector<Proxy> proxies; // the particles in the grid order (by cell, rows then columns)
    std::vector<Proxy> proxyScratch;
    std::vector<int> cellCount; // the sort's counts of particles by column, then by row
    std::vector<int> slotOf;    // each particle's place in that order
    std::vector<b2Vec2> sortedPosition, sortedVelocity, sortedShift;
    // In the grid order: each particle's flags (with SLOT_LIQUID) and its group.
    std::vector<uint32_t> sortedFlags;
    std::vector<CPhysicsParticleGroup*> sortedGroup;
    enum : uint32_t {
        SLOT_LIQUID = 1u << 31, // a liquid particle: not wall, powder, spring or elastic, not in a rigid group
    };
    std::vector<Contact> contacts;
    // The rows in the order the contact passes take them.
    std::vector<PairRow> rows;
    std::vector<float> rowTangent; // powder: the friction impulse of each row
    std::vector<BodyContact> bodyContacts;
    std::vector<b2Vec2> shift;
    std::vector<int> remap;
    std::vector<b2Fixture*> fixtures;
    std::vector<float> level, weight, pressure, depth;
    std::vector<float> pairWeight; // in the grid order: the weight of each particle's contacts
    std::vector<uint8_t> levelState;
    std::vector<b2Body*> bodies;    // the dynamic bodies particles touch in this step
    std::vector<uint64_t> pairKeys; // reactive particles: the springs there are, by their two indices
};
