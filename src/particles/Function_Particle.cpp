// Function_Particle.cpp: the particle built-ins (part_type_*, part_system_*, part_particles_*, part_emitter_*,
// effect_*), each a thin wrapper over one operation, their registrar, and the particle code's places in the frame
// loop, the renderers and the start-up sequence.
//
// Indices and integers are read with the 32-bit integer getter, reals with the float getter, switches with the
// boolean getter; a layer argument is a name (a string) or an id. Functions with a result make it a real.
#include "gamedata/GameData.h"
#include "gamedata/Header.h"
#include "graphics/EmbeddedImages.h"
#include "layers/LayerBuiltins.h"
#include "layers/LayerDraw.h"
#include "layers/Layers.h"
#include "particles/ParticleEffects.h"
#include "particles/Particles.h"
#include "render/RoomDraw.h"
#include "runner/Startup.h"
#include "value/ArgGetters.h"
#include "value/RValue.h"
#include "vm/BuiltinFunction.h"
#include "vm/BuiltinRegistrars.h"
#include "world/WorldServices.h"

namespace {

// Gives the built-ins one signature that Function_Add can take. The two instance parameters stay
// unnamed because no function here uses them; result is written just by functions that have a
// value to return.
#define PART_BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)

// Here a is the argument array, n its count and i the index to read. The count travels with the
// index into the getter.
int32_t I(RValue* a, int n, int i) { return Arg_GetInt32(a, n, i); }
// Reads a signed integer and reinterprets it, so 255 stays 255 and -1 becomes 0xFFFFFFFF. No range
// is applied here; colours and colour components pass on as they come.
uint32_t C(RValue* a, int n, int i) { return uint32_t(Arg_GetInt32(a, n, i)); }
float F(RValue* a, int n, int i) { return Arg_GetFloat(a, n, i); }
bool B(RValue* a, int n, int i) { return Arg_GetBool(a, n, i); }

// Frees what result held before overwriting it, so an owned string or array is not lost. The value
// v is already computed when this runs, which means the arguments are read before result is
// released.
void Real(RValue& result, double v) {
    RValue_Free(&result);
    result = RValue_MakeReal(v);
}

// ---- types ----
PART_BUILTIN(F_TypeCreate) {
    (void)args, (void)argc;
    Real(result, ParticleType_Create());
}
PART_BUILTIN(F_TypeDestroy) { ParticleType_Destroy(I(args, argc, 0)); }
// A truth value reaches the script as the real 1 or 0, as in the other exists functions.
PART_BUILTIN(F_TypeExists) { Real(result, ParticleType_Exists(I(args, argc, 0)) ? 1 : 0); }
PART_BUILTIN(F_TypeClear) { ParticleType_Reset(I(args, argc, 0)); }
PART_BUILTIN(F_TypeShape) { ParticleType_SetShape(I(args, argc, 0), I(args, argc, 1)); }
// The sprite index is followed by three switches, which is why indices 2 to 4 go through the
// boolean getter.
PART_BUILTIN(F_TypeSprite) {
    ParticleType_SetSprite(I(args, argc, 0), I(args, argc, 1), B(args, argc, 2), B(args, argc, 3), B(args, argc, 4));
}
PART_BUILTIN(F_TypeSize) {
    ParticleType_SetSize(I(args, argc, 0), F(args, argc, 1), F(args, argc, 2), F(args, argc, 3), F(args, argc, 4));
}
PART_BUILTIN(F_TypeScale) { ParticleType_SetScale(I(args, argc, 0), F(args, argc, 1), F(args, argc, 2)); }
PART_BUILTIN(F_TypeLife) { ParticleType_SetLife(I(args, argc, 0), I(args, argc, 1), I(args, argc, 2)); }
PART_BUILTIN(F_TypeStep) { ParticleType_SetStep(I(args, argc, 0), I(args, argc, 1), I(args, argc, 2)); }
PART_BUILTIN(F_TypeDeath) { ParticleType_SetDeath(I(args, argc, 0), I(args, argc, 1), I(args, argc, 2)); }
PART_BUILTIN(F_TypeSpeed) {
    ParticleType_SetSpeed(I(args, argc, 0), F(args, argc, 1), F(args, argc, 2), F(args, argc, 3), F(args, argc, 4));
}
PART_BUILTIN(F_TypeDirection) {
    ParticleType_SetDirection(I(args, argc, 0), F(args, argc, 1), F(args, argc, 2), F(args, argc, 3), F(args, argc, 4));
}
PART_BUILTIN(F_TypeOrientation) {
    // Has the same four floats as speed and direction, plus a switch at index 5, so it is
    // registered with six arguments instead of five.
    ParticleType_SetOrientation(I(args, argc, 0), F(args, argc, 1), F(args, argc, 2), F(args, argc, 3),
                                F(args, argc, 4), B(args, argc, 5));
}
PART_BUILTIN(F_TypeGravity) { ParticleType_SetGravity(I(args, argc, 0), F(args, argc, 1), F(args, argc, 2)); }
PART_BUILTIN(F_TypeColourMix) { ParticleType_SetColourMix(I(args, argc, 0), C(args, argc, 1), C(args, argc, 2)); }
PART_BUILTIN(F_TypeColourRGB) {
    // The six components are read as unsigned integers and keep the script's order. The HSV
    // wrapper has the same layout and differs in the setter it calls, so a change to the reading
    // belongs in both.
    ParticleType_SetColourRGB(I(args, argc, 0), C(args, argc, 1), C(args, argc, 2), C(args, argc, 3), C(args, argc, 4),
                              C(args, argc, 5), C(args, argc, 6));
}
PART_BUILTIN(F_TypeColourHSV) {
    ParticleType_SetColourHSV(I(args, argc, 0), C(args, argc, 1), C(args, argc, 2), C(args, argc, 3), C(args, argc, 4),
                              C(args, argc, 5), C(args, argc, 6));
}
// The digit in the colour and alpha names is the number of values behind the type index: this one
// reads index 1, and the third variant reads 1 to 3.
PART_BUILTIN(F_TypeColour1) { ParticleType_SetColour1(I(args, argc, 0), C(args, argc, 1)); }
PART_BUILTIN(F_TypeColour2) { ParticleType_SetColour2(I(args, argc, 0), C(args, argc, 1), C(args, argc, 2)); }
PART_BUILTIN(F_TypeColour3) {
    ParticleType_SetColour3(I(args, argc, 0), C(args, argc, 1), C(args, argc, 2), C(args, argc, 3));
}
PART_BUILTIN(F_TypeAlpha1) { ParticleType_SetAlpha1(I(args, argc, 0), F(args, argc, 1)); }
PART_BUILTIN(F_TypeAlpha2) { ParticleType_SetAlpha2(I(args, argc, 0), F(args, argc, 1), F(args, argc, 2)); }
PART_BUILTIN(F_TypeAlpha3) {
    ParticleType_SetAlpha3(I(args, argc, 0), F(args, argc, 1), F(args, argc, 2), F(args, argc, 3));
}
// The choice is a switch, not a blend mode number.
PART_BUILTIN(F_TypeBlend) { ParticleType_SetBlend(I(args, argc, 0), B(args, argc, 1)); }

// ---- systems ----
PART_BUILTIN(F_SystemCreate) {
    (void)args, (void)argc;
    // Compare the call in F_SystemCreateLayer: -1 takes the place of a layer id and true is the
    // persistent flag, so a system made this way names no layer and is persistent.
    Real(result, ParticleSystem_Create(-1, true));
}
PART_BUILTIN(F_SystemCreateLayer) {
    // The name or id is looked up in the target room, not in a room given by the script. If no
    // layer matches, the function returns -1 and creates no system.
    const CLayer* layer = LayerArgs_Layer(Layer_GetTargetRoom(), args, argc, 0);
    if (!layer) {
        Real(result, -1);
        return;
    }
    // The count is tested first, so the getter is not asked for an argument that was not passed.
    // Without the second argument the system is not persistent, unlike one from F_SystemCreate.
    const bool persistent = argc >= 2 && B(args, argc, 1);
    Real(result, ParticleSystem_Create(layer->id, persistent));
}
PART_BUILTIN(F_SystemDestroy) { ParticleSystem_Destroy(I(args, argc, 0)); }
PART_BUILTIN(F_SystemExists) { Real(result, ParticleSystem_Exists(I(args, argc, 0)) ? 1 : 0); }
PART_BUILTIN(F_SystemClear) { ParticleSystem_Reset(I(args, argc, 0), true); }
PART_BUILTIN(F_SystemDrawOrder) { ParticleSystem_SetDrawOrder(I(args, argc, 0), B(args, argc, 1)); }
PART_BUILTIN(F_SystemDepth) { ParticleSystem_SetDepth(I(args, argc, 0), F(args, argc, 1)); }
PART_BUILTIN(F_SystemPosition) { ParticleSystem_SetPosition(I(args, argc, 0), F(args, argc, 1), F(args, argc, 2)); }
PART_BUILTIN(F_SystemAutomaticUpdate) { ParticleSystem_SetAutomaticUpdate(I(args, argc, 0), B(args, argc, 1)); }
PART_BUILTIN(F_SystemAutomaticDraw) { ParticleSystem_SetAutomaticDraw(I(args, argc, 0), B(args, argc, 1)); }
PART_BUILTIN(F_SystemUpdate) { ParticleSystem_Update(I(args, argc, 0)); }
// Calls the immediate draw, whereas the renderer's hook set in Particles_Install goes through
// ParticleSystem_DrawIfAutomatic.
PART_BUILTIN(F_SystemDrawIt) { ParticleSystem_DrawNow(I(args, argc, 0)); }
PART_BUILTIN(F_SystemGetLayer) { Real(result, ParticleSystem_GetLayer(I(args, argc, 0))); }
PART_BUILTIN(F_SystemLayer) {
    const int32_t ps = I(args, argc, 0);
    // The system comes first and the layer second, hence index 1 here against 0 in
    // F_SystemCreateLayer. An unknown layer skips the move and leaves the system where it was.
    if (const CLayer* layer = LayerArgs_Layer(Layer_GetTargetRoom(), args, argc, 1))
        ParticleSystem_SetLayer(ps, layer->id);
    // The result is -1 whether or not the layer was found, so a script cannot tell the two cases
    // apart by it.
    Real(result, -1);
}

// ---- particles and emitters ----
PART_BUILTIN(F_ParticlesCreate) {
    ParticleSystem_CreateParticles(I(args, argc, 0), F(args, argc, 1), F(args, argc, 2), I(args, argc, 3),
                                   I(args, argc, 4));
}
PART_BUILTIN(F_ParticlesCreateColour) {
    // The colour is inserted at index 4, which moves the final integer from 4 to 5 compared with
    // F_ParticlesCreate. Both functions otherwise read the same positions.
    ParticleSystem_CreateParticlesColour(I(args, argc, 0), F(args, argc, 1), F(args, argc, 2), I(args, argc, 3),
                                         C(args, argc, 4), I(args, argc, 5));
}
PART_BUILTIN(F_ParticlesClear) { ParticleSystem_ClearParticles(I(args, argc, 0)); }
PART_BUILTIN(F_ParticlesCount) { Real(result, ParticleSystem_CountParticles(I(args, argc, 0))); }
PART_BUILTIN(F_EmitterCreate) { Real(result, ParticleEmitter_Create(I(args, argc, 0))); }
// An emitter is addressed by its system at index 0 and its own index at 1. The other functions for
// a single emitter follow the same order.
PART_BUILTIN(F_EmitterDestroy) { ParticleEmitter_Destroy(I(args, argc, 0), I(args, argc, 1)); }
PART_BUILTIN(F_EmitterDestroyAll) { ParticleEmitter_DestroyAll(I(args, argc, 0)); }
PART_BUILTIN(F_EmitterExists) { Real(result, ParticleEmitter_Exists(I(args, argc, 0), I(args, argc, 1)) ? 1 : 0); }
PART_BUILTIN(F_EmitterClear) { ParticleEmitter_Clear(I(args, argc, 0), I(args, argc, 1)); }
PART_BUILTIN(F_EmitterRegion) {
    // Two indices, four floats for the region and two integer codes make eight arguments; the
    // codes are handed on without being checked here.
    ParticleEmitter_SetRegion(I(args, argc, 0), I(args, argc, 1), F(args, argc, 2), F(args, argc, 3), F(args, argc, 4),
                              F(args, argc, 5), I(args, argc, 6), I(args, argc, 7));
}
PART_BUILTIN(F_EmitterBurst) {
    // Burst and stream read the same four integers, but burst acts through the system now while
    // stream stores a setting on the emitter.
    ParticleSystem_EmitterBurst(I(args, argc, 0), I(args, argc, 1), I(args, argc, 2), I(args, argc, 3));
}
PART_BUILTIN(F_EmitterStream) {
    ParticleEmitter_SetStream(I(args, argc, 0), I(args, argc, 1), I(args, argc, 2), I(args, argc, 3));
}

// ---- effects ----
void CreateEffect(bool below, RValue* args, int argc) {
    // Both effect functions share this reading of the arguments and differ in the below flag
    // alone, so the script's first argument is still index 0.
    Effect_Create(below, I(args, argc, 0), F(args, argc, 1), F(args, argc, 2), I(args, argc, 3), C(args, argc, 4));
}
PART_BUILTIN(F_EffectCreateBelow) { CreateEffect(true, args, argc); }
PART_BUILTIN(F_EffectCreateAbove) { CreateEffect(false, args, argc); }
PART_BUILTIN(F_EffectClear) {
    (void)args, (void)argc;
    Effects_Clear();
}

// Reads the newer-runtime flag once, so the game header must be filled before this runs; a later
// change of the flag would not add or remove functions.
void InitParticleFunctions() {
    const bool newer = g_GameHeader.newerRuntime;
    // The number is the argument count and has to cover the highest index the wrapper reads.
    // F_EmitterRegion reads up to index 7 and is registered with 8.
    Function_Add("part_type_create", F_TypeCreate, 0, false);
    Function_Add("part_type_destroy", F_TypeDestroy, 1, false);
    Function_Add("part_type_exists", F_TypeExists, 1, false);
    Function_Add("part_type_clear", F_TypeClear, 1, false);
    Function_Add("part_type_shape", F_TypeShape, 2, false);
    Function_Add("part_type_sprite", F_TypeSprite, 5, false);
    Function_Add("part_type_size", F_TypeSize, 5, false);
    Function_Add("part_type_scale", F_TypeScale, 3, false);
    Function_Add("part_type_life", F_TypeLife, 3, false);
    Function_Add("part_type_step", F_TypeStep, 3, false);
    Function_Add("part_type_death", F_TypeDeath, 3, false);
    Function_Add("part_type_speed", F_TypeSpeed, 5, false);
    Function_Add("part_type_direction", F_TypeDirection, 5, false);
    Function_Add("part_type_orientation", F_TypeOrientation, 6, false);
    Function_Add("part_type_gravity", F_TypeGravity, 3, false);
    // Both spellings of colour are registered to the same function. A changed argument count has
    // to be changed in both lines, or the two names would behave differently.
    Function_Add("part_type_colour_mix", F_TypeColourMix, 3, false);
    Function_Add("part_type_color_mix", F_TypeColourMix, 3, false);
    Function_Add("part_type_colour_rgb", F_TypeColourRGB, 7, false);
    Function_Add("part_type_color_rgb", F_TypeColourRGB, 7, false);
    Function_Add("part_type_colour_hsv", F_TypeColourHSV, 7, false);
    Function_Add("part_type_color_hsv", F_TypeColourHSV, 7, false);
    Function_Add("part_type_colour1", F_TypeColour1, 2, false);
    Function_Add("part_type_color1", F_TypeColour1, 2, false);
    Function_Add("part_type_colour2", F_TypeColour2, 3, false);
    Function_Add("part_type_color2", F_TypeColour2, 3, false);
    Function_Add("part_type_colour3", F_TypeColour3, 4, false);
    Function_Add("part_type_color3", F_TypeColour3, 4, false);
    Function_Add("part_type_alpha1", F_TypeAlpha1, 2, false);
    Function_Add("part_type_alpha2", F_TypeAlpha2, 3, false);
    Function_Add("part_type_alpha3", F_TypeAlpha3, 4, false);
    Function_Add("part_type_blend", F_TypeBlend, 2, false);
    Function_Add("part_system_create", F_SystemCreate, 0, false);
    // The layer functions exist for newer games only, here and in the block further down. In an
    // older game these names are not registered by this function.
    if (newer) Function_Add("part_system_create_layer", F_SystemCreateLayer, 2, false);
    Function_Add("part_system_destroy", F_SystemDestroy, 1, false);
    Function_Add("part_system_exists", F_SystemExists, 1, false);
    Function_Add("part_system_clear", F_SystemClear, 1, false);
    Function_Add("part_system_draw_order", F_SystemDrawOrder, 2, false);
    Function_Add("part_system_depth", F_SystemDepth, 2, false);
    Function_Add("part_system_position", F_SystemPosition, 3, false);
    Function_Add("part_system_automatic_update", F_SystemAutomaticUpdate, 2, false);
    Function_Add("part_system_automatic_draw", F_SystemAutomaticDraw, 2, false);
    Function_Add("part_system_update", F_SystemUpdate, 1, false);
    Function_Add("part_system_drawit", F_SystemDrawIt, 1, false);
    if (newer) {
        Function_Add("part_system_get_layer", F_SystemGetLayer, 1, false);
        Function_Add("part_system_layer", F_SystemLayer, 2, false);
    }
    Function_Add("part_particles_create", F_ParticlesCreate, 5, false);
    Function_Add("part_particles_create_colour", F_ParticlesCreateColour, 6, false);
    Function_Add("part_particles_create_color", F_ParticlesCreateColour, 6, false);
    Function_Add("part_particles_clear", F_ParticlesClear, 1, false);
    Function_Add("part_particles_count", F_ParticlesCount, 1, false);
    Function_Add("part_emitter_create", F_EmitterCreate, 1, false);
    Function_Add("part_emitter_destroy", F_EmitterDestroy, 2, false);
    Function_Add("part_emitter_destroy_all", F_EmitterDestroyAll, 1, false);
    Function_Add("part_emitter_exists", F_EmitterExists, 2, false);
    Function_Add("part_emitter_clear", F_EmitterClear, 2, false);
    Function_Add("part_emitter_region", F_EmitterRegion, 8, false);
    Function_Add("part_emitter_burst", F_EmitterBurst, 4, false);
    Function_Add("part_emitter_stream", F_EmitterStream, 4, false);
    Function_Add("effect_create_below", F_EffectCreateBelow, 5, false);
    Function_Add("effect_create_above", F_EffectCreateAbove, 5, false);
    Function_Add("effect_clear", F_EffectClear, 0, false);
}

// ---- the particle code's places ----

// The older mode's depth walk; systems of the newer mode are drawn through their layer elements.
float NextDepth(float below) { return g_NewerRuntimeMode ? -1e9f : ParticleSystems_NextDepthBelow(below); }
// Does nothing in the newer mode, where layer elements draw the systems; drawing here as well
// would show them twice. NextDepth matches it by answering -1e9, a depth far below ordinary ones,
// so the walk gets no particle depth to stop at.
void DrawAtDepth(float depth) {
    if (!g_NewerRuntimeMode) ParticleSystems_DrawAtDepth(depth);
}

} // namespace

// Connects the particle code to the rest of the runner through function pointers, a reset hook and
// a registrar. It must run before the phases that use them.
void Particles_Install() {
    // The mode is tested inside these two functions on each call, not here, so installation does
    // not depend on the mode being known yet.
    g_ParticleDrawing.nextDepth = NextDepth;
    g_ParticleDrawing.drawAtDepth = DrawAtDepth;
    // This hook has no mode test of its own, since the newer mode's layer elements need it to draw
    // a single system.
    g_ParticleDrawing.drawSystem = ParticleSystem_DrawIfAutomatic;
    // Shape images are looked up when the embedded images have loaded. The reset hook below is the
    // other half: it forgets the old game's images so they are not used with the new data.
    g_EmbeddedImage_Loaded = Particles_FindShapeImages;
    // A new game's data comes: its own images (if any) are found after its EMBI chunk.
    GameData_AddResetHook(Particles_ForgetShapeImages);
    // Hands the function over without calling it, which leaves time for the header that
    // InitParticleFunctions reads to be loaded first.
    Runner_AddRegistrar(RegistrationPhase::Particle, InitParticleFunctions);
}
