// The particle system's solver settings that scripts cannot reach: the strength of the liquid's pressure decides
// how hard a crowded particle pushes its neighbours away in a step, and static-pressure particles add their own
// share of an overlap undone.
#include <gtest/gtest.h>

#include <cmath>

#include "physics/PhysicsParticles.h"

namespace {

// Two particles at 0.8 of the lattice spacing, without gravity: their distance after one step.
float SeparationAfterStep(float pressure, float staticPressure, uint32_t flags)
{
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
float CrowdSeparationAfterStep(float pressure)
{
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

TEST(PhysicsParticleSystem, PressureStrengthSetsHowHardACrowdedParticlePushes)
{
    const float weak = CrowdSeparationAfterStep(0.25f);
    const float normal = CrowdSeparationAfterStep(0.5f);
    const float strong = CrowdSeparationAfterStep(1.0f);
    EXPECT_LT(weak, normal);
    EXPECT_LT(normal, strong);
    // Without pressure nothing moves them: less than the weakest pressure does.
    EXPECT_LT(CrowdSeparationAfterStep(0.0f), weak);
}

TEST(PhysicsParticleSystem, StaticPressureAddsItsShare)
{
    const float water = SeparationAfterStep(0.5f, 0.2f, PARTICLE_STATIC_PRESSURE);
    const float more = SeparationAfterStep(0.5f, 0.6f, PARTICLE_STATIC_PRESSURE);
    EXPECT_LT(SeparationAfterStep(0.5f, 0.2f, PARTICLE_WATER), water);
    EXPECT_LT(water, more);
}

} // namespace
