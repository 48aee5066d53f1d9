// ParticleUpdate.cpp: creating particles (at a point, in an emitter's region) and the per-frame update of a system:
// life and spawning, motion, look, streams.
//
// The order of the random draws is part of the behaviour: a seeded game sees the same particles on every run.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "foundation/Console.h"
#include "foundation/Random.h"
#include "particles/Particles.h"
#include "render/Colour.h"
#include "value/Error.h"

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kRadians = kPi / 180.0f;

// The low byte of a drawn channel value (which may exceed a byte: the words are stored as given).
uint8_t ChannelByte(float v) {
    if (!(std::fabs(v) < 9.2e18f)) return 0;
    return uint8_t(int64_t(v) & 0xFF);
}

// Truncated toward zero and held in a byte's range, for HSV channels.
float ClampedChannel(float v) {
    const float t = std::trunc(v);
    return t < 0 ? 0 : t > 255 ? 255 : t;
}

uint32_t SpawnColour(const CParticleType& t) {
    switch (t.colourMode) {
    case 3: {
        const float r = Particle_Range(float(t.colour[0]), float(t.colour[1]));
        const float g = Particle_Range(float(t.colour[2]), float(t.colour[3]));
        const float b = Particle_Range(float(t.colour[4]), float(t.colour[5]));
        ColourBytes c;
        ColourBytes_Set(&c, ChannelByte(r), ChannelByte(g), ChannelByte(b));
        return ColourBytes_ToColour(c);
    }
    case 4: {
        const float h = Particle_Range(float(t.colour[0]), float(t.colour[1]));
        const float s = Particle_Range(float(t.colour[2]), float(t.colour[3]));
        const float v = Particle_Range(float(t.colour[4]), float(t.colour[5]));
        return Colour_FromHSV(Colour_ClampHSV(ClampedChannel(h), ClampedChannel(s), ClampedChannel(v)));
    }
    case 5: return Colour_Merge(t.colour[0], t.colour[1], float(Random_Real(1.0)));
    default: return t.colour[0];
    }
}

int32_t Lifetime(const CParticleType& t) {
    const float life = Particle_Range(float(t.lifeMin), float(t.lifeMax));
    if (!(std::fabs(life) < 2.1e9f)) return life > 0 ? INT32_MAX : 0;
    return int32_t(life);
}

void InitParticle(CParticle& p, float x, float y, int type, const CParticleType& t) {
    p.alive = true;
    p.type = type;
    p.x = p.xprevious = x;
    p.y = p.yprevious = y;
    p.speed = Particle_Range(t.speedMin, t.speedMax);
    p.direction = Particle_Range(t.directionMin, t.directionMax);
    p.angle = Particle_Range(t.angleMin, t.angleMax);
    p.lifetime = Lifetime(t);
    p.age = 0;
    p.colour = SpawnColour(t);
    p.alpha = t.alpha1;
    p.size = Particle_Range(t.sizeMin, t.sizeMax);
    p.frameOffset = t.randomFrame ? int32_t(Random_NextMod(10000)) : 0;
    p.seed = int32_t(Random_NextMod(100000));
}

// A system holds at most this many particles: a count from a script beyond it would only exhaust memory.
constexpr int32_t kMaxParticles = 1 << 22;

// Appends one particle of type at (x, y): the records grow by 100 when full. False (with a message) when the
// system already holds the most it can.
bool Append(CParticleSystem& ps, float x, float y, int type, const CParticleType& t) {
    if (ps.count >= kMaxParticles) {
        DebugConsole->Output("part_particles_create :: the particle system is full (%d particles)\n", kMaxParticles);
        return false;
    }
    if (ps.count >= int32_t(ps.particles.size())) ps.particles.resize(size_t(ps.count) + 100);
    CParticle& p = ps.particles[size_t(ps.count)];
    ++ps.count;
    p = CParticle{};
    InitParticle(p, x, y, type, t);
    return true;
}

// The checks and messages of particle creation; the system, or null when nothing can be created.
CParticleSystem* CreationTarget(int s, int type) {
    CParticleSystem* ps = ParticleSystem_Get(s);
    if (!ps) {
        DebugConsole->Output("part_particles_create :: particle system does not exist!\n");
        return nullptr;
    }
    if (!ParticleType_Exists(type)) {
        DebugConsole->Output("part_particles_create :: particle type does not exist!\n");
        return nullptr;
    }
    return ps;
}

// Whether the point (c, d) of the unit square lies inside the region's shape.
bool InsideShape(int shape, double c, double d) {
    if (shape == PS_SHAPE_ELLIPSE) return (c - 0.5) * (c - 0.5) + (d - 0.5) * (d - 0.5) <= 0.25;
    if (shape == PS_SHAPE_DIAMOND) return std::fabs(c - 0.5) + std::fabs(d - 0.5) <= 0.5;
    return true;
}

// Whether a spawn of "number" particles is due and how many: n > 0 all of them, n < 0 one with a chance of 1 in
// |n|, 0 none.
int SpawnCount(int n) {
    if (n > 0) return n;
    if (n == 0) return 0;
    const double k = std::trunc(Random_Real(1.0) * std::fabs(double(n)));
    return k == 0 ? 1 : 0;
}

// Particles spawned by the ones alive at the start are aged in the same pass; what those spawn in turn waits for
// the next update, so types that spawn each other (or a death chain of one-step lives) cannot keep one pass going
// for ever.
void StepLife(int s) {
    const CParticleSystem* start = ParticleSystem_Get(s);
    const int original = start ? start->count : 0;
    int limit = INT32_MAX;
    for (int i = 0;; ++i) {
        CParticleSystem* ps = ParticleSystem_Get(s);
        if (!ps) break;
        if (i == original) limit = ps->count;
        if (i >= limit || i > ps->count - 1) break;
        CParticle& p = ps->particles[size_t(i)];
        ++p.age;
        const CParticleType* t = ParticleType_Get(p.type);
        const float x = p.x, y = p.y;
        const int own = p.type;
        if (p.age >= p.lifetime) {
            p.alive = false;
            if (t) {
                const int n = SpawnCount(t->deathNumber);
                if (n > 0) ParticleSystem_CreateParticles(s, x, y, t->deathType, n);
            }
            continue;
        }
        if (!t) continue;
        const int n = SpawnCount(t->stepNumber);
        if (n == 0) continue;
        if (t->stepType == own) {
            Runtime_Error("Error: a particle cannot spawn another of the same type");
            continue;
        }
        ParticleSystem_CreateParticles(s, x, y, t->stepType, n);
    }
    CParticleSystem* ps = ParticleSystem_Get(s);
    if (!ps) return;
    int alive = 0;
    for (int i = 0; i < ps->count; ++i)
        if (ps->particles[size_t(i)].alive) {
            if (alive != i) ps->particles[size_t(alive)] = ps->particles[size_t(i)];
            ++alive;
        }
    ps->count = alive;
}

void StepMotion(CParticleSystem& ps) {
    for (int i = 0; i < ps.count; ++i) {
        CParticle& p = ps.particles[size_t(i)];
        const CParticleType* t = ParticleType_Get(p.type);
        if (!t) continue;
        p.xprevious = p.x;
        p.yprevious = p.y;
        p.speed += t->speedIncrement;
        if (p.speed < 0) p.speed = 0;
        p.direction += t->directionIncrement;
        p.angle += t->angleIncrement;
        if (t->gravityAmount != 0) {
            const float a = p.direction * kRadians, g = t->gravityDirection * kRadians;
            const float vx = std::cos(a) * p.speed + std::cos(g) * t->gravityAmount;
            const float vy = -std::sin(a) * p.speed - std::sin(g) * t->gravityAmount;
            Particle_VectorToMotion(vx, vy, &p.direction, &p.speed);
        }
        const float direction = p.direction + Particle_TriangleWave(p.age + 3 * p.seed, 24) * t->directionWiggle;
        const float speed = p.speed + Particle_TriangleWave(p.age + 4 * p.seed, 20) * t->speedWiggle;
        p.x += std::cos(direction * kRadians) * speed;
        p.y -= std::sin(direction * kRadians) * speed;
    }
}

void StepLook(CParticleSystem& ps) {
    for (int i = 0; i < ps.count; ++i) {
        CParticle& p = ps.particles[size_t(i)];
        const CParticleType* t = ParticleType_Get(p.type);
        if (!t) continue;
        p.size += t->sizeIncrement;
        if (p.size < 0) p.size = 0;
        const float life = float(p.age) / float(p.lifetime);
        if (t->colourMode == 1) {
            p.colour = Colour_Merge(t->colour[0], t->colour[1], std::min(1.0f, life));
        } else if (t->colourMode == 2) {
            const float k = std::min(2.0f, 2 * life);
            p.colour =
                k < 1 ? Colour_Merge(t->colour[0], t->colour[1], k) : Colour_Merge(t->colour[1], t->colour[2], k - 1);
        }
        const float k = p.lifetime >= 1 ? 2.0f * float(p.age) / float(p.lifetime) : 1.0f;
        p.alpha = k < 1 ? (1 - k) * t->alpha1 + k * t->alpha2 : (2 - k) * t->alpha2 + (k - 1) * t->alpha3;
    }
}

} // namespace

float Particle_Range(float min, float max) {
    if (max - min > 0) return float(double(min) + Random_Real(1.0) * (double(max) - double(min)));
    return min;
}

float Particle_TriangleWave(int32_t k, int32_t period) {
    int32_t r = k % period;
    if (r < 0) r += period;
    const float q = float(r) * 4.0f / float(period);
    return (q > 2 ? 4 - q : q) - 1;
}

double Particle_RandomInRange(double min, double max, int distribution) {
    if (max - min <= 0) return min;
    if (distribution != PS_DISTR_GAUSSIAN && distribution != PS_DISTR_INVGAUSSIAN)
        return min + Random_Real(1.0) * (max - min);
    double x;
    do {
        x = (Random_Real(1.0) - 0.5) * 6;
    } while (!(std::exp(-0.5 * x * x) > Random_Real(1.0)));
    double v;
    if (distribution == PS_DISTR_GAUSSIAN) {
        v = (x + 3) / 6;
    } else {
        if (x < 0) x += 6;
        v = x / 6;
    }
    return min + v * (max - min);
}

void Particle_VectorToMotion(float vx, float vy, float* direction, float* speed) {
    float d = *direction;
    if (vx != 0) {
        const float c = float(std::atan2(double(vy), double(vx)) * 180.0 / double(kPi));
        d = c <= 0 ? -c : 360 - c;
    } else if (vy > 0) {
        d = 270;
    } else if (vy < 0) {
        d = 90;
    }
    d -= 360 * std::floor(d / 360);
    *direction = d;
    *speed = std::sqrt(vx * vx + vy * vy);
}

void ParticleSystem_CreateParticles(int s, float x, float y, int type, int count) {
    CParticleSystem* ps = CreationTarget(s, type);
    if (!ps) return;
    const CParticleType& t = *ParticleType_Get(type);
    for (int i = 0; i < count; ++i)
        if (!Append(*ps, x, y, type, t)) break;
}

void ParticleSystem_CreateParticlesColour(int s, float x, float y, int type, uint32_t colour, int count) {
    CParticleSystem* ps = CreationTarget(s, type);
    if (!ps) return;
    const CParticleType& t = *ParticleType_Get(type);
    for (int i = 0; i < count; ++i) {
        if (!Append(*ps, x, y, type, t)) break;
        ps->particles[size_t(ps->count - 1)].colour = colour;
    }
}

void ParticleSystem_EmitterBurst(int s, int e, int type, int number) {
    CParticleSystem* ps = ParticleSystem_Get(s);
    const CParticleEmitter* em = ParticleEmitter_Get(s, e);
    if (!ps || !em) return;
    if (number < 0) {
        if (Random_NextMod(number) != 0) return;
        number = 1;
    }
    const CParticleEmitter region = *em;
    if (int64_t(ps->count) + number >= int64_t(ps->particles.size()))
        ps->particles.resize(size_t(std::min<int64_t>(int64_t(ps->count) + number, kMaxParticles)));
    for (int i = 0; i < number; ++i) {
        double c, d;
        do {
            c = Particle_RandomInRange(0, 1, region.distribution);
            d = Particle_RandomInRange(0, 1, region.distribution);
            if (region.distribution == PS_DISTR_INVGAUSSIAN && region.shape != PS_SHAPE_LINE) {
                if (Random_Real(1.0) < 0.5)
                    c = Random_Real(1.0);
                else
                    d = Random_Real(1.0);
            }
        } while (!InsideShape(region.shape, c, d));
        const float x = float(double(region.xmin) + (double(region.xmax) - double(region.xmin)) * c);
        const float y = float(double(region.ymin) +
                              (double(region.ymax) - double(region.ymin)) * (region.shape == PS_SHAPE_LINE ? c : d));
        if (!CreationTarget(s, type)) continue;
        if (!Append(*ps, x, y, type, *ParticleType_Get(type))) break;
    }
}

void ParticleSystem_Update(int s) {
    if (!ParticleSystem_Exists(s)) return;
    StepLife(s);
    // A runtime error raised by a spawn may have ended the game's use of the system; look it up again.
    CParticleSystem* ps = ParticleSystem_Get(s);
    if (!ps) return;
    StepMotion(*ps);
    StepLook(*ps);
    for (size_t e = 0; e < ps->emitters.size(); ++e) {
        const CParticleEmitter& em = ps->emitters[e];
        if (em.inUse && em.streamNumber != 0) ParticleSystem_EmitterBurst(s, int(e), em.streamType, em.streamNumber);
    }
}

void ParticleSystem_UpdateAll() {
    for (int s = 0; s < ParticleSystem_TableSize(); ++s) {
        const CParticleSystem* ps = ParticleSystem_Get(s);
        if (ps && ps->automaticUpdate) ParticleSystem_Update(s);
    }
}
