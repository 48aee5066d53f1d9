// physics_particles.cpp: the particle system's step. A square block of water particles (radius 0.1 metres) poured
// into a tank of three static edges wide enough for it to spread, stepped at 60 steps a second until it has settled
// (300 steps), then timed over further steps. The aim: 10,000 particles under 4 ms a step on one core; the 1,000 and
// 30,000 figures show the growth. The counter grew counts the timed steps that enlarged a scratch array (the aim is
// 0: no allocation per step once the system has reached its size); outside and rim show that the water stays in
// the tank.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

#include "physics/PhysicsParticles.h"

namespace {

void BM_WaterStep(benchmark::State& state) {
    const int wanted = int(state.range(0));
    b2World world(b2Vec2(0, 10));
    CPhysicsParticleSystem ps(&world);
    ps.radius = 0.1f;
    const float s = ps.Spacing();
    const int side = int(std::sqrt(float(wanted)));
    const float width = float(side) * s * 1.6f, depth = float(side) * s * 3.0f;
    b2BodyDef bd;
    b2Body* tank = world.CreateBody(&bd);
    b2EdgeShape e;
    e.SetTwoSided(b2Vec2(0, 0), b2Vec2(0, depth));
    tank->CreateFixture(&e, 0);
    e.SetTwoSided(b2Vec2(0, depth), b2Vec2(width, depth));
    tank->CreateFixture(&e, 0);
    e.SetTwoSided(b2Vec2(width, depth), b2Vec2(width, 0));
    tank->CreateFixture(&e, 0);
    ParticleGroupDef d;
    const float h = float(side) * s * 0.5f - 0.001f;
    d.shape.kind = ParticleShape::POLYGON;
    d.shape.count = 4;
    d.shape.vertices[0] = b2Vec2(-h, -h);
    d.shape.vertices[1] = b2Vec2(h, -h);
    d.shape.vertices[2] = b2Vec2(h, h);
    d.shape.vertices[3] = b2Vec2(-h, h);
    d.shape.Finish();
    d.position = b2Vec2(width * 0.5f, depth - h - s);
    bool refused = false;
    ps.CreateGroup(d, &refused);
    const float dt = 1.0f / 60.0f;
    for (int k = 0; k < 300; k++) {
        world.Step(dt, 10, 10);
        ps.Step(dt);
    }
    int grew = 0;
    for (auto _ : state) {
        world.Step(dt, 10, 10);
        ps.Step(dt);
        grew += ps.grewLastStep;
    }
    // The water must still look settled in the tank: outside counts the particles that left it (the aim is 0) and
    // rim the depth of the highest particle below the top of the walls, in metres (above 0: none spills over).
    int outside = 0;
    float top = depth;
    for (int i = 0; i < ps.count; i++) {
        const b2Vec2 p = ps.position[size_t(i)];
        outside += !(p.x > 0 && p.x < width && p.y < depth);
        top = std::min(top, p.y);
    }
    state.counters["outside"] = outside;
    state.counters["rim"] = top;
    state.counters["particles"] = ps.count;
    state.counters["grew"] = grew;
    state.counters["contacts"] = double(ps.contacts.size());
    state.counters["rows"] = double(ps.rows.size());
}

BENCHMARK(BM_WaterStep)->Arg(1000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
