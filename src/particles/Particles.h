// Particles.h: particle types, particle systems with their particles and emitters, the two global tables, the
// shape textures, and the systems' places on room layers.
//
// A type describes how particles look, move and live; a system holds live particles (oldest first), a depth, an
// offset and its own emitters; an emitter releases particles of a type in a region, in bursts or as a stream. Types
// and systems are indexed by their slot in a growable table (a new one takes the first empty slot, else the table
// grows by one); emitters by their slot in their system. Every operation taking an index does nothing (or returns
// its failure value) for a negative index, one beyond the table, or an empty slot.
//
// Every random number is drawn from the shared generator (foundation/Random.h) in a fixed order, so a seeded game
// sees the same particles on every run. Colours are words with red in the low byte. Main thread only.
//
// In the newer runtime mode every system has a particle-system element on a layer of the current room, through
// which the layer renderer draws it; in the older mode the room renderer walks the systems by depth.
#pragma once

#include <cstdint>
#include <vector>

// ---- records ---------------------------------------------------------------------------------------------------

struct CParticleType {
    int32_t sprite = -1;
    bool animate = true, stretch = false, randomFrame = false;
    int32_t shape = 0;
    float sizeMin = 1, sizeMax = 1, sizeIncrement = 0, sizeWiggle = 0;
    float xscale = 1, yscale = 1;
    int32_t lifeMin = 100, lifeMax = 100;
    int32_t deathType = 0, deathNumber = 0;
    int32_t stepType = 0, stepNumber = 0;
    float speedMin = 0, speedMax = 0, speedIncrement = 0, speedWiggle = 0;
    float directionMin = 0, directionMax = 0, directionIncrement = 0, directionWiggle = 0;
    float gravityAmount = 0, gravityDirection = 270;
    float angleMin = 0, angleMax = 0, angleIncrement = 0, angleWiggle = 0;
    bool angleRelative = false;
    // 0 one colour, 1 two-colour fade, 2 three-colour fade, 3 random RGB, 4 random HSV, 5 random mix.
    int32_t colourMode = 0;
    // Modes 0 to 2 and 5: colours; modes 3 and 4: channel minimum and maximum pairs.
    uint32_t colour[6] = {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0, 0, 0};
    float alpha1 = 1, alpha2 = 1, alpha3 = 1;
    bool additive = false;
};

struct CParticle {
    bool alive = false;
    int32_t type = 0;
    int32_t age = 0;
    int32_t lifetime = 0;
    float x = 0, y = 0; // relative to the system's offset
    float xprevious = 0, yprevious = 0;
    float speed = 0, direction = 0, angle = 0;
    uint32_t colour = 0;
    float alpha = 0;
    float size = 0;
    int32_t frameOffset = 0; // 0 to 9,999
    int32_t seed = 0;        // 0 to 99,999: drives the wiggles
};

enum ParticleEmitterShape { PS_SHAPE_RECTANGLE = 0, PS_SHAPE_ELLIPSE = 1, PS_SHAPE_DIAMOND = 2, PS_SHAPE_LINE = 3 };
enum ParticleDistribution { PS_DISTR_LINEAR = 0, PS_DISTR_GAUSSIAN = 1, PS_DISTR_INVGAUSSIAN = 2 };

struct CParticleEmitter {
    bool inUse = false;
    int32_t streamNumber = 0; // per update; negative n: one particle with a chance of 1 in |n|
    float xmin = 0, xmax = 0, ymin = 0, ymax = 0;
    int32_t distribution = 0;
    int32_t shape = 0;
    int32_t streamType = 0;
};

struct CParticleSystem {
    // The records: `count` live ones first (oldest first); the vector's size is the capacity.
    std::vector<CParticle> particles;
    int32_t count = 0;
    std::vector<CParticleEmitter> emitters;
    bool oldToNew = true;
    float depth = 0;
    float x = 0, y = 0;
    bool automaticUpdate = true, automaticDraw = true;
    int32_t elementId = -1; // its particle-system layer element in the current room (newer mode), -1 none
    bool destroyAtRoomEnd = false;
};

constexpr int PARTICLE_SHAPE_COUNT = 14;

// ---- particle types --------------------------------------------------------------------------------------------

int ParticleType_Create();
CParticleType* ParticleType_Get(int t); // null for a bad index
bool ParticleType_Exists(int t);
void ParticleType_Reset(int t); // every default but the additive flag and colour words 4 to 6
void ParticleType_Destroy(int t);
void ParticleType_FreeAll();
int ParticleType_CountLive();
int ParticleType_TableSize();

void ParticleType_SetShape(int t, int shape); // also sets the sprite to -1
void ParticleType_SetSprite(int t, int sprite, bool animate, bool stretch, bool random);
void ParticleType_SetSize(int t, float min, float max, float increment, float wiggle);
void ParticleType_SetScale(int t, float x, float y);
void ParticleType_SetLife(int t, int min, int max);
void ParticleType_SetStep(int t, int number, int type);
void ParticleType_SetDeath(int t, int number, int type);
void ParticleType_SetSpeed(int t, float min, float max, float increment, float wiggle);
void ParticleType_SetDirection(int t, float min, float max, float increment, float wiggle);
void ParticleType_SetOrientation(int t, float min, float max, float increment, float wiggle, bool relative);
void ParticleType_SetGravity(int t, float amount, float direction);
void ParticleType_SetColour1(int t, uint32_t c1);
void ParticleType_SetColour2(int t, uint32_t c1, uint32_t c2);
void ParticleType_SetColour3(int t, uint32_t c1, uint32_t c2, uint32_t c3);
void ParticleType_SetColourRGB(int t, uint32_t rmin, uint32_t rmax, uint32_t gmin, uint32_t gmax, uint32_t bmin,
                               uint32_t bmax);
void ParticleType_SetColourHSV(int t, uint32_t hmin, uint32_t hmax, uint32_t smin, uint32_t smax, uint32_t vmin,
                               uint32_t vmax);
void ParticleType_SetColourMix(int t, uint32_t c1, uint32_t c2);
void ParticleType_SetAlpha1(int t, float a);
void ParticleType_SetAlpha2(int t, float a1, float a2);
void ParticleType_SetAlpha3(int t, float a1, float a2, float a3);
void ParticleType_SetBlend(int t, bool additive);

// ---- particle systems ------------------------------------------------------------------------------------------

// A new system; layer id -1: no layer (newer mode: an element at depth 0 of the current room). -1 when the layer
// is not found in the layer functions' target room, or the element cannot be added to it.
int ParticleSystem_Create(int layerId, bool persistent);
CParticleSystem* ParticleSystem_Get(int s); // null for a bad index
bool ParticleSystem_Exists(int s);
// Particles and emitters gone, settings back to their defaults; with moveElement the system's element goes to
// depth 0 of the current room unless it already lies on a layer of depth 0 (part_system_clear).
void ParticleSystem_Reset(int s, bool moveElement);
void ParticleSystem_Destroy(int s);
void ParticleSystems_DestroyAll();
int ParticleSystem_CountLive();
int ParticleSystem_TableSize();

void ParticleSystem_SetDepth(int s, float depth); // the element follows with the frame's deferred work
void ParticleSystem_SetPosition(int s, float x, float y);
void ParticleSystem_SetDrawOrder(int s, bool oldToNew);
void ParticleSystem_SetAutomaticUpdate(int s, bool on);
void ParticleSystem_SetAutomaticDraw(int s, bool on);
int ParticleSystem_GetLayer(int s);               // the id of the layer holding its element, -1 none
void ParticleSystem_SetLayer(int s, int layerId); // newer mode only
void ParticleSystem_ClearParticles(int s);
int ParticleSystem_CountParticles(int s); // 0 for a bad index

// ---- emitters --------------------------------------------------------------------------------------------------

int ParticleEmitter_Create(int s);                   // -1 when the system does not exist
CParticleEmitter* ParticleEmitter_Get(int s, int e); // null unless in range and in use
bool ParticleEmitter_Exists(int s, int e);
void ParticleEmitter_Clear(int s, int e);
void ParticleEmitter_Destroy(int s, int e);
void ParticleEmitter_DestroyAll(int s);
void ParticleEmitter_SetRegion(int s, int e, float xmin, float xmax, float ymin, float ymax, int shape,
                               int distribution);
void ParticleEmitter_SetStream(int s, int e, int type, int number);
int ParticleEmitter_CountLive(); // emitters in use in every system

// ---- creation and update (ParticleUpdate.cpp) ------------------------------------------------------------------

void ParticleSystem_CreateParticles(int s, float x, float y, int type, int count);
void ParticleSystem_CreateParticlesColour(int s, float x, float y, int type, uint32_t colour, int count);
void ParticleSystem_EmitterBurst(int s, int e, int type, int number);
void ParticleSystem_Update(int s);
void ParticleSystem_UpdateAll(); // every system with automatic update, in index order

// The shared rules, open for the tests: the range draw (min, or min + a draw times max - min when max - min > 0),
// the triangle wave from -1 to 1 over a period, a value of 0..1 of a distribution, the wiggle of a step.
float Particle_Range(float min, float max);
float Particle_TriangleWave(int32_t k, int32_t period);
double Particle_RandomInRange(double min, double max, int distribution);
// The direction and speed of a motion vector (y down); the direction stays as it was for a zero vector.
void Particle_VectorToMotion(float vx, float vy, float* direction, float* speed);

// ---- drawing (ParticleDraw.cpp) --------------------------------------------------------------------------------

void ParticleSystem_Draw(int s, int first, int end, int step);
void ParticleSystem_DrawNow(int s);
void ParticleSystem_DrawIfAutomatic(int s);
// The older mode's depth walk: the greatest depth of the systems drawn automatically (-1e9 none), the greatest such
// depth strictly below d (-1e9 none), and the draw of every such system within 0.01 of d, in index order.
float ParticleSystem_GetMaxDepth();
float ParticleSystems_NextDepthBelow(float d);
void ParticleSystems_DrawAtDepth(float d);

// The built-in shape textures (from the program's built-in images) and the game's embedded images named after the
// shapes, which take their place.
void Particles_CreateShapeTextures();
void Particles_FreeShapeTextures();
void Particles_FindShapeImages();
void Particles_ForgetShapeImages();

// ---- start-up, rooms and shutdown ------------------------------------------------------------------------------

void Particles_Init();
void Particles_Shutdown();
// The systems whose depth changed get their element again at their new depth (deferred work, room start).
void ParticleSystems_RefreshPendingDepths();
void ParticleSystem_RefreshLayerElement(int s);
void ParticleSystems_DetachFromLayers();
void ParticleSystems_RestoreLayerElements();

// Puts the particle code into the places the frame loop, the room renderer, the layer renderer and the start-up
// sequence keep for it, and registers the built-ins. Call once, after Layers_Install.
void Particles_Install();
