// ParticleEffects.cpp: the two effect systems, the 35 effect types and the builders of the twelve kinds.
#include "particles/ParticleEffects.h"

#include <cmath>

#include "foundation/FrameClock.h"
#include "foundation/Random.h"
#include "particles/Particles.h"
#include "runner/MainLoop.h"
#include "world/Room.h"
#include "world/WorldServices.h"

namespace {

// The types in the order they are made: explosion main and smoke per size, then three per kind (firework uses only
// its second), rain, snow.
enum EffectType {
    T_EXPLOSION = 0, // main S, smoke S, main M, smoke M, main L, smoke L
    T_RING = 6,
    T_ELLIPSE = 9,
    T_FIREWORK = 12,
    T_SMOKE = 15,
    T_SMOKEUP = 18,
    T_STAR = 21,
    T_SPARK = 24,
    T_FLARE = 27,
    T_CLOUD = 30,
    T_RAIN = 33,
    T_SNOW = 34,
    T_COUNT = 35
};

// The table lookup rejects -1, so the first effect finds no system and creates both.
int s_below = -1, s_above = -1;
// While this is false the indices in s_effectTypes must not be used: they are unset or refer to a
// table that was freed.
bool s_typesMade = false;
int s_effectTypes[T_COUNT];

// Halves go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4.
int Rounded(double v) { return int(std::nearbyint(v)); } // ties to even, the default rounding mode

void EnsureSystem(int* s, float newerDepth, float olderDepth) {
    // Asks the system table instead of trusting a flag, so a system destroyed in the meantime is
    // made again by the next effect.
    if (ParticleSystem_Exists(*s)) return;
    *s = ParticleSystem_Create(-1, true);
    // A new system has depth 0. Setting the depth also queues the move of its layer element, which
    // ParticleSystems_RefreshPendingDepths carries out later.
    ParticleSystem_SetDepth(*s, g_NewerRuntimeMode ? newerDepth : olderDepth);
}

void EnsureSystemsAndTypes() {
    EnsureSystem(&s_below, 50, 100000);
    EnsureSystem(&s_above, -15000, -100000);
    if (s_typesMade) return;
    for (int& t : s_effectTypes) t = ParticleType_Create();
    s_typesMade = true;
}

// Holds the arguments of one Effect_Create call. Each method writes its settings into the shared
// types before creating particles, since an earlier call may have left values for another speed
// factor.
struct Builder {
    int system;
    float x, y;
    uint32_t colour;
    // The speed factor: speeds and growth are multiplied by it, lifetimes divided. At 0.5 a
    // particle of speed 2 and life 20 gets speed 1 and life 40, and covers 40 units either way.
    float F;
    int sz; // 0 small, 1 medium, 2 large

    template <class T>
    T BySize(T s, T m, T l) const {
        return sz == 0 ? s : sz == 1 ? m : l;
    }
    // Divides by F before rounding to whole steps: a range of 10 to 15 at F 0.5 becomes 20 to 30.
    void Life(int t, double a, double b) const { ParticleType_SetLife(t, Rounded(a / F), Rounded(b / F)); }
    void Create(int t, int n) const { ParticleSystem_CreateParticlesColour(system, x, y, t, colour, n); }
    void CreateAt(int t, float px, float py) const {
        ParticleSystem_CreateParticlesColour(system, px, py, t, colour, 1);
    }

    void Explosion() const {
        // Each size owns a neighbouring pair, so large (sz 2) uses entries 4 and 5.
        const int main = s_effectTypes[T_EXPLOSION + 2 * sz], smoke = s_effectTypes[T_EXPLOSION + 2 * sz + 1];
        const float size = BySize(0.1f, 0.3f, 0.4f);
        ParticleType_SetShape(main, 10);
        ParticleType_SetSize(main, size, size, BySize(0.05f, 0.1f, 0.2f) * F, 0);
        ParticleType_SetOrientation(main, 0, 360, 0, 0, false);
        ParticleType_SetDirection(main, 0, 360, 0, 0);
        const float speed = BySize(2.0f, 4.0f, 7.0f) * F;
        ParticleType_SetSpeed(main, speed, speed, BySize(-0.1f, -0.18f, -0.2f) * F, 0);
        ParticleType_SetAlpha2(main, 0.6f, 0);
        Life(main, BySize(10, 12, 15), BySize(15, 17, 20));
        Create(main, 20);
        ParticleType_SetShape(smoke, 10);
        // The smoke starts at the size of the main particles and grows twice as fast, for example
        // 0.1 against 0.05 when small.
        ParticleType_SetSize(smoke, size, size, BySize(0.1f, 0.2f, 0.4f) * F, 0);
        ParticleType_SetOrientation(smoke, 0, 360, 0, 0, false);
        ParticleType_SetAlpha2(smoke, 0.8f, 0);
        const int life = BySize(15, 17, 20);
        Life(smoke, life, life);
        // Passes colour 0 directly, because Create would tint the smoke with the caller's colour.
        ParticleSystem_CreateParticlesColour(system, x, y, smoke, 0, 1);
    }

    // One particle that starts at size 0 and grows until it dies. With an increment of 0.15 and F
    // 1 it reaches about 1.5 after 10 steps, while its alpha falls from 1 to 0.
    void Ring(int base, float increment, bool ellipse) const {
        const int t = s_effectTypes[base + sz];
        ParticleType_SetShape(t, 6);
        ParticleType_SetAlpha2(t, 1, 0);
        ParticleType_SetSize(t, 0, 0, increment * F, 0);
        // Ring and ellipse have separate types, so halving the height here leaves rings round.
        if (ellipse) ParticleType_SetScale(t, 1, 0.5f);
        Life(t, BySize(10, 13, 18), BySize(12, 15, 20));
        Create(t, 1);
    }

    void Firework() const {
        // The three sizes share this one type, so a firework replaces the settings of the one
        // before, whatever its size.
        const int t = s_effectTypes[T_FIREWORK + 1];
        ParticleType_SetShape(t, 8);
        ParticleType_SetSize(t, 0.1f, 0.2f, 0, 0);
        // The wide range from slow to fast fills the burst instead of forming a thin ring.
        ParticleType_SetSpeed(t, 0.5f * F, BySize(3.0f, 6.0f, 8.0f) * F, 0, 0);
        ParticleType_SetDirection(t, 0, 360, 0, 0);
        ParticleType_SetAlpha2(t, 1, 0.4f);
        Life(t, BySize(15, 20, 30), BySize(25, 30, 40));
        // Direction 270 pulls downwards, opposite to the 90 that rising smoke uses.
        ParticleType_SetGravity(t, BySize(0.1f, 0.15f, 0.17f) * F, 270);
        Create(t, 150);
    }

    // Scatters several puffs around the point; the rising version differs in its own set of types
    // and an upward speed.
    void Smoke(bool up) const {
        const int t = s_effectTypes[(up ? T_SMOKEUP : T_SMOKE) + sz];
        ParticleType_SetShape(t, 10);
        ParticleType_SetSize(t, BySize(0.2f, 0.4f, 0.4f), BySize(0.4f, 0.7f, 1.0f), -0.01f * F, 0);
        ParticleType_SetAlpha2(t, 0.4f, 0);
        const int life = BySize(25, 30, 50);
        Life(t, life, life);
        if (up) {
            ParticleType_SetSpeed(t, BySize(3.0f, 5.0f, 6.0f) * F, BySize(4.0f, 6.0f, 7.0f) * F, 0, 0);
            ParticleType_SetDirection(t, 90, 90, 0, 0);
        }
        const int k = BySize(10, 30, 60), n = BySize(6, 11, 16);
        for (int i = 0; i < n; ++i) {
            // The y offset is drawn before the x offset. Swapping the two would change the
            // positions a given random sequence produces.
            const float dy = float(Random_NextMod(k));
            const float dx = float(Random_NextMod(k));
            // Subtracting half of k centres the scatter on the point; the values of k are even, so
            // the integer division loses nothing.
            CreateAt(t, x - float(k / 2) + dx, y - float(k / 2) + dy);
        }
    }

    // Star, spark and flare: one particle that shrinks and turns.
    void Shrinking(int base, int shape, float smallMax) const {
        const int t = s_effectTypes[base + sz];
        ParticleType_SetShape(t, shape);
        // The increment brings the starting size to zero just as life ends: 0.4 - 0.02 * 20, 0.75
        // - 0.03 * 25 and 1.2 - 0.04 * 30 are all 0. Change size, increment and life together.
        ParticleType_SetSize(t, BySize(0.4f, 0.75f, 1.2f), BySize(smallMax, 0.75f, 1.2f),
                             BySize(-0.02f, -0.03f, -0.04f) * F, 0);
        ParticleType_SetOrientation(t, 0, 360, 0, 0, false);
        const int life = BySize(20, 25, 30);
        Life(t, life, life);
        Create(t, 1);
    }

    void Cloud() const {
        const int t = s_effectTypes[T_CLOUD + sz];
        const float size = BySize(2.0f, 4.0f, 8.0f);
        ParticleType_SetShape(t, 10);
        ParticleType_SetSize(t, size, size, 0, 0);
        ParticleType_SetScale(t, 1, 0.5f);
        // Fades in from 0 to 0.3 and out again, so the cloud neither appears nor vanishes
        // abruptly.
        ParticleType_SetAlpha3(t, 0, 0.3f, 0);
        Life(t, 100, 100);
        Create(t, 1);
    }

    // Ignores the caller's position and starts drops above the room, spread over its width.
    void Rain() const {
        const int t = s_effectTypes[T_RAIN];
        ParticleType_SetShape(t, 3);
        ParticleType_SetSize(t, 0.2f, 0.3f, 0, 0);
        // Relative orientation adds the direction of travel when drawing, which lines the streak
        // up with its fall.
        ParticleType_SetOrientation(t, 0, 0, 0, 0, true);
        ParticleType_SetSpeed(t, 7 * F, 7 * F, 0, 0);
        ParticleType_SetDirection(t, 260, 260, 0, 0);
        ParticleType_SetAlpha1(t, 0.4f);
        // Without a room there is no height or width to work from, so the type is set up but no
        // drops are created.
        if (!Run_Room) return;
        // At 7 units a step a drop travels 1.4 times the room height: height 480 gives 96 steps
        // and 672 units, enough to leave at the bottom. F cancels out.
        const double life = double(Run_Room->height) * 0.2;
        Life(t, life, life);
        const float width = float(Run_Room->width);
        for (int i = 0, n = BySize(2, 5, 9); i < n; ++i) {
            const float py = float(Random_Real(20) - 30);
            // Direction 260 slants to the left, so starting points reach 20 percent past the right
            // edge to keep that side covered.
            const float px = float(Random_Real(1) * 1.2 * width);
            CreateAt(t, px, py);
        }
    }

    void Snow() const {
        const int t = s_effectTypes[T_SNOW];
        ParticleType_SetShape(t, 13);
        ParticleType_SetSize(t, 0.1f, 0.25f, 0, 0);
        ParticleType_SetAlpha1(t, 0.6f);
        ParticleType_SetOrientation(t, 0, 360, 0, 0, false);
        ParticleType_SetSpeed(t, 2.5f * F, 3 * F, 0, 0);
        ParticleType_SetDirection(t, 240, 300, 0, 20);
        if (!Run_Room) return;
        // The slowest flake travels 1.25 times the room height. At the widest slant, 240 or 300
        // degrees, about 87 percent of that is downward, so height 480 gives roughly 520 units of
        // fall before any wiggle.
        const double life = double(Run_Room->height) * 0.5;
        Life(t, life, life);
        const float width = float(Run_Room->width);
        for (int i = 0, n = BySize(1, 3, 7); i < n; ++i) {
            const float py = float(Random_Real(20) - 30);
            // Flakes drift both ways, so the range overlaps both sides: a room 640 wide gives -60
            // to 708.
            const float px = float(Random_Real(1) * 1.2 * width - 60);
            CreateAt(t, px, py);
        }
    }
};

} // namespace

// Uses the target speed while the measured rate is close to it, so small dips don't alter the
// effect. Target 60 at 55 fps has a ratio of 1.09 and gives 30 / 60 = 0.5; at 40 fps the ratio is
// 1.5 and gives 30 / 40 = 0.75. The test for rates above 30 also rules out division by zero.
float Effect_SpeedFactor(double targetSpeed, int measuredFps) {
    const double a = targetSpeed;
    if (a > 30 && measuredFps > 30) return a / measuredFps < 1.2 ? float(30 / a) : float(30.0 / measuredFps);
    return 1;
}

void Effect_Create(bool below, int kind, float x, float y, int size, uint32_t colour) {
    // Must come before the Builder, which copies the system index.
    EnsureSystemsAndTypes();
    double target;
    if (g_NewerRuntimeMode)
        target = std::trunc(g_FrameClock.speed);
    else
        target = Run_Room ? Run_Room->speed : 30; // no room: no speed to follow, the factor stays 1
    Builder b{below ? s_below : s_above,        x, y, colour, Effect_SpeedFactor(target, Run_Fps),
              size == 0 ? 0 : size == 2 ? 2 : 1};
    switch (kind) {
    case EF_EXPLOSION: b.Explosion(); break;
    case EF_RING: b.Ring(T_RING, b.BySize(0.15f, 0.25f, 0.4f), false); break;
    case EF_ELLIPSE: b.Ring(T_ELLIPSE, b.BySize(0.2f, 0.35f, 0.6f), true); break;
    case EF_FIREWORK: b.Firework(); break;
    case EF_SMOKE: b.Smoke(false); break;
    case EF_SMOKEUP: b.Smoke(true); break;
    case EF_STAR: b.Shrinking(T_STAR, 4, 0.3f); break;
    case EF_SPARK: b.Shrinking(T_SPARK, 9, 0.4f); break;
    case EF_FLARE: b.Shrinking(T_FLARE, 8, 0.4f); break;
    case EF_CLOUD: b.Cloud(); break;
    case EF_RAIN: b.Rain(); break;
    case EF_SNOW: b.Snow(); break;
    default: break;
    }
}

void Effects_Clear() {
    // Does nothing while the index is still -1.
    ParticleSystem_ClearParticles(s_below);
    ParticleSystem_ClearParticles(s_above);
}

// Called by ParticleType_FreeAll. The old indices stay in the array but are overwritten before the
// next effect uses them.
void Effects_ForgetTypes() { s_typesMade = false; }

// Forgets the indices without destroying the systems. If they were kept after the table is
// emptied, an unrelated system created in the same slot would be taken for an effect system.
void Effects_ForgetSystems() { s_below = s_above = -1; }

int Effect_BelowSystem() { return s_below; }
int Effect_AboveSystem() { return s_above; }
