// Tests of the particle records and tables, the update rules (a table of cases), emitters, the systems' layer
// elements through a room change, and the effects' speed factor and types. No drawing here: the games under
// tests/games/ draw particles and compare frames.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "foundation/Console.h"
#include "foundation/FrameClock.h"
#include "foundation/Random.h"
#include "layers/Layers.h"
#include "particles/ParticleEffects.h"
#include "particles/Particles.h"
#include "runner/MainLoop.h"
#include "value/Error.h"
#include "world/Room.h"
#include "world/WorldServices.h"

namespace {

// Each test starts from empty tables, the older runtime mode, no room and one random seed. That is
// why tests can name slots by literal numbers (the first type made is 0) and why the statistical
// ones give the same counts on each run. A test that changes other globals must put them back
// itself.
class ParticlesTest : public ::testing::Test {
protected:
    void SetUp() override {
        Particles_Init();
        g_NewerRuntimeMode = false;
        Run_Room = nullptr;
        Random_Seed(1234);
    }
    // The globals go back here too, so that tests on other fixtures don't inherit the newer mode
    // or a pointer to a room that has gone. SetUp doesn't touch the layer system's target room, so
    // this is the only place in the fixture that resets it.
    void TearDown() override {
        Particles_Init();
        g_NewerRuntimeMode = false;
        Run_Room = nullptr;
        g_LayerSystem.targetRoom = -1;
    }
    // A system holding one particle of a new type set up by `setup`, and the type.
    int OneParticle(int* type, void (*setup)(int t)) {
        *type = ParticleType_Create();
        // The type is set up before the particle is made, because lifetime, size, speed and colour
        // are taken from the type at birth.
        setup(*type);
        // Layer -1 names no layer. The second argument decides whether the system outlives a room
        // change, as the layer tests below show.
        const int s = ParticleSystem_Create(-1, true);
        // The start point (10, 20) is what the expected positions in kUpdateCases are counted
        // from.
        ParticleSystem_CreateParticles(s, 10, 20, *type, 1);
        return s;
    }
    // Needs a system with at least one particle. The reference points into the system's own
    // storage, so take it again after an update, which can add or remove particles.
    static const CParticle& First(int s) { return ParticleSystem_Get(s)->particles[0]; }
};

// ---- tables ----------------------------------------------------------------------------------------------------

TEST_F(ParticlesTest, TypeSlotsAreReusedFirstEmptyFirst) {
    EXPECT_EQ(ParticleType_Create(), 0);
    EXPECT_EQ(ParticleType_Create(), 1);
    EXPECT_EQ(ParticleType_Create(), 2);
    // Destroying type 1 leaves a gap between 0 and 2. The next creation fills the gap with 1, and
    // only the one after it extends the table, with 3.
    ParticleType_Destroy(1);
    EXPECT_FALSE(ParticleType_Exists(1));
    EXPECT_EQ(ParticleType_CountLive(), 2);
    EXPECT_EQ(ParticleType_Create(), 1);
    EXPECT_EQ(ParticleType_Create(), 3);
    // 4 is the first number past the table, so it checks the upper bound exactly.
    for (int bad : {-1, 4, 1000}) EXPECT_FALSE(ParticleType_Exists(bad)) << bad;
    ParticleType_Destroy(-5); // ignored
    // A setter on a missing type must do nothing. The table size of 4 below shows that number 99
    // did not make the table grow.
    ParticleType_SetLife(99, 1, 2);
    EXPECT_EQ(ParticleType_TableSize(), 4);
}

TEST_F(ParticlesTest, TypeDefaultsAndSetters) {
    const int t = ParticleType_Create();
    // This refers to the record in the table, so the effect of each setter and of the reset shows
    // through it without another lookup.
    const CParticleType& p = *ParticleType_Get(t);
    EXPECT_EQ(p.sprite, -1);
    EXPECT_TRUE(p.animate);
    EXPECT_EQ(p.lifeMin, 100);
    EXPECT_EQ(p.lifeMax, 100);
    EXPECT_EQ(p.gravityDirection, 270);
    EXPECT_EQ(p.colour[0], 0xFFFFFFu);
    EXPECT_EQ(p.colour[3], 0u);
    EXPECT_EQ(p.alpha3, 1);

    // Given two alphas, the setter fills the middle one with their mean: (1 + 0) / 2 = 0.5. An
    // update can then fade through three values whichever setter was used.
    ParticleType_SetAlpha2(t, 1, 0);
    EXPECT_FLOAT_EQ(p.alpha1, 1);
    EXPECT_FLOAT_EQ(p.alpha2, 0.5f);
    EXPECT_FLOAT_EQ(p.alpha3, 0);
    // A single alpha must overwrite the middle value as well, or the 0.5 from the call above would
    // still show halfway through a life.
    ParticleType_SetAlpha1(t, 0.25f);
    EXPECT_FLOAT_EQ(p.alpha2, 0.25f);

    // Stored as given: min above max is kept.
    ParticleType_SetSize(t, 3, 1, -0.5f, 2);
    EXPECT_EQ(p.sizeMin, 3);
    EXPECT_EQ(p.sizeMax, 1);

    ParticleType_SetSprite(t, 4, false, true, true);
    EXPECT_EQ(p.sprite, 4);
    // Sprite and shape exclude each other: choosing a shape drops the sprite set just before back
    // to -1.
    ParticleType_SetShape(t, 7);
    EXPECT_EQ(p.sprite, -1);
    EXPECT_EQ(p.shape, 7);

    // The six bounds go into the six colour words in the order given, as a low and high pair for
    // each of red, green and blue. Different numbers are used so that a swapped word would show.
    ParticleType_SetColourRGB(t, 1, 2, 3, 4, 5, 6);
    EXPECT_EQ(p.colourMode, 3);
    EXPECT_EQ(p.colour[5], 6u);
    // Set before the reset so that the flag has a value other than its default to carry through
    // it.
    ParticleType_SetBlend(t, true);
    ParticleType_Reset(t);
    // The additive flag and colour words 4 to 6 survive a reset; everything else is back.
    EXPECT_TRUE(p.additive);
    EXPECT_EQ(p.colour[3], 4u);
    EXPECT_EQ(p.colour[5], 6u);
    EXPECT_EQ(p.colour[0], 0xFFFFFFu);
    EXPECT_EQ(p.colourMode, 0);
    EXPECT_EQ(p.shape, 0);
    EXPECT_EQ(p.sizeMin, 1);
}

TEST_F(ParticlesTest, EmittersReuseSlotsAndExistOnlyInUse) {
    const int s = ParticleSystem_Create(-1, true);
    EXPECT_EQ(ParticleEmitter_Create(s), 0);
    EXPECT_EQ(ParticleEmitter_Create(s), 1);
    EXPECT_EQ(ParticleEmitter_CountLive(), 2);
    // The slot stays in the system but counts as unused, so emitter 1 keeps its number and the
    // next creation returns 0 again.
    ParticleEmitter_Destroy(s, 0);
    EXPECT_FALSE(ParticleEmitter_Exists(s, 0));
    EXPECT_FALSE(ParticleEmitter_Exists(s, 2)); // beyond the slots
    EXPECT_FALSE(ParticleEmitter_Exists(s, -1));
    EXPECT_EQ(ParticleEmitter_Create(s), 0);
    // With no such system there is nowhere to put an emitter, and the result is -1 rather than an
    // error.
    EXPECT_EQ(ParticleEmitter_Create(99), -1);
    // xmin 5 lies above xmax 1 on purpose: the region is stored without swapping its bounds.
    ParticleEmitter_SetRegion(s, 1, 5, 1, 2, 3, PS_SHAPE_DIAMOND, PS_DISTR_GAUSSIAN);
    const CParticleEmitter* e = ParticleEmitter_Get(s, 1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->xmin, 5); // as given
    EXPECT_EQ(e->shape, PS_SHAPE_DIAMOND);
    // Clearing differs from destroying: the settings go back to their defaults, but the slot stays
    // in use and the number stays valid.
    ParticleEmitter_Clear(s, 1);
    EXPECT_TRUE(ParticleEmitter_Exists(s, 1));
    EXPECT_EQ(ParticleEmitter_Get(s, 1)->xmin, 0);
    ParticleEmitter_DestroyAll(s);
    EXPECT_EQ(ParticleEmitter_CountLive(), 0);
    ParticleSystem_Destroy(s);
    EXPECT_FALSE(ParticleSystem_Exists(s));
    EXPECT_EQ(ParticleSystem_CountLive(), 0);
}

TEST_F(ParticlesTest, ClearingASystemRestoresItsSettings) {
    const int s = ParticleSystem_Create(-1, true);
    const int t = ParticleType_Create();
    // Each setting is moved off its default first, so that the checks after the reset can't pass
    // on values that never changed.
    ParticleSystem_SetDepth(s, 40);
    ParticleSystem_SetPosition(s, 3, 4);
    ParticleSystem_SetDrawOrder(s, false);
    ParticleSystem_SetAutomaticDraw(s, false);
    ParticleEmitter_Create(s);
    ParticleSystem_CreateParticles(s, 0, 0, t, 5);
    EXPECT_EQ(ParticleSystem_CountParticles(s), 5);
    ParticleSystem_Reset(s, true);
    const CParticleSystem& ps = *ParticleSystem_Get(s);
    EXPECT_EQ(ps.count, 0);
    EXPECT_TRUE(ps.emitters.empty());
    EXPECT_EQ(ps.depth, 0);
    EXPECT_EQ(ps.x, 0);
    EXPECT_TRUE(ps.oldToNew);
    EXPECT_TRUE(ps.automaticDraw);
    // Counting the particles of a missing system gives 0 and raises nothing.
    EXPECT_EQ(ParticleSystem_CountParticles(77), 0);
}

// ---- update rules ----------------------------------------------------------------------------------------------

TEST(ParticleRules, TriangleWave) {
    struct Case {
        int k, period;
        float expected;
    };
    // The wave climbs from -1 to 1 over the first half of the period and falls back over the
    // second. For 3 of 16 that is 4 x 3 / 16 - 1 = -0.25. The last case checks that large counts
    // wrap: 1000003 is 41666 x 24 + 19, so it must equal the value at 19.
    const Case cases[] = {
        {0, 24, -1},     {6, 24, 0}, {12, 24, 1}, {18, 24, 0}, {24, 24, -1},
        {3, 16, -0.25f}, {8, 16, 1}, {10, 20, 1}, {15, 20, 0}, {1000003, 24, Particle_TriangleWave(19, 24)}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(Particle_TriangleWave(c.k, c.period), c.expected) << c.k << " " << c.period;
}

TEST(ParticleRules, RangeDrawsOnlyForAPositiveSpan) {
    Random_Seed(5);
    // The generator's index serves as a witness: if it is unchanged, no random number was taken.
    // This matters because an extra draw would shift all later values of a seeded run.
    const uint32_t index = g_Random.index;
    EXPECT_EQ(Particle_Range(0.4f, 0.3f), 0.4f); // max below min: min, no draw
    EXPECT_EQ(Particle_Range(2, 2), 2);
    EXPECT_EQ(g_Random.index, index);
    for (int i = 0; i < 100; ++i) {
        const float v = Particle_Range(-1, 3);
        EXPECT_GE(v, -1);
        EXPECT_LE(v, 3);
    }
    EXPECT_NE(g_Random.index, index);
}

TEST(ParticleRules, VectorToMotion) {
    struct Case {
        float vx, vy, direction0, direction, speed;
    };
    // Directions are in degrees, anticlockwise on a screen whose y grows downwards, so (0, -2)
    // points up and gives 90. (1, 1) points right and down: 360 - 45 = 315, with a length of the
    // square root of 2.
    const Case cases[] = {
        {1, 0, 33, 0, 1},
        {0, -2, 33, 90, 2},
        {0, 3, 33, 270, 3},
        {-1, 0, 33, 180, 1},
        {1, 1, 33, 315, std::sqrt(2.0f)},
        {0, 0, 33, 33, 0}, // a zero vector keeps the direction
    };
    for (const Case& c : cases) {
        // The speed starts at -1, which no vector can give, so the zero vector case proves that 0
        // is really written while the direction is left at 33.
        float d = c.direction0, s = -1;
        Particle_VectorToMotion(c.vx, c.vy, &d, &s);
        EXPECT_NEAR(d, c.direction, 1e-4) << c.vx << "," << c.vy;
        EXPECT_NEAR(s, c.speed, 1e-5) << c.vx << "," << c.vy;
    }
}

// One particle of a type through n updates: a case names the type's settings and what must hold after.
struct UpdateCase {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*setup)(int t);
    int updates;
    // When this is 0 the fields after it are not read, so the cases that end in death fill them
    // with zeros.
    int alive; // particles alive after the updates
    float x, y, speed, direction, alpha, size;
};

// A particle dies in the update in which its age reaches its lifetime: life 2 survives the first
// update at age 1, life 1 does not. Gravity joins the velocity before the move, so 0.5 downwards
// moves the particle 0.5 and then 1.0, from 20 to 21.5. Size is held at 0: 1, 0.6, 0.2, then 0
// instead of -0.2.
const UpdateCase kUpdateCases[] = {
    {"life 1 lives one update", [](int t) { ParticleType_SetLife(t, 1, 1); }, 1, 0, 0, 0, 0, 0, 0, 0},
    {"life 2 after one update", [](int t) { ParticleType_SetLife(t, 2, 2); }, 1, 1, 10, 20, 0, 0, 1, 1},
    {"life 0 dies at once", [](int t) { ParticleType_SetLife(t, 0, 0); }, 1, 0, 0, 0, 0, 0, 0, 0},
    {"motion right, speeding up",
     [](int t) {
         // The speed increment comes before the move: 2 becomes 3 and moves 3, then 4 and moves 4,
         // so x is 10 + 3 + 4 = 17. Moving first would give 10 + 2 + 3 = 15.
         ParticleType_SetSpeed(t, 2, 2, 1, 0);
         ParticleType_SetDirection(t, 0, 0, 0, 0);
     },
     2, 1, 10 + 3 + 4, 20, 4, 0, 1, 1},
    {"motion up, slowing to a stop",
     [](int t) {
         // 2 - 1.5 = 0.5 moves the particle up by 0.5. The next step would reach -1, but speed
         // stops at 0, so the particle neither turns round nor loses its direction of 90.
         ParticleType_SetSpeed(t, 2, 2, -1.5f, 0);
         ParticleType_SetDirection(t, 90, 90, 0, 0);
     },
     2, 1, 10, 20 - 0.5f, 0, 90, 1, 1},
    {"gravity cancelling the motion keeps the direction",
     [](int t) {
         ParticleType_SetSpeed(t, 1, 1, 0, 0);
         ParticleType_SetDirection(t, 0, 0, 0, 0);
         // Gravity of -1 along direction 0 turns the velocity (1, 0) into (0, 0) before the move,
         // so x stays at 10.
         ParticleType_SetGravity(t, -1, 0);
     },
     1, 1, 10, 20, 0, 0, 1, 1},
    {"gravity alone pulls down", [](int t) { ParticleType_SetGravity(t, 0.5f, 270); }, 2, 1, 10, 20 + 0.5f + 1.0f, 1,
     270, 1, 1},
    {"alpha 1 0.5 0 at age 1",
     [](int t) {
         ParticleType_SetLife(t, 10, 10);
         // The three alphas split the life into two halves. At age 1 of 10 the particle is a fifth
         // of the way through the first half: 1 - 0.5 / 5 = 0.9.
         ParticleType_SetAlpha3(t, 1, 0.5f, 0);
     },
     1, 1, 10, 20, 0, 0, 0.9f, 1},
    {"alpha 1 0.5 0 at age 6",
     [](int t) {
         ParticleType_SetLife(t, 10, 10);
         // Age 6 is a fifth of the way through the second half, from 0.5 towards 0: 0.5 - 0.5 / 5
         // = 0.4.
         ParticleType_SetAlpha3(t, 1, 0.5f, 0);
     },
     6, 1, 10, 20, 0, 0, 0.4f, 1},
    {"size shrinks to 0 and stays", [](int t) { ParticleType_SetSize(t, 1, 1, -0.4f, 0); }, 3, 1, 10, 20, 0, 0, 1, 0},
};

TEST_F(ParticlesTest, UpdateRules) {
    for (const UpdateCase& c : kUpdateCases) {
        // SetUp runs once for the whole table of cases, so the types and systems of the previous
        // case are dropped here.
        Particles_Init();
        int t;
        const int s = OneParticle(&t, c.setup);
        for (int i = 0; i < c.updates; ++i) ParticleSystem_Update(s);
        ASSERT_EQ(ParticleSystem_CountParticles(s), c.alive) << c.name;
        // A dead particle has no record to read, and First would index into an empty system.
        if (!c.alive) continue;
        const CParticle& p = First(s);
        EXPECT_EQ(p.age, c.updates) << c.name;
        EXPECT_NEAR(p.x, c.x, 1e-4) << c.name;
        EXPECT_NEAR(p.y, c.y, 1e-4) << c.name;
        EXPECT_NEAR(p.speed, c.speed, 1e-5) << c.name;
        EXPECT_NEAR(p.direction, c.direction, 1e-4) << c.name;
        EXPECT_NEAR(p.alpha, c.alpha, 1e-5) << c.name;
        EXPECT_NEAR(p.size, c.size, 1e-5) << c.name;
    }
}

TEST_F(ParticlesTest, ColourFadesOverTheLife) {
    const int t = ParticleType_Create();
    ParticleType_SetLife(t, 4, 4);
    // Red is the low byte and blue the third, so this fades from black through red to blue.
    ParticleType_SetColour3(t, 0x000000, 0x0000FF, 0xFF0000);
    const int s = ParticleSystem_Create(-1, true);
    ParticleSystem_CreateParticles(s, 0, 0, t, 1);
    EXPECT_EQ(First(s).colour, 0u); // colour 1 at birth
    // Halves round to even: 127.5 gives 128.
    const uint32_t expected[] = {0x000080, 0x0000FF, 0x800080};
    for (uint32_t e : expected) {
        ParticleSystem_Update(s);
        EXPECT_EQ(First(s).colour, e) << First(s).age;
    }
}

TEST_F(ParticlesTest, RandomColoursStayInTheirRanges) {
    const int t = ParticleType_Create();
    // Red is drawn from 10 to 20 and blue from 200 to 255. Green has equal bounds and so must be
    // exactly 100 on every particle.
    ParticleType_SetColourRGB(t, 10, 20, 100, 100, 200, 255);
    const int s = ParticleSystem_Create(-1, true);
    ParticleSystem_CreateParticles(s, 0, 0, t, 200);
    for (int i = 0; i < 200; ++i) {
        const uint32_t c = ParticleSystem_Get(s)->particles[size_t(i)].colour;
        EXPECT_GE(c & 0xFF, 10u);
        EXPECT_LE(c & 0xFF, 20u);
        EXPECT_EQ(c >> 8 & 0xFF, 100u);
        EXPECT_GE(c >> 16 & 0xFF, 200u);
    }
    ParticleType_SetColourMix(t, 0x000000, 0xFFFFFF);
    ParticleSystem_CreateParticlesColour(s, 0, 0, t, 0x123456, 3);
    // The first 200 particles are still there, so the three new ones have indexes 200 to 202. The
    // colour passed in the call wins over the mix set on the type.
    EXPECT_EQ(ParticleSystem_Get(s)->particles[202].colour, 0x123456u);
}

TEST_F(ParticlesTest, DeathAndStepSpawning) {
    const int spark = ParticleType_Create(), rocket = ParticleType_Create();
    // With a lifetime of 3 the rocket takes the step rule in updates 1 and 2 and the death rule in
    // update 3.
    ParticleType_SetLife(rocket, 3, 3);
    ParticleType_SetStep(rocket, 2, spark);
    ParticleType_SetDeath(rocket, 5, spark);
    // The sparks must outlive the three updates, or the counts below would mix births with deaths.
    ParticleType_SetLife(spark, 10, 10);
    const int s = ParticleSystem_Create(-1, true);
    ParticleSystem_CreateParticles(s, 7, 8, rocket, 1);
    ParticleSystem_Update(s); // 2 sparks
    ParticleSystem_Update(s); // 2 more
    EXPECT_EQ(ParticleSystem_CountParticles(s), 5);
    ParticleSystem_Update(s); // the rocket dies: 5 sparks, no step spawn
    // 5 particles less the rocket plus 5 sparks make 9. A step spawn in the dying update would
    // make it 11.
    EXPECT_EQ(ParticleSystem_CountParticles(s), 9);
    // Spawned in the pass, aged in the same pass: the newest sparks are one update old, at the rocket's place.
    const CParticle& last = ParticleSystem_Get(s)->particles[8];
    EXPECT_EQ(last.type, spark);
    EXPECT_EQ(last.age, 1);
    EXPECT_EQ(last.x, 7);
    // With the rocket removed the others move up in order, so index 0 now holds a spark from the
    // first update. It was aged in its birth pass and twice since: 3.
    EXPECT_EQ(ParticleSystem_Get(s)->particles[0].age, 3);
}

TEST_F(ParticlesTest, TypesSpawningEachOtherEndTheirPass) {
    const int a = ParticleType_Create(), b = ParticleType_Create();
    // Two types that spawn each other at each step would keep a pass going forever if it also
    // handled all the particles born during it. The pass therefore has a cutoff, which the counts
    // below pin down.
    ParticleType_SetStep(a, 1, b);
    ParticleType_SetStep(b, 1, a);
    const int s = ParticleSystem_Create(-1, true);
    ParticleSystem_CreateParticles(s, 0, 0, a, 1);
    ParticleSystem_Update(s);
    // a spawns b, aged in the pass; the a that b spawns waits for the next update.
    ASSERT_EQ(ParticleSystem_CountParticles(s), 3);
    const CParticleSystem& ps = *ParticleSystem_Get(s);
    EXPECT_EQ(ps.particles[1].type, b);
    EXPECT_EQ(ps.particles[1].age, 1);
    EXPECT_EQ(ps.particles[2].type, a);
    EXPECT_EQ(ps.particles[2].age, 0);
    // A death chain of one-step lives: the two born in a pass die in it, and the four they leave wait.
    const int c = ParticleType_Create();
    ParticleType_SetLife(c, 1, 1);
    ParticleType_SetDeath(c, 2, c);
    const int s2 = ParticleSystem_Create(-1, true);
    ParticleSystem_CreateParticles(s2, 0, 0, c, 1);
    // One particle dies and leaves 2, those die in the same pass and leave 4, and the 4 wait. Each
    // update therefore multiplies the count by 2 x 2: 4, 16, 64, 256, 1024.
    for (int i = 0, expected = 4; i < 5; ++i, expected *= 4) {
        ParticleSystem_Update(s2);
        EXPECT_EQ(ParticleSystem_CountParticles(s2), expected) << i;
    }
}

TEST_F(ParticlesTest, NegativeNumbersSpawnWithAChance) {
    const int child = ParticleType_Create(), parent = ParticleType_Create();
    ParticleType_SetLife(parent, 1000, 1000);
    ParticleType_SetLife(child, 2, 2); // born in one update, gone in the next
    // A negative number -n means one child with a chance of 1 in n, for each parent in each
    // update.
    ParticleType_SetStep(parent, -4, child);
    const int s = ParticleSystem_Create(-1, true);
    ParticleSystem_CreateParticles(s, 0, 0, parent, 100);
    int spawned = 0;
    for (int i = 0; i < 20; ++i) {
        ParticleSystem_Update(s);
        // A child is aged to 1 in the pass that bears it and removed at age 2 in the next. What
        // exceeds the 100 parents is therefore exactly this update's births, and no child is
        // counted twice.
        spawned += ParticleSystem_CountParticles(s) - 100;
    }
    // 2,000 tries at 1 in 4: 500 expected, far from 0 and from 2,000.
    EXPECT_GT(spawned, 400);
    EXPECT_LT(spawned, 600);
    // Dying, a negative death number spawns with the same chance as the step rule.
    const int mortal = ParticleType_Create();
    ParticleType_SetLife(mortal, 1, 1);
    // All 1000 die in the first update with a chance of 1 in 2 each, so about 500 children remain.
    ParticleType_SetDeath(mortal, -2, child);
    ParticleType_SetLife(child, 50, 50);
    const int s2 = ParticleSystem_Create(-1, true);
    ParticleSystem_CreateParticles(s2, 0, 0, mortal, 1000);
    ParticleSystem_Update(s2);
    EXPECT_GT(ParticleSystem_CountParticles(s2), 400);
    EXPECT_LT(ParticleSystem_CountParticles(s2), 600);
}

TEST_F(ParticlesTest, StepSpawnOfTheOwnTypeIsAnErrorOnlyWhenDue) {
    const int t = ParticleType_Create();
    // A step number of 0 spawns nothing, so naming the type itself does no harm yet. The setter
    // accepts it, and the check is made in the update when a spawn is due.
    ParticleType_SetStep(t, 0, t);
    const int s = ParticleSystem_Create(-1, true);
    ParticleSystem_CreateParticles(s, 0, 0, t, 1);
    EXPECT_NO_THROW(ParticleSystem_Update(s));
    ParticleType_SetStep(t, 1, t);
    // Caught by hand rather than with EXPECT_THROW because the text of the message is checked as
    // well.
    try {
        ParticleSystem_Update(s);
        ADD_FAILURE() << "no error";
    } catch (const QBQVLException& e) {
        EXPECT_STREQ(e.Text(), "Error: a particle cannot spawn another of the same type");
    }
}

TEST_F(ParticlesTest, ADestroyedTypeLeavesItsParticlesToAgeOut) {
    const int t = ParticleType_Create();
    ParticleType_SetLife(t, 3, 3);
    ParticleType_SetSpeed(t, 1, 1, 0, 0);
    // The death rule names the type itself, so any spawning at the end would show up as particles
    // in the final count.
    ParticleType_SetDeath(t, 4, t);
    const int s = ParticleSystem_Create(-1, true);
    ParticleSystem_CreateParticles(s, 0, 0, t, 2);
    ParticleSystem_Update(s);
    // The lifetime is held by each particle, so ageing goes on without the type. Motion and the
    // death rule are looked up in the type and stop: x stays at the 1 reached in the first update.
    ParticleType_Destroy(t);
    ParticleSystem_Update(s);
    EXPECT_EQ(First(s).x, 1); // not moved any more
    ParticleSystem_Update(s);
    EXPECT_EQ(ParticleSystem_CountParticles(s), 0); // died without spawning
}

TEST_F(ParticlesTest, SeededRunsRepeat) {
    auto run = [] {
        // Both the tables and the seed must be put back, so that the second run gets the same slot
        // numbers and the same sequence of draws as the first.
        Particles_Init();
        Random_Seed(77);
        const int t = ParticleType_Create();
        ParticleType_SetSpeed(t, 1, 4, 0, 0.5f);
        // Random ranges and wiggles, an HSV colour range and a shaped emitter are combined so that
        // many different places draw from the generator. One draw more or fewer in any of them
        // would shift the trace.
        ParticleType_SetDirection(t, 0, 360, 1, 10);
        ParticleType_SetLife(t, 5, 30);
        ParticleType_SetColourHSV(t, 0, 255, 100, 200, 255, 255);
        const int s = ParticleSystem_Create(-1, true);
        const int e = ParticleEmitter_Create(s);
        ParticleEmitter_SetRegion(s, e, 0, 100, 0, 50, PS_SHAPE_ELLIPSE, PS_DISTR_INVGAUSSIAN);
        ParticleEmitter_SetStream(s, e, t, 3);
        std::vector<float> trace;
        for (int i = 0; i < 40; ++i) {
            ParticleSystem_Update(s);
            const CParticleSystem& ps = *ParticleSystem_Get(s);
            for (int k = 0; k < ps.count; ++k)
                trace.push_back(ps.particles[size_t(k)].x + ps.particles[size_t(k)].y * 1000 +
                                float(ps.particles[size_t(k)].colour));
        }
        return trace;
    };
    const std::vector<float> a = run(), b = run();
    // Guards the comparison below, since two empty traces would also be equal.
    EXPECT_GT(a.size(), 100u);
    // Compared exactly, without a tolerance: the same operations on the same draws must give the
    // same floats.
    EXPECT_EQ(a, b);
}

// ---- emitters --------------------------------------------------------------------------------------------------

TEST_F(ParticlesTest, BurstsFillTheirRegionShapes) {
    const int t = ParticleType_Create();
    const int s = ParticleSystem_Create(-1, true);
    const int e = ParticleEmitter_Create(s);
    struct Case {
        int shape, distribution;
    };
    const Case cases[] = {{PS_SHAPE_ELLIPSE, PS_DISTR_LINEAR},
                          {PS_SHAPE_ELLIPSE, PS_DISTR_INVGAUSSIAN},
                          {PS_SHAPE_DIAMOND, PS_DISTR_GAUSSIAN},
                          {PS_SHAPE_LINE, PS_DISTR_INVGAUSSIAN},
                          {PS_SHAPE_RECTANGLE, PS_DISTR_GAUSSIAN}};
    for (const Case& c : cases) {
        // Emptied for each case so that indexes 0 to 499 belong to this region only.
        ParticleSystem_ClearParticles(s);
        ParticleEmitter_SetRegion(s, e, 100, 300, 50, 150, c.shape, c.distribution);
        ParticleSystem_EmitterBurst(s, e, t, 500);
        ASSERT_EQ(ParticleSystem_CountParticles(s), 500);
        for (int i = 0; i < 500; ++i) {
            const CParticle& p = ParticleSystem_Get(s)->particles[size_t(i)];
            // Maps the region to a unit square, so that each shape has one simple test whatever
            // its size. For example, x = 200 gives u = 0.5 and y = 75 gives v = 0.25.
            const double u = (p.x - 100) / 200.0, v = (p.y - 50) / 100.0;
            ASSERT_GE(u, -1e-6);
            ASSERT_LE(u, 1 + 1e-6);
            if (c.shape == PS_SHAPE_ELLIPSE) {
                // In the unit square the ellipse is a circle of radius 0.5 around the middle,
                // hence the square 0.25. The small margin allows for float rounding.
                ASSERT_LE((u - 0.5) * (u - 0.5) + (v - 0.5) * (v - 0.5), 0.25 + 1e-5) << i;
            } else if (c.shape == PS_SHAPE_DIAMOND) {
                // The diamond joins the midpoints of the square's sides, where the two distances
                // from the middle add up to 0.5.
                ASSERT_LE(std::fabs(u - 0.5) + std::fabs(v - 0.5), 0.5 + 1e-5) << i;
            } else if (c.shape == PS_SHAPE_LINE) {
                ASSERT_NEAR(u, v, 1e-5) << i; // on the diagonal
            }
        }
    }
    // A number of -1 always releases one; a bad emitter, none.
    ParticleSystem_ClearParticles(s);
    // By the chance rule -1 means 1 in 1, so ten bursts must give ten particles without any luck.
    for (int i = 0; i < 10; ++i) ParticleSystem_EmitterBurst(s, e, t, -1);
    EXPECT_EQ(ParticleSystem_CountParticles(s), 10);
    ParticleSystem_EmitterBurst(s, e + 1, t, 5);
    ParticleSystem_EmitterBurst(s, -1, t, 5);
    EXPECT_EQ(ParticleSystem_CountParticles(s), 10);
}

// A count no system could hold stops at the system's limit with a message, from each way of creating particles.
TEST_F(ParticlesTest, HugeCountsStopAtTheSystemsLimit) {
    std::vector<std::string> lines;
    // The capture takes a plain function pointer, so the lambda can't capture the local vector and
    // reaches it through this static pointer instead.
    static std::vector<std::string>* s_lines;
    s_lines = &lines;
    Console_SetCapture([](const char* text) { s_lines->push_back(text); });
    const int t = ParticleType_Create();
    const int s = ParticleSystem_Create(-1, true);
    ParticleSystem_CreateParticles(s, 0, 0, t, 1000000000);
    const int limit = ParticleSystem_CountParticles(s);
    // The count is cut at the limit, not refused as a whole: the particles that still fit are
    // created. 1 << 22 is the 4194304 in the message.
    EXPECT_EQ(limit, 1 << 22);
    // Even 10 more must add nothing now. Each of the three ways in writes one message for its
    // call, not one for each particle, which gives the 3 lines counted below.
    ParticleSystem_CreateParticlesColour(s, 0, 0, t, 0xFF, 10);
    const int e = ParticleEmitter_Create(s);
    ParticleSystem_EmitterBurst(s, e, t, 1000000000);
    EXPECT_EQ(ParticleSystem_CountParticles(s), limit);
    // Removed before the assertion, which can leave the test early. The capture would otherwise
    // keep writing to a vector that no longer exists.
    Console_SetCapture(nullptr);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "part_particles_create :: the particle system is full (4194304 particles)\n");
    // Cleared, the system takes particles again.
    ParticleSystem_ClearParticles(s);
    ParticleSystem_EmitterBurst(s, e, t, 3);
    EXPECT_EQ(ParticleSystem_CountParticles(s), 3);
}

TEST_F(ParticlesTest, StreamsReleaseEveryUpdate) {
    const int t = ParticleType_Create();
    // Long enough that nothing dies during the test, so the counts show releases only.
    ParticleType_SetLife(t, 1000, 1000);
    const int s = ParticleSystem_Create(-1, true);
    const int e = ParticleEmitter_Create(s);
    ParticleEmitter_SetStream(s, e, t, 4);
    ParticleSystem_UpdateAll();
    ParticleSystem_UpdateAll();
    EXPECT_EQ(ParticleSystem_CountParticles(s), 8);
    // This only takes the system out of ParticleSystem_UpdateAll. A direct ParticleSystem_Update
    // still works and releases 4 more, from 8 to 12.
    ParticleSystem_SetAutomaticUpdate(s, false);
    ParticleSystem_UpdateAll();
    EXPECT_EQ(ParticleSystem_CountParticles(s), 8);
    ParticleSystem_Update(s);
    EXPECT_EQ(ParticleSystem_CountParticles(s), 12);
    // The stream of a destroyed emitter stops.
    ParticleEmitter_Destroy(s, e);
    ParticleSystem_Update(s);
    EXPECT_EQ(ParticleSystem_CountParticles(s), 12);
}

// ---- the older mode's depth walk -------------------------------------------------------------------------------

TEST_F(ParticlesTest, DepthWalkVisitsAutomaticallyDrawnSystems) {
    // -1e9 is the answer when there is no system to visit, and it also ends the walk.
    EXPECT_EQ(ParticleSystem_GetMaxDepth(), -1e9f);
    const int a = ParticleSystem_Create(-1, true), b = ParticleSystem_Create(-1, true),
              c = ParticleSystem_Create(-1, true);
    ParticleSystem_SetDepth(a, 10);
    ParticleSystem_SetDepth(b, -5);
    ParticleSystem_SetDepth(c, 100);
    // Depth 100 would be the greatest, but a system that isn't drawn automatically takes no part
    // in the walk.
    ParticleSystem_SetAutomaticDraw(c, false);
    EXPECT_EQ(ParticleSystem_GetMaxDepth(), 10);
    // Strictly below: asking with 10 must not return 10 again, or a caller stepping down through
    // the depths would never finish.
    EXPECT_EQ(ParticleSystems_NextDepthBelow(10), -5);
    EXPECT_EQ(ParticleSystems_NextDepthBelow(-5), -1e9f);
}

// ---- layers (newer runtime mode) -------------------------------------------------------------------------------

class ParticleLayersTest : public ParticlesTest {
protected:
    void SetUp() override {
        // The base must run first, because it sets the older mode and clears Run_Room, both of
        // which are then set differently here.
        ParticlesTest::SetUp();
        Layers_Install();
        g_NewerRuntimeMode = true;
        Run_Room = &room;
    }
    // Members rather than locals, so that they still exist when the base TearDown clears the
    // pointer to them.
    CRoom room, next;
};

TEST_F(ParticleLayersTest, SystemsLiveOnLayersAcrossARoomChange) {
    CLayer* fx = Layer_Create(&room, 30, "Effects");
    const int kept = ParticleSystem_Create(fx->id, true);
    const int lost = ParticleSystem_Create(fx->id, false);
    // In the newer mode a system made without a layer still needs one to be drawn, so it gets a
    // dynamic layer at depth 0.
    const int loose = ParticleSystem_Create(-1, true);
    EXPECT_EQ(ParticleSystem_Create(12345, true), -1); // no such layer
    // The failed creation above took no slot: only the three successful ones count.
    EXPECT_EQ(ParticleSystem_CountLive(), 3);
    EXPECT_EQ(ParticleSystem_GetLayer(kept), fx->id);
    EXPECT_EQ(ParticleSystem_Get(kept)->depth, 30);
    const int freeLayer = ParticleSystem_GetLayer(loose);
    ASSERT_NE(freeLayer, -1);
    EXPECT_EQ(Room_FindLayerById(&room, freeLayer)->depth, 0);
    EXPECT_TRUE(Room_FindLayerById(&room, freeLayer)->dynamic);

    // The element follows a depth change with the deferred work.
    ParticleSystem_SetDepth(loose, 70);
    // Setting the depth only marks the system, and the element moves here. The layer is then
    // looked up again, since the system may be on another one afterwards.
    ParticleSystems_RefreshPendingDepths();
    EXPECT_EQ(Room_FindLayerById(&room, ParticleSystem_GetLayer(loose))->depth, 70);

    // Called while the old room is still current. It destroys the systems that don't persist and
    // takes the others off their layers, but these remember where they were for the restoring
    // below.
    ParticleSystems_DetachFromLayers();
    EXPECT_FALSE(ParticleSystem_Exists(lost));
    EXPECT_TRUE(ParticleSystem_Exists(kept));
    EXPECT_EQ(ParticleSystem_GetLayer(kept), -1);

    Run_Room = &next;
    // Depth 5 differs from the old layer's 30, so finding this layer shows that the name decides
    // and not the depth.
    CLayer* same = Layer_Create(&next, 5, "effects"); // found whatever the case
    ParticleSystems_RestoreLayerElements();
    EXPECT_EQ(ParticleSystem_GetLayer(kept), same->id);
    // This system had no named layer to look for, so it comes back by its depth of 70.
    const CLayer* back = Room_FindLayerById(&next, ParticleSystem_GetLayer(loose));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->depth, 70);

    // part_system_clear moves the element to depth 0; part_system_layer to the named layer.
    ParticleSystem_Reset(kept, true);
    EXPECT_EQ(Room_FindLayerById(&next, ParticleSystem_GetLayer(kept))->depth, 0);
    ParticleSystem_SetLayer(kept, same->id);
    EXPECT_EQ(ParticleSystem_GetLayer(kept), same->id);
    // Moving to a layer also takes over that layer's depth.
    EXPECT_EQ(ParticleSystem_Get(kept)->depth, 5);

    ParticleSystem_Destroy(kept);
    // The system left this layer on the reset and came back with ParticleSystem_SetLayer. A count
    // of 0 shows that neither move left a stale element behind.
    EXPECT_EQ(same->elements.count, 0);
}

TEST_F(ParticleLayersTest, ALayerMissingInTheNextRoomIsMadeWithItsName) {
    CLayer* fx = Layer_Create(&room, -20, "Sparks");
    const int s = ParticleSystem_Create(fx->id, true);
    ParticleSystems_DetachFromLayers();
    Run_Room = &next;
    // The next room has no layers at all, so both the name and the depth of -20 must come from
    // what the system kept when it was detached.
    ParticleSystems_RestoreLayerElements();
    CLayer* made = Room_FindLayerByName(&next, "Sparks");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->depth, -20);
    EXPECT_EQ(ParticleSystem_GetLayer(s), made->id);
}

// ---- effects ---------------------------------------------------------------------------------------------------

TEST(ParticleEffects, SpeedFactor) {
    struct Case {
        double target;
        int fps;
        float factor;
    };
    // The factor is 30 divided by the frame rate, at most 1. The target rate is used unless it is
    // at least 1.2 times the measured one: 60 / 55 is about 1.09, giving 30 / 60, while 60 / 45 is
    // about 1.33, giving 30 / 45. At 60 and 20, 30 / 20 is capped to 1.
    const Case cases[] = {
        {60, 60, 0.5f}, {60, 45, 30.0f / 45}, {30, 60, 1},     {30, 10, 1},
        {60, 20, 1},    {60, 55, 0.5f},       {120, 100, 0.3f}}; // 120 / 100 is 1.2: the measured rate counts
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(Effect_SpeedFactor(c.target, c.fps), c.factor) << c.target << " " << c.fps;
}

TEST_F(ParticlesTest, TheFirstEffectMakesItsSystemsAndTypes) {
    g_NewerRuntimeMode = true;
    // A target and a measured rate of 60 give the factor F = 30 / 60 = 0.5 used in the checks
    // below.
    g_FrameClock.speed = 60;
    Run_Fps = 60;
    Effect_Create(false, EF_EXPLOSION, 50, 60, 0, 0x00FF00);
    EXPECT_EQ(ParticleType_CountLive(), 35);
    // The effects' own types fill slots 0 to 34, so a type made by the game afterwards starts at
    // 35.
    EXPECT_EQ(ParticleType_Create(), 35);
    const int above = Effect_AboveSystem();
    ASSERT_TRUE(ParticleSystem_Exists(above));
    EXPECT_EQ(ParticleSystem_Get(above)->depth, -15000);
    EXPECT_EQ(ParticleSystem_Get(Effect_BelowSystem())->depth, 50);
    const CParticleSystem& ps = *ParticleSystem_Get(above);
    // 20 coloured particles followed by one of smoke, in that order, which the loop and the last
    // two checks rely on.
    ASSERT_EQ(ps.count, 21);
    for (int i = 0; i < 20; ++i) {
        const CParticle& p = ps.particles[size_t(i)];
        EXPECT_FLOAT_EQ(p.speed, 1); // 2 x F
        EXPECT_GE(p.lifetime, 20);   // 10 / F to 15 / F
        EXPECT_LE(p.lifetime, 30);
        EXPECT_EQ(p.colour, 0x00FF00u);
    }
    EXPECT_EQ(ps.particles[20].colour, 0u); // the smoke is black
    EXPECT_EQ(ps.particles[20].lifetime, 30);

    // Kinds outside the table create nothing; small stars all start at 0.4.
    Effect_Create(true, 12, 0, 0, 1, 0);
    EXPECT_EQ(ParticleSystem_CountParticles(Effect_BelowSystem()), 0);
    Effect_Create(true, EF_STAR, 0, 0, 0, 0);
    EXPECT_FLOAT_EQ(ParticleSystem_Get(Effect_BelowSystem())->particles[0].size, 0.4f);
    // Rain needs a room.
    Effect_Create(true, EF_RAIN, 0, 0, 2, 0);
    // Still only the star: without a room there is no width to spread the rain over, and the call
    // adds nothing.
    EXPECT_EQ(ParticleSystem_CountParticles(Effect_BelowSystem()), 1);
    Effects_Clear();
    EXPECT_EQ(ParticleSystem_CountParticles(above), 0);
    // The fixture doesn't reset the clock or the measured rate, so they are put back here to keep
    // the factor of later tests unchanged.
    g_FrameClock.speed = 0;
    Run_Fps = 0;
}

TEST_F(ParticlesTest, RainAndSnowFallOverTheRoom) {
    CRoom r;
    r.width = 200;
    r.height = 100;
    Run_Room = &r;
    // At a room speed of 30 the factor is 1, so the lifetimes below are the unscaled ones.
    r.speed = 30;
    Effect_Create(false, EF_RAIN, 0, 0, 2, 0xFF);
    const CParticleSystem& ps = *ParticleSystem_Get(Effect_AboveSystem());
    ASSERT_EQ(ps.count, 9);
    for (int i = 0; i < ps.count; ++i) {
        const CParticle& p = ps.particles[size_t(i)];
        EXPECT_GE(p.y, -30);
        EXPECT_LT(p.y, -10);
        EXPECT_GE(p.x, 0);
        // Direction 260 leans a little to the left of straight down. The drops start up to 40
        // pixels beyond the room's width of 200, so the right edge gets rain too.
        EXPECT_LT(p.x, 240);
        EXPECT_EQ(p.lifetime, 20);
        EXPECT_EQ(p.direction, 260);
    }
    Effect_Create(false, EF_SNOW, 0, 0, 0, 0xFF);
    // The same system takes the snow: one flake of the small size joins the 9 drops, at index 9.
    EXPECT_EQ(ps.count, 10);
    EXPECT_EQ(ps.particles[9].lifetime, 50);
    // The room is a local that is destroyed before TearDown runs, so the global pointer is cleared
    // while it is still valid.
    Run_Room = nullptr;
}

} // namespace
