// WorldServices.h: the hooks through which instances and rooms reach the subsystems above them.
//
// The world layer sits below the runner, sprites, layers, paths and physics, yet instances must ask them things
// (a sprite's box, a path's points, a layer for a new instance, a body). Each subsystem above is reached through one
// table of function pointers here (one seam each: the drawing resources, physics, layers) and the runner's event
// dispatch through one pointer; the subsystem that provides them installs them at start-up. Until it does, the
// STAND-IN behaviour written beside each table applies, so the world is usable and testable on its own (the collector:
// see World_UseCollector in Instance.h).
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

// The drawing resources the world asks about, one table: sprites and their per-pixel masks, skeletons, legacy
// backgrounds and paths. The sprite code (Sprites_Install, with Skeleton_Install), the background code
// (Backgrounds_Install) and the motion code (Motion_Install) fill their entries. Stand-ins of an empty entry (the
// world's own tests): no sprite, background or path exists, no instance has a skeleton, a per-pixel test answers true.
struct WorldResources {
    bool (*spriteGet)(int index, WorldSprite* out);
    // Per-pixel tests; box is the instance's box, (ix, iy) its position as nearest integers.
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

    // The skeleton state made for an instance whose sprite is a skeleton sprite; null for any other sprite.
    void* (*skeletonCreate)(CInstance* inst);
    // A copy of a state (for a copied instance), and a state's release.
    void* (*skeletonCopy)(const void* state);
    void (*skeletonFree)(void* state);
    // The box of the state's current bounds (rounded to integers); false when they hold no bounding polygon.
    bool (*skeletonBox)(void* state, IBox* box);

    // Legacy backgrounds.
    bool (*backgroundGetSize)(int index, int* width, int* height);

    // Paths.
    bool (*pathGet)(int index, WorldPath* out);
};
extern WorldResources g_WorldResources;

// The physics code's bodies and worlds, one table filled by the physics code (Physics_Install). Stand-in of an empty
// entry (the world's own tests): no room has a physics world, no instance a body.
struct WorldPhysics {
    void (*createBody)(CInstance* inst, CRoom* room, const PhysicsFixtureDesc& fixture);
    void (*destroyBody)(CInstance* inst);
    void* (*createWorld)(CRoom* room, float pixelsToMetres, int gravityX, int gravityY);
    void* (*copyWorld)(const void* world);
    void (*destroyWorld)(void* world);
};
extern WorldPhysics g_WorldPhysics;

// The room layers, one table filled by the layer code (Layers_Install). A room's instances are put on its layers, moved
// between them and kept in their order there; a room's layers are built from its data, copied, cleared, updated each
// frame and saved. Stand-in (an empty entry, the world's own tests): instances are put on no layer.
struct WorldLayers {
    bool (*find)(CRoom* room, int layerId, float* depth);                    // false: no such layer
    void (*addInstance)(CRoom* room, CInstance* inst);                       // its layer by id, or by depth
    bool (*addInstanceToLayerId)(CRoom* room, int layerId, CInstance* inst); // false: no such layer
    void (*removeInstance)(CRoom* room, CInstance* inst);
    void (*reorderInstance)(CRoom* room, CInstance* inst);
    int (*instanceLayerId)(CRoom* room, int instanceId); // -1 none
    void (*buildFromData)(CRoom* room, const uint8_t* layerData, const uint8_t* base);
    void (*addSequences)(CRoom* room, const uint8_t* sequenceList, const uint8_t* base);
    void (*copy)(CRoom* target, const CRoom* source);
    void (*clear)(CRoom* room);
    void (*update)(CRoom* room); // per frame: layer scrolling and element animation
    // Saved games: the room's layer count and layer blocks (stand-in: a count of 0; a saved room that holds
    // layers cannot be read back without the layer code, and is refused as damaged).
    bool (*writeSave)(CRoom* room, ValueBuffer* buffer);
    bool (*readSave)(CRoom* room, ValueBuffer* buffer, int count);
};
extern WorldLayers g_WorldLayers;

// Performs an event of an instance (the event dispatch of the runner, filled by FrameLoop_Install): the clean-up
// events of a room's persistent instances when the room goes, and the events that sprites and built-ins raise.
// Stand-in: nothing runs.
extern void (*g_WorldPerformEvent)(CInstance* self, CInstance* other, int type, int subtype);

// The process-wide switches that the collision tree code and the world share.
extern bool g_CollisionTreeKeepAll; // `CollisionTree_KeepAll`: every instance stays in the tree

// The event-pass counter: each dispatch pass takes its value and advances it; instances record it when made.
extern int64_t g_EventPassCounter;

// The newer runtime mode (header field above 1), set by the game-data loader.
extern bool g_NewerRuntimeMode;

// Thin callers that pick the stand-in when no service is installed.
bool World_SpriteGet(int index, WorldSprite* out);
bool World_PathGet(int index, WorldPath* out);
void World_PerformEvent(CInstance* self, CInstance* other, int type, int subtype);
