// The particle system's solver settings that scripts cannot reach: the strength of the liquid's pressure decides
// how far an overlapping pair moves apart in a step, and static-pressure particles add their own share.
#include <gtest/gtest.h>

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

TEST(PhysicsParticleSystem, PressureStrengthSetsHowFarAnOverlapIsUndone)
{
    const float weak = SeparationAfterStep(0.25f, 0.2f, PARTICLE_WATER);
    const float normal = SeparationAfterStep(0.5f, 0.2f, PARTICLE_WATER);
    const float strong = SeparationAfterStep(1.0f, 0.2f, PARTICLE_WATER);
    EXPECT_LT(weak, normal);
    EXPECT_LT(normal, strong);
    // Without pressure nothing but the contact's velocity moves them: less than the weakest pressure does.
    EXPECT_LT(SeparationAfterStep(0.0f, 0.2f, PARTICLE_WATER), weak);
}

TEST(PhysicsParticleSystem, StaticPressureAddsItsShare)
{
    const float water = SeparationAfterStep(0.5f, 0.2f, PARTICLE_STATIC_PRESSURE);
    const float more = SeparationAfterStep(0.5f, 0.6f, PARTICLE_STATIC_PRESSURE);
    EXPECT_LT(SeparationAfterStep(0.5f, 0.2f, PARTICLE_WATER), water);
    EXPECT_LT(water, more);
}

} // namespace
