// ParticleEffects.h: the ready-made effects (explosion, ring, smoke, rain ...): two particle systems made on first
// use, one drawn below everything and one above, and 35 particle types made once, whose settings each effect
// applies again before it creates its particles. Speeds, increments and gravity scale with the speed factor and
// lifetimes against it, so an effect covers the same distance at any frame rate. Main thread only.
#pragma once

#include <cstdint>

enum EffectKind {
    EF_EXPLOSION = 0,
    EF_RING,
    EF_ELLIPSE,
    EF_FIREWORK,
    EF_SMOKE,
    EF_SMOKEUP,
    EF_STAR,
    EF_SPARK,
    EF_FLARE,
    EF_CLOUD,
    EF_RAIN,
    EF_SNOW,
    EF_KIND_COUNT
};

// below: the below system, else the above one. Size 0 small, 2 large, anything else medium. Kinds outside 0..11
// create nothing (the systems and types are still made).
void Effect_Create(bool below, int kind, float x, float y, int size, uint32_t colour);
// Clears the particles of both effect systems (first step of every room start).
void Effects_Clear();
// The tables were emptied (a new game, shutdown): the next effect makes its systems again.
void Effects_ForgetSystems();
// The type table was freed: the effect types are made again by the next effect.
void Effects_ForgetTypes();
// The factor of the target speed and the measured frame rate: 30 / speed or 30 / fps above 30 frames a second.
float Effect_SpeedFactor(double targetSpeed, int measuredFps);
// The two systems' indices, -1 until made.
int Effect_BelowSystem();
int Effect_AboveSystem();
