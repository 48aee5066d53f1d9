// ParticleTables.cpp: the type and system tables, the emitter slots, the setters, and the systems' layer elements
// through the room's life.
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "foundation/Console.h"
#include "layers/Layers.h"
#include "particles/ParticleEffects.h"
#include "particles/Particles.h"
#include "world/Room.h"
#include "world/WorldServices.h"

namespace {

// The position in the table is the id that callers hold, so a destroyed type leaves a null entry
// and the others keep their ids. Each object has its own allocation, so pointers to types survive
// growth of the table.
std::vector<std::unique_ptr<CParticleType>> s_types;
// Same scheme as the types: null marks a free slot, and a CParticleSystem pointer stays valid
// until that system is destroyed.
std::vector<std::unique_ptr<CParticleSystem>> s_systems;
// Systems whose depth changed since the last deferred work, each once.
std::vector<int> s_pendingDepths;
// At room end, the layer name each system index returns to at the next room start.
std::vector<std::optional<std::string>> s_rememberedLayers;

template <class T>
int TakeSlot(std::vector<std::unique_ptr<T>>& table) {
    // The lowest free slot is reused before the table grows: with slots 0 and 2 taken, the next id
    // is 1. An id kept after its object was destroyed can therefore come to name a newer one.
    for (size_t i = 0; i < table.size(); ++i)
        if (!table[i]) {
            table[i] = std::make_unique<T>();
            return int(i);
        }
    table.push_back(std::make_unique<T>());
    return int(table.size()) - 1;
}

template <class T>
T* Slot(std::vector<std::unique_ptr<T>>& table, int i) {
    // Gives null for negative ids, ids past the end and freed slots, which is what lets the
    // functions below accept ids straight from callers. The sign is tested before the cast to
    // size_t.
    return i >= 0 && size_t(i) < table.size() ? table[size_t(i)].get() : nullptr;
}

bool Newer() { return g_NewerRuntimeMode; }

// ---- layer elements (newer runtime mode) -----------------------------------------------------------------------

// A new element bound to system s, added to a dynamic layer of that depth in the current room; its id, or -1 when
// there is no room to add it to (the element then goes back to its pool).
int AddElementAtDepth(int s, int depth) {
    CLayerParticleElement* e = Layer_NewParticleSystemElement();
    // Bound before it is added, so the element already names its system when the layer receives
    // it.
    e->systemId = s;
    const int id = Layer_AddElementAtDepth(Run_Room, depth, e, true, true);
    if (id == -1) Layer_FreeElement(e);
    return id;
}

// Adds a new element bound to s to the layer; its id, or -1 (the element back in its pool).
int AddElementToLayer(int s, CLayer* layer) {
    CLayerParticleElement* e = Layer_NewParticleSystemElement();
    e->systemId = s;
    const int id = Layer_AddElement(Run_Room, layer, e, true);
    if (id == -1) Layer_FreeElement(e);
    return id;
}

// Leaves elementId at -1 in every case, so a second call does nothing. Without a current room the
// id is merely forgotten.
void DestroyElement(CParticleSystem* ps) {
    if (ps->elementId != -1 && Run_Room) Layer_DestroyElementById(Run_Room, ps->elementId, true, false);
    ps->elementId = -1;
}

// Converts a depth to a layer depth, cutting towards zero: -2.7 becomes -2. The negated comparison
// is also true for NaN, which ends up at INT32_MIN because it is not above 0; casting such values
// directly would be undefined.
int Truncated(float depth) {
    if (!(std::fabs(depth) < 2147483520.0f))
        return depth > 0 ? INT32_MAX : INT32_MIN; // NaN and out of range: an end of the range
    return int(depth);
}

// Gives the memory back as well, so any pointer from ParticleEmitter_Get into this system is dead
// afterwards.
void ClearEmitters(CParticleSystem* ps) {
    ps->emitters.clear();
    ps->emitters.shrink_to_fit();
}

} // namespace

// ---- particle types --------------------------------------------------------------------------------------------

int ParticleType_Create() { return TakeSlot(s_types); }

CParticleType* ParticleType_Get(int t) { return Slot(s_types, t); }

bool ParticleType_Exists(int t) { return ParticleType_Get(t) != nullptr; }

// Returns a type to its defaults except for additive blending and the last three colour slots,
// which are saved around the assignment and so outlive a reset. An unknown id is ignored.
void ParticleType_Reset(int t) {
    CParticleType* p = ParticleType_Get(t);
    if (!p) return;
    const bool additive = p->additive;
    const uint32_t c4 = p->colour[3], c5 = p->colour[4], c6 = p->colour[5];
    *p = CParticleType{};
    p->additive = additive;
    p->colour[3] = c4, p->colour[4] = c5, p->colour[5] = c6;
}

void ParticleType_Destroy(int t) {
    // The slot is emptied but stays in the table. Particles of this type may still be alive;
    // ParticleSystem_Draw skips them when the lookup gives null.
    if (ParticleType_Get(t)) s_types[size_t(t)].reset();
}

void ParticleType_FreeAll() {
    s_types.clear();
    s_types.shrink_to_fit();
    // The effects keep indices into this table. Without this call they would go on setting up
    // types that no longer exist or now belong to someone else.
    Effects_ForgetTypes();
}

int ParticleType_CountLive() {
    int n = 0;
    for (const auto& t : s_types) n += t != nullptr;
    return n;
}

// Counts freed slots too, so it is a bound for walking ids and not the number of live types.
int ParticleType_TableSize() { return int(s_types.size()); }

// Declares p in the calling function and leaves it when the id names no type, so each setter
// silently ignores unknown ids. It expands to two statements, so it must stand on its own in a
// function body and not behind an unbraced if.
#define TYPE_OR_RETURN                                                                                                 \
    CParticleType* p = ParticleType_Get(t);                                                                            \
    if (!p) return

void ParticleType_SetShape(int t, int shape) {
    TYPE_OR_RETURN;
    p->shape = shape;
    // ParticleSystem_Draw prefers a sprite that it can find, so a sprite left here would hide the
    // new shape.
    p->sprite = -1;
}

void ParticleType_SetSprite(int t, int sprite, bool animate, bool stretch, bool random) {
    TYPE_OR_RETURN;
    // The shape is left as it was, and drawing falls back to it when the sprite can't be found.
    p->sprite = sprite, p->animate = animate, p->stretch = stretch, p->randomFrame = random;
}

void ParticleType_SetSize(int t, float min, float max, float increment, float wiggle) {
    TYPE_OR_RETURN;
    p->sizeMin = min, p->sizeMax = max, p->sizeIncrement = increment, p->sizeWiggle = wiggle;
}

void ParticleType_SetScale(int t, float x, float y) {
    TYPE_OR_RETURN;
    p->xscale = x, p->yscale = y;
}

void ParticleType_SetLife(int t, int min, int max) {
    TYPE_OR_RETURN;
    p->lifeMin = min, p->lifeMax = max;
}

void ParticleType_SetStep(int t, int number, int type) {
    TYPE_OR_RETURN;
    p->stepNumber = number, p->stepType = type;
}

void ParticleType_SetDeath(int t, int number, int type) {
    TYPE_OR_RETURN;
    p->deathNumber = number, p->deathType = type;
}

void ParticleType_SetSpeed(int t, float min, float max, float increment, float wiggle) {
    TYPE_OR_RETURN;
    p->speedMin = min, p->speedMax = max, p->speedIncrement = increment, p->speedWiggle = wiggle;
}

void ParticleType_SetDirection(int t, float min, float max, float increment, float wiggle) {
    TYPE_OR_RETURN;
    p->directionMin = min, p->directionMax = max, p->directionIncrement = increment, p->directionWiggle = wiggle;
}

void ParticleType_SetOrientation(int t, float min, float max, float increment, float wiggle, bool relative) {
    TYPE_OR_RETURN;
    p->angleMin = min, p->angleMax = max, p->angleIncrement = increment, p->angleWiggle = wiggle;
    // The flag is read at drawing time, so changing it also affects particles that are already
    // alive.
    p->angleRelative = relative;
}

void ParticleType_SetGravity(int t, float amount, float direction) {
    TYPE_OR_RETURN;
    p->gravityAmount = amount, p->gravityDirection = direction;
}

void ParticleType_SetColour1(int t, uint32_t c1) {
    TYPE_OR_RETURN;
    // The mode tells how the six colour slots are to be read: 0 to 2 for one, two or three
    // colours, 3 for RGB ranges, 4 for HSV ranges and 5 for a mix. A setter writes the slots of
    // its mode, and the others keep their old contents.
    p->colourMode = 0;
    p->colour[0] = c1;
}

void ParticleType_SetColour2(int t, uint32_t c1, uint32_t c2) {
    TYPE_OR_RETURN;
    p->colourMode = 1;
    p->colour[0] = c1, p->colour[1] = c2;
}

void ParticleType_SetColour3(int t, uint32_t c1, uint32_t c2, uint32_t c3) {
    TYPE_OR_RETURN;
    p->colourMode = 2;
    p->colour[0] = c1, p->colour[1] = c2, p->colour[2] = c3;
}

namespace {
// Fills all six slots with minimum and maximum pairs, one pair per channel. The array reference
// fixes the length at six, so a list with too many values doesn't compile.
void SetChannels(CParticleType* p, int mode, const uint32_t (&w)[6]) {
    p->colourMode = mode;
    for (int i = 0; i < 6; ++i) p->colour[i] = w[i];
}
} // namespace

void ParticleType_SetColourRGB(int t, uint32_t rmin, uint32_t rmax, uint32_t gmin, uint32_t gmax, uint32_t bmin,
                               uint32_t bmax) {
    TYPE_OR_RETURN;
    SetChannels(p, 3, {rmin, rmax, gmin, gmax, bmin, bmax});
}

void ParticleType_SetColourHSV(int t, uint32_t hmin, uint32_t hmax, uint32_t smin, uint32_t smax, uint32_t vmin,
                               uint32_t vmax) {
    TYPE_OR_RETURN;
    SetChannels(p, 4, {hmin, hmax, smin, smax, vmin, vmax});
}

void ParticleType_SetColourMix(int t, uint32_t c1, uint32_t c2) {
    TYPE_OR_RETURN;
    // Stores its colours in the same two slots as mode 1, so the mode alone tells the two apart.
    p->colourMode = 5;
    p->colour[0] = c1, p->colour[1] = c2;
}

void ParticleType_SetAlpha1(int t, float a) {
    TYPE_OR_RETURN;
    p->alpha1 = p->alpha2 = p->alpha3 = a;
}

void ParticleType_SetAlpha2(int t, float a1, float a2) {
    TYPE_OR_RETURN;
    // Puts the middle value halfway between the ends, so three-point alpha behaves as a straight
    // fade: 0.8 and 0 are stored as 0.8, 0.4 and 0.
    p->alpha1 = a1, p->alpha2 = (a1 + a2) * 0.5f, p->alpha3 = a2;
}

void ParticleType_SetAlpha3(int t, float a1, float a2, float a3) {
    TYPE_OR_RETURN;
    p->alpha1 = a1, p->alpha2 = a2, p->alpha3 = a3;
}

void ParticleType_SetBlend(int t, bool additive) {
    TYPE_OR_RETURN;
    p->additive = additive;
}

// ---- particle systems ------------------------------------------------------------------------------------------

int ParticleSystem_Create(int layerId, bool persistent) {
    int elementId = -1;
    float depth = 0;
    // The element is placed before the system exists; it is bound to the system's slot once it has one.
    CLayerParticleElement* e = nullptr;
    // In the older mode systems have no layer elements: elementId stays -1 and layerId is ignored.
    if (Newer()) {
        e = Layer_NewParticleSystemElement();
        if (layerId == -1) {
            elementId = Layer_AddElementAtDepth(Run_Room, 0, e, true, true);
        } else {
            // The target room need not be the current one. A layer that can't be found there makes
            // the creation fail before a slot is taken, so the element is the one thing to give
            // back.
            CRoom* target = Layer_GetTargetRoom();
            CLayer* layer = target ? Room_FindLayerById(target, layerId) : nullptr;
            if (!layer) {
                Layer_FreeElement(e);
                return -1;
            }
            // The element goes into the named layer just when that layer is in the current room.
            // For another target room it goes to a dynamic layer at depth 0 in the current room
            // instead.
            if (target == Run_Room) {
                elementId = Layer_AddElement(Run_Room, layer, e, true);
                // Failing to join a layer named by the caller fails the whole creation, whereas a
                // failed placement by depth further down still yields a system.
                if (elementId == -1) {
                    Layer_FreeElement(e);
                    return -1;
                }
                // Kept aside until the end, because the reset of the new system sets its depth to
                // 0.
                depth = float(layer->depth);
            } else {
                elementId = Layer_AddElementAtDepth(Run_Room, 0, e, true, true);
            }
        }
        if (elementId == -1) {
            // No current room to put it in: the room start gives it one.
            Layer_FreeElement(e);
            // Cleared so that the binding step below doesn't write into an element that is already
            // back in its pool.
            e = nullptr;
        }
    }
    const int s = TakeSlot(s_systems);
    // Passes false because the element has been placed already; a reset that moves elements could
    // replace it.
    ParticleSystem_Reset(s, false);
    CParticleSystem* ps = s_systems[size_t(s)].get();
    if (Newer()) {
        if (e) e->systemId = s;
        ps->elementId = elementId;
        // ParticleSystems_DetachFromLayers reads this flag at room end and destroys the systems
        // that have it set.
        ps->destroyAtRoomEnd = !persistent;
        if (layerId != -1) ps->depth = depth;
    }
    return s;
}

CParticleSystem* ParticleSystem_Get(int s) { return Slot(s_systems, s); }

bool ParticleSystem_Exists(int s) { return ParticleSystem_Get(s) != nullptr; }

// Empties the system and restores its default settings; elementId and destroyAtRoomEnd are left
// alone. With moveElement in the newer mode, the layer element follows the depth back to 0.
void ParticleSystem_Reset(int s, bool moveElement) {
    CParticleSystem* ps = ParticleSystem_Get(s);
    if (!ps) return;
    ParticleSystem_ClearParticles(s);
    ClearEmitters(ps);
    ps->oldToNew = true;
    ps->depth = 0;
    ps->x = ps->y = 0;
    ps->automaticUpdate = ps->automaticDraw = true;
    if (!moveElement || !Newer()) return;
    CLayer* layer = nullptr;
    CLayerElement* e = ps->elementId != -1 ? Room_FindLayerElement(Run_Room, ps->elementId, &layer) : nullptr;
    // An element that already sits in a layer of depth 0 stays where it is. Otherwise it is
    // destroyed and a new one is placed there.
    if (e && layer && layer->depth == 0) return;
    DestroyElement(ps);
    ps->elementId = AddElementAtDepth(s, 0);
}

void ParticleSystem_Destroy(int s) {
    CParticleSystem* ps = ParticleSystem_Get(s);
    if (!ps) return;
    // False, because moving the element now could create a fresh one just before it is destroyed.
    ParticleSystem_Reset(s, false);
    if (Newer()) {
        // The element holds the system's index. If it outlived the slot, it would later draw
        // attention to whichever system takes that slot next.
        DestroyElement(ps);
        ps->destroyAtRoomEnd = false;
    }
    s_systems[size_t(s)].reset();
}

void ParticleSystems_DestroyAll() {
    // Destroys the systems one by one so that each takes its element out of its layer; clearing
    // the table alone would leave those elements behind.
    for (int s = 0; s < int(s_systems.size()); ++s) ParticleSystem_Destroy(s);
    s_systems.clear();
    s_systems.shrink_to_fit();
    // Queued indices belong to the old table and would otherwise cause refreshes of new systems
    // that reuse the slots.
    s_pendingDepths.clear();
}

int ParticleSystem_CountLive() {
    int n = 0;
    for (const auto& s : s_systems) n += s != nullptr;
    return n;
}

int ParticleSystem_TableSize() { return int(s_systems.size()); }

// The new depth counts at once for the depth walk in the drawing code, but the layer element moves
// later, in ParticleSystems_RefreshPendingDepths. Several changes in between cost a single move,
// because an index already queued is not added again.
void ParticleSystem_SetDepth(int s, float depth) {
    CParticleSystem* ps = ParticleSystem_Get(s);
    if (!ps) return;
    ps->depth = depth;
    for (int p : s_pendingDepths)
        if (p == s) return;
    s_pendingDepths.push_back(s);
}

void ParticleSystem_SetPosition(int s, float x, float y) {
    // Particle positions are relative to this point when drawn, so moving the system carries its
    // living particles along.
    if (CParticleSystem* ps = ParticleSystem_Get(s)) ps->x = x, ps->y = y;
}

void ParticleSystem_SetDrawOrder(int s, bool oldToNew) {
    if (CParticleSystem* ps = ParticleSystem_Get(s)) ps->oldToNew = oldToNew;
}

void ParticleSystem_SetAutomaticUpdate(int s, bool on) {
    if (CParticleSystem* ps = ParticleSystem_Get(s)) ps->automaticUpdate = on;
}

void ParticleSystem_SetAutomaticDraw(int s, bool on) {
    // Switching this off takes the system out of the depth walk and of
    // ParticleSystem_DrawIfAutomatic; ParticleSystem_DrawNow still draws it.
    if (CParticleSystem* ps = ParticleSystem_Get(s)) ps->automaticDraw = on;
}

// Looks the element up in the current room and gives -1 when the system, its element or the layer
// can't be found.
int ParticleSystem_GetLayer(int s) {
    CParticleSystem* ps = ParticleSystem_Get(s);
    if (!ps || ps->elementId == -1) return -1;
    CLayer* layer = nullptr;
    return Room_FindLayerElement(Run_Room, ps->elementId, &layer) && layer ? layer->id : -1;
}

// Moves the system by destroying its element and making another. If the layer is missing, belongs
// to a room other than the current one or refuses the element, the system goes to a dynamic layer
// at its present depth instead.
void ParticleSystem_SetLayer(int s, int layerId) {
    CParticleSystem* ps = ParticleSystem_Get(s);
    if (!ps || !Newer()) return;
    DestroyElement(ps);
    CRoom* target = Layer_GetTargetRoom();
    CLayer* layer = target ? Room_FindLayerById(target, layerId) : nullptr;
    if (layer && target == Run_Room) {
        const int id = AddElementToLayer(s, layer);
        if (id != -1) {
            ps->elementId = id;
            // The system takes over the layer's depth, so a later refresh by depth starts from the
            // right value.
            ps->depth = float(layer->depth);
            return;
        }
    }
    ps->elementId = AddElementAtDepth(s, Truncated(ps->depth));
}

void ParticleSystem_ClearParticles(int s) {
    if (CParticleSystem* ps = ParticleSystem_Get(s)) {
        ps->particles.clear();
        ps->particles.shrink_to_fit();
        // Must change together with the vector: the drawing loop takes its bound from count, not
        // from the vector's size.
        ps->count = 0;
    }
}

int ParticleSystem_CountParticles(int s) {
    const CParticleSystem* ps = ParticleSystem_Get(s);
    return ps ? ps->count : 0;
}

// ---- emitters --------------------------------------------------------------------------------------------------

int ParticleEmitter_Create(int s) {
    CParticleSystem* ps = ParticleSystem_Get(s);
    if (!ps) return -1;
    // Takes the first unused slot, so emitter ids are reused just as system ids are.
    size_t e = 0;
    while (e < ps->emitters.size() && ps->emitters[e].inUse) ++e;
    // Emitters are stored by value, so growing the vector can move them and invalidate pointers
    // from ParticleEmitter_Get.
    if (e == ps->emitters.size()) ps->emitters.emplace_back();
    ps->emitters[e] = CParticleEmitter{};
    ps->emitters[e].inUse = true;
    return int(e);
}

CParticleEmitter* ParticleEmitter_Get(int s, int e) {
    CParticleSystem* ps = ParticleSystem_Get(s);
    // A slot that exists but is not in use counts as no emitter. The pointer returned below is for
    // immediate use, since a later create or reset may invalidate it.
    if (!ps || e < 0 || size_t(e) >= ps->emitters.size() || !ps->emitters[size_t(e)].inUse) return nullptr;
    return &ps->emitters[size_t(e)];
}

bool ParticleEmitter_Exists(int s, int e) { return ParticleEmitter_Get(s, e) != nullptr; }

void ParticleEmitter_Clear(int s, int e) {
    if (CParticleEmitter* em = ParticleEmitter_Get(s, e)) {
        *em = CParticleEmitter{};
        // A default emitter counts as unused, so without this line clearing would also destroy it.
        em->inUse = true;
    }
}

void ParticleEmitter_Destroy(int s, int e) {
    // Overwrites the slot with an unused emitter instead of erasing it, which would shift the ids
    // of those after it.
    if (CParticleEmitter* em = ParticleEmitter_Get(s, e)) *em = CParticleEmitter{};
}

void ParticleEmitter_DestroyAll(int s) {
    // Keeps the slots for reuse, whereas resetting the system releases them.
    if (CParticleSystem* ps = ParticleSystem_Get(s))
        for (CParticleEmitter& em : ps->emitters) em = CParticleEmitter{};
}

void ParticleEmitter_SetRegion(int s, int e, float xmin, float xmax, float ymin, float ymax, int shape,
                               int distribution) {
    if (CParticleEmitter* em = ParticleEmitter_Get(s, e)) {
        em->xmin = xmin, em->xmax = xmax, em->ymin = ymin, em->ymax = ymax;
        em->shape = shape;
        em->distribution = distribution;
    }
}

void ParticleEmitter_SetStream(int s, int e, int type, int number) {
    CParticleSystem* ps = ParticleSystem_Get(s);
    // The two messages tell a missing system from an index outside its emitter slots; in both
    // cases nothing is stored.
    if (!ps) {
        DebugConsole->Output("part_emitter_stream :: particle system does not exist!\n");
        return;
    }
    if (e < 0 || size_t(e) >= ps->emitters.size()) {
        DebugConsole->Output("part_emitter_stream :: specified emitter does not exist\n");
        return;
    }
    ps->emitters[size_t(e)].streamType = type;
    ps->emitters[size_t(e)].streamNumber = number;
}

int ParticleEmitter_CountLive() {
    int n = 0;
    for (const auto& ps : s_systems)
        if (ps)
            for (const CParticleEmitter& em : ps->emitters) n += em.inUse;
    return n;
}

// ---- start-up, rooms and shutdown ------------------------------------------------------------------------------

void Particles_Init() {
    // Brings the module to its empty state for a new game. The effect indices are forgotten after
    // the systems are gone, and the shape textures are left in place.
    ParticleType_FreeAll();
    ParticleSystems_DestroyAll();
    Effects_ForgetSystems();
    s_rememberedLayers.clear();
}

void Particles_Shutdown() {
    for (const auto& ps : s_systems)
        if (ps) {
            ps->particles.clear();
            ps->count = 0;
            ClearEmitters(ps.get());
        }
    ParticleType_FreeAll();
    ParticleSystems_DestroyAll();
    Effects_ForgetSystems();
    s_rememberedLayers.clear();
    // Unlike Particles_Init, shutdown also frees the shape textures.
    Particles_FreeShapeTextures();
}

// Replaces the element with a new one in a dynamic layer at the system's depth. Without a current
// room elementId ends as -1, and ParticleSystems_RestoreLayerElements supplies one at room start.
void ParticleSystem_RefreshLayerElement(int s) {
    CParticleSystem* ps = ParticleSystem_Get(s);
    if (!ps || !Newer()) return;
    DestroyElement(ps);
    ps->elementId = AddElementAtDepth(s, Truncated(ps->depth));
}

void ParticleSystems_RefreshPendingDepths() {
    // Taken out first: a refresh never queues another, but the list must be empty afterwards whatever happens.
    std::vector<int> pending;
    pending.swap(s_pendingDepths);
    // A system destroyed after it was queued is ignored here, because its lookup gives null.
    for (int s : pending) ParticleSystem_RefreshLayerElement(s);
}

void ParticleSystems_DetachFromLayers() {
    if (!Newer()) return;
    // Sized to the system table so the loop can index it directly; an empty entry means the system
    // returns by depth and not by name.
    s_rememberedLayers.assign(s_systems.size(), std::nullopt);
    for (int s = 0; s < int(s_systems.size()); ++s) {
        CParticleSystem* ps = s_systems[size_t(s)].get();
        if (!ps) continue;
        CLayer* layer = nullptr;
        bool remember = false;
        if (ps->elementId != -1) {
            CLayerElement* e = Run_Room ? Room_FindLayerElement(Run_Room, ps->elementId, &layer) : nullptr;
            // Decided before the element is destroyed, while the lookup still works. Dynamic
            // layers aren't remembered, since placing the system by depth provides one again.
            remember = e && layer && !layer->dynamic && layer->name;
            DestroyElement(ps);
        }
        // A system made for this room goes with it, also when a script took its layer away meanwhile.
        if (ps->destroyAtRoomEnd)
            ParticleSystem_Destroy(s);
        else if (remember)
            s_rememberedLayers[size_t(s)] = std::string(layer->name);
    }
}

// Gives an element to each system that lacks one: first in the layer remembered by name, otherwise
// by depth. Systems that already have an element are left alone, so a repeated call doesn't add a
// second.
void ParticleSystems_RestoreLayerElements() {
    if (!Newer()) return;
    for (int s = 0; s < int(s_systems.size()); ++s) {
        CParticleSystem* ps = s_systems[size_t(s)].get();
        if (!ps || ps->elementId != -1) continue;
        int id = -1;
        // The size test covers systems created after the list was made, whose indices lie past its
        // end.
        if (size_t(s) < s_rememberedLayers.size() && s_rememberedLayers[size_t(s)] && Run_Room) {
            const char* name = s_rememberedLayers[size_t(s)]->c_str();
            CLayer* layer = Room_FindLayerByName(Run_Room, name);
            // The new room may have no layer of that name; one is then created at the system's
            // depth, and other systems remembering the same name can find it.
            if (!layer) layer = Layer_Create(Run_Room, Truncated(ps->depth), name);
            if (layer) id = AddElementToLayer(s, layer);
        }
        // Reached when no name was remembered or the named layer couldn't take the element.
        // Without a current room this gives -1 again, so a later call can retry by depth.
        if (id == -1) id = AddElementAtDepth(s, Truncated(ps->depth));
        ps->elementId = id;
    }
    // The names serve one room change, so they must not influence the next.
    s_rememberedLayers.clear();
}
