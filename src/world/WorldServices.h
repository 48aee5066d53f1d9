// WorldServices.h: the hooks through which instances and rooms reach the subsystems above them.
//
// The world layer sits below the runner, sprites, layers, paths and physics, yet instances must ask them things
// (a sprite's box, a path's points, the collision tree, a layer for a new instance). Each such service is a
// function pointer here; the subsystem that provides it installs it at start-up. Until it does, the STAND-IN
// behaviour written beside each hook applies, so the world is usable and testable on its own:
//   - sprites:        no sprite exists (instances get the one-pixel box, shape tests answer false);
//   - precise masks:  a per-pixel test answers true (the box and oriented-box tests have already passed);
//   - skeletons:      no instance has a skeleton;
//   - paths:          no path exists;
//   - collision tree: nothing is filed (every query walks the lists);
//   - layers:         instances are put on no layer;
//   - physics:        no room has a physics world, no instance a body;
//   - events:         performing an event does nothing;
//   - collector:      see World_UseCollector in Instance.h.
#pragma once

#include <cstdint>

class CInstance;
class CRoom;
struct IBox;
class ValueBuffer;

// What an instance needs to know of a sprite (its collision sprite or its sprite_index).
struct WorldSprite {
    int left, top, right, bottom; // bounding box, inclusive, in sprite pixels
    int originX, originY;
    int frameCount;
    int kind;                      // 0 bitmap, 1 vector, 2 skeleton
    bool precise;                  // collision kind 1
    bool rotatedRect;              // collision kind 2
    const void* handle;            // the sprite subsystem's own record, handed back to the precise tests
    CInstance* instance = nullptr; // the instance being tested (set by the instance's tests; skeletons pose it)
};

// The fixture an instance's body is built from: the object's shape scaled to the instance, still in pixels (the
// physics side turns it into metres by the scale its world has now, which physics_world_create may have changed since
// the room was loaded), with the object's physics properties.
struct PhysicsFixtureDesc {
    bool circle;
    float radius;           // circle, in pixels
    float offsetX, offsetY; // circle: the body offset, in pixels
    const float* points;    // polygon: x, y pairs in pixels, already scaled and in winding order
    int pointCount;
    float density, restitution, friction, linearDamping, angularDamping;
    int collisionGroup;
    bool sensor, awake, kinematic;
};

// A path as the motion code walks it.
struct WorldPath {
    const void* handle;
    float length;
    // Point and point speed at fraction f (0..1).
    void (*position)(const void* handle, float f, float* x, float* y, float* speed);
};

struct WorldServices {
    // ---- sprites (stand-in: none exist) ----
    bool (*spriteGet)(int index, WorldSprite* out);
    // Per-pixel tests; box is the instance's box, (ix, iy) its position as nearest integers. Stand-in: true.
    bool (*precisePoint)(const WorldSprite& s, float imageIndex, const IBox& box, int ix, int iy, float xs, float ys,
                         float angle, int px, int py);
    bool (*preciseRect)(const WorldSprite& s, float imageIndex, const IBox& box, int ix, int iy, float xs, float ys,
                        float angle, int x1, int y1, int x2, int y2);
    bool (*preciseEllipse)(const WorldSprite& s, float imageIndex, const IBox& box, int ix, int iy, float xs, float ys,
                           float angle, int x1, int y1, int x2, int y2);
    bool (*preciseLine)(const WorldSprite& s, float imageIndex, const IBox& box, int ix, int iy, float xs, float ys,
                        float angle, int x1, int y1, int x2, int y2);
    bool (*precisePair)(const WorldSprite& a, float imageA, const IBox& boxA, int xa, int ya, float xsA, float ysA,
                        float angleA, const WorldSprite& b, float imageB, const IBox& boxB, int xb, int yb, float xsB,
                        float ysB, float angleB);

    // ---- skeletons (stand-in: no instance has a skeleton) ----
    // The skeleton state made for an instance whose sprite is a skeleton sprite; null for any other sprite.
    void* (*skeletonCreate)(CInstance* inst);
    // A copy of a state (for a copied instance), and a state's release.
    void* (*skeletonCopy)(const void* state);
    void (*skeletonFree)(void* state);
    // The box of the state's current bounds (rounded to integers); false when they hold no bounding polygon.
    bool (*skeletonBox)(void* state, IBox* box);

    // ---- legacy backgrounds (stand-in: none exist) ----
    bool (*backgroundGetSize)(int index, int* width, int* height);

    // ---- paths (stand-in: none exist) ----
    bool (*pathGet)(int index, WorldPath* out);

    // ---- collision tree (stand-in: nothing filed) ----
    void (*treeMarkDirty)(CInstance* inst);
    void (*treeRemove)(CInstance* inst);
    void (*treeUpdate)(CInstance* inst, const IBox& oldBox);
    void (*treeInsert)(CInstance* inst);
    void (*treeDelete)();  // throws the whole tree away
    void (*treeRebuild)(); // files every instance of the current room again

    // ---- layers (stand-in: no layers) ----
    bool (*layerFind)(CRoom* room, int layerId, float* depth);                    // false: no such layer
    void (*layerAddInstance)(CRoom* room, CInstance* inst);                       // its layer by id, or by depth
    bool (*layerAddInstanceToLayerId)(CRoom* room, int layerId, CInstance* inst); // false: no such layer
    void (*layerRemoveInstance)(CRoom* room, CInstance* inst);
    void (*layerReorderInstance)(CRoom* room, CInstance* inst);
    int (*layerInstanceLayerId)(CRoom* room, int instanceId); // -1 none
    void (*layerBuildFromData)(CRoom* room, const uint8_t* layerData, const uint8_t* base);
    void (*layerAddSequences)(CRoom* room, const uint8_t* sequenceList, const uint8_t* base);
    void (*layerCopy)(CRoom* target, const CRoom* source);
    void (*layerClear)(CRoom* room);
    void (*layerUpdate)(CRoom* room); // per frame: layer scrolling and element animation
    // Saved games: the room's layer count and layer blocks (stand-in: a count of 0; a saved room that holds
    // layers cannot be read back without the layer code, and is refused as damaged).
    bool (*layerWriteSave)(CRoom* room, ValueBuffer* buffer);
    bool (*layerReadSave)(CRoom* room, ValueBuffer* buffer, int count);

    // ---- physics (stand-in: none) ----
    void (*physicsCreateBody)(CInstance* inst, CRoom* room, const PhysicsFixtureDesc& fixture);
    void (*physicsDestroyBody)(CInstance* inst);
    void* (*physicsCreateWorld)(CRoom* room, float pixelsToMetres, int gravityX, int gravityY);
    void* (*physicsCopyWorld)(const void* world);
    void (*physicsDestroyWorld)(void* world);

    // ---- events (stand-in: nothing runs) ----
    void (*performEvent)(CInstance* self, CInstance* other, int type, int subtype);
};

// The installed services; every pointer may be null, which selects the stand-in.
extern WorldServices g_World;

// The process-wide switches that the collision tree code and the world share.
extern bool g_CollisionTreeKeepAll; // `CollisionTree_KeepAll`: every instance stays in the tree

// The event-pass counter: each dispatch pass takes its value and advances it; instances record it when made.
extern int64_t g_EventPassCounter;

// The newer runtime mode (header field above 1), set by the game-data loader.
extern bool g_NewerRuntimeMode;

// Thin callers that pick the stand-in when no service is installed.
bool World_SpriteGet(int index, WorldSprite* out);
bool World_PathGet(int index, WorldPath* out);
// (The collision tree itself belongs to the runner, whose `CollisionTree_*` functions these reach.)
void World_TreeMarkDirty(CInstance* inst);
void World_TreeRemove(CInstance* inst);
void World_TreeUpdate(CInstance* inst, const IBox& oldBox);
void World_TreeInsert(CInstance* inst);
void World_PerformEvent(CInstance* self, CInstance* other, int type, int subtype);
