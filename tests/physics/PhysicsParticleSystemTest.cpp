// The particle system's solver settings that scripts cannot reach: the strength of the liquid's pressure decides
// how hard a crowded particle pushes its neighbours away in a step, and static-pressure particles add their own
// share of an overlap undone.
#include <gtest/gtest.h>

#include <cmath>

#include "physics/PhysicsParticles.h"

#if defined(__SANITIZE_ADDRESS__)
#define QV_COUNT_ALLOCATIONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_COUNT_ALLOCATIONS 1
#endif
#endif
#ifdef QV_COUNT_ALLOCATIONS
#include <sanitizer/allocator_interface.h>
#endif

namespace {

#ifdef QV_COUNT_ALLOCATIONS
// Blocks allocated while counting is on (the sanitizer's allocator reports every one, operator new's included).
volatile bool g_counting = false;
volatile long g_allocations = 0;
void CountAllocation(const volatile void*, size_t) {
    if (g_counting) g_allocations = g_allocations + 1;
}
void IgnoreFree(const volatile void*) {}
#endif

// Two particles at 0.8 of the lattice spacing, without gravity: their distance after one step.
float SeparationAfterStep(float pressure, float staticPressure, uint32_t flags) {
    b2World world(b2Vec2(0, 0));
    CPhysicsParticleSystem ps(&world);
    ps.radius = 0.1f;
    ps.pressureStrength = pressure;
    ps.staticPressureStrength = staticPressure;
    const float d = 0.8f * ps.Spacing();
    ps.CreateParticle(flags, b2Vec2(0, 0), b2Vec2(0, 0), ParticleColour{}, 0);
    ps.CreateParticle(flags, b2Vec2(d, 0), b2Vec2(0, 0), ParticleColour{}, 0);
    ps.Step(1.0f / 60.0f);
    return ps.position[1].x - ps.position[0].x;
}

// A particle with six neighbours around it at 0.8 of the lattice spacing (more weight than the lattice gives it),
// without gravity: the distance of one neighbour from it after one step.
float CrowdSeparationAfterStep(float pressure) {
    b2World world(b2Vec2(0, 0));
    CPhysicsParticleSystem ps(&world);
    ps.radius = 0.1f;
    ps.pressureStrength = pressure;
    const float d = 0.8f * ps.Spacing();
    ps.CreateParticle(PARTICLE_WATER, b2Vec2(0, 0), b2Vec2(0, 0), ParticleColour{}, 0);
    for (int k = 0; k < 6; k++) {
        const float a = float(k) * b2_pi / 3.0f;
        ps.CreateParticle(PARTICLE_WATER, b2Vec2(d * std::cos(a), d * std::sin(a)), b2Vec2(0, 0), ParticleColour{}, 0);
    }
    ps.Step(1.0f / 60.0f);
    return (ps.position[1] - ps.position[0]).Length();
}

TEST(PhysicsParticleSystem, PressureStrengthSetsHowHardACrowdedParticlePushes) {
    const float weak = CrowdSeparationAfterStep(0.25f);
    const float normal = CrowdSeparationAfterStep(0.5f);
    const float strong = CrowdSeparationAfterStep(1.0f);
    EXPECT_LT(weak, normal);
    EXPECT_LT(normal, strong);
    // Without pressure nothing moves them: less than the weakest pressure does.
    EXPECT_LT(CrowdSeparationAfterStep(0.0f), weak);
}

TEST(PhysicsParticleSystem, StaticPressureAddsItsShare) {
    const float water = SeparationAfterStep(0.5f, 0.2f, PARTICLE_STATIC_PRESSURE);
    const float more = SeparationAfterStep(0.5f, 0.6f, PARTICLE_STATIC_PRESSURE);
    EXPECT_LT(SeparationAfterStep(0.5f, 0.2f, PARTICLE_WATER), water);
    EXPECT_LT(water, more);
}

// A block of water poured into a tank of static edges, with a few particles of each behaviour that keeps scratch
// of its own (springs, elastic triangles, reactive, viscous, tensile, powder, colour mixing, barrier) and a rigid
// group: once the system has reached its size, a step allocates nothing.
TEST(PhysicsParticleSystem, StepsAllocateNothingOnceTheSystemHasItsSize) {
    b2World world(b2Vec2(0, 10));
    CPhysicsParticleSystem ps(&world);
    ps.radius = 0.1f;
    const float s = ps.Spacing();
    b2BodyDef bd;
    b2Body* tank = world.CreateBody(&bd);
    // The tank: one chain along its left wall, floor and right wall (y grows downwards).
    const float width = 60 * s, depth = 40 * s;
    const b2Vec2 corners[] = {b2Vec2(0, 0), b2Vec2(0, depth), b2Vec2(width, depth), b2Vec2(width, 0)};
    b2ChainShape chain;
    chain.CreateChain(corners, 4, corners[0], corners[3]);
    tank->CreateFixture(&chain, 0);
    b2BodyDef dyn;
    dyn.type = b2_dynamicBody;
    dyn.position = b2Vec2(width * 0.5f, depth * 0.3f);
    b2PolygonShape box;
    box.SetAsBox(4 * s, 4 * s);
    world.CreateBody(&dyn)->CreateFixture(&box, 0.3f);
    const uint32_t kinds[] = {PARTICLE_WATER,
                              PARTICLE_SPRING | PARTICLE_REACTIVE,
                              PARTICLE_ELASTIC | PARTICLE_BARRIER,
                              PARTICLE_VISCOUS | PARTICLE_TENSILE | PARTICLE_COLOUR_MIXING,
                              PARTICLE_POWDER,
                              PARTICLE_WATER};
    const uint32_t groupKinds[] = {0, 0, 0, PARTICLE_GROUP_SOLID, 0, PARTICLE_GROUP_RIGID};
    for (int k = 0; k < 6; k++) {
        ParticleGroupDef d;
        d.flags = kinds[k];
        d.groupFlags = groupKinds[k];
        d.shape.kind = ParticleShape::POLYGON;
        d.shape.count = 4;
        const float h = 4 * s;
        d.shape.vertices[0] = b2Vec2(-h, -h);
        d.shape.vertices[1] = b2Vec2(h, -h);
        d.shape.vertices[2] = b2Vec2(h, h);
        d.shape.vertices[3] = b2Vec2(-h, h);
        ASSERT_TRUE(d.shape.Finish());
        d.position = b2Vec2(float(k + 1) * width / 7.0f, depth - 10 * s);
        bool refused = false;
        ASSERT_NE(ps.CreateGroup(d, &refused), nullptr);
    }
    const int created = ps.count;
    const float dt = 1.0f / 60.0f;
    for (int k = 0; k < 240; k++) {
        world.Step(dt, 8, 3);
        ps.Step(dt);
    }
#ifdef QV_COUNT_ALLOCATIONS
    ASSERT_NE(__sanitizer_install_malloc_and_free_hooks(CountAllocation, IgnoreFree), 0);
#endif
    // A step may still grow the system (reactive particles making springs) or a scratch array (a count of contacts
    // beyond any so far, which grows it by a half): such a step may allocate, and the count of quiet steps starts
    // again. Every other step allocates nothing, and the steps grow nothing for long.
    int quiet = 0;
    for (int k = 0; k < 900 && quiet < 120; k++) {
        const size_t pairs = ps.pairs.size();
        world.Step(dt, 8, 3);
#ifdef QV_COUNT_ALLOCATIONS
        g_allocations = 0;
        g_counting = true;
#endif
        ps.Step(dt);
#ifdef QV_COUNT_ALLOCATIONS
        g_counting = false;
        const long made = g_allocations;
#else
        const long made = 0;
#endif
        if (ps.pairs.size() != pairs || ps.grewLastStep) {
            quiet = 0;
            continue;
        }
        EXPECT_EQ(made, 0) << "step " << k;
        quiet++;
    }
    EXPECT_EQ(quiet, 120);
    EXPECT_EQ(ps.count, created);
}

} // namespace
